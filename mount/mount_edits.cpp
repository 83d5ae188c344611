// The changes of an editable mount, made through the place.
#include "mount/mount_edits.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "catalog/file_list.h"
#include "catalog/host_name.h"
#include "checkio/check_in.h"
#include "checkio/codec_input.h"
#include "checkio/codecs.h"
#include "core/file_types.h"

namespace kvr {

namespace {

// Turns names, types and times as the host writes them into the fields of a KVR file, and uses
// them to change the mounted place. A change follows one pattern: a Change object opens the place,
// the entry is looked up by host name while the place is held, the name is noted as changed, and
// the place does the work, its status becoming an errno. Data to store reaches the place's put as
// a ByteInput: StagedInput for a staged file, wrapped in a CodecInput for text, or EntryInput for
// a rename over a live file. The place is closed when the Change goes out of scope.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of the name once its escapes are read.
std::size_t kvr_length_of(const std::string& host_name) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < host_name.size(); ++length) {
    // Only a "%" followed by two hex digits is an escape and counts as one byte; any other "%"
    // stands for itself. So "A%2FB" has 3 bytes, and "50%" has 3 as well.
    const bool escape = host_name[i] == '%' && i + 2 < host_name.size() && hex_digit(host_name[i + 1]) >= 0 &&
                        hex_digit(host_name[i + 2]) >= 0;
    i += escape ? 3 : 1;
  }
  return length;
}

// The staged file's bytes from its start.
class StagedInput : public ByteInput {
 public:
  explicit StagedInput(int fd) : fd_(fd) {}
  long read(std::uint8_t* buffer, std::size_t count) override {
    ssize_t got;
    do {
      // pread leaves the descriptor's own offset alone, so at_ is the only position that matters
      // here. An interrupted call is repeated from the same place.
      got = ::pread(fd_, buffer, count, static_cast<off_t>(at_));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return -1;
    at_ += static_cast<std::uint64_t>(got);
    return static_cast<long>(got);
  }
  // The same read in the form ConvertInput calls. The context must point to the StagedInput
  // itself; -1 for a failure passes through unchanged.
  static int convert_read(void* context, void* buffer, unsigned count) {
    const long got = static_cast<StagedInput*>(context)->read(static_cast<std::uint8_t*>(buffer), count);
    return static_cast<int>(got);
  }

 private:
  int fd_;
  std::uint64_t at_ = 0;
};

// The data of a live entry of the place, from its start, as GET reads it.
class EntryInput : public ByteInput {
 public:
  // Both references are kept as they are, so the place and the entry must outlive this object.
  EntryInput(KvrPlace& place, const PlaceEntry& entry) : place_(place), entry_(entry) {}
  long read(std::uint8_t* buffer, std::size_t count) override {
    const long got = place_.read(entry_, at_, buffer, count);
    if (got > 0) at_ += static_cast<std::uint64_t>(got);
    return got;
  }

 private:
  KvrPlace& place_;
  const PlaceEntry& entry_;
  std::uint64_t at_ = 0;
};

// The last four bytes of an entry as a new entry of its type takes them.
void keep_fields(const std::uint8_t* entry, NewFile& file) {
  const FileType* type = find_file_type(file.type);
  // Without a table row it is not known which field the last bytes hold, so file keeps its
  // defaults.
  if (type == nullptr) return;
  if (type->fields == EntryFields::impl_value) {
    file.impl_value = get_be32(entry + ENTRY_IMPL_VALUE);
  } else {
    // The entry counts words and NewFile counts bytes: 64 words become 128.
    file.record_size = get_be16(entry + ENTRY_RECORD_WORDS) * 2;
  }
}

// The place opened to change it, closed again when this goes.
struct Change {
  // The caller must check error and leave on a negative value before it uses the place. The
  // destructor calls end() even then; copying is barred because a copy would call it a second
  // time.
  explicit Change(MountedPlace& m) : mounted(m), error(m.begin_change()) {}
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;
  ~Change() { mounted.end(); }
  MountedPlace& mounted;
  int error;
};

bool commit_fault_armed = false;
HostFault commit_fault{};

}  // namespace

void fault_at_next_commit(const HostFault& fault) {
  commit_fault = fault;
  commit_fault_armed = true;
}

int kvr_name_field(const std::string& host_name, std::uint8_t out[ENTRY_FILE_NAME_LENGTH]) {
  // Tested before the decoding so that a name too long gets its own error. The count is of decoded
  // bytes: eleven plain characters fail, while ten escapes, 30 characters long, pass.
  if (kvr_length_of(host_name) > ENTRY_FILE_NAME_LENGTH) return -ENAMETOOLONG;
  if (!kvr_name_of(host_name, out)) return -EINVAL;
  if (valid_kvr_name(reinterpret_cast<const char*>(out), ENTRY_FILE_NAME_LENGTH) != 0) return -EINVAL;
  return 0;
}

