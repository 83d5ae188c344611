/*
 * Builds the small KVR directory that the check-out tests work on, starts check out in either of
 * its two ways, and reads or forges directory files for comparison. make_library() keeps the
 * directory bytes it wrote in library_; a test then compares the directory on disc with library_,
 * or with purged() applied to it, which catches a change to any other byte. SetUp() has to run
 * before a directory is made, and start_afresh() repeats it between the rows of a table. The
 * offset helpers hold the directory layout in one place.
 */
#include "checkio/checkout_fixture.h"

#include <cstring>
#include <filesystem>

#include "checkio/checkio.h"
#include "console/input.h"
#include "console/screen.h"
#include "core/state.h"
#include "volume/records.h"

namespace cotest {

namespace {

constexpr int LIBRARY_DIR_LENGTH = 4;

// The directory begins at sector 2 and its entries have 32 bytes: index 3 is at 512 + 96 = 608.
std::size_t entry_offset(int index) { return 2 * 256 + static_cast<std::size_t>(index) * 32; }
// The name records of 16 bytes follow the directory sectors. With 4 of those, index 1 is at 6 *
// 256 + 16 = 1552.
std::size_t record_offset(int dir_length, int index) {
  return static_cast<std::size_t>(2 + dir_length) * 256 + static_cast<std::size_t>(index) * 16;
}

}  // namespace

Bytes plot_bytes() {
  Bytes b(512, 0xFF);
  // The products wrap at 256, so i = 37 stores 259 - 256 = 3.
  for (int i = 0; i < 300; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7);
  return b;
}

Bytes letter_bytes() {
  Bytes b = {0x00, 0x02, 'A', 'B', 0x00, 0x01, 'C', ' ', 0x00, 0x00, 0xFF, 0xFF};
  b.resize(256, 0xFF);
  return b;
}

std::string letter_text() { return "AB\r\nC\r\n\r\n"; }

void CheckoutTest::SetUp() {
  kvrtest::KvrTest::SetUp();
  kvrtest::make_directory(host("OUT"));
}

void CheckoutTest::start_afresh() {
  // Teardown comes first because SetUp() runs again below; both are virtual, so the overrides of a
  // derived fixture run too.
  TearDown();
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(c_drive_.path(), ec)) {
    // The KVR files are made read-only, which can keep them from being removed.
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  for (const fs::directory_entry& e : fs::directory_iterator(c_drive_.path(), ec)) fs::remove_all(e.path(), ec);
  streams.clear();
  SetUp();
}

void CheckoutTest::make_kvr_directory(const std::string& dir, const Volume& volume,
                                      const std::map<std::string, Bytes>& files) {
  kvrtest::write_kvr_directory(host(dir), volume, files);
}

void CheckoutTest::make_library() {
  // The files lie back to back from sector 8: PLOT takes 8 and 9, LETTER 10, and NOTES its five
  // from 14.
  Volume v(LIBRARY_DIR_LENGTH);
  v.set_entry(PLOT_INDEX, Entry{"PLOT", kvr::TYPE_PROG, 8, 2});
  v.set_entry(LETTER_INDEX, Entry{"LETTER", kvr::TYPE_ASCII, 10, 1});
  v.set_entry(SYSTEM_INDEX, Entry{"SYSTEM", kvr::TYPE_SYSTM, 11, 1});
  Entry data{"DATA", kvr::TYPE_BDAT, 12, 2};
  data.record_words = 64;
  v.set_entry(DATA_INDEX, data);
  v.set_entry(NOTES_INDEX, Entry{"NOTES", kvr::TYPE_TEXT, 14, 5});
  const char* names[] = {"PLOT", "LETTER", "SYSTEM", "DATA", "NOTES"};
  for (int i = 0; i < LIBRARY_SIZE; ++i) v.set_name_record(i, names[i]);
  Bytes data_file = kvrtest::bdat_header(12);
  data_file.resize(512, 0x11);
  Bytes notes(1280, 0x00);  // the header, then the line HI
  notes[1024] = 'H';
  notes[1025] = 'I';
  notes[1026] = 0x0D;
  make_kvr_directory("KVR", v,
                     {{"PLOT", plot_bytes()}, {"LETTER", letter_bytes()}, {"SYSTEM", Bytes(256, 0x5A)},
                      {"DATA", data_file}, {"NOTES", notes}});
  library_ = v.bytes();
}

int CheckoutTest::command_checkout(const std::string& src, const std::string& name, const std::string& dest,
                                   bool convert, bool purge) {
  enter_cmd_mode();
  std::snprintf(kvr::src_dir, kvr::SRC_DIR_SIZE, "%s", src.c_str());
  std::snprintf(kvr::line_buffer, kvr::LINE_BUFFER_SIZE, "%s", name.c_str());
  std::snprintf(kvr::dest_dir, kvr::DEST_DIR_SIZE, "%s", dest.c_str());
  kvr::preset_convert = convert ? 1 : 0;
  kvr::preset_purge = purge ? 1 : 0;
  return kvr::check_out();
}

int CheckoutTest::menu_checkout() {
  kvr::clear_screen(0, kvr::attr_work);
  kvr::show_title(kvr::SCAN_F6);
  return kvr::check_out();
}

std::uint16_t type_at(const Bytes& dir_file, int index) {
  // The type follows the ten characters of the name, high byte first.
  return kvr::get_be16(dir_file.data() + entry_offset(index) + 10);
}

Bytes name_record_at(const Bytes& dir_file, int dir_length, int index) {
  auto at = dir_file.begin() + static_cast<std::ptrdiff_t>(record_offset(dir_length, index));
  return Bytes(at, at + 16);
}

// The directory is taken by value, so a caller's library_ stays as it was made.
Bytes purged(Bytes dir_file, int dir_length, int index) {
  kvr::put_be16(dir_file.data() + entry_offset(index) + 10, kvr::TYPE_PURGED);
  std::memset(dir_file.data() + record_offset(dir_length, index), 0, 16);
  return dir_file;
}

}  // namespace cotest
