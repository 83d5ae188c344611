// Each file is written under a new name created exclusively, made durable and
// closed; a file that fails part way is deleted again (it is this run's own).
#include "checkio/get_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "catalog/file_list.h"
#include "catalog/name_pattern.h"
#include "catalog/place_texts.h"
#include "checkio/check_out.h"
#include "checkio/checkout_convert.h"
#include "console/screen.h"
#include "core/state.h"
#include "platform/dos.h"
#include "volume/sector_io.h"

namespace kvr {

namespace {

constexpr std::size_t TRANSFER_BYTES = 65536;
// Follows the message that names the cause, where there is one, once the partial file has been
// deleted.
constexpr char FAILED_TEXT[] = "Export failed. No new file created.\n";

std::uint8_t transfer_buffer[TRANSFER_BYTES];

// An entry's data read from the place from its start, for a conversion.
struct PlaceInput {
  KvrPlace* place;
  const PlaceEntry* entry;
  std::uint64_t offset;
};

int read_place_input(void* context, void* buffer, unsigned count) {
  auto* in = static_cast<PlaceInput*>(context);
  const long got = in->place->read(*in->entry, in->offset, static_cast<std::uint8_t*>(buffer), count);
  if (got < 0) return -1;
  in->offset += static_cast<std::uint64_t>(got);
  return static_cast<int>(got);
}

class Get {
 public:
  Get(KvrPlace& place, const char* dest_text, GetConversion conversion)
      : place_(place), dest_text_(dest_text), conversion_(conversion) {}

  // One matching entry copied out. false after its message.
  bool copy(const PlaceEntry& entry);

 private:
  bool create(const std::uint8_t* entry, std::int64_t size, bool converted);
  bool transfer(const PlaceEntry& entry, std::int64_t size, bool converted);
  void show_read_failed() const;

  KvrPlace& place_;
  const char* dest_text_;
  GetConversion conversion_;
  char dest_path_[CHECKOUT_PATH_SIZE] = {};
  int dest_ = 0;
};

bool Get::create(const std::uint8_t* entry, std::int64_t size, bool converted) {
  char name[16] = {};
  export_name(entry, converted, name);
  const std::uint16_t type = entry_type(entry);
  // Each pass tries one name; next_collision_name changes it in place for the next. The loop ends
  // with a file created, a failure other than a taken name, or no further name to try.
  for (;;) {
    const int length = std::snprintf(dest_path_, sizeof dest_path_, "%s%s", dest_text_, name);
    if (length < 0 || length >= static_cast<int>(sizeof dest_path_)) {
      show_message_with("Cannot create %s.\n", name);
      return false;
    }
    // The space check counts the source's bytes, as check out does.
    const int space = check_disc_space(dest_text_, static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX)));
    // Zero ends the copy with no message from here, while a negative result falls through to
    // "Cannot create". The size asked for is capped at INT32_MAX, the most the parameter can
    // carry.
    if (space == 0) return false;
    if (space > 0) {
      // Exclusive creation never opens an existing file, and that is why copy may delete
      // dest_path_ after a failure.
      const int handle = dos_create(dest_path_, DOS_CREATE_EXCLUSIVE, ATTR_READ_WRITE);
      if (handle > 0) {
        dest_ = handle;
        return true;
      }
      // The error code alone does not settle it: the create can fail with another code although
      // the name is in use, so the path is looked up too. Any other failure would only repeat
      // under a new name.
      const bool taken = handle == -DOSERR_FILE_EXISTS || dos_exists(dest_path_) == 0;
      if (taken && next_collision_name(name, type)) continue;
    }
    show_message_with("Cannot create %s.\n", dest_path_);
    return false;
  }
}

// A disc says its read failed; a directory's file that cannot be read ends
// the copy as a failed write does.
void Get::show_read_failed() const {
  if (place_.kind() == PlaceKind::disc) {
    show_message("Read of source VTD disc failed.\n");
  } else {
    show_message_with("Write to destination file %s failed.\n", dest_path_);
  }
}