bool type_of_text(const std::string& text, bool code_only, std::uint16_t* out) {
  // Empty text has to go first: strtol would stop at its start, which is also its end, and it
  // would pass for the number 0.
  if (text.empty()) return false;
  long code = -1;
  char* end = nullptr;
  // Base 0 takes the prefixes of C: "0x1F" is 31 and "010" is 8. A number outside the range tested
  // below leaves code at -1 and is refused, while -100 becomes 65436.
  const long number = std::strtol(text.c_str(), &end, 0);
  // The whole value is the number: a value with a NUL within names nothing.
  if (end == text.c_str() + text.size()) {
    // A listing shows a code outside the table as a signed 16-bit number.
    if (number >= -32768 && number <= 65535) code = number < 0 ? number + 65536 : number;
  } else if (!code_only) {
    for (const FileType& row : file_types()) {
      const std::string name = type_name(row.entry_code);
      // The loop below indexes both strings with one i, so their lengths must be equal first.
      if (name.size() != text.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < name.size() && same; ++i) {
        same = std::toupper(static_cast<unsigned char>(name[i])) == std::toupper(static_cast<unsigned char>(text[i]));
      }
      if (same) {
        code = row.entry_code;
        break;
      }
    }
  }
  // These codes are refused however they were given, by name or by number.
  if (code < 0 || code == TYPE_PURGED || code == TYPE_DOS_TEXT || code == TYPE_END) return false;
  *out = static_cast<std::uint16_t>(code);
  return true;
}

namespace {

bool stamp_of_fields(int year, int month, int day, int hour, int minute, int second,
                     std::uint8_t out[VTD_TIME_SIZE]) {
  if (year < 1980 || year > 2079 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59) {
    return false;
  }
  put_vtd_time(out, year, month, day, hour, minute, second);
  // A day the month does not have is no date either.
  char shown[20];
  // On false, out may already hold the bytes just put there, so a caller must not use it then.
  return iso_time(out, shown);
}

}  // namespace

bool stamp_of_time(std::time_t when, std::uint8_t out[VTD_TIME_SIZE]) {
  struct tm t {};
  if (::localtime_r(&when, &t) == nullptr) return false;
  // tm counts years from 1900 and months from 0: 89 and 2 stand for March 1989.
  return stamp_of_fields(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, out);
}

bool stamp_of_text(const std::string& text, std::uint8_t out[VTD_TIME_SIZE]) {
  int year, month, day, hour, minute, second;
  char tail = 0;
  // The %c catches anything after the seconds: a trailing "Z" makes seven conversions, a missing
  // time makes three, and only exactly six are accepted.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second, &tail) != 6) {
    return false;
  }
  return stamp_of_fields(year, month, day, hour, minute, second, out);
}

namespace {

int commit_now(MountedPlace& mounted, Staged& staged, bool* defaulted);

}  // namespace

int commit_staged(MountedPlace& mounted, Staged& staged, bool* defaulted) {
  if (defaulted != nullptr) *defaulted = false;
  if (!commit_fault_armed) return commit_now(mounted, staged, defaulted);
  // The fault falls within this commit or not at all.
  commit_fault_armed = false;
  inject_host_fault(commit_fault);
  const int result = commit_now(mounted, staged, defaulted);
  // The result is held back so that the faults are cleared after a failed commit too, and cannot
  // strike later host calls.
  clear_host_faults();
  return result;
}

