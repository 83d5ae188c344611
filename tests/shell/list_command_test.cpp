// LIST as a user runs it: the built program over discs and KVR directories
// made by hand, its JSON and CSV read back by Python's json and csv modules
// and compared field by field with the entries the volume was made of.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "catalog/catalog_fixture.h"
#include "support/disc_images.h"
#include "kvrdir/directory_file.h"
#include "volume/records.h"

namespace cattest {
namespace {

using kvrtest::Bytes;
using kvrtest::run_kvrutil;

// Prints each file of a listing as one line of fields joined by "|", the
// name as the hexadecimal of its ISO 8859-1 encoding; the volume first
// (JSON) or the header row (CSV).
constexpr char READ_BACK[] = R"(import csv, json, sys
mode, path, directory = sys.argv[1], sys.argv[2], sys.argv[3] == '1'
def text(v):
    return '' if v is None else str(v).lower() if isinstance(v, bool) else str(v)
keys = ['type', 'type_code', 'start', 'sectors', 'bytes', 'created', 'flag', 'implementation']
keys += ['dos_name', 'name_record'] if directory else []
keys += ['index', 'purged']
def line(f):
    return '|'.join([f['name'].encode('latin-1').hex()] + [text(f[k]) for k in keys])
if mode == 'json':
    with open(path, encoding='ascii') as f:
        doc = json.load(f)
    v = doc['volume']
    print('|'.join(text(v.get(k)) for k in ['label', 'created', 'dir_start', 'dir_sectors', 'capacity', 'free_sectors']))
    for f in doc['files']:
        print(line(f))
else:
    with open(path, encoding='utf-8', newline='') as f:
        rows = list(csv.reader(f, strict=True))
    print(','.join(rows[0]))
    for r in rows[1:]:
        print(line(dict(zip(rows[0], r))))
)";

// Reading each character as unsigned char keeps bytes above 0x7F from giving a negative index into
// digits. The high half comes first and the digits are lower case, so 0x81 becomes "81", the same
// text Python's bytes.hex() prints.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Only blanks at the end go; blanks inside a name stay. A name made of nothing but blanks comes
// out empty.
std::string trimmed(std::string name) {
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

class ListCommand : public CatalogTest {
 protected:
  // The lines READ_BACK prints for the text, as JSON or CSV.
  std::vector<std::string> read_back(const std::string& mode, const std::string& text, bool directory) {
    // Both files have fixed names, so a second call in the same test replaces the listing of the
    // first.
    kvrtest::write_file(host("listing"), text);
    kvrtest::write_file(host("read_back.py"), std::string(READ_BACK));
    // Standard error joins the pipe, so that a Python traceback ends up in the text shown when the
    // exit code check below fails.
    const std::string command = "python3 " + host("read_back.py") + " " + mode + " " + host("listing") + " " +
                                (directory ? "1" : "0") + " 2>&1";
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return lines;
    std::string all;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) all.append(buffer, n);
    // The pipe is read to its end before pclose, since a script still writing to a full pipe would
    // never exit. A listing that is not valid JSON, or lacks one of the expected keys, makes
    // Python raise and exit with a code other than 0.
    EXPECT_EQ(pclose(pipe), 0) << all;
    std::size_t start = 0;
    // A line counts only when a newline ends it, which print supplies for each one.
    for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(all.substr(start, end - start));
    }
    return lines;
  }

  // Entries whose names hold every byte value, ten to a name (no name ends
  // in a blank), one of each type, a blank name, a lower-case one, a purged
  // entry, and stamps that are no dates (a month 13, a 29 February of a year
// that is no leap year, a 31 April).
  std::vector<Entry> hostile_entries() {
    const std::uint16_t types[] = {kvr::TYPE_ASCII, kvr::TYPE_SYSTM, kvr::TYPE_OMRA, kvr::TYPE_PROG,
                                   kvr::TYPE_BDAT,  kvr::TYPE_BIN,   kvr::TYPE_DATA, kvr::TYPE_CODE,
                                   kvr::TYPE_TEXT,  0x1234,          0x8001};
    std::vector<Entry> entries;
    std::uint32_t start = 6;
    for (int k = 0; k < 26; ++k) {
      std::string name;
      for (int i = 0; i < 10; ++i) name += static_cast<char>((k * 10 + i) % 256);
      if (name.back() == ' ') name.back() = 'x';
      Entry e{name, types[k % 11], start, static_cast<std::uint32_t>(1 + k % 3)};
      e.protect = {static_cast<std::uint8_t>(k), 0x42};
      entries.push_back(e);
      start += e.count;
    }
    entries.push_back(Entry{"", kvr::TYPE_PROG, start, 1});
    entries.push_back(Entry{"lower", kvr::TYPE_BIN, start + 1, 1});
    Entry purged{"GONE", kvr::TYPE_PURGED, start + 2, 2};
    entries.push_back(purged);
    Entry undated{"UNDATED", kvr::TYPE_CODE, start + 4, 1};
    undated.created = {0x89, 0x13, 0x05, 0x14, 0x07, 0x09};
    entries.push_back(undated);
    // Days their months do not have.
    Entry leapless{"FEB29", kvr::TYPE_CODE, start + 5, 1};
    leapless.created = {0x01, 0x02, 0x29, 0x12, 0x00, 0x00};
    entries.push_back(leapless);
    Entry april{"APR31", kvr::TYPE_CODE, start + 6, 1};
    april.created = {0x89, 0x04, 0x31, 0x10, 0x00, 0x00};
    entries.push_back(april);
    return entries;
  }

