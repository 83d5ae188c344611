// Whole-volume copies: the copy menu (F2) and its three copies.
#pragma once

namespace kvr {

int copy_menu();

}  // namespace kvr
