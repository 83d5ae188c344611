// The commands on a place that holds KVR files, against a place kept in
// memory: what PURGE compares after its question, what each outcome of a
// purge makes it say and exit with, and the bytes PUT hands the place for
// each conversion of check in.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "checkin_fixture.h"
#include "checkio/codecs.h"
#include "checkio/place_edits.h"
#include "checkio/put_file.h"
#include "core/file_types.h"
#include "core/state.h"
#include "volume/records.h"

namespace citest {
namespace {

// Builds a directory entry of one sector under a blank-padded name, the form an entry's name field
// has on disc. The name is copied without a length check, so it must be no longer than
// ENTRY_FILE_NAME_LENGTH or it would run over the fields behind it.
kvr::PlaceEntry live_entry(int index, const std::string& name, std::uint16_t type = kvr::TYPE_PROG) {
  kvr::PlaceEntry e;
  e.index = index;
  std::memset(e.entry + kvr::ENTRY_FILE_NAME, ' ', kvr::ENTRY_FILE_NAME_LENGTH);
  std::memcpy(e.entry + kvr::ENTRY_FILE_NAME, name.data(), name.size());
  kvr::put_be16(e.entry + kvr::ENTRY_FILE_TYPE, type);
  kvr::put_be32(e.entry + kvr::ENTRY_SECTOR_COUNT, 1);
  return e;
}

// A place in memory: its entries, what each change was given, and the
// status each change returns.
class MemoryPlace : public kvr::KvrPlace {
 public:
  MemoryPlace(kvr::PlaceKind kind, std::string shown) : kind_(kind), shown_(std::move(shown)) {}

  kvr::PlaceKind kind() const override { return kind_; }
  std::string shown() const override { return shown_; }
  // The mode is logged first, so on_open gets the count of openings including this one, starting
  // at 1. The hook runs before the walk is set back to the start; what it does to the entries is
  // therefore what the walk after this opening finds.
  kvr::PlaceStatus open(kvr::PlaceMode mode) override {
    opens.push_back(mode);
    if (on_open) on_open(static_cast<int>(opens.size()));
    position_ = 0;
    return {};
  }
  void close() override {}
  const std::uint8_t* label() const override { return label_; }
  // Hands out a copy, so an entry that a test changes later leaves the caller's earlier copy as it
  // was. That difference is what a comparison after the question can detect.
  kvr::SourceRead next(kvr::PlaceEntry& out) override {
    if (position_ == entries.size()) return kvr::SourceRead::end;
    out = entries[position_++];
    return kvr::SourceRead::entry;
  }
  void rewind() override { position_ = 0; }
  kvr::PlaceStatus walk_status() const override { return {}; }
  bool still_there(const kvr::PlaceEntry&) override { return true; }
  std::int64_t data_bytes(const kvr::PlaceEntry&) override { return 256; }
  long read(const kvr::PlaceEntry&, std::uint64_t, std::uint8_t*, std::size_t) override { return 0; }
  // Reads the stream to its end, as a real place would, and keeps the bytes. A negative count ends
  // it as an unreadable source before done is filled in.
  kvr::PlaceStatus put(const kvr::NewFile& file, kvr::ByteInput& data, kvr::PutDone* done) override {
    put_file = file;
    std::uint8_t buffer[100];  // small reads, so that a stream is read across many calls
    for (long n; (n = data.read(buffer, sizeof buffer)) != 0;) {
      if (n < 0) return kvr::place_status(kvr::PlaceCode::source_unreadable);
      put_bytes.insert(put_bytes.end(), buffer, buffer + n);
    }
    done->first = 40;
    // Rounds up to whole sectors: 512 bytes give (512 + 255) / 256 = 2, and a single byte over
    // would give 3.
    done->sectors = static_cast<std::uint32_t>((put_bytes.size() + 255) / 256);
    return change_status;
  }
  // Keeps the list it was given and counts the call, but leaves entries alone; a test judges a
  // purge by purged and purges, not by walking the place again.
  kvr::PlaceStatus purge(const std::vector<kvr::PlaceEntry>& given) override {
    purged = given;
    ++purges;
    return change_status;
  }
  kvr::PlaceStatus rename(const kvr::PlaceEntry&, const std::uint8_t*) override { return change_status; }
  kvr::PlaceStatus retype(const kvr::PlaceEntry&, std::uint16_t) override { return change_status; }
  kvr::PlaceStatus set_created(const kvr::PlaceEntry&, const std::uint8_t*) override { return change_status; }
  kvr::PlaceStatus set_label(const char*) override { return change_status; }
  kvr::PlaceStatus pack(kvr::PackDone*) override { return change_status; }
  kvr::PlaceRoom room() override { return {1056, 500, 10}; }

