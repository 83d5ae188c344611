// Round trips as a user runs them with the built program: a disc archived into
// a directory, written back onto a freshly initialised disc of each kind, and
// the directory copied to another.
#include <gtest/gtest.h>

#include <dirent.h>

#include <sstream>
#include <string>
#include <vector>

#include "copy/copy_fixture.h"
#include "volume/records.h"

namespace copytest {
namespace {

using kvrtest::run_kvrutil;

// Entries with every kind of content: a file of several transfers, an empty
// one, an unknown type, a BDAT file with its header, more than eight files.
Volume original_volume() {
  Volume v(16, "KVR_A ");
  std::uint32_t next = 18;
  auto add = [&](int index, const std::string& name, std::uint16_t type, std::uint32_t count) {
    v.set_entry(index, Entry{name, type, next, count, {0x88, 0x01, 0x02, 0x03, 0x04, static_cast<std::uint8_t>(index)}});
    next += count;
  };
  add(0, "PROG", kvr::TYPE_PROG, 2);
  add(1, "GONE", kvr::TYPE_PURGED, 3);
  add(2, "BIG", kvr::TYPE_DATA, 150);
  add(3, "lower case", kvr::TYPE_TEXT, 3);
  add(4, "EMPTY", kvr::TYPE_BIN, 0);
  add(5, "ODD", 0x1234, 1);
  add(6, "RECORDS", kvr::TYPE_BDAT, 4);
  for (int i = 7; i < 20; ++i) add(i, "F" + std::to_string(i), kvr::TYPE_ASCII, static_cast<std::uint32_t>(i % 3 + 1));
  return v;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A disc's catalog without its label line and its purged entries (the copies
// leave those behind), cut before the address column.
std::vector<std::string> catalog_columns(const std::string& listing) {
  std::vector<std::string> lines = lines_of(listing);
  std::vector<std::string> out;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].find(" NULL ") == std::string::npos) out.push_back(lines[i].substr(0, 37));
  }
  return out;
}

// The same entry apart from its start sector and its stamp.
Bytes without_start_and_stamp(Bytes entry) {
  std::fill(entry.begin() + 12, entry.begin() + 16, 0);
  std::fill(entry.begin() + 20, entry.begin() + 26, 0);
  return entry;
}

class RoundTrip : public CopyTest {};

TEST_F(RoundTrip, DiscToDirectoryAndBackOntoEveryKindOfDisc) {
  Volume volume = original_volume();
  Bytes original = raw_disc(3, volume);
  const std::uint32_t records_start = kvr::get_be32(volume.bytes().data() + 2 * 256 + 6 * 32 + 12);
  Bytes header = kvrtest::bdat_header(3);
  std::copy(header.begin(), header.end(), original.begin() + static_cast<long>(records_start * 256));
  const std::string original_path = temp("original.img");
  kvrtest::write_file(original_path, original);
  kvrtest::make_directory(host("ARCH"));
  kvrtest::RunResult archived = run_kvrutil({"V2D", "a:", "arch", "/Q"}, c_drive_.path(), {{"KVRUTIL_A", original_path}});
  ASSERT_EQ(archived.exit_code, 0) << archived.err;
  EXPECT_EQ(archived.err, "");
  kvrtest::RunResult original_catalog = run_kvrutil({"VTDCAT", "a:"}, c_drive_.path(), {{"KVRUTIL_A", original_path}});
  ASSERT_EQ(original_catalog.exit_code, 0);

  for (int kind : {1, 2, 3}) {
    SCOPED_TRACE(kind);
    const std::string image = temp("new" + std::to_string(kind) + ".img");
    const std::map<std::string, std::string> env = {{"KVRUTIL_A", image}};
    kvrtest::RunResult formatted = run_kvrutil({"INIT", "a", "/" + std::to_string(kind)}, c_drive_.path(), env, "\n");
    ASSERT_EQ(formatted.exit_code, 0) << formatted.err;
    kvrtest::RunResult written = run_kvrutil({"D2V", "arch", "a:", "/q"}, c_drive_.path(), env);
    ASSERT_EQ(written.exit_code, 0) << written.err;
    EXPECT_EQ(written.err, "");

    Bytes copy = kvrtest::read_file(image);
    int n = 0;
    for (int i = 0; i < 16 * 8 && type_at(original, i) != kvr::TYPE_END; ++i) {
      if (type_at(original, i) == kvr::TYPE_PURGED) continue;
      Bytes from = entry_at(original, i);
      Bytes to = entry_at(copy, n++);
      EXPECT_EQ(without_start_and_stamp(to), without_start_and_stamp(from)) << name_at(original, i);
      std::uint32_t count = kvr::get_be32(from.data() + 16);
      EXPECT_EQ(sectors_of(copy, kvr::get_be32(to.data() + 12), count),
                sectors_of(original, kvr::get_be32(from.data() + 12), count))
          << name_at(original, i);
    }
    EXPECT_EQ(n, 19);
    EXPECT_EQ(type_at(copy, n), kvr::TYPE_END);
    kvrtest::RunResult catalog = run_kvrutil({"VTDCAT", "a:"}, c_drive_.path(), env);
    EXPECT_EQ(catalog_columns(catalog.out), catalog_columns(original_catalog.out));
  }

  // The archive copied to another directory gives the same files.
  kvrtest::make_directory(host("COPY"));
  kvrtest::RunResult copied = run_kvrutil({"D2D", "arch", "copy", "/Q"}, c_drive_.path());
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  EXPECT_EQ(copied.err, "");
  ASSERT_EQ(kvrtest::files_in(host("COPY")), kvrtest::files_in(host("ARCH")));
  for (const std::string& name : kvrtest::files_in(host("ARCH"))) {
    if (name == "KVRVTD.DIR") continue;
    EXPECT_EQ(file("COPY/" + name), file("ARCH/" + name)) << name;
  }
  Bytes arch_dir = file("ARCH/KVRVTD.DIR");
  Bytes copy_dir = file("COPY/KVRVTD.DIR");
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(without_start_and_stamp(entry_at(copy_dir, i)), without_start_and_stamp(entry_at(arch_dir, i))) << i;
  }
}

