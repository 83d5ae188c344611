// The centred title of each main-menu function on row 0.
#include "console/titles.h"

#include <cstring>

#include "core/state.h"

namespace kvr {

const char* title_for(int scan_code, int submenu) {
  if (scan_code < SCAN_F1 || scan_code >= SCAN_F1 + FUNCTION_COUNT) return nullptr;
  const FunctionTitles& row = FUNCTION_TITLES[scan_code - SCAN_F1];
  // A function without sub-titles has a zeroed array, so a first key of 0 marks it and its main
  // title stands whatever submenu holds.
  if (submenu == 0 || row.sub_titles[0].key == 0) return row.title;
  for (const SubTitle& sub : row.sub_titles) {
    if (sub.key == submenu) return sub.text;
  }
  // F2 then F5 ends here with the directory-to-disc title; for F3 this is nullptr, so show_title
  // draws nothing.
  return row.other_sub_title;
}

void show_title(int scan_code) {
  const char* title = title_for(scan_code, submenu_key);
  if (title == nullptr) return;
  int length = static_cast<int>(std::strlen(title));
  write_text(0, ATTR_TITLE, length, 0, (SCREEN_COLS - length) / 2, title);
}

}  // namespace kvr
