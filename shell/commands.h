// The steps of each command of the command line, after the command word. Each
// ends the program (exit_with).
#pragma once

#include <string_view>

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

// The switch letters of argument n for the commands whose switches carry
// values (CommandEntry::letters_of).
std::string_view checkin_switch_letters(int n);
std::string_view put_switch_letters(int n);
std::string_view initialize_switch_letters(int n);
std::string_view mount_switch_letters(int n);
std::string_view convert_switch_letters(int n);

}  // namespace kvr
