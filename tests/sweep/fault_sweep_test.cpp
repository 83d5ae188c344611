// Every operation that writes, run once for each call it makes to the host
// (DOS file calls, disc-image file calls and directory syncs) with that call failing, coming up
// short or meeting a full disc, and for image files with the program dying
// before it. The checks are made after what the next run puts right on its way
// in (an interrupted pack or repair in each directory, a new image left beside
// an image); every other leftover must be gone when the operation ends:
//  - the operation failed (result not 0) and said why on standard error, or it
//    succeeded because the fault could not matter: everything is exactly as a
//    run without the fault leaves it, and the faulted call was no sync (a sync
//    that fails and is passed over leaves data that may not be on the disc);
//  - every file that was there before holds its old bytes or the bytes a run
//    without the fault gives it (a directory file compared by what it means);
//  - a file the operation takes away is gone only when everything the
//    operation makes or changes is there whole;
//  - nothing new is left but what a run without the fault makes, and the
//    files the operation documents for the failure that happened;
//  - each directory file parses, every live entry names a file that is there,
//    no two live entries name one file, and every file the operation made in
//    it is named (a directory given to verify to repair may start otherwise:
//    it gains no new fault);
//  - what a failed run says fits what it left: a sync, close or rename that
//    failed after the change was made is told as such (the change is made but
//    may not last, or the next run completes it); a run that changed nothing
//    says no more than its failure and prints no line of success; a copy
//    counts exactly the files it left copied.
// A few operations are documented to end otherwise; their rows say how.
// One line sums up: "fault sweep: R runs, F failed checks".
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "checkio/check_in.h"
#include "checkio/checkio.h"
#include "checkio/dir_edits.h"
#include "checkio/disc_edits.h"
#include "checkio/put_file.h"
#include "console/input.h"
#include "copy/copy.h"
#include "copy/copy_fixture.h"
#include "copy/copy_steps.h"
#include "core/state.h"
#include "kvrdir/directory_file.h"
#include "kvrdir/pack.h"
#include "platform/dos.h"
#include "platform/end_hooks.h"
#include "support/call_faults.h"
#include "support/harness.h"
#include "support/hfe_images.h"
#include "support/power_loss.h"
#include "support/volume_builder.h"
#include "images/image_file.h"
#include "volume/bios_disc.h"
#include "volume/disc_convert.h"
#include "volume/initialize.h"
#include "volume/records.h"
#include "volume/sector_io.h"
#include "volume/volume_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Tree = std::map<std::string, Bytes>;  // path below C: -> bytes
using kvrtest::Entry;
using kvrtest::Volume;

// ---- The whole sweep's figures --------------------------------------------

long total_runs = 0;
long total_failed = 0;
long total_states = 0;  // power-cut states given to the next run
long total_states_failed = 0;
std::vector<std::string> failed_rows;

class SweepSummary : public ::testing::Environment {
 public:
  void TearDown() override {
    std::printf("fault sweep: %ld runs, %ld failed checks\n", total_runs, total_failed);
    if (total_states > 0) std::printf("power cuts: %ld states, %ld failed checks\n", total_states, total_states_failed);
    for (const std::string& row : failed_rows) std::printf("  failed row: %s\n", row.c_str());
  }
};
[[maybe_unused]] ::testing::Environment* const summary = ::testing::AddGlobalTestEnvironment(new SweepSummary);

// ---- Reading what a run left --------------------------------------------------

Tree snapshot(const std::string& root) {
  Tree tree;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
    if (e.is_regular_file()) tree[fs::relative(e.path(), root).string()] = kvrtest::read_file(e.path().string());
  }
  return tree;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

using kvrtest::be32;

// A live entry of a directory file and the file it names (upper case).
struct LiveEntry {
  std::size_t index;
  const std::uint8_t* entry;
  std::string file;
};

// The live entries of a directory file up to its end marker; false when its
// label's directory does not lie in it.
bool live_entries(const Bytes& d, std::vector<LiveEntry>& out) {
  out.clear();
  if (d.size() < kvr::SECTOR_SIZE) return false;
  const std::uint32_t start = be32(d, kvr::LABEL_DIR_START), length = be32(d, kvr::LABEL_DIR_LENGTH);
  if (start < 1 || length < 1 || start + length > 0xFFFF ||
      static_cast<std::size_t>(start + length) * kvr::SECTOR_SIZE > d.size()) {
    return false;
  }
  const std::size_t table = static_cast<std::size_t>(start + length) * kvr::SECTOR_SIZE;
  for (std::size_t i = 0; i < static_cast<std::size_t>(length) * kvr::ENTRIES_PER_SECTOR; ++i) {
    const std::uint8_t* entry = d.data() + static_cast<std::size_t>(start) * kvr::SECTOR_SIZE + i * kvr::ENTRY_SIZE;
    const std::uint16_t type = static_cast<std::uint16_t>(entry[kvr::ENTRY_FILE_TYPE] << 8 | entry[kvr::ENTRY_FILE_TYPE + 1]);
    if (type == kvr::TYPE_END) break;
    if (type == kvr::TYPE_PURGED) continue;
    char name[kvr::DOS_NAME_SIZE] = {};
    kvr::make_dos_name(entry, name);
    const std::size_t record = table + i * kvr::NAME_RECORD_SIZE;
    if (record + kvr::NAME_RECORD_SIZE <= d.size()) kvr::apply_name_record(name, d.data() + record);
    out.push_back({i, entry, upper(name)});
  }
  return true;
}

// What is wrong with the directory file of dir (a folder below C:) as the
// tree holds it.
std::set<std::string> directory_faults(const Tree& tree, const std::string& dir, const Tree& before) {
  auto it = tree.find(dir + "/KVRVTD.DIR");
  if (it == tree.end()) return {"the directory file is gone"};
  const Bytes& d = it->second;
  if (d.size() < kvr::SECTOR_SIZE) return {"the directory file has no label"};
  std::vector<LiveEntry> live;
  if (!live_entries(d, live)) return {"the label's directory does not lie in the file"};
  std::set<std::string> faults;
  // The names of the files in dir, as DOS sees them (case aside).
  std::set<std::string> present;
  for (const auto& [path, bytes] : tree) {
    fs::path p(path);
    if (p.parent_path().string() == dir) present.insert(upper(p.filename().string()));
  }
  std::set<std::string> named;
  for (const LiveEntry& e : live) {
    if (present.count(e.file) == 0) faults.insert("entry " + std::to_string(e.index) + " names " + e.file + ", which is not there");
    if (!named.insert(e.file).second) faults.insert("two entries name " + e.file);
  }
  // A file the operation made in the directory that no entry names is lost
  // to the subsystem.
  for (const std::string& file : present) {
    if (file.rfind("KVRVTD.", 0) == 0 || named.count(file) != 0) continue;
    bool old = false;
    for (const auto& [path, bytes] : before) {
      fs::path p(path);
      old = old || (p.parent_path().string() == dir && upper(p.filename().string()) == file);
    }
    if (!old) faults.insert(file + " is named by no entry");
  }
  return faults;
}

// What a directory file means: its label, every entry up to the end marker,
// and the name record of every live entry. The records of purged entries and
// of slots past the end name nothing, and a full disc still lets a file's own
// bytes be written over, so a directory file that differs from another only
// there is the same directory.
Bytes directory_meaning(const Bytes& d) {
  if (d.size() < kvr::SECTOR_SIZE) return d;
  const std::uint32_t start = be32(d, kvr::LABEL_DIR_START), length = be32(d, kvr::LABEL_DIR_LENGTH);
  if (start < 1 || length < 1 || start + length > 0xFFFF ||
      static_cast<std::size_t>(start + length) * kvr::SECTOR_SIZE > d.size()) {
    return d;
  }
  Bytes meaning(d.begin(), d.begin() + kvr::SECTOR_SIZE);
  const std::size_t table = static_cast<std::size_t>(start + length) * kvr::SECTOR_SIZE;
  const std::size_t entries = static_cast<std::size_t>(length) * kvr::ENTRIES_PER_SECTOR;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t at = static_cast<std::size_t>(start) * kvr::SECTOR_SIZE + i * kvr::ENTRY_SIZE;
    const std::uint16_t type = static_cast<std::uint16_t>(d[at + kvr::ENTRY_FILE_TYPE] << 8 | d[at + kvr::ENTRY_FILE_TYPE + 1]);
    if (type == kvr::TYPE_END) break;
    meaning.insert(meaning.end(), d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + kvr::ENTRY_SIZE));
    const std::size_t record = table + i * kvr::NAME_RECORD_SIZE;
    if (type != kvr::TYPE_PURGED && record + kvr::NAME_RECORD_SIZE <= d.size()) {
      meaning.insert(meaning.end(), d.begin() + static_cast<long>(record),
                     d.begin() + static_cast<long>(record + kvr::NAME_RECORD_SIZE));
    }
  }
  return meaning;
}