  Volume volume_of(const std::vector<Entry>& entries, int dir_length) {
    Volume v(dir_length, "KVR_A ");
    // Slot i takes entry i, so the index LIST prints is also the position in the vector.
    for (std::size_t i = 0; i < entries.size(); ++i) v.set_entry(static_cast<int>(i), entries[i]);
    return v;
  }

  // The line READ_BACK prints for an entry.
  std::string expected_line(const Entry& e, int index, const std::string& bytes, const std::string& dos_name,
                            bool name_record, bool directory) {
    // Every type used by hostile_entries needs a row here, as names.at throws for one that is
    // missing.
    static const std::map<std::uint16_t, std::string> names = {
        {kvr::TYPE_ASCII, "ASCII"}, {kvr::TYPE_SYSTM, "SYSTM"}, {kvr::TYPE_OMRA, "Om-ra"}, {kvr::TYPE_PROG, "PROG"},
        {kvr::TYPE_BDAT, "BDAT"},   {kvr::TYPE_BIN, "BIN"},     {kvr::TYPE_DATA, "Data"},  {kvr::TYPE_CODE, "Code"},
        {kvr::TYPE_TEXT, "Text"},   {0x1234, "4660"},           {0x8001, "-32767"},        {kvr::TYPE_PURGED, "NULL"}};
    const bool purged = e.type == kvr::TYPE_PURGED;
    // A shortcut that suits these entries only: the valid stamps are all from March, the undated
    // one has 0x13 here and is expected with an empty created field.
    const bool dated = e.created[1] == 0x03;
    // The two protect bytes form the upper half and record_words the lower. For entry 5 that is
    // 0x05420000 plus record_words.
    const std::uint32_t implementation =
        static_cast<std::uint32_t>(e.protect[0]) << 24 | static_cast<std::uint32_t>(e.protect[1]) << 16 | e.record_words;
    // The fields must come in the order of keys in READ_BACK, because whole lines are compared.
    // The type appears twice, by name and as an unsigned number, so 0x8001 gives "-32767|32769".
    std::string line = hex(trimmed(e.name)) + "|" + names.at(e.type) + "|" + std::to_string(e.type) + "|" +
                       std::to_string(e.start) + "|" + std::to_string(e.count) + "|" + bytes + "|" +
                       (dated ? "1989-03-05T14:07:09" : "") + "|32769|" + std::to_string(implementation);
    // These two fields exist only for a KVR directory and stand before index, as in READ_BACK. A
    // purged entry has an empty DOS name whatever the caller passed.
    if (directory) line += "|" + (purged ? std::string() : dos_name) + "|" + (name_record ? "true" : "false");
    return line + "|" + std::to_string(index) + "|" + (purged ? "true" : "false");
  }
};

TEST_F(ListCommand, JsonAndCsvOfAHostileDiscReadBackFieldByField) {
  const std::vector<Entry> entries = hostile_entries();
  Volume v = volume_of(entries, 4);
  v.resize_sectors(80);
  std::vector<std::uint8_t> image = v.bytes();
  image[32 + 2] = 0x03;  // the label's sector count says 768; the image holds 80 sectors
  image[36] = 0x89, image[37] = 0x03, image[38] = 0x05, image[39] = 0x14, image[40] = 0x07, image[41] = 0x09;
  kvrtest::write_file(host("disc.img"), image);
  const std::map<std::string, std::string> env = {{"KVRUTIL_A", host("disc.img")}};

  std::vector<std::string> expected;
  std::uint32_t end = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.type == kvr::TYPE_PURGED) continue;
    expected.push_back(expected_line(e, static_cast<int>(i), std::to_string(e.count * 256), "", false, false));
    end = std::max(end, e.start + e.count);
  }

  kvrtest::RunResult json = run_kvrutil({"LIST", "A:", "/J"}, c_drive_.path(), env);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  std::vector<std::string> lines = read_back("json", json.out, false);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "KVR_A|1989-03-05T14:07:09|2|4|80|" + std::to_string(80 - end));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected);

  kvrtest::RunResult csv = run_kvrutil({"list", "a:", "-c"}, c_drive_.path(), env);
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  lines = read_back("csv", csv.out, false);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "name,type,type_code,start,sectors,bytes,created,flag,implementation,index,purged");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected);
}

