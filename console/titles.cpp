// The centred title of each main-menu function on row 0.
#include <cstring>

#include "console/screen.h"
#include "core/state.h"

namespace kvr {

namespace {

// nullptr: nothing is drawn for that combination.
const char* title_for(int scan_code, int submenu) {
  switch (scan_code) {
    case SCAN_F1:
      return " ** Initialize a disc in KV VTD format ** ";
    case SCAN_F2:
      if (submenu == 0) return " ** Disc/directory copy: VTD->KVR, KVR->VTD or KVR->KVR ** ";
      if (submenu == SCAN_F1) return " ** KV VTD disc to DOS KVR directory copy ** ";
      if (submenu == SCAN_F3) return " ** DOS KVR directory to DOS KVR directory copy ** ";
      return " ** DOS KVR directory to KV VTD disc copy ** ";
    case SCAN_F3:
      if (submenu == 0) return " ** Catalog a VTD disc or a DOS KVR directory ** ";
      if (submenu == SCAN_F1) return " ** Catalog an KV VTD disc ** ";
      if (submenu == SCAN_F5) return " ** Catalog a DOS KVR directory ** ";
      return nullptr;
    case SCAN_F4:
      return " ** Verify the integrity of an KVR disc/directory ** ";
    case SCAN_F5:
      return " ** Check in a DOS file to an KVR directory ** ";
    case SCAN_F6:
      return " ** Check out an KVR file to DOS ** ";
    case SCAN_F7:
      return " ** Pack an KVR directory ** ";
    case SCAN_F8:
      return " ** End of the KVR utility program ** ";
    default:
      return nullptr;
  }
}

}  // namespace

void show_title(int scan_code) {
  const char* title = title_for(scan_code, submenu_key);
  if (title == nullptr) return;
  int length = static_cast<int>(std::strlen(title));
  write_text(0, ATTR_TITLE, length, 0, (SCREEN_COLS - length) / 2, title);
}

}  // namespace kvr