Bytes vtd_sectors(const Bytes& image);

// What a disc image means: its label, every entry up to the end marker, and
// the sectors of every live file. Free sectors, and the slots past the end,
// hold nothing anyone can reach, so an image that differs from another only
// there is the same disc. An image that does not parse means its bytes.
Bytes disc_meaning(const Bytes& image) {
  const Bytes d = vtd_sectors(image);
  if (d.size() < kvr::SECTOR_SIZE) return image;
  const std::uint32_t start = be32(d, kvr::LABEL_DIR_START), length = be32(d, kvr::LABEL_DIR_LENGTH);
  if (start < 1 || length < 1 || static_cast<std::size_t>(start + length) * kvr::SECTOR_SIZE > d.size()) return image;
  Bytes meaning(d.begin(), d.begin() + kvr::SECTOR_SIZE);
  for (std::size_t i = 0; i < static_cast<std::size_t>(length) * kvr::ENTRIES_PER_SECTOR; ++i) {
    const std::size_t at = static_cast<std::size_t>(start) * kvr::SECTOR_SIZE + i * kvr::ENTRY_SIZE;
    const std::uint16_t type = static_cast<std::uint16_t>(d[at + kvr::ENTRY_FILE_TYPE] << 8 | d[at + kvr::ENTRY_FILE_TYPE + 1]);
    if (type == kvr::TYPE_END) break;
    meaning.insert(meaning.end(), d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + kvr::ENTRY_SIZE));
    if (type == kvr::TYPE_PURGED) continue;
    const std::size_t first = static_cast<std::size_t>(be32(d, at + kvr::ENTRY_START_SECTOR)) * kvr::SECTOR_SIZE;
    const std::size_t bytes = static_cast<std::size_t>(be32(d, at + kvr::ENTRY_SECTOR_COUNT)) * kvr::SECTOR_SIZE;
    if (first > d.size() || bytes > d.size() - first) return image;
    meaning.insert(meaning.end(), d.begin() + static_cast<long>(first), d.begin() + static_cast<long>(first + bytes));
  }
  return meaning;
}

// The tree with each directory file, and the image the row names, as what
// it means.
Tree meaning_of(Tree tree, const std::string& image_by_meaning = {}) {
  for (auto& [path, bytes] : tree) {
    if (fs::path(path).filename() == kvr::DIR_FILE_NAME) bytes = directory_meaning(bytes);
    if (!image_by_meaning.empty() && path == image_by_meaning) bytes = disc_meaning(bytes);
  }
  return tree;
}

// ---- The rows ---------------------------------------------------------------------

class FaultSweep;
struct Row;
void PrintTo(const Row& row, std::ostream* os);

struct Row {
  const char* name;
  void (*setup)(FaultSweep&);  // the starting files below C:, and the drives
  int (*run)(FaultSweep&);     // the operation; 0 when it succeeded
  std::vector<std::string> kvr_dirs = {};  // folders below C: holding a directory file
  std::set<std::string> leftovers = {};    // files a failure documents it leaves
  // A copy that stops on a failure keeps the files it has copied: their
  // entries are the first of those a whole copy appends.
  bool keeps_part = false;
  // A copy onto a disc rewrites it from scratch (after the user agreed): a
  // failed one may leave it holding the first entries of the copy, each with
  // its data.
  std::string rewritten_image = {};
  // Verify passes over a file it cannot reach, saying so: it may end well
  // having changed nothing.
  bool goes_on = false;
  // Pack gives files their derived names back only where it can tell the
  // name is free: it may end well with a file under its stored name.
  bool names_may_stay = false;
  // Check out has exported the file whole before it takes the KVR file out of
  // the subsystem: a removal that fails says what stayed and ends well
  // (the file is then in one place at least).
  bool removal_may_fail = false;
  // PUT writes the new data into the free space of this image before the
  // entry that names it: a failed PUT may leave free sectors written. The
  // image is compared by what it means.
  std::string image_by_meaning = {};
  // Plain directories a check out exports into: the next check out there
  // removes what a run cut short left (its temporary file and its record).
  std::vector<std::string> export_dirs = {};
  // A new image file CONVERT makes (below C:): what a run killed before it
  // named the file leaves beside goes when the next run makes that name.
  std::string new_image = {};
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class FaultSweep : public kvrtest::KvrTest, public ::testing::WithParamInterface<Row> {
 public:
  std::string c(const std::string& relative) const { return host(relative); }
  void kvr_directory(const std::string& dir, const Volume& volume, const std::map<std::string, Bytes>& files) {
    kvrtest::make_directory(host(dir));
    kvrtest::write_file(host(dir + "/KVRVTD.DIR"), volume.bytes());
    kvrtest::make_read_only(host(dir + "/KVRVTD.DIR"));
    for (const auto& [name, bytes] : files) {
      kvrtest::write_file(host(dir + "/" + name), bytes);
      kvrtest::make_read_only(host(dir + "/" + name));
    }
  }
  void image(const std::string& relative, const Bytes& bytes) {
    fs::create_directories(fs::path(host(relative)).parent_path());
    kvrtest::write_file(host(relative), bytes);
    image_ = relative;
  }
  // A drive holding a disc image not made yet (a blank disc).
  void new_image(const std::string& relative) {
    fs::create_directories(fs::path(host(relative)).parent_path());
    image_ = relative;
  }
  // The keys a user types when asked.
  void answer(const char* text) { keys.type(text); }
  void source_file(const std::string& relative, const Bytes& bytes) {
    fs::create_directories(fs::path(host(relative)).parent_path());
    kvrtest::write_file(host(relative), bytes);
  }

 protected:
  // Everything on C: removed and every layer at its start, as for a new run
  // of the program; the starting files made again.
  void start_afresh() {
    image_.clear();
    kvr::dest_dir_fd = 0;
    KvrTest::TearDown();
    keys = kvrtest::ScriptedKeyboard();
    streams.clear();
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(c_drive_.path(), ec)) {
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    for (const auto& e : fs::directory_iterator(c_drive_.path(), ec)) fs::remove_all(e.path(), ec);
    KvrTest::SetUp();
    enter_cmd_mode(false);
    GetParam().setup(*this);
    map_drives();
  }
  void map_drives() {
    if (!image_.empty()) map_image('A', host(image_));
  }

  // The operation as the command line runs it: then the work every ending
  // does (disc images written to their files) may still turn it into a failure.
  int run_operation() {
    int rc;
    try {
      rc = GetParam().run(*this);
      rc = kvr::run_end_hooks(rc == 0 ? 0 : 1);
    } catch (const kvrtest::ProgramExit& exit) {
      rc = exit.code;
    }
    return rc;
  }

  // What the next run of the program puts right on its way in: an interrupted
  // pack or repair in each directory, a new image a killed run left beside the
  // image in A:.
  void next_run_recovery() {
    const std::string image = image_;
    kvr::dest_dir_fd = 0;
    KvrTest::TearDown();
    KvrTest::SetUp();
    enter_cmd_mode(false);
    image_ = image;
    map_drives();
    std::vector<std::string> dirs = GetParam().kvr_dirs;
    dirs.insert(dirs.end(), GetParam().export_dirs.begin(), GetParam().export_dirs.end());
    for (const std::string& dir : dirs) {
      std::string text = "C:\\" + dir + "\\";
      std::replace(text.begin(), text.end(), '/', '\\');
      kvr::recover_directory(text.c_str());
    }
    if (!image_.empty()) {
      std::uint8_t sector[kvr::SECTOR_SIZE];
      kvr::vtd_rsector(0, sector, 0, 1);
    }
    if (!GetParam().new_image.empty()) {
      kvr::ImageFile made;
      made.bind(host(GetParam().new_image));
      made.sweep_leftovers();
    }
    kvr::drop_name_index();
  }

  std::string image_;
};

// The sectors of an ImageDisk image of a VTD disc in their VTD order:
// cylinder, then head, then sector ID. Empty when it does not parse.
Bytes vtd_sectors(const Bytes& image) {
  if (image.size() >= 8 && std::memcmp(image.data(), "HXCPICFE", 8) == 0) {
    // Sector IDs from 0 or 1, as the first track holds them.
    const kvrtest::ParsedHfe parsed = kvrtest::parse_hfe(image);
    if (!parsed.ok || parsed.tracks.empty() || parsed.tracks[0][0].order.empty()) return {};
    const auto& order = parsed.tracks[0][0].order;
    return parsed.vtd_sectors(*std::min_element(order.begin(), order.end()));
  }
  if (image.size() < 4 || std::memcmp(image.data(), "IMD ", 4) != 0) return image;
  voltest::ParsedImd parsed = voltest::parse_imd(image);
  if (!parsed.ok) return {};
  std::sort(parsed.tracks.begin(), parsed.tracks.end(), [](const auto& a, const auto& b) {
    return a.cylinder != b.cylinder ? a.cylinder < b.cylinder : a.head < b.head;
  });
  Bytes raw;
  for (const auto& track : parsed.tracks) {
    std::vector<std::size_t> order(track.ids.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return track.ids[a] < track.ids[b]; });
    for (std::size_t i : order) raw.insert(raw.end(), track.data[i].begin(), track.data[i].end());
  }
  return raw;
}

