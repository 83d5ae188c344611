// Each file is written under a new name created exclusively, made durable and
// closed; a file that fails part way is deleted again (it is this run's own).
#include "checkio/get_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "catalog/name_pattern.h"
#include "checkio/check_out.h"
#include "checkio/checkout_convert.h"
#include "console/screen.h"
#include "core/state.h"
#include "platform/dos.h"
#include "volume/sector_io.h"

namespace kvr {

namespace {

constexpr std::uint32_t VTD_SECTOR_LIMIT = 0x10000;
constexpr int DISC_TRANSFER_SECTORS = 96;  // 24 KB, within a single transfer's 127
constexpr char FAILED_TEXT[] = "Export failed. No new file created.\n";

// A disc file's sectors read in transfers, for a conversion.
struct DiscInput {
  int drive;
  std::uint32_t next;  // next sector
  std::uint32_t left;  // sectors
  std::uint8_t* buffer;
  unsigned size;       // bytes in buffer
  unsigned position;
};

std::uint8_t disc_buffer[DISC_TRANSFER_SECTORS * SECTOR_SIZE];

bool read_disc_run(int drive, std::uint32_t sector, int count, std::uint8_t* into) {
  return vtd_rsector(drive, into, sector, count) == count * SECTOR_SIZE;
}

int read_disc_input(void* context, void* buffer, unsigned count) {
  auto* in = static_cast<DiscInput*>(context);
  if (in->position == in->size) {
    if (in->left == 0) return 0;
    const int sectors = static_cast<int>(std::min<std::uint32_t>(in->left, DISC_TRANSFER_SECTORS));
    if (!read_disc_run(in->drive, in->next, sectors, in->buffer)) return -1;
    in->next += static_cast<std::uint32_t>(sectors);
    in->left -= static_cast<std::uint32_t>(sectors);
    in->size = static_cast<unsigned>(sectors) * SECTOR_SIZE;
    in->position = 0;
  }
  const unsigned n = std::min(count, in->size - in->position);
  std::memcpy(buffer, in->buffer + in->position, n);
  in->position += n;
  return static_cast<int>(n);
}

int read_dos_input(void* context, void* buffer, unsigned count) {
  return dos_read(*static_cast<int*>(context), buffer, count);
}

class Get {
 public:
  Get(const FileSource& source, const char* dest_text, GetConversion conversion)
      : source_(source), dest_text_(dest_text), conversion_(conversion) {}

  // One matching entry copied out. false after its message.
  bool copy(const EntrySource& entries, const SourceEntry& entry);

 private:
  bool create(const std::uint8_t* entry, std::int64_t size, bool converted);
  bool transfer_from_disc(const std::uint8_t* entry, bool converted);
  bool transfer_from_directory(const EntrySource& entries, const SourceEntry& entry, bool converted);

  const FileSource& source_;
  const char* dest_text_;
  GetConversion conversion_;
  char dest_path_[CHECKOUT_PATH_SIZE] = {};
  int dest_ = 0;
};

bool Get::create(const std::uint8_t* entry, std::int64_t size, bool converted) {
  char name[16] = {};
  export_name(entry, converted, name);
  const std::uint16_t type = entry_type(entry);
  for (;;) {
    const int length = std::snprintf(dest_path_, sizeof dest_path_, "%s%s", dest_text_, name);
    if (length < 0 || length >= static_cast<int>(sizeof dest_path_)) {
      show_message_with("Cannot create %s.\n", name);
      return false;
    }
    // The space check counts the source's bytes, as check out does.
    const int space = check_disc_space(dest_text_, static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX)));
    if (space == 0) return false;
    if (space > 0) {
      const int handle = dos_create(dest_path_, DOS_CREATE_EXCLUSIVE, ATTR_READ_WRITE);
      if (handle > 0) {
        dest_ = handle;
        return true;
      }
      const bool taken = handle == -DOSERR_FILE_EXISTS || dos_exists(dest_path_) == 0;
      if (taken && next_collision_name(name, type)) continue;
    }
    show_message_with("Cannot create %s.\n", dest_path_);
    return false;
  }
}

