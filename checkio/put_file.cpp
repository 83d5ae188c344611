#include "checkio/put_file.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "catalog/listing_support.h"
#include "catalog/place_texts.h"
#include "checkio/check_in.h"
#include "checkio/checkin_convert.h"
#include "checkio/codec_input.h"
#include "checkio/path_name.h"
#include "console/screen.h"
#include "core/counts.h"
#include "core/file_types.h"
#include "core/state.h"
#include "kvrdir/directory_file.h"
#include "platform/dos.h"

namespace kvr {

namespace {

int read_source(void* context, void* buffer, unsigned count) {
  return dos_read(*static_cast<int*>(context), buffer, count);
}

// The host file as the KVR file's data, through the check-in conversion of
// its type; a text's lines cut to the longest record are said as they go.
class SourceInput : public ByteInput {
 public:
  SourceInput(int fd, std::uint32_t size) : fd_(fd) {
    const CheckinConversion conversion = checkin_conversion(preset_type);
    if (conversion == CheckinConversion::dos_text) {
      auto text = std::make_unique<TextEncoder>(true);
      text_ = text.get();
      codec_ = std::move(text);
    } else if (conversion == CheckinConversion::systm) {
      codec_ = std::make_unique<SystmEncoder>(preset_load_address);
    } else {
      codec_ = std::make_unique<PadEncoder>(static_cast<std::uint64_t>(sectors_for(size)) * SECTOR_SIZE);
    }
    input_ = std::make_unique<CodecInput>(*codec_, ConvertInput{read_source, &fd_});
  }

  long read(std::uint8_t* buffer, std::size_t count) override {
    started_ = true;
    const long made = input_->read(buffer, count);
    if (text_ != nullptr) {
      for (; told_ < text_->cut_lines(); ++told_) show_message("Line too long truncating it.\n");
    }
    return made;
  }
  // Whether the place has read from it.
  bool started() const { return started_; }