// A disc a copy rewrote part way: its old label over a directory that reads
// empty, an empty volume, or the new label with every live entry, and the
// sectors it names, as the whole copy writes them.
bool rewritten_part(const Bytes& old_image, const Bytes& result_image, const Bytes& now_image) {
  const Bytes old = vtd_sectors(old_image), result = vtd_sectors(result_image), now = vtd_sectors(now_image);
  if (result.size() >= kvr::SECTOR_SIZE && now.size() == result.size() && old.size() >= kvr::SECTOR_SIZE &&
      std::equal(now.begin(), now.begin() + kvr::SECTOR_SIZE, old.begin())) {
    const std::size_t at = static_cast<std::size_t>(be32(result, kvr::LABEL_DIR_START)) * kvr::SECTOR_SIZE + kvr::ENTRY_FILE_TYPE;
    return at + 2 <= now.size() && now[at] == 0xFF && now[at + 1] == 0xFF;
  }
  if (now.size() != result.size() || now.size() < kvr::SECTOR_SIZE) return false;
  const std::uint32_t start = be32(now, kvr::LABEL_DIR_START), length = be32(now, kvr::LABEL_DIR_LENGTH);
  if (start < 1 || length < 1 || static_cast<std::size_t>(start + length) * kvr::SECTOR_SIZE > now.size()) {
    return false;
  }
  const std::size_t first_type = static_cast<std::size_t>(start) * kvr::SECTOR_SIZE + kvr::ENTRY_FILE_TYPE;
  const bool empty = now[first_type] == 0xFF && now[first_type + 1] == 0xFF;
  if (!std::equal(now.begin(), now.begin() + kvr::SECTOR_SIZE, result.begin())) return empty;
  for (std::size_t i = 0; i < static_cast<std::size_t>(length) * kvr::ENTRIES_PER_SECTOR; ++i) {
    const std::size_t at = static_cast<std::size_t>(start) * kvr::SECTOR_SIZE + i * kvr::ENTRY_SIZE;
    const std::uint16_t type = static_cast<std::uint16_t>(now[at + kvr::ENTRY_FILE_TYPE] << 8 | now[at + kvr::ENTRY_FILE_TYPE + 1]);
    if (type == kvr::TYPE_END) return true;
    if (!std::equal(now.begin() + static_cast<long>(at), now.begin() + static_cast<long>(at + kvr::ENTRY_SIZE),
                    result.begin() + static_cast<long>(at))) {
      return false;
    }
    const std::size_t first = static_cast<std::size_t>(be32(now, at + kvr::ENTRY_START_SECTOR)) * kvr::SECTOR_SIZE;
    const std::size_t bytes = static_cast<std::size_t>(be32(now, at + kvr::ENTRY_SECTOR_COUNT)) * kvr::SECTOR_SIZE;
    if (first + bytes > now.size() || !std::equal(now.begin() + static_cast<long>(first),
                                                  now.begin() + static_cast<long>(first + bytes),
                                                  result.begin() + static_cast<long>(first))) {
      return false;
    }
  }
  return true;
}

// The label and entries of a directory file, without the name records.
Bytes entries_of(const Bytes& d) {
  if (d.size() < kvr::SECTOR_SIZE) return d;
  const std::uint32_t start = be32(d, kvr::LABEL_DIR_START), length = be32(d, kvr::LABEL_DIR_LENGTH);
  if (start < 1 || static_cast<std::size_t>(start + length) * kvr::SECTOR_SIZE > d.size()) return d;
  Bytes out(d.begin(), d.begin() + kvr::SECTOR_SIZE);
  for (std::size_t i = 0; i < static_cast<std::size_t>(length) * kvr::ENTRIES_PER_SECTOR; ++i) {
    const std::size_t at = static_cast<std::size_t>(start) * kvr::SECTOR_SIZE + i * kvr::ENTRY_SIZE;
    out.insert(out.end(), d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + kvr::ENTRY_SIZE));
    if (d[at + kvr::ENTRY_FILE_TYPE] == 0xFF && d[at + kvr::ENTRY_FILE_TYPE + 1] == 0xFF) break;
  }
  return out;
}

// A directory file whose label's directory lies in it and begins with the end
// marker.
bool names_nothing(const Bytes& d) {
  if (d.size() < kvr::SECTOR_SIZE) return false;
  const std::uint32_t start = be32(d, kvr::LABEL_DIR_START), length = be32(d, kvr::LABEL_DIR_LENGTH);
  if (start < 1 || length < 1 || static_cast<std::size_t>(start + length) * kvr::SECTOR_SIZE > d.size()) return false;
  const std::size_t at = static_cast<std::size_t>(start) * kvr::SECTOR_SIZE + kvr::ENTRY_FILE_TYPE;
  return d[at] == 0xFF && d[at + 1] == 0xFF;
}

// Two trees that hold the same entries and the same files, whatever names
// the files go by.
bool same_but_names(const Tree& a, const Tree& b) {
  std::multiset<Bytes> files_a, files_b;
  for (const auto& [path, bytes] : a) {
    files_a.insert(fs::path(path).filename() == kvr::DIR_FILE_NAME ? entries_of(bytes) : bytes);
  }
  for (const auto& [path, bytes] : b) {
    files_b.insert(fs::path(path).filename() == kvr::DIR_FILE_NAME ? entries_of(bytes) : bytes);
  }
  return files_a == files_b;
}