TEST_F(ListCommand, DirectoryWithNameRecordsPurgedEntriesAndPatterns) {
  std::vector<Entry> entries = hostile_entries();
  Volume v = volume_of(entries, 4);
  v.set_name_record(27, "LOWER___._1B", 1);
  // The file for the blank name has 3 sectors while its entry claims 1. The expected size is 768,
  // which proves that bytes comes from the DOS file and not from the entry.
  const std::string dir = make_kvr_directory("LIB", v, {{"LOWER___._1B", sectors(1)}, {"_", sectors(3)}});

  std::vector<std::string> all, live;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    char dos_name[kvr::DOS_NAME_SIZE] = {};
    // The DOS name is worked out from the entry itself; entry 27 is expected under the name in its
    // name record instead.
    kvr::make_dos_name(e.bytes().data(), dos_name);
    const bool record = i == 27;
    // Only entries 26 and 27 have a DOS file, so the byte count of the others is empty.
    std::string bytes = i == 26 ? "768" : record ? "256" : "";
    std::string line = expected_line(e, static_cast<int>(i), e.type == kvr::TYPE_PURGED ? "" : bytes,
                                     record ? "LOWER___._1B" : dos_name, record, true);
    all.push_back(line);
    if (e.type != kvr::TYPE_PURGED) live.push_back(line);
  }

  kvrtest::RunResult json = run_kvrutil({"LIST", "LIB", "/J", "/A"}, c_drive_.path());
  ASSERT_EQ(json.exit_code, 0) << json.err;
  std::vector<std::string> lines = read_back("json", json.out, true);
  ASSERT_FALSE(lines.empty());
  // A directory has no valid volume date here, a capacity of 0 and no free sector count; READ_BACK
  // prints a null or absent value as an empty field.
  EXPECT_EQ(lines[0], "KVR_A||2|4|0|");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), all);

  // Run from inside the directory, which "." then names, and without /A, so the purged entry must
  // be gone.
  kvrtest::RunResult csv = run_kvrutil({"LIST", ".", "/C"}, dir);
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  lines = read_back("csv", csv.out, true);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), live);

  // Patterns match the name without its trailing blanks, with its case.
  const struct {
    const char* pattern;
    std::vector<int> indexes;
  } cases[] = {{"lower", {27}}, {"LOWER", {}}, {"l*", {27}}, {"UNDATE?", {29}}, {"*D", {29}}, {"", {26}}};
  // "l*" must not find anything in upper case, and "*D" finds UNDATED but not GONE. The empty
  // pattern is a real argument and selects the entry whose name is all blanks.
  for (const auto& c : cases) {
    kvrtest::RunResult r = run_kvrutil({"LIST", "LIB", c.pattern, "/C"}, c_drive_.path());
    EXPECT_EQ(r.exit_code, 0) << c.pattern;
    lines = read_back("csv", r.out, true);
    std::vector<std::string> want;
    // The numbers index all, where position and slot agree. In live the purged entry is left out,
    // so UNDATED would sit at 28 instead of 29.
    for (int i : c.indexes) want.push_back(all[static_cast<std::size_t>(i)]);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), want) << c.pattern;
  }
}

// The foot line counts in the singular when there is one.
TEST_F(ListCommand, TheFootLineOfOneFile) {
  Volume v(2, "KVR_A ");
  v.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 4, 1});
  make_kvr_directory("LIB", v, {{"PROG", sectors(1)}});
  kvrtest::RunResult r = run_kvrutil({"LIST", "LIB"}, c_drive_.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\n1 file, 1 sector used\n"), std::string::npos) << r.out;
}

TEST_F(ListCommand, TableForAPerson) {
  Volume v(4, "KVR_A ");
  v.set_entry(0, Entry{"PROG", kvr::TYPE_PROG, 6, 2});
  v.set_entry(1, Entry{"GONE", kvr::TYPE_PURGED, 8, 1});
  // The length of 3 covers A, a backslash and the byte 0x81. The table must double the backslash
  // and write the last byte as the four characters \x81.
  v.set_entry(2, Entry{std::string("A\\\x81", 3), kvr::TYPE_BIN, 9, 1});
  v.set_name_record(2, "A__._02", 1);
  make_kvr_directory("LIB", v, {{"PROG", sectors(2)}});

  kvrtest::RunResult r = run_kvrutil({"LIST", "lib", "/a"}, c_drive_.path());
  EXPECT_EQ(r.exit_code, 0);
  // Only PROG has a DOS file, so the others show "-" for bytes. The total of 3 sectors is 2 for
  // PROG and 1 for the last entry, without the purged one.
  EXPECT_EQ(r.out,
            "Volume KVR_A, no valid date\n"
            "NAME       TYPE   SECTORS      BYTES   START CREATED           DOS NAME\n"
            "PROG       PROG         2        512       6 1989-03-05 14:07  PROG\n"
            "GONE       NULL         1          -       8 1989-03-05 14:07\n"
            "A\\\\\\x81    BIN          1          -       9 1989-03-05 14:07  A__._02\n"
            "2 files, 1 purged, 3 sectors used\n");
  EXPECT_EQ(r.err, "");
}