// A full disc made elsewhere, with fewer directory sectors than a new
// directory file has, copied out into a new KVR directory and back onto a
// fresh disc of the same medium: every file comes back with its bytes. The
// disc's directory is made shorter only where the files would not fit
// beside the directory file's own; at sector 1 when sector 2 leaves too
// little room.
TEST_F(RoundTrip, AFullDiscComesBackWhole) {
  const struct {
    const char* what;
    int dir_start;
    int files;
    std::uint32_t sectors;  // of all the files
    int back_start;         // the directory of the disc written back; 0: the archive's
    int back_length;
  } cases[] = {
      {"directory at sector 2, full", 2, 12, 1052, 2, 2},
      {"directory at sector 1, every slot and sector taken", 1, 16, 1053, 1, 2},
      {"room to spare", 2, 3, 30, 0, 0},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string k = std::to_string(serial++);
    Volume volume(2, "OTHER ", c.dir_start);
    std::uint32_t next = static_cast<std::uint32_t>(c.dir_start) + 2;
    for (int i = 0; i < c.files; ++i) {
      const std::uint32_t count = c.sectors / c.files + (i < static_cast<int>(c.sectors % c.files) ? 1 : 0);
      volume.set_entry(i, Entry{"FILE" + std::to_string(i), kvr::TYPE_DATA, next, count});
      next += count;
    }
    const Bytes original = raw_disc(2, volume);
    const std::string original_path = temp("full" + k + ".img");
    kvrtest::write_file(original_path, original);
    kvrtest::make_directory(host("ARCH" + k));
    kvrtest::RunResult out = run_kvrutil({"V2D", "A:", "ARCH" + k, "/Q"}, c_drive_.path(), {{"KVRUTIL_A", original_path}});
    ASSERT_EQ(out.exit_code, 0) << out.err;

    const std::string back_path = temp("back" + k + ".img");
    const std::map<std::string, std::string> env = {{"KVRUTIL_A", back_path}};
    ASSERT_EQ(run_kvrutil({"INIT", "A", "/2"}, c_drive_.path(), env, "\n").exit_code, 0);
    kvrtest::RunResult back = run_kvrutil({"D2V", "ARCH" + k, "A:", "/Q"}, c_drive_.path(), env);
    EXPECT_EQ(back.exit_code, 0);
    EXPECT_EQ(back.err, "");

    const Bytes disc = kvrtest::read_file(back_path);
    const Bytes archive = file("ARCH" + k + "/KVRVTD.DIR");
    const int start = static_cast<int>(kvrtest::be32(disc, 8));
    EXPECT_EQ(start, c.back_start != 0 ? c.back_start : static_cast<int>(kvrtest::be32(archive, 8)));
    EXPECT_EQ(kvrtest::be32(disc, 16),
              c.back_length != 0 ? static_cast<std::uint32_t>(c.back_length) : kvrtest::be32(archive, 16));
    for (int i = 0; i < c.files; ++i) {
      const Bytes from = entry_at(original, i, c.dir_start);
      const Bytes to = entry_at(disc, i, start);
      ASSERT_EQ(to.size(), 32u) << i;
      EXPECT_EQ(without_start_and_stamp(to), without_start_and_stamp(from)) << i;
      const std::uint32_t count = kvr::get_be32(from.data() + 16);
      EXPECT_EQ(sectors_of(disc, kvr::get_be32(to.data() + 12), count),
                sectors_of(original, kvr::get_be32(from.data() + 12), count))
          << i;
    }
  }
}

}  // namespace
}  // namespace copytest