// Every check of one faulted run; each failed check is one line.
std::vector<std::string> check_run(const Row& row, const kvrtest::CallFault& fault, int rc, const std::string& err,
                                   const Tree& before_bytes, const Tree& clean_bytes, const Tree& after_bytes) {
  const Tree before = meaning_of(before_bytes, row.image_by_meaning), clean = meaning_of(clean_bytes, row.image_by_meaning),
             after = meaning_of(after_bytes, row.image_by_meaning);
  std::vector<std::string> failed;
  const bool renamed_less = row.names_may_stay && rc == 0 && same_but_names(after_bytes, clean_bytes);
  const bool passed_over = row.goes_on && rc == 0 && !err.empty() && after == before;
  // The checks of every file below still hold it to losing nothing. The
  // exported file is there whole; in its own directory it may keep the KVR
  // file's name when the rename fails.
  bool exported = row.removal_may_fail && rc == 0 && !err.empty();
  for (const auto& [path, bytes] : clean) {
    if (!exported || before.count(path) != 0 || after.count(path) != 0) continue;
    const std::string dir = fs::path(path).parent_path().string();
    bool kept = false;
    for (const auto& [other, held] : after) kept = kept || (fs::path(other).parent_path() == dir && held == bytes);
    exported = kept && std::find(row.kvr_dirs.begin(), row.kvr_dirs.end(), dir) != row.kvr_dirs.end();
  }
  const bool sync_failed = kvrtest::is_sync(fault.call) && fault.how == kvrtest::CallFault::fail;
  if (renamed_less && sync_failed) {
    // a name left as it was excuses no sync passed over
    failed.push_back("reported success past a failed sync");
  } else if (renamed_less || passed_over || exported) {
    // checked below: the directories are sound and nothing is left
  } else if (rc == 0) {
    if (after != clean) failed.push_back("reported success, but the files are not what the operation makes");
    else if (sync_failed) failed.push_back("reported success past a failed sync");
  } else if (err.empty()) {
    failed.push_back("failed without a message");
  }
  bool taken_away = false;
  for (const auto& [path, bytes] : renamed_less ? Tree() : before) {
    auto a = after.find(path);
    auto c = clean.find(path);
    if (a == after.end()) {
      if (c != clean.end()) failed.push_back(path + " is gone");
      taken_away = true;
    } else if (a->second != bytes && (c == clean.end() || a->second != c->second)) {
      const bool directory = fs::path(path).filename() == kvr::DIR_FILE_NAME;
      const Bytes& now = a->second;
      const bool part = row.keeps_part && rc != 0 && directory && c != clean.end() && now.size() > bytes.size() &&
                        std::equal(bytes.begin(), bytes.end(), now.begin()) &&
                        std::equal(now.begin(), now.end(), c->second.begin());
      const bool rewritten = rc != 0 && path == row.rewritten_image &&
                             rewritten_part(bytes, clean_bytes.at(path), after_bytes.at(path));
      if (!part && !rewritten) failed.push_back(path + " holds neither its old bytes nor the operation's result");
    }
  }
  if (taken_away) {
    for (const auto& [path, bytes] : clean) {
      auto b = before.find(path);
      if (b != before.end() && b->second == bytes) continue;
      auto a = after.find(path);
      if (a == after.end() || a->second != bytes) {
        failed.push_back("a file is taken away, but " + path + " is not as the operation makes it");
      }
    }
  }
  for (const auto& [path, bytes] : after) {
    if (before.count(path) != 0) continue;
    auto c = clean.find(path);
    if (c != clean.end() && c->second == bytes) continue;
    if (row.leftovers.count(path) != 0) continue;
    // A directory file the operation made for a folder that had none is
    // sound while it names nothing yet.
    if (c != clean.end() && fs::path(path).filename() == kvr::DIR_FILE_NAME) {
      const Bytes& now = after_bytes.at(path);
      if (names_nothing(now)) continue;
      // A copy that stops keeps the first entries it made.
      const Bytes part = entries_of(now), whole = entries_of(clean_bytes.at(path));
      if (row.keeps_part && rc != 0 && part.size() >= kvr::SECTOR_SIZE + kvr::ENTRY_SIZE && part.size() <= whole.size() &&
          std::equal(part.begin(), part.end() - kvr::ENTRY_SIZE, whole.begin())) {
        continue;
      }
    }
    failed.push_back(c == clean.end() ? path + " is left behind" : path + " is left incomplete");
  }
  // A directory the operation was asked to repair starts with faults of its
  // own: only new ones count. An exported file that stays in its own
  // directory is named by no entry in the result too.
  for (const std::string& dir : row.kvr_dirs) {
    const std::set<std::string> old_faults = directory_faults(before_bytes, dir, before_bytes);
    const std::set<std::string> result_faults = directory_faults(clean_bytes, dir, before_bytes);
    for (const std::string& f : directory_faults(after_bytes, dir, before_bytes)) {
      if (old_faults.count(f) == 0 && result_faults.count(f) == 0) failed.push_back(dir + ": " + f);
    }
  }
  return failed;
}

// The words with which a run that failed says that its change was made
// all the same (the files are as the operation makes them) though not all of
// it could be made durable or finished: the next run finishes what is left.
const char* const MADE_BUT[] = {"could not be made durable", "could not be written out whole", "may not be on the disc",
                                "cannot be deleted from", "completes it"};
// The lines with which an operation says that it succeeded.
const char* const SUCCEEDED[] = {"is completed",  "succeeded",   "successfully", "written from", "Added \"",
                                 "Replaced \"",   "Purged \"",   "purged is",    "Renamed \"",   " is now \"",
                                 " packed: ",     "Check out completed", "has been copied", "has been purged"};

bool says_any(const std::string& text, const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (text.find(w) != std::string::npos) return true;
  }
  return false;
}

// The calls whose failure may come after the change is made: a sync, and a
// close, rename or replace that ends a change.
bool ends_a_change(const kvr::HostCall& call) {
  return kvrtest::is_sync(call) || call == kvr::HostCall(kvr::FileCall::close) ||
         call == kvr::HostCall(kvr::FileCall::rename) || call == kvr::HostCall(kvr::FileCall::replace) ||
         call == kvr::HostCall(kvr::FileCall::publish) || call == kvr::HostCall(kvr::ImageCall::close) ||
         call == kvr::HostCall(kvr::ImageCall::rename);
}

// The live entries of the directory files of the row and of the disc a copy
// rewrites.
long live_entry_count(const Row& row, const Tree& tree, bool with_disc) {
  long n = 0;
  std::vector<LiveEntry> live;
  for (const std::string& dir : row.kvr_dirs) {
    auto it = tree.find(dir + "/KVRVTD.DIR");
    if (it != tree.end() && live_entries(it->second, live)) n += static_cast<long>(live.size());
  }
  auto image = tree.find(row.rewritten_image);
  if (with_disc && !row.rewritten_image.empty() && image != tree.end()) {
    const Bytes d = vtd_sectors(image->second);
    if (d.size() >= kvr::SECTOR_SIZE && live_entries(d, live)) n += static_cast<long>(live.size());
  }
  return n;
}

// What a faulted run said and its exit code against what it left (after the
// next run's recovery): a run that made its change but could not make it
// durable says so and fails; a run that changed nothing gives its failure
// and no line of success; a copy counts the files it left copied.
std::vector<std::string> check_said(const Row& row, const kvrtest::CallFault& fault, int rc, const std::string& out,
                                    const std::string& err, const Tree& before_bytes, const Tree& clean_bytes,
                                    const Tree& after_bytes) {
  std::vector<std::string> failed;
  if (rc == 0) return failed;  // success is held to the operation's result by check_run
  const Tree before = meaning_of(before_bytes, row.image_by_meaning), clean = meaning_of(clean_bytes, row.image_by_meaning),
             after = meaning_of(after_bytes, row.image_by_meaning);
  const std::vector<std::string> made_but(std::begin(MADE_BUT), std::end(MADE_BUT));
  std::vector<std::string> succeeded(std::begin(SUCCEEDED), std::end(SUCCEEDED));
  if (after == clean && after != before && ends_a_change(fault.call) && !says_any(err, made_but)) {
    failed.push_back("the change is made, but the run says it failed");
  }
  if (after == before) {
    if (says_any(err, made_but)) failed.push_back("nothing changed, but the run says its change is made");
    for (const std::string& w : succeeded) {
      if (out.find(w) != std::string::npos) failed.push_back("nothing changed, but the run says \"" + w + "\"");
    }
  }
  const std::string copied = "Number of files copied is ";
  const std::size_t at = out.rfind(copied);
  if (at != std::string::npos) {
    const long said = std::strtol(out.c_str() + at + copied.size(), nullptr, 10);
    const long made = live_entry_count(row, after_bytes, true) - live_entry_count(row, before_bytes, false);
    if (said != made) {
      failed.push_back("the run counts " + std::to_string(said) + " files copied, " + std::to_string(made) + " are");
    }
  }
  return failed;
}