bool Get::transfer_from_disc(const std::uint8_t* entry, bool converted) {
  const std::uint32_t first = get_be32(entry + ENTRY_START_SECTOR);
  const std::uint32_t count = get_be32(entry + ENTRY_SECTOR_COUNT);
  if (first >= VTD_SECTOR_LIMIT || count > VTD_SECTOR_LIMIT - first) {
    show_message("Read of source VTD disc failed.\n");
    return false;
  }
  if (converted) {
    DiscInput in{source_.drive, first, count, disc_buffer, 0, 0};
    const ConvertInput input{read_disc_input, &in};
    const LineEnd end = conversion_ == GetConversion::lf_text ? LineEnd::lf : LineEnd::crlf;
    if (text_conversion(entry_type(entry)) == TextConversion::ascii_records) {
      return ascii_records_to_text(input, dest_, static_cast<std::int64_t>(count) * SECTOR_SIZE, end) == 0;
    }
    return text_stream_to_text(input, dest_, end) == 0;
  }
  for (std::uint32_t done = 0; done < count;) {
    const int sectors = static_cast<int>(std::min<std::uint32_t>(count - done, DISC_TRANSFER_SECTORS));
    if (!read_disc_run(source_.drive, first + done, sectors, disc_buffer)) {
      show_message("Read of source VTD disc failed.\n");
      return false;
    }
    const int bytes = sectors * SECTOR_SIZE;
    if (dos_write(dest_, disc_buffer, static_cast<unsigned>(bytes)) != bytes) {
      show_message_with("Write to destination file %s failed.\n", dest_path_);
      return false;
    }
    done += static_cast<std::uint32_t>(sectors);
  }
  return true;
}

bool Get::transfer_from_directory(const EntrySource& entries, const SourceEntry& entry, bool converted) {
  char path[DIR_PATH_SIZE + DOS_NAME_SIZE];
  std::snprintf(path, sizeof path, "%s%s", entries.dir_text(), entry.dos_name);
  int source = dos_open(path, DOS_READ);
  if (source < 0) {
    show_message_with("Cannot access \"%s\".\n", path);
    return false;
  }
  bool done;
  if (converted) {
    const long size = dos_seek(source, 0, DOS_SEEK_END);
    const LineEnd end = conversion_ == GetConversion::lf_text ? LineEnd::lf : LineEnd::crlf;
    const ConvertInput input{read_dos_input, &source};
    if (size < 0 || dos_seek(source, 0, DOS_SEEK_SET) != 0) {
      done = false;
    } else if (text_conversion(entry_type(entry.entry)) == TextConversion::ascii_records) {
      // The records end where the DOS file or the entry's sectors do.
      const std::int64_t limit =
          std::min<std::int64_t>(size, static_cast<std::int64_t>(get_be32(entry.entry + ENTRY_SECTOR_COUNT)) * SECTOR_SIZE);
      done = ascii_records_to_text(input, dest_, limit, end) == 0;
    } else {
      done = text_stream_to_text(input, dest_, end) == 0;
    }
  } else {
    done = copy_whole_file(source, dest_) == 0;
    if (!done) show_message_with("Write to destination file %s failed.\n", dest_path_);
  }
  best_effort(dos_close(source));
  return done;
}

bool Get::copy(const EntrySource& entries, const SourceEntry& entry) {
  const std::uint16_t type = entry_type(entry.entry);
  const bool converted = conversion_ != GetConversion::none && text_conversion(type) != TextConversion::none;
  const std::int64_t size = entry_data_bytes(entries, entry);
  if (size < 0) {
    char path[DIR_PATH_SIZE + DOS_NAME_SIZE];
    std::snprintf(path, sizeof path, "%s%s", entries.dir_text(), entry.dos_name);
    show_message_with("Cannot access \"%s\".\n", path);
    return false;
  }
  if (!create(entry.entry, size, converted)) return false;
  bool done = entries.is_disc() ? transfer_from_disc(entry.entry, converted)
                                : transfer_from_directory(entries, entry, converted);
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
    char name[ENTRY_FILE_NAME_LENGTH + 1] = {};
    std::memcpy(name, entry.entry + ENTRY_FILE_NAME, ENTRY_FILE_NAME_LENGTH);
    const std::size_t length = trimmed_name_length(entry.entry + ENTRY_FILE_NAME);
    con_printf("%s -> %s\n", table_text(entry.entry + ENTRY_FILE_NAME, length).c_str(), dest_path_);
  }
  return true;
}

}  // namespace

int get_files(const FileSource& source, const char* pattern, const char* dest_text, GetConversion conversion) {
  HostLock lock;
  if (!lock_source_shared(source.dir_text, source.drive, source.disc, lock)) return -1;
  EntrySource entries;
  if (open_file_source(source, entries) != 0) return -1;
  entries.name_files_later(true);

  Get get(source, dest_text, conversion);
  long matched = 0, copied = 0;
  bool failed = false;
  SourceEntry entry;
  SourceRead read;
  while ((read = entries.next(entry)) == SourceRead::entry) {
    if (entry_type(entry.entry) == TYPE_PURGED) continue;
    const std::uint8_t* name = entry.entry + ENTRY_FILE_NAME;
    if (!name_matches(pattern, name, trimmed_name_length(name))) continue;
    ++matched;
    entries.name_file(entry);
    if (get.copy(entries, entry)) {
      ++copied;
    } else {
      failed = true;
    }
  }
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
