/*
 * Runs the three volume copies inside the test process, with their inputs set through the
 * program's globals. SetUp clears what an earlier test left in the sector, image and transfer
 * state. A test puts its image in drive A: or builds a KVR directory, then a copy helper enters
 * command-line mode, fills the drive and directory globals and returns the copy's own result.
 */
#include "copy/copy_fixture.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "copy/copy.h"
#include "core/state.h"
#include "console/input.h"
#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "volume/bios_disc.h"
#include "volume/sector_io.h"

namespace copytest {

void CopyTest::SetUp() {
  kvrtest::KvrTest::SetUp();
  kvr::reset_sector_io();
  kvr::forget_disc_images();
  kvr::copy_disc_transfers = {};
}

void CopyTest::TearDown() {
  // Zero stands for no open directory, so resetting the descriptor after the close keeps a later
  // TearDown from closing the same number again.
  if (kvr::dest_dir_fd > 0) kvr::best_effort(kvr::dos_close(kvr::dest_dir_fd));
  kvr::dest_dir_fd = 0;
  kvrtest::KvrTest::TearDown();
}

std::string CopyTest::make_kvr_directory(const std::string& name, const Volume& volume,
                                         const std::map<std::string, Bytes>& files) {
  std::string dir = host(name);
  kvrtest::write_kvr_directory(dir, volume, files);
  return dir;
}

std::string CopyTest::insert_disc(const Bytes& image, const std::string& name) {
  std::string path = temp(name);
  kvrtest::write_file(path, image);
  map_image('A', path);
  return path;
}

int CopyTest::disc_to_dir(const std::string& dest, bool quiet) {
  enter_cmd_mode(quiet);
  kvr::drive_number = 0;
  kvr::drive_letter = 'A';
  std::strcpy(kvr::dest_dir, dest.c_str());
  return kvr::copy_disc_to_dir();
}

int CopyTest::dir_to_dir(const std::string& src, const std::string& dest) {
  enter_cmd_mode();
  std::strcpy(kvr::src_dir, src.c_str());
  std::strcpy(kvr::dest_dir, dest.c_str());
  return kvr::copy_dir_to_dir();
}

int CopyTest::dir_to_disc(const std::string& src) {
  enter_cmd_mode();
  kvr::drive_number = 0;
  kvr::drive_letter = 'A';
  std::strcpy(kvr::src_dir, src.c_str());
  return kvr::copy_dir_to_disc();
}

std::vector<std::string> CopyTest::out_lines() const {
  std::vector<std::string> lines;
  std::stringstream in(streams.out);
  // A final newline adds no empty line: "A\nB\n" gives two lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace copytest