TEST_P(FaultSweep, EveryFailedCallLeavesEverythingSound) {
  const Row& row = GetParam();
  start_afresh();
  const Tree before = snapshot(c_drive_.path());
  kvrtest::reset_call_counts();
  const int clean_rc = run_operation();
  const kvrtest::CallCounts counts = kvrtest::count_calls();
  ASSERT_EQ(clean_rc, 0) << streams.err;
  const Tree clean = snapshot(c_drive_.path());
  ASSERT_NE(clean, before) << "the operation changes nothing";
  ASSERT_GT(counts.total(), 0);

  long runs = 0, failed_checks = 0, recovered = 0;
  int shown = 0;
  for (const kvrtest::CallFault& fault : kvrtest::every_fault(counts)) {
    start_afresh();
    kvrtest::inject_call_fault(fault);
    const int rc = run_operation();
    const std::string err = streams.err;
    const std::string out = streams.out;
    kvrtest::clear_call_faults();
    const Tree left = snapshot(c_drive_.path());
    next_run_recovery();
    const Tree after = snapshot(c_drive_.path());
    ++runs;
    for (const auto& [path, bytes] : left) {
      if (after.count(path) == 0 && before.count(path) == 0 && clean.count(path) == 0) ++recovered;
    }
    std::vector<std::string> found = check_run(row, fault, rc, err, before, clean, after);
    for (const std::string& f : check_said(row, fault, rc, out, err, before, clean, after)) found.push_back(f);
    for (const std::string& f : found) {
      ++failed_checks;
      if (shown++ < 40) ADD_FAILURE() << row.name << ": " << fault.describe() << ": " << f << "\n  said: " << err << "  printed: " << out;
    }
  }
  total_runs += runs;
  total_failed += failed_checks;
  if (failed_checks > 0) failed_rows.push_back(std::string(row.name) + " (" + std::to_string(failed_checks) + ")");
  std::printf("%s: %ld runs, %ld failed checks (%ld calls; %ld files left for the next run to remove)\n", row.name,
              runs, failed_checks, counts.total(), recovered);
}

// Each live entry of the directory file of dir with the bytes of the file it
// names (its start sector aside: a pack moves it); an entry whose file is not
// there has none.
std::set<std::pair<Bytes, Bytes>> entries_with_data(const Tree& tree, const std::string& dir) {
  std::set<std::pair<Bytes, Bytes>> out;
  auto it = tree.find(dir + "/KVRVTD.DIR");
  std::vector<LiveEntry> live;
  if (it == tree.end() || !live_entries(it->second, live)) return out;
  std::map<std::string, const Bytes*> files;
  for (const auto& [path, bytes] : tree) {
    fs::path p(path);
    if (p.parent_path().string() == dir) files[upper(p.filename().string())] = &bytes;
  }
  for (const LiveEntry& e : live) {
    Bytes entry(e.entry, e.entry + kvr::ENTRY_SIZE);
    std::fill(entry.begin() + kvr::ENTRY_START_SECTOR, entry.begin() + kvr::ENTRY_START_SECTOR + 4, 0);
    auto file = files.find(e.file);
    out.insert({entry, file == files.end() ? Bytes{} : *file->second});
  }
  return out;
}

// The files of dir that no live entry names (the directory's own files aside).
std::set<std::string> unnamed_files(const Tree& tree, const std::string& dir) {
  std::set<std::string> unnamed;
  for (const auto& [path, bytes] : tree) {
    fs::path p(path);
    if (p.parent_path().string() == dir && upper(p.filename().string()).rfind("KVR", 0) != 0) {
      unnamed.insert(p.filename().string());
    }
  }
  auto it = tree.find(dir + "/KVRVTD.DIR");
  std::vector<LiveEntry> live;
  if (it == tree.end() || !live_entries(it->second, live)) return unnamed;
  for (const LiveEntry& e : live) {
    for (auto u = unnamed.begin(); u != unnamed.end();) u = upper(*u) == e.file ? unnamed.erase(u) : std::next(u);
  }
  return unnamed;
}

// The states a power cut could leave at every moment of the operation (of
// what was not synced, each file's writes and each folder's names kept, kept
// in part or lost), each given to the next run. Afterwards each file holds its
// old bytes or the operation's, every directory is sound, every live entry
// holds exactly its own data as it was before or as the operation makes it,
// and nothing half made is left.
TEST_P(FaultSweep, EveryPowerCutLeavesEverythingSound) {
  const Row& row = GetParam();
  start_afresh();
  const std::string root = c_drive_.path();
  const Tree before = snapshot(root);
  kvrtest::PowerLossRecorder recorder;
  recorder.start(root);
  const int clean_rc = run_operation();
  recorder.stop();
  ASSERT_EQ(clean_rc, 0) << streams.err;
  const Tree clean = snapshot(root);
  ASSERT_GT(recorder.changes(), 0u);
  std::map<std::string, std::set<std::pair<Bytes, Bytes>>> known;
  for (const std::string& dir : row.kvr_dirs) {
    known[dir] = entries_with_data(before, dir);
    for (const auto& pair : entries_with_data(clean, dir)) known[dir].insert(pair);
  }
  const kvrtest::CallFault power_cut{kvr::HostCall(kvr::DirCall::sync), 0, kvrtest::CallFault::crash};
  long states = 0, failed_checks = 0;
  int shown = 0;
  for (std::size_t cut = 0; cut <= recorder.changes(); ++cut) {
    for (const kvrtest::CutTree& state : recorder.states_after(cut)) {
      start_afresh();
      kvrtest::write_cut_tree(root, state);
      next_run_recovery();
      const Tree after = snapshot(root);
      ++states;
      std::vector<std::string> failed = check_run(row, power_cut, 1, "power cut", before, clean, after);
      for (const std::string& dir : row.kvr_dirs) {
        // A file whose entry the operation takes away goes with it.
        for (const std::string& file : unnamed_files(after, dir)) {
          const std::string path = dir + "/" + file;
          if (clean.count(path) == 0 && before.count(path) != 0 && unnamed_files(before, dir).count(file) == 0) {
            failed.push_back(path + " is left, named by no entry");
          }
        }
        for (const auto& pair : entries_with_data(after, dir)) {
          if (known[dir].count(pair) == 0 && !pair.second.empty()) {
            failed.push_back(dir + ": a live entry holds data that is neither its old nor its new");
          }
        }
      }
      for (const std::string& f : failed) {
        ++failed_checks;
        if (shown++ < 40) {
          ADD_FAILURE() << row.name << ": power cut after " << cut << " changes (the last: "
                        << recorder.describe(cut == 0 ? recorder.changes() : cut - 1) << "): " << f;
        }
      }
    }
  }
  total_states += states;
  total_states_failed += failed_checks;
  if (failed_checks > 0) failed_rows.push_back(std::string(row.name) + " power cuts (" + std::to_string(failed_checks) + ")");
  std::printf("%s: %ld power-cut states after %zu changes, %ld failed checks\n", row.name, states, recorder.changes(),
              failed_checks);
}

// ---- Starting files -------------------------------------------------------------

Bytes counting(std::size_t n, std::uint8_t first = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((first + i) % 251);
  return b;
}
Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

void raw_disc(FaultSweep& t) { t.image("IMG/DISC.IMG", voltest::raw_disc(1)); }
void imd_disc(FaultSweep& t) { t.image("IMG/DISC.IMD", voltest::imd_file(voltest::vtd_tracks(1))); }
void new_raw_disc(FaultSweep& t) { t.new_image("IMG/NEW.IMG"); }
void new_imd_disc(FaultSweep& t) { t.new_image("IMG/NEW.IMD"); }
// The first cylinders of an HFE disc of the first kind (all the operations
// reach), made once: the tests' encoder is slow in a debug build.
Bytes short_hfe_disc(const Bytes& raw, int step) {
  kvrtest::HfePlan plan = kvrtest::hfe_plan(1, raw, step);
  plan.cylinders.resize(4);
  return kvrtest::hfe_file(plan);
}
void hfe_disc(FaultSweep& t) {
  static const Bytes disc = short_hfe_disc(voltest::raw_disc(1), 2);
  t.image("IMG/DISC.HFE", disc);
}
void new_hfe_disc(FaultSweep& t) { t.new_image("IMG/NEW.HFE"); }
void whole_hfe_disc(FaultSweep& t) {
  static const Bytes disc = kvrtest::hfe_disc(1, voltest::raw_disc(1), 2);
  t.image("IMG/DISC.HFE", disc);
}

int initialize(FaultSweep&) {
  kvr::drive_number = 0;
  kvr::drive_letter = 'A';
  kvr::drive_type = 1;
  kvr::medium_kind = 2;
  kvr::interleave = -1;
  return kvr::format_disc();
}

// A purged entry, and two files under the names Pack gives back their
// derived ones.
void packable(FaultSweep& t) {
  Volume v(2);
  v.set_entry(0, Entry{"GONE", 0, 4, 1});
  v.set_entry(1, Entry{"PROG", kvr::TYPE_PROG, 5, 2});
  v.set_entry(2, Entry{"DATA", kvr::TYPE_BDAT, 7, 1});
  v.set_entry(3, Entry{"KEPT", kvr::TYPE_BIN, 8, 1});
  v.set_name_record(1, "PROG____._01", 1);
  v.set_name_record(2, "DATA____._02", 1);
  v.set_name_record(3, "KEPT");
  t.kvr_directory("LIB", v, {{"PROG____._01", counting(512)}, {"DATA____._02", kvrtest::bdat_header(0)}, {"KEPT", counting(256, 9)}});
}

