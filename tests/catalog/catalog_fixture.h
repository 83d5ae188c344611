// Fixture of the catalog and verify tests: KVR directories and disc images on
// the temporary drives, and the two ways the features are started (the main
// menu's F3 and F4, and the command line's request variables).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/volume_builder.h"
#include "support/harness.h"

namespace cattest {

using kvrtest::bdat_header;
using kvrtest::Entry;
using kvrtest::ScreenRecorder;
using kvrtest::STAMP_1989;
using kvrtest::Volume;

class CatalogTest : public kvrtest::KvrTest {
 protected:

  // C:\<name> holding KVRVTD.DIR and the given DOS files, all read-only as at rest.
  std::string make_kvr_directory(const std::string& name, const Volume& volume,
                                 const std::map<std::string, std::vector<std::uint8_t>>& files = {});
  // A raw disc image on the host, put in drive A:.
  std::string insert_image(const Volume& volume);

  // The menu's F3 and F4: the title, then the feature; the listing's result.
  int menu_catalog();
  int menu_verify();
  // The command line's catalog or verify of a directory text (as completed).
  int command_catalog(const std::string& target);
  int command_verify(const std::string& target);

  // The lines of standard output.
  std::vector<std::string> out_lines() const;
};

// n sectors of one byte value.
std::vector<std::uint8_t> sectors(int n, std::uint8_t value = 0x41);

}  // namespace cattest
