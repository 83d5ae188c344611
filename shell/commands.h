// The steps of each command of the command line, after the command word. Each
// ends the program (exit_with).
#pragma once

namespace kvr {

[[noreturn]] void command_checkin();
[[noreturn]] void command_checkout();
[[noreturn]] void command_pack();
[[noreturn]] void command_vtdcat();
[[noreturn]] void command_verify();
[[noreturn]] void command_vtd2dos();
[[noreturn]] void command_dos2vtd();
[[noreturn]] void command_dos2dos();
[[noreturn]] void command_initialize();
[[noreturn]] void command_list();
[[noreturn]] void command_get();
[[noreturn]] void command_mount();
[[noreturn]] void command_put();
[[noreturn]] void command_purge();
[[noreturn]] void command_rename();
[[noreturn]] void command_label();
[[noreturn]] void command_convert();

}  // namespace kvr