int pack(FaultSweep&) {
  std::strcpy(kvr::src_dir, "C:\\LIB\\");
  return kvr::pack_directory();
}

// LOG's file is missing (or empty), NEXT's is sound.
void repairable(FaultSweep& t, bool empty, std::uint16_t type) {
  Volume v(2);
  Entry log{"LOG", type, 4, 3};
  log.record_words = 8;
  v.set_entry(0, log);
  v.set_entry(1, Entry{"NEXT", kvr::TYPE_ASCII, 7, 1});
  std::map<std::string, Bytes> files{{"NEXT", Bytes(256, 0xFF)}};
  if (empty) files["LOG"] = {};
  t.kvr_directory("LIB", v, files);
}
void missing_log(FaultSweep& t) { repairable(t, false, kvr::TYPE_ASCII); }
void empty_log(FaultSweep& t) { repairable(t, true, kvr::TYPE_ASCII); }
void empty_bdat(FaultSweep& t) { repairable(t, true, kvr::TYPE_BDAT); }

int verify_answering(FaultSweep& t, const char* answer) {
  t.answer(answer);
  kvr::verify_mode = 1;
  std::strcpy(kvr::catalog_target, "LIB\\");
  return kvr::catalog_volume(0);
}
int verify_purge(FaultSweep& t) { return verify_answering(t, "P"); }
int verify_create(FaultSweep& t) { return verify_answering(t, "C"); }

// A KVR directory with one file in it, and DOS files to check in.
void library(FaultSweep& t) {
  Volume v(2);
  v.set_entry(0, Entry{"OLD", kvr::TYPE_BIN, 4, 2});
  v.set_name_record(0, "OLD");
  t.kvr_directory("LIB", v, {{"OLD", counting(512, 3)}});
  t.source_file("IN/OLD", counting(700, 40));
  t.source_file("IN/NOTES.TXT", text_bytes("FIRST LINE\r\n\r\nTHIRD\tLINE\r\n"));
  t.source_file("LIB/PROG.BAS", counting(300, 7));
}

int check_in(const char* source, const char* dest, int type, bool replace) {
  std::snprintf(kvr::source_path, sizeof kvr::source_path, "%s", source);
  std::snprintf(kvr::dest_dir, sizeof kvr::dest_dir, "%s", dest);
  kvr::preset_type = type;
  kvr::preset_record_size = 0;
  kvr::preset_load_address = type == kvr::TYPE_SYSTM ? 0x00012345 : 0;
  kvr::preset_exec_address = 0;
  kvr::preset_replace = replace ? 1 : 0;
  kvr::preset_kvr_name[0] = '\0';
  return kvr::check_in();
}
int check_in_new(FaultSweep&) { return check_in("C:\\IN\\NOTES.TXT", "C:\\LIB\\", kvr::TYPE_BIN, false); }
int check_in_replace(FaultSweep&) { return check_in("C:\\IN\\OLD", "C:\\LIB\\", kvr::TYPE_BIN, true); }
int check_in_systm(FaultSweep&) { return check_in("C:\\IN\\OLD", "C:\\LIB\\", kvr::TYPE_SYSTM, false); }
int check_in_text(FaultSweep&) { return check_in("C:\\IN\\NOTES.TXT", "C:\\LIB\\", kvr::TYPE_DOS_TEXT, false); }
int check_in_in_place(FaultSweep&) { return check_in("C:\\LIB\\PROG.BAS", "\r", kvr::TYPE_PROG, false); }
int check_in_in_place_systm(FaultSweep&) { return check_in("C:\\LIB\\PROG.BAS", "\r", kvr::TYPE_SYSTM, false); }
// The user's file in the directory takes the place of the KVR file OLD.
int check_in_in_place_replace(FaultSweep&) {
  std::snprintf(kvr::source_path, sizeof kvr::source_path, "%s", "C:\\LIB\\PROG.BAS");
  std::snprintf(kvr::dest_dir, sizeof kvr::dest_dir, "%s", "\r");
  kvr::preset_type = kvr::TYPE_BIN;
  kvr::preset_record_size = 0;
  kvr::preset_load_address = 0;
  kvr::preset_exec_address = 0;
  kvr::preset_replace = 1;
  std::snprintf(kvr::preset_kvr_name, sizeof kvr::preset_kvr_name, "%-10.10s", "OLD");
  return kvr::check_in();
}

// A KVR directory holding a PROG file and an ASCII file, and an empty C:\OUT.
void exportable(FaultSweep& t) {
  Volume v(2);
  v.set_entry(0, Entry{"PLOT", kvr::TYPE_PROG, 4, 2});
  v.set_entry(1, Entry{"LETTER", kvr::TYPE_ASCII, 6, 1});
  v.set_name_record(0, "PLOT");
  v.set_name_record(1, "LETTER");
  Bytes letter = {0x00, 0x02, 'A', 'B', 0x00, 0x01, 'C', ' ', 0x00, 0x00, 0xFF, 0xFF};
  letter.resize(256, 0xFF);
  Bytes plot(512, 0xFF);
  for (int i = 0; i < 300; ++i) plot[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7);
  t.kvr_directory("KVR", v, {{"PLOT", plot}, {"LETTER", letter}});
  kvrtest::make_directory(t.c("OUT"));
}

int check_out(const char* name, const char* dest, bool convert, bool purge) {
  std::snprintf(kvr::src_dir, kvr::SRC_DIR_SIZE, "%s", "C:\\KVR\\");
  std::snprintf(kvr::line_buffer, kvr::LINE_BUFFER_SIZE, "%s", name);
  std::snprintf(kvr::dest_dir, kvr::DEST_DIR_SIZE, "%s", dest);
  kvr::preset_convert = convert ? 1 : 0;
  kvr::preset_purge = purge ? 1 : 0;
  return kvr::check_out();
}
int check_out_binary(FaultSweep&) { return check_out("PLOT", "C:\\OUT\\", true, true); }
int check_out_converted(FaultSweep&) { return check_out("LETTER", "C:\\OUT\\", true, true); }
int check_out_unconverted(FaultSweep&) { return check_out("LETTER", "C:\\OUT\\", false, false); }
int check_out_in_place(FaultSweep&) { return check_out("PLOT", "\r", true, true); }
int check_out_converted_in_place(FaultSweep&) { return check_out("LETTER", "\r", true, true); }

// A VTD disc with two files and a purged entry, and a KVR directory holding
// two files already.
Volume disc_volume() {
  Volume v(2, "KVR_A ");
  v.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 4, 2});
  v.set_entry(1, Entry{"GONE", kvr::TYPE_PURGED, 6, 1});
  v.set_entry(2, Entry{"DATA", kvr::TYPE_DATA, 7, 3});
  return v;
}
void destination(FaultSweep& t) {
  Volume dest(2);
  dest.set_entry(0, Entry{"OLD1", kvr::TYPE_DATA, 4, 1});
  dest.set_entry(1, Entry{"OLD2", kvr::TYPE_BIN, 5, 2});
  dest.set_name_record(0, "OLD1");
  dest.set_name_record(1, "OLD2");
  t.kvr_directory("DEST", dest, {{"OLD1", copytest::pattern_run(500, 1)}, {"OLD2", copytest::pattern_run(600, 2)}});
}
void disc_and_destination(FaultSweep& t) {
  t.image("IMG/DISC.IMG", copytest::raw_disc(2, disc_volume()));
  destination(t);
}
// A KVR directory to copy: two files, a purged entry, and an entry whose
// file is missing.
void source_directory(FaultSweep& t) {
  Volume src(2, "LIBRY ");
  src.set_entry(0, Entry{"A", kvr::TYPE_PROG, 4, 2});
  src.set_entry(1, Entry{"GONE", kvr::TYPE_PURGED, 6, 5});
  src.set_entry(2, Entry{"B", kvr::TYPE_DATA, 6, 4});
  src.set_entry(3, Entry{"NOFILE", kvr::TYPE_DATA, 10, 3});
  Bytes b = copytest::pattern_run(200, 4);
  b.resize(1000);
  t.kvr_directory("SRC", src, {{"A", copytest::pattern_run(100, 2)}, {"B", b}});
}
void two_directories(FaultSweep& t) {
  source_directory(t);
  destination(t);
}
void directory_and_raw_disc(FaultSweep& t) {
  source_directory(t);
  t.image("IMG/DISC.IMG", copytest::pattern_run(0, 1280));
}
void directory_and_imagedisk(FaultSweep& t) {
  source_directory(t);
  t.image("IMG/DISC.IMD", copytest::imd_disc(1, copytest::raw_disc(1, disc_volume())));
}
void directory_and_hfe(FaultSweep& t) {
  source_directory(t);
  static const Bytes disc = short_hfe_disc(copytest::raw_disc(1, disc_volume()), 1);
  t.image("IMG/DISC.HFE", disc);
}

