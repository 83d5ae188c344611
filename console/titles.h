// The titles of the main menu's functions: the one drawn when a function
// starts and, for the functions with a sub-menu, the one of each sub-menu key.
// show_title (console/screen.h) draws them; the shell's table of functions
// names each function's row here.
#pragma once

#include "console/screen.h"

namespace kvr {

struct SubTitle {
  int key;           // sub-menu scan code
  const char* text;  // nullptr: nothing is drawn
};

struct FunctionTitles {
  int key;            // SCAN_F1 .. SCAN_F8
  const char* title;  // with no sub-menu key chosen (and always, without sub-titles)
  SubTitle sub_titles[2];
  // A sub-menu key not listed; only read when the function has sub-titles.
  const char* other_sub_title;
};

inline constexpr FunctionTitles FUNCTION_TITLES[] = {
    {SCAN_F1, " ** Initialize a disc in KV VTD format ** ", {}, nullptr},
    {SCAN_F2,
     " ** Disc/directory copy: VTD->KVR, KVR->VTD or KVR->KVR ** ",
     {{SCAN_F1, " ** KV VTD disc to DOS KVR directory copy ** "},
      {SCAN_F3, " ** DOS KVR directory to DOS KVR directory copy ** "}},
     " ** DOS KVR directory to KV VTD disc copy ** "},
    {SCAN_F3,
     " ** Catalog a VTD disc or a DOS KVR directory ** ",
     {{SCAN_F1, " ** Catalog an KV VTD disc ** "}, {SCAN_F5, " ** Catalog a DOS KVR directory ** "}},
     nullptr},
    {SCAN_F4, " ** Verify the integrity of an KVR disc/directory ** ", {}, nullptr},
    {SCAN_F5, " ** Check in a DOS file to an KVR directory ** ", {}, nullptr},
    {SCAN_F6, " ** Check out an KVR file to DOS ** ", {}, nullptr},
    {SCAN_F7, " ** Pack an KVR directory ** ", {}, nullptr},
    {SCAN_F8, " ** End of the KVR utility program ** ", {}, nullptr},
};

inline constexpr int FUNCTION_COUNT = sizeof FUNCTION_TITLES / sizeof FUNCTION_TITLES[0];

// The row of F1..F8 is FUNCTION_TITLES[key - SCAN_F1].
constexpr bool titles_in_key_order() {
  for (int i = 0; i < FUNCTION_COUNT; ++i) {
    if (FUNCTION_TITLES[i].key != SCAN_F1 + i) return false;
  }
  return FUNCTION_COUNT == 8;
}
static_assert(titles_in_key_order());

// The title for a function key and a sub-menu key (0: none chosen); nullptr
// when nothing is drawn.
const char* title_for(int scan_code, int submenu);

}  // namespace kvr
