// Check in (F5) and check out (F6) of single files.
#pragma once

namespace kvr {

int check_in();
int check_out();

}  // namespace kvr