int copy_disc_into(const char* dest) {
  kvr::drive_number = 0;
  kvr::drive_letter = 'A';
  std::strcpy(kvr::dest_dir, dest);
  return kvr::copy_disc_to_dir();
}
int copy_directory_into(const char* dest) {
  std::strcpy(kvr::src_dir, "C:\\SRC\\");
  std::strcpy(kvr::dest_dir, dest);
  return kvr::copy_dir_to_dir();
}
int disc_to_dir(FaultSweep&) { return copy_disc_into("C:\\DEST\\"); }
int dir_to_dir(FaultSweep&) { return copy_directory_into("C:\\DEST\\"); }
// The same copies a file a batch: the intent record of each batch follows
// those of the batches before, whose entries are not durable yet.
template <int (*copy)(FaultSweep&)>
int in_batches_of_one(FaultSweep& t) {
  kvr::set_copy_batch_limit(1);
  const int rc = copy(t);
  kvr::set_copy_batch_limit(0);
  return rc;
}
int dir_to_disc(FaultSweep&) {
  kvr::drive_number = 0;
  kvr::drive_letter = 'A';
  std::strcpy(kvr::src_dir, "C:\\SRC\\");
  return kvr::copy_dir_to_disc();
}

// One file at a time onto a disc (raw and ImageDisk, with a purged gap) and
// into a directory (a file under a generated name, a user's file under a
// derived one).
void disc_and_source(FaultSweep& t) {
  t.image("IMG/DISC.IMG", copytest::raw_disc(2, disc_volume()));
  t.source_file("IN/NEW.BIN", counting(700, 5));
}
void imagedisk_and_source(FaultSweep& t) {
  t.image("IMG/DISC.IMD", copytest::imd_disc(1, copytest::raw_disc(1, disc_volume())));
  t.source_file("IN/NEW.BIN", counting(700, 5));
}
void hfe_and_source(FaultSweep& t) {
  static const Bytes disc = short_hfe_disc(copytest::raw_disc(1, disc_volume()), 2);
  t.image("IMG/DISC.HFE", disc);
  t.source_file("IN/NEW.BIN", counting(700, 5));
}
void editable(FaultSweep& t) {
  Volume v(2, "LIBRY ");
  v.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 4, 2});
  v.set_entry(1, Entry{"GONE", kvr::TYPE_PURGED, 6, 1});
  v.set_entry(2, Entry{"DATA", kvr::TYPE_DATA, 7, 1});
  v.set_name_record(0, "PROG____._00", 1);
  t.kvr_directory("LIB", v, {{"PROG____._00", counting(512, 2)}, {"DATA", counting(256, 3)}, {"PLOT", counting(9, 4)}});
  t.source_file("IN/NEW.BIN", counting(700, 5));
}

void put_presets(bool replace) {
  std::snprintf(kvr::source_path, sizeof kvr::source_path, "%s", "C:\\IN\\NEW.BIN");
  kvr::preset_type = kvr::TYPE_BIN;
  kvr::preset_record_size = 0;
  kvr::preset_load_address = 0;
  kvr::preset_exec_address = 0;
  kvr::preset_replace = replace ? 1 : 0;
  std::snprintf(kvr::preset_kvr_name, sizeof kvr::preset_kvr_name, "%-10.10s", replace ? "PROG" : "NEW");
}
int disc_drive() { return kvr::detect_medium(0) > 0 ? 0 : -1; }
int put_disc(FaultSweep&) {
  put_presets(false);
  return disc_drive() < 0 ? -1 : kvr::put_file_on_disc(0);
}
int put_replace_disc(FaultSweep&) {
  put_presets(true);
  return disc_drive() < 0 ? -1 : kvr::put_file_on_disc(0);
}
int purge_disc(FaultSweep&) { return disc_drive() < 0 ? -1 : kvr::purge_disc_files(0, "*", false); }
int rename_disc(FaultSweep&) { return disc_drive() < 0 ? -1 : kvr::rename_disc_file(0, "PROG", "PLOT"); }
int label_disc(FaultSweep&) { return disc_drive() < 0 ? -1 : kvr::label_disc(0, "NEWLAB"); }
int pack_disc(FaultSweep&) { return disc_drive() < 0 ? -1 : kvr::pack_disc(0); }
int put_dir(FaultSweep&) {
  put_presets(false);
  std::snprintf(kvr::dest_dir, sizeof kvr::dest_dir, "%s", "C:\\LIB\\");
  return kvr::put_file_in_directory();
}
int put_replace_dir(FaultSweep&) {
  put_presets(true);
  std::snprintf(kvr::dest_dir, sizeof kvr::dest_dir, "%s", "C:\\LIB\\");
  return kvr::put_file_in_directory();
}
int purge_dir(FaultSweep&) { return kvr::purge_directory_files("C:\\LIB\\", "*", false); }
// DATA's file takes the derived name; PROG's derived name PLOT is a user's
// file, so PROG's file takes the generated name.
int rename_dir(FaultSweep&) { return kvr::rename_directory_file("C:\\LIB\\", "DATA", "NOTES"); }
int rename_dir_generated(FaultSweep&) { return kvr::rename_directory_file("C:\\LIB\\", "PROG", "PLOT"); }
int label_dir(FaultSweep&) { return kvr::label_directory("C:\\LIB\\", "NEWLAB"); }

// Ten files whose entries fill more than one directory sector.
void ten_files(FaultSweep& t) {
  Volume v(4, "LIBRY ");
  std::map<std::string, Bytes> files;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "F" + std::to_string(i);
    v.set_entry(i, Entry{name, kvr::TYPE_DATA, static_cast<std::uint32_t>(7 + i), 1});
    files[name] = counting(256, static_cast<std::uint8_t>(i));
  }
  t.kvr_directory("LIB", v, files);
}

// Folders with no directory file yet: the first write makes it.
void no_directory_files(FaultSweep& t) {
  t.source_file("IN/NEW.BIN", counting(700, 5));
  t.source_file("FRESH/PROG.BAS", counting(300, 7));
  kvrtest::make_directory(t.c("EMPTY"));
  source_directory(t);
  t.image("IMG/DISC.IMG", copytest::raw_disc(2, disc_volume()));
}
int check_in_fresh(FaultSweep&) { return check_in("C:\\IN\\NEW.BIN", "C:\\EMPTY\\", kvr::TYPE_BIN, false); }
int check_in_fresh_in_place(FaultSweep&) { return check_in("C:\\FRESH\\PROG.BAS", "\r", kvr::TYPE_PROG, false); }
int put_fresh(FaultSweep&) {
  put_presets(false);
  std::snprintf(kvr::dest_dir, sizeof kvr::dest_dir, "%s", "C:\\EMPTY\\");
  return kvr::put_file_in_directory();
}
int dir_to_fresh_dir(FaultSweep&) { return copy_directory_into("C:\\EMPTY\\"); }
int disc_to_fresh_dir(FaultSweep&) { return copy_disc_into("C:\\EMPTY\\"); }

// The packed copy and the backup stay for the user when they cannot take
// their names.
const std::set<std::string> PACK_LEFT = {"LIB/KVRVTD.NEW", "LIB/KVRVTD.OLD"};

int convert_to_imagedisk(FaultSweep& t) { return kvr::convert_disc(0, t.c("IMG/COPY.IMD"), ""); }
int convert_to_raw(FaultSweep& t) { return kvr::convert_disc(0, t.c("IMG/COPY.IMG"), ""); }
int convert_to_hfe(FaultSweep& t) { return kvr::convert_disc(0, t.c("IMG/COPY.HFE"), ""); }

