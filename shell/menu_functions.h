// The main menu's functions, one row each: its titles, its help page, its
// soft-key label and sub-menu labels, its line of the menu, the routine the
// menu calls, and the command words that run it from the command line. The
// menu loop, the help pages and the command line all read this table.
#pragma once

#include <span>
#include <string_view>

#include "console/labels.h"
#include "console/titles.h"
#include "shell/command_help.h"

namespace kvr {

struct CommandEntry {
  const char* name;        // nullptr: no further command
  const char* short_form;  // nullptr when the command has none
  void (*run)();           // ends the program itself
  // The switch letters the command takes besides Q and W; a switch argument
  // holding any other letter is refused. nullptr: the command reads its
  // switches itself.
  const char* switch_letters = nullptr;
  // The plain (not switch) argument, counted from 1, that names a place of
  // the host itself, outside the drives, and is taken as typed (MOUNT's mount
  // point); 0: every host path among the arguments names a place in a drive.
  int host_place_argument = 0;
  // For a command whose switches carry values (a name, a number): the switch
  // letters of argument n (counted from the command word as 1), without the
  // values, which are never switches; empty for a value or a plain argument.
  // nullptr: every letter of a switch argument is a switch letter.
  std::string_view (*letters_of)(int n) = nullptr;
  // Its usage line, switches and example (kvrutil help WORD).
  const CommandHelp* help = nullptr;
  // The plain arguments (bit n - 1 for argument n) that name a disc: there a
  // host path to an existing image file stands for a drive holding it.
  unsigned disc_arguments = 0;
};

inline constexpr int MAX_FUNCTION_COMMANDS = 3;

struct MenuFunction {
  const FunctionTitles* titles;       // titles->key is the function key
  std::span<const char* const> help;  // entries of its Shift-key help page
  KeyLabel label;                     // its soft key on the main menu
  const LabelSet* sub_menu_labels;    // nullptr: no sub-menu of its own
  const char* menu_line;              // its line of the main menu
  int (*menu_entry)();                // nullptr: the key ends the program
  CommandEntry commands[MAX_FUNCTION_COMMANDS];
};

extern const MenuFunction MENU_FUNCTIONS[FUNCTION_COUNT];

// The row of a function key F1..F8; nullptr for any other scan code.
const MenuFunction* menu_function(int scan_code);
// The command of an upper-case command word (its name or short form);
// nullptr when no command has that word.
const CommandEntry* find_command(const char* word);

}  // namespace kvr
