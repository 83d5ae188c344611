/*
 * Builds the KVR directories and the disc image the catalog tests read, and starts a listing or a
 * verify as the menu or the command line would. Each starter sets kvr::verify_mode itself, since
 * it is a global that keeps the value of an earlier run. The menu starters draw a titled screen
 * first; the command starters enter command mode and fill kvr::catalog_target.
 */
#include "catalog/catalog_fixture.h"

#include <cstring>
#include <sstream>

#include "catalog/catalog.h"
#include "console/screen.h"
#include "core/state.h"
#include "volume/bios_disc.h"
#include "volume/sector_io.h"

namespace cattest {

std::string CatalogTest::make_kvr_directory(const std::string& name, const Volume& volume,
                                            const std::map<std::string, std::vector<std::uint8_t>>& files) {
  std::string dir = host(name);
  kvrtest::write_kvr_directory(dir, volume, files);
  return dir;
}

std::string CatalogTest::insert_image(const Volume& volume) {
  std::string image = host("disc.img");
  kvrtest::write_file(image, volume.bytes());
  map_image('A', image);
  return image;
}

int CatalogTest::menu_catalog() {
  kvr::verify_mode = 0;
  kvr::clear_screen(0, kvr::attr_work);
  kvr::show_title(kvr::SCAN_F3);
  return kvr::catalog_volume(0);
}

int CatalogTest::menu_verify() {
  kvr::verify_mode = 1;
  kvr::clear_screen(0, kvr::attr_work);
  kvr::show_title(kvr::SCAN_F4);
  return kvr::verify_directory();
}

int CatalogTest::command_catalog(const std::string& target) {
  enter_cmd_mode();
  kvr::verify_mode = 0;
  std::strcpy(kvr::catalog_target, target.c_str());
  return kvr::catalog_volume(0);
}

int CatalogTest::command_verify(const std::string& target) {
  enter_cmd_mode();
  kvr::verify_mode = 1;
  std::strcpy(kvr::catalog_target, target.c_str());
  // Same routine as for the catalog; verify_mode 1 makes the difference. menu_verify goes through
  // verify_directory instead.
  return kvr::catalog_volume(0);
}

std::vector<std::string> CatalogTest::out_lines() const {
  std::vector<std::string> lines;
  // getline drops the line ends, and a final \n adds no empty line.
  std::stringstream in(streams.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::uint8_t> sectors(int n, std::uint8_t value) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(n) * 256, value);
}

}  // namespace cattest