namespace {

int commit_now(MountedPlace& mounted, Staged& staged, bool* defaulted) {
  Change change(mounted);
  if (change.error < 0) return change.error;
  const std::string host_name = host_name_of(staged.name);
  const MountEntry* old = mounted.find(host_name);
  NewFile file;
  std::memcpy(file.name, staged.name, ENTRY_FILE_NAME_LENGTH);
  file.replace = true;
  std::unique_ptr<std::uint8_t[]> header;
  // For a text the type follows the file it replaces, and a type given for the staged file is not
  // looked at.
  if (staged.text) {
    file.type = old != nullptr && old->type() == TYPE_TEXT ? TYPE_TEXT : TYPE_ASCII;
    if (file.type == TYPE_TEXT) {
      // The header of the file it replaces stays.
      header = std::make_unique<std::uint8_t[]>(TextStreamEncoder::HEADER_SIZE);
      // Blanks go in first, so a read that returns fewer bytes leaves the rest of the header as
      // spaces. It must be read before the put, which replaces that file.
      std::memset(header.get(), ' ', TextStreamEncoder::HEADER_SIZE);
      const long got = mounted.place().read(old->place, 0, header.get(), TextStreamEncoder::HEADER_SIZE);
      if (got < 0) return -EIO;
    }
  } else if (staged.type_given) {
    file.type = staged.type;
  } else {
    file.type = old != nullptr ? old->type() : MOUNT_DEFAULT_TYPE;
    // Set before the put, so it says how the type was chosen, not that the commit succeeded.
    if (defaulted != nullptr) *defaulted = old == nullptr;
  }
  // The old fields mean the same only under the same type; with another type the defaults of
  // NewFile stay.
  if (old != nullptr && old->type() == file.type) keep_fields(old->record(), file);
  const std::int64_t size = staged.size();
  if (size < 0) return -EIO;
  // This comes after keep_fields so that the new size overrides the value carried over from the
  // old file. A size past 32 bits is stored as 4294967295.
  if (find_file_type(file.type) != nullptr && find_file_type(file.type)->value == EntryValue::file_size) {
    file.impl_value = static_cast<std::uint32_t>(std::min<std::int64_t>(size, UINT32_MAX));
  }
  if (staged.created_given) {
    file.created_given = true;
    std::memcpy(file.created, staged.created, VTD_TIME_SIZE);
  }
  StagedInput bytes(staged.fd);
  PutDone done;
  PlaceStatus put;
  if (staged.text) {
    const ConvertInput source{StagedInput::convert_read, &bytes};
    std::unique_ptr<Codec> codec;
    if (file.type == TYPE_TEXT) {
      codec = std::make_unique<TextStreamEncoder>(header.get());
    } else {
      // The codec reads through source, which points at bytes; these and the header live until the
      // function returns, so they outlast the put.
      codec = std::make_unique<TextEncoder>(true);
    }
    auto converted = std::make_unique<CodecInput>(*codec, source);
    put = mounted.place().put(file, *converted, &done);
  } else {
    put = mounted.place().put(file, bytes, &done);
  }
  // Noted before the status is looked at, so a put that failed marks the name as well.
  mounted.note_changed(host_name);
  return errno_of(put);
}

}  // namespace

int rename_entry(MountedPlace& mounted, const std::string& from, const std::uint8_t to[ENTRY_FILE_NAME_LENGTH],
                 bool keep_type) {
  Change change(mounted);
  if (change.error < 0) return change.error;
  const MountEntry* entry = mounted.find(from);
  if (entry == nullptr) return -ENOENT;
  const std::string to_name = host_name_of(to);
  mounted.note_changed(from);
  mounted.note_changed(to_name);
  const MountEntry* target = mounted.find(to_name);
  // Both names lead to the same entry, so there is nothing to move. Going on would put the file
  // over itself and then purge it.
  if (target == entry) return 0;
  if (target == nullptr) return errno_of(mounted.place().rename(entry->place, to));
  // The file of the new name is replaced by from's data old-or-new; only
  // then does from go.
  NewFile file;
  std::memcpy(file.name, to, ENTRY_FILE_NAME_LENGTH);
  file.type = keep_type ? target->type() : entry->type();
  // The fields must come from the same entry as the type, since the type decides how keep_fields
  // reads them.
  keep_fields(keep_type ? target->record() : entry->record(), file);
  file.created_given = true;
  std::memcpy(file.created, entry->record() + ENTRY_CREATED, VTD_TIME_SIZE);
  file.replace = true;
  // A copy of its own, so that the reading and the purge after the put do not hang on the pointer
  // from find.
  const PlaceEntry source = entry->place;
  EntryInput data(mounted.place(), source);
  PutDone done;
  const PlaceStatus put = mounted.place().put(file, data, &done);
  // When the put fails, from is left unpurged. When the purge below fails, the data stands under
  // both names and the caller gets the error.
  if (!put.ok()) return errno_of(put);
  return errno_of(mounted.place().purge({source}));
}

int purge_entry(MountedPlace& mounted, const std::string& host_name) {
  Change change(mounted);
  if (change.error < 0) return change.error;
  const MountEntry* entry = mounted.find(host_name);
  if (entry == nullptr) return -ENOENT;
  mounted.note_changed(host_name);
  return errno_of(mounted.place().purge({entry->place}));
}

int retype_entry(MountedPlace& mounted, const std::string& host_name, std::uint16_t type) {
  Change change(mounted);
  if (change.error < 0) return change.error;
  const MountEntry* entry = mounted.find(host_name);
  if (entry == nullptr) return -ENOENT;
  // Already of that type: success, with nothing written and no name noted.
  if (entry->type() == type) return 0;
  mounted.note_changed(host_name);
  return errno_of(mounted.place().retype(entry->place, type));
}

int set_created_of(MountedPlace& mounted, const std::string& host_name, const std::uint8_t stamp[VTD_TIME_SIZE]) {
  Change change(mounted);
  if (change.error < 0) return change.error;
  const MountEntry* entry = mounted.find(host_name);
  if (entry == nullptr) return -ENOENT;
  // An equal stamp needs no write, so setting the same time again leaves the place untouched.
  if (std::memcmp(entry->record() + ENTRY_CREATED, stamp, VTD_TIME_SIZE) == 0) return 0;
  mounted.note_changed(host_name);
  return errno_of(mounted.place().set_created(entry->place, stamp));
}

}  // namespace kvr