 private:
  int fd_;
  bool started_ = false;
  std::unique_ptr<Codec> codec_;
  TextEncoder* text_ = nullptr;
  std::unique_ptr<CodecInput> input_;
  int told_ = 0;
};

// The source open for reading: its handle and size, or -1 after the message.
int open_source_file(std::uint32_t* size) {
  const int fd = dos_open(source_path, DOS_READ);
  if (fd < 0) {
    show_message_with("Cannot access %s.\n", source_path);
    return -1;
  }
  const long end = dos_seek(fd, 0, DOS_SEEK_END);
  if (end <= 0 || static_cast<unsigned long>(end) > 0xFFFFFFFFul || dos_seek(fd, 0, DOS_SEEK_SET) != 0) {
    best_effort(dos_close(fd));
    show_message(end == 0 ? "The source file is empty.\n" : "Cannot read the source file.\n");
    return -1;
  }
  *size = static_cast<std::uint32_t>(end);
  return fd;
}

bool is_directory_file(const char* name) {
  return strcasecmp(name, DIR_FILE_NAME) == 0 || strcasecmp(name, "KVRVTD.NEW") == 0 ||
         strcasecmp(name, "KVRVTD.OLD") == 0;
}

// Whether the source lies in the directory of the place (never for a disc):
// 1 yes, 0 no, -1 after the message when that cannot be told.
int source_in_place(const KvrPlace& place) {
  const std::string dir = place_directory_text(place);
  if (dir.empty()) return 0;
  char source_dir[SOURCE_PATH_SIZE];
  std::snprintf(source_dir, sizeof source_dir, "%s", source_path);
  char* name = path_name_part(source_dir);
  if (name == source_dir) {
    std::snprintf(source_dir, sizeof source_dir, ".\\");
  } else {
    *name = '\0';
  }
  char place_dir[DIR_PATH_SIZE];
  std::snprintf(place_dir, sizeof place_dir, "%s", dir.c_str());
  const int same = same_directory(place_dir, source_dir);
  if (same < 0) {
    show_message_with("Cannot access %s.\n", same == -2 ? source_dir : dir.c_str());
    return -1;
  }
  return same;
}

// The live entry of the name: true with it in found; false when there is
// none; walk failed says the directory could not be read.
bool find_live(KvrPlace& place, const char* name, PlaceEntry& found, bool* walk_failed) {
  // Only the entry found needs the DOS name of its file.
  place.walk_names(false);
  PlaceEntry entry;
  SourceRead read;
  while ((read = place.next(entry)) == SourceRead::entry) {
    if (entry_type(entry.entry) == TYPE_PURGED) continue;
    if (std::memcmp(entry.entry + ENTRY_FILE_NAME, name, ENTRY_FILE_NAME_LENGTH) == 0) {
      found = entry;
      place.name_file(found);
      return true;
    }
  }
  *walk_failed = read == SourceRead::failed;
  return false;
}

// The DOS file that holds the data of a file put into a directory, as its
// entry now says.
std::string put_file_name(KvrPlace& place) {
  place.rewind();
  PlaceEntry entry;
  bool walk_failed = false;
  return find_live(place, kvr_name, entry, &walk_failed) ? std::string(entry.dos_name) : std::string();
}

void show_put_done(KvrPlace& place, const PutDone& done) {
  if (quiet_mode) return;
  if (place.kind() == PlaceKind::directory) {
    con_printf("The name of the destination file in %s is \"%s\".\n", place_dir_file_text(place).c_str(), kvr_name);
    con_printf("Creating/renaming a destination DOS KVR file as \"%s\".\n",
               place_file_text(place, put_file_name(place).c_str()).c_str());
    con_write("File successfully checked in.\n");
    if (cmd_mode) con_write("\n");
    return;
  }
  std::size_t length = KVR_NAME_LENGTH;
  while (length > 0 && kvr_name[length - 1] == ' ') --length;
  con_printf("%s \"%.*s\" on %s %s from sector %" PRIu32 ".\n", done.replaced ? "Replaced" : "Added",
             static_cast<int>(length), kvr_name, place.shown().c_str(),
             counted(static_cast<std::uint64_t>(done.sectors), "sector", "sectors").c_str(), done.first);
}

// A directory file this run made, removed again (under the lock the run
// still holds) unless an entry of it was written.
struct MadeDirectoryFile {
  bool made = false;
  bool keep = false;
  std::string path;
  MadeDirectoryFile() = default;
  MadeDirectoryFile(const MadeDirectoryFile&) = delete;
  MadeDirectoryFile& operator=(const MadeDirectoryFile&) = delete;
  ~MadeDirectoryFile() {
    if (!made || keep) return;
    best_effort(dos_set_attr(path.c_str(), ATTR_READ_WRITE));
    best_effort(dos_delete(path.c_str()));
  }
};

// The first KVR names generated for a file named by default: the given one
// with the suffixes "_A" to "_X".
constexpr int SUFFIX_LIMIT = 26;

// The source open in fd, its name chosen (name_given: by the user): the
// place opened to write, the file put. 0, or -1 after the message.
int put_open(KvrPlace& place, int fd, std::uint32_t size, bool name_given) {
  const int own_directory = source_in_place(place);
  if (own_directory < 0) return -1;
  char source_copy[SOURCE_PATH_SIZE];
  std::snprintf(source_copy, sizeof source_copy, "%s", source_path);
  const char* source_name = path_name_part(source_copy);
  // The directory file, and the files Pack makes beside it, never become KVR
  // files of their own directory.
  if (own_directory == 1 && is_directory_file(source_name)) {
    show_message_with("Cannot access %s.\n", source_path);
    return -1;
  }
  // A KVR directory without its directory file gets an empty one; a put
  // that then makes no entry takes it away again.
  MadeDirectoryFile made;
  const std::string dir = place_directory_text(place);
  if (!dir.empty()) {
    const PlaceStatus ready = make_directory_file(dir.c_str(), &made.made);
    if (!ready.ok()) {
      show_place_status(place, ready, PlaceUse::put);
      return -1;
    }
    made.path = place_dir_file_text(place);
  }
  const PlaceStatus opened = place.open(PlaceMode::write);
  if (!opened.ok()) {
    show_place_status(place, opened, PlaceUse::put);
    return -1;
  }
  PlaceEntry replaced;
  bool walk_failed = false;
  const bool replacing = find_live(place, kvr_name, replaced, &walk_failed);
  if (walk_failed) {
    show_message(READ_ERROR_TEXT);
    return -1;
  }
  if (replacing && ask_replace(kvr_name) != 1) return -1;
  // A copy never replaces its own source.
  if (replacing && own_directory == 1 && strcasecmp(source_name, replaced.dos_name) == 0) {
    show_message_with("Cannot create %s.\n", place_file_text(place, replaced.dos_name).c_str());
    return -1;
  }
  if (has_record_header(preset_type) && check_bdat_size(fd, size, preset_record_size) != 0) return -1;

  NewFile file;
  const FileType* row = find_file_type(static_cast<std::uint16_t>(preset_type));
  file.type = row != nullptr ? row->entry_code : static_cast<std::uint16_t>(preset_type);
  file.record_size = preset_record_size;
  file.impl_value = checkin_value(preset_type, preset_exec_address, size);
  file.replace = replacing;
  // A name by default whose DOS file a file of the directory holds already
  // gives way to the next generated name; one the user gave keeps its name,
  // and its file takes a generated DOS name.
  file.derived_dos_name_only = !name_given && !replacing;
  // The names of a type with a name prefix are generated from the first
  // DOS name, which holds the prefix.
  char generation_base[SOURCE_PATH_SIZE];
  if (row != nullptr && row->name_prefix != nullptr) {
    std::uint8_t named[ENTRY_SIZE] = {};
    std::memcpy(named + ENTRY_FILE_NAME, kvr_name, ENTRY_FILE_NAME_LENGTH);
    make_dos_name(named, generation_base);
  } else {
    std::snprintf(generation_base, sizeof generation_base, "%s", source_name);
  }
  PlaceStatus put;
  PutDone done;
  for (int suffix = 1;; ++suffix) {
    std::memcpy(file.name, kvr_name, ENTRY_FILE_NAME_LENGTH);
    if (dos_seek(fd, 0, DOS_SEEK_SET) != 0) {
      show_message("Cannot read the source file.\n");
      return -1;
    }
    SourceInput input(fd, size);
    put = place.put(file, input, &done);
    // Only a put that stopped before it took a byte is tried again.
    if (put.code != PlaceCode::cannot_create || !file.derived_dos_name_only || input.started()) break;
    if (!quiet_mode) {
      con_printf("File %s already exists in the destination directory. \n", put.subject.c_str());
      con_write("-- Generating a unique name -- \n");
    }
    default_kvr_name(generation_base, suffix, 0);
    if (suffix + 1 == SUFFIX_LIMIT) {
      show_message("Cannot generate unique destination file name.\n");
      return -1;
    }
  }
  // An entry written names the file whatever else failed.
  made.keep = put.ok() || put.code == PlaceCode::not_durable || put.code == PlaceCode::put_not_whole;
  if (!put.ok()) {
    show_place_status(place, put, PlaceUse::put);
    return -1;
  }
  show_put_done(place, done);
  return 0;
}

}  // namespace

int put_file(KvrPlace& place) {
  std::memset(kvr_name, ' ', KVR_NAME_LENGTH);
  kvr_name[KVR_NAME_LENGTH] = '\0';
  std::uint32_t size = 0;
  const int fd = open_source_file(&size);
  if (fd < 0) return -1;
  char source_copy[SOURCE_PATH_SIZE];
  std::snprintf(source_copy, sizeof source_copy, "%s", source_path);
  default_kvr_name(path_name_part(source_copy), 0, preset_type);
  const int named = ask_kvr_name();
  const int result = named < 0 ? -1 : put_open(place, fd, size, named == 1);
  place.close();
  best_effort(dos_close(fd));
  return result;
}

}  // namespace kvr