const Row ROWS[] = {
    {.name = "initialize_raw", .setup = raw_disc, .run = initialize},
    {.name = "initialize_imagedisk", .setup = imd_disc, .run = initialize},
    {.name = "convert_raw_to_imagedisk", .setup = raw_disc, .run = convert_to_imagedisk, .new_image = "IMG/COPY.IMD"},
    {.name = "convert_imagedisk_to_raw", .setup = imd_disc, .run = convert_to_raw, .new_image = "IMG/COPY.IMG"},
    {.name = "convert_raw_to_hfe", .setup = raw_disc, .run = convert_to_hfe, .new_image = "IMG/COPY.HFE"},
    {.name = "convert_hfe_to_raw", .setup = whole_hfe_disc, .run = convert_to_raw, .new_image = "IMG/COPY.IMG"},
    {.name = "initialize_new_raw", .setup = new_raw_disc, .run = initialize},
    {.name = "initialize_new_imagedisk", .setup = new_imd_disc, .run = initialize},
    {.name = "initialize_hfe", .setup = hfe_disc, .run = initialize},
    {.name = "initialize_new_hfe", .setup = new_hfe_disc, .run = initialize},
    {.name = "pack", .setup = packable, .run = pack, .kvr_dirs = {"LIB"}, .leftovers = PACK_LEFT, .names_may_stay = true},
    {.name = "verify_purge_missing", .setup = missing_log, .run = verify_purge, .kvr_dirs = {"LIB"}, .goes_on = true},
    {.name = "verify_purge_empty", .setup = empty_log, .run = verify_purge, .kvr_dirs = {"LIB"}, .goes_on = true},
    {.name = "verify_create_missing", .setup = missing_log, .run = verify_create, .kvr_dirs = {"LIB"}, .goes_on = true},
    {.name = "verify_create_over_empty", .setup = empty_bdat, .run = verify_create, .kvr_dirs = {"LIB"}, .goes_on = true},
    {.name = "copy_disc_to_directory", .setup = disc_and_destination, .run = disc_to_dir, .kvr_dirs = {"DEST"}, .keeps_part = true},
    {.name = "copy_directory_to_directory", .setup = two_directories, .run = dir_to_dir, .kvr_dirs = {"SRC", "DEST"}, .keeps_part = true},
    {.name = "copy_disc_to_directory_in_batches", .setup = disc_and_destination, .run = in_batches_of_one<disc_to_dir>, .kvr_dirs = {"DEST"}, .keeps_part = true},
    {.name = "copy_directory_to_directory_in_batches", .setup = two_directories, .run = in_batches_of_one<dir_to_dir>, .kvr_dirs = {"SRC", "DEST"}, .keeps_part = true},
    {.name = "copy_directory_to_raw_disc", .setup = directory_and_raw_disc, .run = dir_to_disc, .kvr_dirs = {"SRC"}, .rewritten_image = "IMG/DISC.IMG"},
    {.name = "copy_directory_to_imagedisk", .setup = directory_and_imagedisk, .run = dir_to_disc, .kvr_dirs = {"SRC"}, .rewritten_image = "IMG/DISC.IMD"},
    {.name = "copy_directory_to_hfe", .setup = directory_and_hfe, .run = dir_to_disc, .kvr_dirs = {"SRC"}, .rewritten_image = "IMG/DISC.HFE"},
    {.name = "check_in_new", .setup = library, .run = check_in_new, .kvr_dirs = {"LIB"}},
    {.name = "check_in_replace", .setup = library, .run = check_in_replace, .kvr_dirs = {"LIB"}},
    {.name = "check_in_systm", .setup = library, .run = check_in_systm, .kvr_dirs = {"LIB"}},
    {.name = "check_in_text", .setup = library, .run = check_in_text, .kvr_dirs = {"LIB"}},
    {.name = "check_in_in_place", .setup = library, .run = check_in_in_place, .kvr_dirs = {"LIB"}},
    {.name = "check_in_in_place_systm", .setup = library, .run = check_in_in_place_systm, .kvr_dirs = {"LIB"}},
    {.name = "check_in_in_place_replace", .setup = library, .run = check_in_in_place_replace, .kvr_dirs = {"LIB"}},
    {.name = "check_out_binary", .setup = exportable, .run = check_out_binary, .kvr_dirs = {"KVR"}, .removal_may_fail = true, .export_dirs = {"OUT"}},
    {.name = "check_out_converted", .setup = exportable, .run = check_out_converted, .kvr_dirs = {"KVR"}, .removal_may_fail = true, .export_dirs = {"OUT"}},
    {.name = "check_out_unconverted_kept", .setup = exportable, .run = check_out_unconverted, .kvr_dirs = {"KVR"}, .removal_may_fail = true, .export_dirs = {"OUT"}},
    {.name = "check_out_in_place", .setup = exportable, .run = check_out_in_place, .kvr_dirs = {"KVR"}, .removal_may_fail = true},
    {.name = "check_out_converted_in_place", .setup = exportable, .run = check_out_converted_in_place, .kvr_dirs = {"KVR"}, .removal_may_fail = true},
    {.name = "put_raw_disc", .setup = disc_and_source, .run = put_disc, .image_by_meaning = "IMG/DISC.IMG"},
    {.name = "put_replace_raw_disc", .setup = disc_and_source, .run = put_replace_disc, .image_by_meaning = "IMG/DISC.IMG"},
    {.name = "put_imagedisk", .setup = imagedisk_and_source, .run = put_disc},
    {.name = "put_replace_imagedisk", .setup = imagedisk_and_source, .run = put_replace_disc},
    {.name = "put_hfe", .setup = hfe_and_source, .run = put_disc},
    {.name = "purge_raw_disc", .setup = disc_and_source, .run = purge_disc},
    {.name = "purge_imagedisk", .setup = imagedisk_and_source, .run = purge_disc},
    {.name = "rename_raw_disc", .setup = disc_and_source, .run = rename_disc},
    {.name = "rename_imagedisk", .setup = imagedisk_and_source, .run = rename_disc},
    {.name = "rename_hfe", .setup = hfe_and_source, .run = rename_disc},
    {.name = "label_raw_disc", .setup = disc_and_source, .run = label_disc},
    {.name = "label_imagedisk", .setup = imagedisk_and_source, .run = label_disc},
    {.name = "pack_raw_disc", .setup = disc_and_source, .run = pack_disc},
    {.name = "pack_imagedisk", .setup = imagedisk_and_source, .run = pack_disc},
    {.name = "pack_hfe", .setup = hfe_and_source, .run = pack_disc},
    {.name = "put_directory", .setup = editable, .run = put_dir, .kvr_dirs = {"LIB"}},
    {.name = "put_replace_directory", .setup = editable, .run = put_replace_dir, .kvr_dirs = {"LIB"}},
    {.name = "purge_directory", .setup = editable, .run = purge_dir, .kvr_dirs = {"LIB"}},
    {.name = "rename_directory", .setup = editable, .run = rename_dir, .kvr_dirs = {"LIB"}},
    {.name = "rename_directory_generated", .setup = editable, .run = rename_dir_generated, .kvr_dirs = {"LIB"}},
    {.name = "label_directory", .setup = editable, .run = label_dir, .kvr_dirs = {"LIB"}},
    {.name = "purge_directory_two_sectors", .setup = ten_files, .run = purge_dir, .kvr_dirs = {"LIB"}},
    {.name = "check_in_new_directory_file", .setup = no_directory_files, .run = check_in_fresh, .kvr_dirs = {"EMPTY"}},
    {.name = "check_in_in_place_new_directory_file", .setup = no_directory_files, .run = check_in_fresh_in_place, .kvr_dirs = {"FRESH"}},
    {.name = "put_new_directory_file", .setup = no_directory_files, .run = put_fresh, .kvr_dirs = {"EMPTY"}},
    {.name = "copy_directory_to_new_directory_file", .setup = no_directory_files, .run = dir_to_fresh_dir, .kvr_dirs = {"SRC", "EMPTY"}, .keeps_part = true},
    {.name = "copy_disc_to_new_directory_file", .setup = no_directory_files, .run = disc_to_fresh_dir, .kvr_dirs = {"EMPTY"}, .keeps_part = true},
};

INSTANTIATE_TEST_SUITE_P(Operations, FaultSweep, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