  std::vector<kvr::PlaceEntry> entries;
  std::function<void(int nth_open)> on_open;
  // Returned by every change, put included. Left as constructed it stands for success, which the
  // tests that expect a result of 0 without setting it depend on.
  kvr::PlaceStatus change_status;
  std::vector<kvr::PlaceMode> opens;
  std::vector<kvr::PlaceEntry> purged;
  int purges = 0;
  kvr::NewFile put_file;
  Bytes put_bytes;

 private:
  kvr::PlaceKind kind_;
  std::string shown_;
  std::uint8_t label_[kvr::SECTOR_SIZE] = {};
  std::size_t position_ = 0;
};

class PlaceCommands : public CheckinTest {
 protected:
  void SetUp() override {
    CheckinTest::SetUp();
    enter_cmd_mode(false);
  }
};

const std::string PURGED_BOTH = "Purged \"A1\".\nPurged \"A2\".\nNumber of files purged is 2.\n";
// The listing and question expected before any answer takes effect; each expected output of the
// question test starts with it, even where nothing is purged afterwards.
const std::string ASKED = "A1\nA2\nPurge these 2 files? (Y/N)\n\n";  // the answer ends its line

// The question waits without the lock: the place is read again once it is
// opened to change, and anything but the entries asked about, as they were,
// purges nothing.
TEST_F(PlaceCommands, PurgeAfterItsQuestionFindsWhatItAskedAbout) {
  // Each case changes the place in meanwhile, after the entries have been listed. The result is -1
  // for a place that changed, but 0 for an answer of no, which is not a failure.
  const struct {
    const char* what;
    const char* answer;
    std::function<void(MemoryPlace&)> meanwhile;
    int result;
    std::string out, err;
    int purges;
  } cases[] = {
      {"nothing changed", "Y", [](MemoryPlace&) {}, 0, ASKED + PURGED_BOTH, "", 1},
      {"an entry changed", "Y",
       [](MemoryPlace& p) { kvr::put_be32(p.entries[2].entry + kvr::ENTRY_SECTOR_COUNT, 7); }, -1, ASKED,
       "A: was changed by another program; nothing was purged.\n", 0},
      {"one more match", "Y", [](MemoryPlace& p) { p.entries.push_back(live_entry(3, "A3")); }, -1, ASKED,
       "A: was changed by another program; nothing was purged.\n", 0},
      {"a match moved to another slot", "Y", [](MemoryPlace& p) { p.entries[0].index = 5; }, -1, ASKED,
       "A: was changed by another program; nothing was purged.\n", 0},
      {"answered no", "N", [](MemoryPlace&) {}, 0, ASKED + "Nothing was purged.\n", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlace place(kvr::PlaceKind::disc, "A:");
    place.entries = {live_entry(0, "A1"), live_entry(1, "B"), live_entry(2, "A2")};
    // The first opening reads the matches for the question and the second is the one for writing,
    // so a change made at number 2 falls between the answer and the purge.
    place.on_open = [&](int nth) {
      if (nth == 2) c.meanwhile(place);
    };
    // The answer has to be queued before the call, since purge_files reads it while it runs.
    keys.type(c.answer).enter();
    streams.clear();
    EXPECT_EQ(kvr::purge_files(place, "A*", true), c.result);
    EXPECT_EQ(streams.out, c.out);
    EXPECT_EQ(streams.err, c.err);
    // Asserted rather than expected, because the checks below index into the list that the purge
    // received.
    ASSERT_EQ(place.purges, c.purges);
    if (c.purges == 1) {
      ASSERT_EQ(place.purged.size(), 2u);
      // The second entry given has slot 2: B in slot 1 does not match A* and was passed over.
      EXPECT_EQ(place.purged[1].index, 2);
    }
    // After a no the place is not opened for writing at all, so the single read opening is the
    // whole log.
    const std::vector<kvr::PlaceMode> read_then_write = {kvr::PlaceMode::read, kvr::PlaceMode::write};
    EXPECT_EQ(place.opens, c.answer[0] == 'Y' ? read_then_write : std::vector<kvr::PlaceMode>{kvr::PlaceMode::read});
  }
}

// What a purge that was made, in part or not at all, says and exits with:
// the files are said purged exactly when their entries are.
TEST_F(PlaceCommands, EachOutcomeOfAPurgeIsSaidWithItsExitCode) {
  // Only three codes count as purged: ok, purged_not_whole and file_not_deleted. The last two
  // still return -1, because something is left to be told although the entries are gone.
  const struct {
    kvr::PlaceKind kind;
    kvr::PlaceCode code;
    std::string subject;
    int result;
    bool said_purged;
    std::string err;
  } cases[] = {
      {kvr::PlaceKind::disc, kvr::PlaceCode::ok, "", 0, true, ""},
      {kvr::PlaceKind::directory, kvr::PlaceCode::purged_not_whole, "C:\\LIB\\KVRVTD.DIR", -1, true,
       "The files are purged, but C:\\LIB\\KVRVTD.DIR could not be written out whole; the next run that changes it "
       "completes it.\n"},
      {kvr::PlaceKind::directory, kvr::PlaceCode::file_not_deleted, "C:\\LIB\\A1", -1, true,
       "KVR file C:\\LIB\\A1 cannot be deleted from the source directory.\n"},
      {kvr::PlaceKind::disc, kvr::PlaceCode::not_durable, "", -1, false,
       "The disc in A: is changed, but the change could not be made durable.\n"},
      {kvr::PlaceKind::disc, kvr::PlaceCode::write_failed, "", -1, false, "Write to the destination VTD disc failed.\n"},
      {kvr::PlaceKind::directory, kvr::PlaceCode::update_failed, "", -1, false, "Cannot update C:\\LIB\\KVRVTD.DIR.\n"},
      {kvr::PlaceKind::disc, kvr::PlaceCode::flush_failed, "A:", -1, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    // Where a case has an empty subject, the name in the expected message has to come from this
    // shown text, as in "Cannot update C:\LIB\KVRVTD.DIR."
    MemoryPlace place(c.kind, c.kind == kvr::PlaceKind::disc ? "A:" : "C:\\LIB");
    place.entries = {live_entry(0, "A1"), live_entry(1, "A2")};
    place.change_status = kvr::place_status(c.code, c.subject);
    streams.clear();
    EXPECT_EQ(kvr::purge_files(place, "A*", false), c.result);
    EXPECT_EQ(streams.out, c.said_purged ? PURGED_BOTH : "");
    // For flush_failed the expected text is empty: purge_files returns -1 but adds no message of
    // its own.
    EXPECT_EQ(streams.err, c.err);
  }
}

// Turns ASCII records back into plain text, so a test can compare lines instead of encoded bytes.
// All records go through one step; close then writes behind what step made, and the string is cut
// to the sum of both. Line ends come out as LF whatever the source file used.
std::string text_of(const Bytes& records) {
  kvr::AsciiDecoder decoder(static_cast<std::int64_t>(records.size()), kvr::LineEnd::lf);
  std::string out(records.size() * 2 + 16, '\0');
  auto* o = reinterpret_cast<std::uint8_t*>(out.data());
  const kvr::CodecStep s = decoder.step(records.data(), records.size(), o, out.size());
  const std::size_t closed = decoder.close(o + s.made, out.size() - s.made);
  out.resize(s.made + closed);
  return out;
}

// PUT hands the place the host file through the conversion of its type,
// whole sectors, and the entry check in would make.
TEST_F(PlaceCommands, PutGivesThePlaceTheConvertedFile) {
  // 300 bytes need two sectors, 512 bytes, which is where the 212 bytes of 0xFF in the expected
  // data come from.
  const Bytes source = counting(300, 9);
  const struct {
    const char* what;
    int type;
    Bytes file;
    std::uint16_t entry_type;
    std::function<void(const Bytes&)> check;
  } cases[] = {
      {"a text keeps every line, whatever ends it", kvr::TYPE_DOS_TEXT, bytes_of("one\n\ntwo\r\n\r\nthree\rfour"),
       kvr::TYPE_ASCII,
       [](const Bytes& put) { EXPECT_EQ(text_of(put), "one\n\ntwo\n\nthree\nfour\n"); }},
      {"a SYSTM file gets its load address", kvr::TYPE_SYSTM, source, kvr::TYPE_SYSTM,
       [&](const Bytes& put) {
         Bytes expected = source;
         // The load address 0x12345678 is expected high byte first over the first four bytes of
         // the file. It replaces them rather than being put in front, so the length stays 300 and
         // the padding 212.
         expected[0] = 0x12, expected[1] = 0x34, expected[2] = 0x56, expected[3] = 0x78;
         EXPECT_EQ(put, cat(expected, filled(212, 0xFF)));
       }},
      {"any other is padded", kvr::TYPE_BIN, source, kvr::TYPE_BIN,
       [&](const Bytes& put) { EXPECT_EQ(put, cat(source, filled(212, 0xFF))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make_file("IN/NOTES", c.file);
    std::snprintf(kvr::source_path, sizeof kvr::source_path, "%s", "C:\\IN\\NOTES");
    kvr::preset_type = c.type;
    kvr::preset_record_size = 0;
    // Set for every case, not just SYSTM: the BIN case expects its source unaltered and so shows
    // that the address is left out there.
    kvr::preset_load_address = 0x12345678;
    kvr::preset_exec_address = 0;
    kvr::preset_replace = 0;
    // Pads or cuts the name to exactly ten characters, the width of the name field compared below.
    std::snprintf(kvr::preset_kvr_name, sizeof kvr::preset_kvr_name, "%-10.10s", "NOTES");
    MemoryPlace place(kvr::PlaceKind::disc, "A:");
    // An entry under another name makes the place non-empty without being a duplicate, so the put
    // goes through with replace off.
    place.entries = {live_entry(0, "OTHER")};
    streams.clear();
    ASSERT_EQ(kvr::put_file(place), 0) << streams.err;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(place.put_file.name), kvr::ENTRY_FILE_NAME_LENGTH),
              "NOTES     ");
    EXPECT_EQ(place.put_file.type, c.entry_type);
    EXPECT_FALSE(place.put_file.replace);
    EXPECT_EQ(place.put_bytes.size() % kvr::SECTOR_SIZE, 0u);
    c.check(place.put_bytes);
    // The expected message is worked out from the bytes the place received: 512 bytes give "2
    // sectors from sector 40", where 40 is the first sector that MemoryPlace reports.
    const std::size_t sectors = place.put_bytes.size() / kvr::SECTOR_SIZE;
    EXPECT_EQ(streams.out, "Added \"NOTES\" on A: " + std::to_string(sectors) + (sectors == 1 ? " sector" : " sectors") +
                               " from sector 40.\n");
    // Unlike a purge that asks, a put opens the place once, for writing, with no reading pass
    // before it.
    EXPECT_EQ(place.opens, std::vector<kvr::PlaceMode>{kvr::PlaceMode::write});
  }
}

}  // namespace
}  // namespace citest