// A directory file that cannot be read to its end: what could be read is
// listed, the JSON is whole, and the message says what could not.
TEST_F(ListCommand, DamagedDirectoryFileListsWhatCanBeRead) {
  Volume v(2, "KVR_C ");
  v.set_entry(0, Entry{"FIRST", kvr::TYPE_PROG, 4, 1});
  v.set_entry(1, Entry{"SECOND", kvr::TYPE_PROG, 5, 1});
  v.truncate_bytes(4 * 256 + 8);  // the name table cut inside the first record
  make_kvr_directory("LIB", v);
  kvrtest::RunResult r = run_kvrutil({"LIST", "LIB", "/J"}, c_drive_.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "A read error has occurred.\n");
  std::vector<std::string> lines = read_back("json", r.out, true);
  EXPECT_EQ(lines.size(), 1u);  // the volume and no file

  kvrtest::RunResult missing = run_kvrutil({"LIST", "NOWHERE"}, c_drive_.path());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            "Cannot open file NOWHERE\\KVRVTD.DIR.\nNOWHERE is not there: make it first, or name a directory that is.\n");
  EXPECT_EQ(missing.out, "");
}

// A disc whose directory cannot be read to its end: the entries of the
// sectors before the one that fails are listed, the message says what could
// not be read, and the run ends with exit code 1. A raw image cut short after
// the first directory sector, and an ImageDisk disc whose second directory
// sector has a data error.
TEST_F(ListCommand, DamagedDiscListsWhatCanBeRead) {
  Volume v(4, "KVR_A ");
  for (int i = 0; i < 10; ++i) v.set_entry(i, Entry{"F" + std::to_string(i), kvr::TYPE_BIN, 6u + i, 1});
  Bytes cut = v.bytes();
  cut.resize(3 * 256);
  const struct {
    const char* name;
    Bytes image;
  } cases[] = {{"cut.img", cut}, {"worn.imd", kvrtest::imd_disc(1, kvrtest::raw_disc(1, v), {3}, 5)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvrtest::write_file(host(c.name), c.image);
    const std::map<std::string, std::string> env = {{"KVRUTIL_A", host(c.name)}};
    kvrtest::RunResult json = run_kvrutil({"LIST", "A:", "/J"}, c_drive_.path(), env);
    EXPECT_EQ(json.exit_code, 1);
    EXPECT_EQ(json.err, "A read error has occurred.\n");
    const std::vector<std::string> lines = read_back("json", json.out, false);
    ASSERT_EQ(lines.size(), 9u) << json.out;
    EXPECT_EQ(lines[0], "KVR_A||2|4|" + std::string(c.name[0] == 'c' ? "3" : "1056") + "|");
    for (int i = 0; i < 8; ++i) EXPECT_EQ(lines[1 + i].substr(0, 5), hex("F" + std::to_string(i)) + "|") << i;

    kvrtest::RunResult table = run_kvrutil({"LIST", "A:"}, c_drive_.path(), env);
    EXPECT_EQ(table.exit_code, 1);
    EXPECT_NE(table.out.find("F7 "), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("8 files, 8 sectors used\n"), std::string::npos) << table.out;
  }
}

TEST_F(ListCommand, ArgumentErrors) {
  Volume v(2);
  make_kvr_directory("LIB", v);
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"LIST", "LIB", "/X"}, "Invalid parameter value!\n"},
      {{"LIST", "LIB", "/C", "/J"}, "Invalid parameter value!\n"},
      {{"LIST", "LIB", "*", "more"}, "Invalid parameter value!\n"},
      {{"LIST", "1:"}, "Invalid parameter value!\n"},
      {{"LIST", "B:"}, "No disc in drive!\n"},
  };
  for (const auto& c : cases) {
    kvrtest::RunResult r = run_kvrutil(c.args, c_drive_.path());
    EXPECT_EQ(r.exit_code, 1) << c.args.back();
    // The message first; a line with the cause and the usage may follow.
    EXPECT_EQ(r.err.substr(0, std::string(c.message).size()), c.message) << c.args.back();
  }
}

}  // namespace
}  // namespace cattest