bool Get::transfer(const PlaceEntry& entry, std::int64_t size, bool converted) {
  if (converted) {
    PlaceInput in{&place_, &entry, 0};
    const ConvertInput input{read_place_input, &in};
    const LineEnd end = conversion_ == GetConversion::lf_text ? LineEnd::lf : LineEnd::crlf;
    if (text_conversion(entry_type(entry.entry)) == TextConversion::ascii_records) {
      // The records end where the data or the entry's sectors do.
      const std::int64_t limit =
          std::min<std::int64_t>(size, static_cast<std::int64_t>(get_be32(entry.entry + ENTRY_SECTOR_COUNT)) * SECTOR_SIZE);
      return ascii_records_to_text(input, dest_, limit, end) == 0;
    }
    return text_stream_to_text(input, dest_, end) == 0;
  }
  for (std::uint64_t offset = 0;;) {
    const long got = place_.read(entry, offset, transfer_buffer, TRANSFER_BYTES);
    if (got < 0) {
      show_read_failed();
      return false;
    }
    if (got == 0) return true;
    if (dos_write(dest_, transfer_buffer, static_cast<unsigned>(got)) != got) {
      show_message_with("Write to destination file %s failed.\n", dest_path_);
      return false;
    }
    offset += static_cast<std::uint64_t>(got);
  }
}

bool Get::copy(const PlaceEntry& entry) {
  const std::uint16_t type = entry_type(entry.entry);
  const bool converted = conversion_ != GetConversion::none && text_conversion(type) != TextConversion::none;
  const std::int64_t size = place_.data_bytes(entry);
  if (size < 0) {
    show_message_with("Cannot access \"%s\".\n", place_file_text(place_, entry.dos_name).c_str());
    return false;
  }
  if (!create(entry.entry, size, converted)) return false;
  bool done = transfer(entry, size, converted);
  // Nothing later depends on the copy: the files are made durable together
  // at the end of the run, far cheaper than one by one.
  if (done) {
    if (dos_close_for_commit(dest_) != 0) {
      best_effort(dos_close(dest_));
      done = false;
    }
  } else {
    best_effort(dos_close(dest_));
  }
  dest_ = 0;
  if (!done) {
    best_effort(dos_delete(dest_path_));
    show_message(FAILED_TEXT);
    return false;
  }
  if (!quiet_mode) {
    const std::size_t length = trimmed_name_length(entry.entry + ENTRY_FILE_NAME);
    con_printf("%s -> %s\n", table_text(entry.entry + ENTRY_FILE_NAME, length).c_str(), dest_path_);
  }
  return true;
}

}  // namespace

int get_files(KvrPlace& place, const char* pattern, const char* dest_text, GetConversion conversion) {
  const PlaceStatus opened = place.open(PlaceMode::read);
  if (!opened.ok()) {
    show_place_status(place, opened, PlaceUse::listing);
    return -1;
  }
  Get get(place, dest_text, conversion);
  // Only the files copied need their DOS names: among many entries a walk
  // without them costs half as much.
  place.walk_names(false);
  long matched = 0, copied = 0;
  bool failed = false;
  PlaceEntry entry;
  SourceRead read;
  while ((read = place.next(entry)) == SourceRead::entry) {
    if (entry_type(entry.entry) == TYPE_PURGED) continue;
    const std::uint8_t* name = entry.entry + ENTRY_FILE_NAME;
    if (!name_matches(pattern, name, trimmed_name_length(name))) continue;
    ++matched;
    place.name_file(entry);
    if (get.copy(entry)) {
      ++copied;
    } else {
      failed = true;
    }
  }
  place.close();
  if (read == SourceRead::failed) {
    show_message("A read error has occurred.\n");
    failed = true;
  }
  if (copied > 0 && dos_commit_closed(nullptr) != 0) {
    show_message("The files copied could not be written to the disc.\n");
    failed = true;
  }
  if (matched == 0 && read != SourceRead::failed) {
    show_message_with("No file matches %s.\n", pattern);
    return -1;
  }
  if (!quiet_mode) con_printf("Number of files copied is %ld.\n", copied);
  return failed ? -1 : 0;
}

}  // namespace kvr
