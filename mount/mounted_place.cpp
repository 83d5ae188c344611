// The entries of a mounted place and their bytes, read through the place.
#include "mount/mounted_place.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "catalog/host_name.h"
#include "console/screen.h"
#include "core/state.h"
#include "kvrdir/directory_file.h"
#include "volume/bios_disc.h"
#include "volume/vtd_volume.h"

namespace kvr {

namespace {

std::string message_of(const char* format, const std::string& text) {
  char line[512];
  std::snprintf(line, sizeof line, format, text.c_str());
  return line;
}

}  // namespace

int errno_of(const PlaceStatus& status) {
  switch (status.code) {
    case PlaceCode::ok:
    // Done as far as the file's name goes: what is left is put right by
    // the next run.
    case PlaceCode::purged_not_whole:
    case PlaceCode::file_not_deleted:
    case PlaceCode::put_not_whole:
      return 0;
    case PlaceCode::in_use:
      return -EBUSY;
    case PlaceCode::no_match:
    case PlaceCode::dir_file_unopenable:
      return -ENOENT;
    case PlaceCode::duplicate_name:
      return -EEXIST;
    case PlaceCode::invalid_name:
    case PlaceCode::invalid_label:
      return -EINVAL;
    case PlaceCode::changed_meanwhile:
    case PlaceCode::replaced_meanwhile:
      return -EAGAIN;
    case PlaceCode::directory_full:
    case PlaceCode::no_room:
      return -ENOSPC;
    case PlaceCode::cannot_access:
    case PlaceCode::cannot_create:
      return -EACCES;
    default:
      return -EIO;
  }
}

bool MountEntry::same_as(const MountEntry& other) const {
  return index() == other.index() && std::memcmp(record(), other.record(), ENTRY_SIZE) == 0 &&
         std::strcmp(dos_name(), other.dos_name()) == 0;
}

MountedPlace::MountedPlace(std::unique_ptr<KvrPlace> place, std::string dir_text, int drive)
    : place_(std::move(place)), dir_text_(std::move(dir_text)), drive_(drive) {
  resolve_stamp_path();
}

void MountedPlace::resolve_stamp_path() {
  if (is_disc()) {
    stamp_path_ = drive_mapping(drive_).host_path;
  } else {
    stamp_path_ = host_path_of((dir_text_ + DIR_FILE_NAME).c_str());
  }
}

const std::string& MountedPlace::stamp_path() {
  if (stamp_path_.empty()) resolve_stamp_path();
  return stamp_path_;
}

int MountedPlace::begin() {
  const PlaceStatus opened = place_->open(PlaceMode::read);
  open_ = true;
  if (!opened.ok()) {
    if (opened.code == PlaceCode::in_use) return -EBUSY;
    // The place cannot be read now: what was shown of it goes.
    drop_entries();
    loaded_ = false;
    return -ENOENT;
  }
  return refresh();
}

int MountedPlace::begin_change() {
  if (open_) end();
  const PlaceStatus opened = place_->open(PlaceMode::write);
  open_ = true;
  changing_ = true;
  // The entries as they stand under the exclusive lock, which the change
  // looks at.
  loaded_ = false;
  if (!opened.ok()) return errno_of(opened);
  return refresh();
}

void MountedPlace::end() {
  if (!open_) return;
  place_->close();
  // A change of a disc that failed before its own flush point leaves its
  // image to the disc layer's next one: the end of a request is one, so that
  // an idle mount never keeps the image from other runs.
  if (changing_ && is_disc()) (void)flush_disc_images_at_wait();
  open_ = false;
  // What a change did is read again at the next request.
  if (changing_) loaded_ = false;
  changing_ = false;
}

bool MountedPlace::looks_unchanged() {
  HostStamp now;
  return loaded_ && settled_ && host_stamp(stamp_path(), now) == 0 && now == stamp_;
}

void MountedPlace::drop_entries() {
  const std::vector<MountEntry> gone = std::exchange(entries_, {});
  by_name_.clear();
  note_changes(gone);
}

int MountedPlace::refresh() {
  HostStamp now;
  int error = host_stamp(stamp_path(), now);
  if (error != 0) {
    // The directory may stand under another host name now.
    resolve_stamp_path();
    error = host_stamp(stamp_path(), now);
  }
  if (error != 0) {
    drop_entries();
    loaded_ = false;
    return -ENOENT;
  }
  if (loaded_ && settled_ && now == stamp_) return 0;
  const std::int64_t read_at = host_time_ns();
  ++scans_;
  std::vector<MountEntry> fresh;
  const int result = load(fresh);
  if (result < 0) {
    drop_entries();
    loaded_ = false;
    return result;
  }
  std::vector<MountEntry> old = std::exchange(entries_, std::move(fresh));
  index_names();
  note_changes(old);
  stamp_ = now;
  loaded_ = true;
  settled_ = std::max(now.changed_ns, now.modified_ns) + STAMP_SETTLE_NS < read_at;
  return 0;
}

int MountedPlace::load(std::vector<MountEntry>& out) {
  capacity_ = 0;
  free_sectors_ = 0;
  place_->rewind();
  PlaceEntry entry;
  for (;;) {
    const SourceRead got = place_->next(entry);
    if (got == SourceRead::end) break;
    if (got == SourceRead::failed) return -EIO;
    if (entry_type(entry.entry) == TYPE_PURGED) continue;
    MountEntry e;
    e.place = entry;
    e.host_name = host_name_of(entry.entry + ENTRY_FILE_NAME);
    const std::uint64_t within = static_cast<std::uint64_t>(e.sectors()) * SECTOR_SIZE;
    if (is_disc()) {
      e.size = within;
    } else {
      const std::int64_t bytes = place_->data_bytes(entry);
      e.dos_file_size = bytes < 0 ? 0 : static_cast<std::uint64_t>(bytes);
      e.size = std::min(e.dos_file_size, within);
    }
    out.push_back(std::move(e));
  }
  if (is_disc()) {
    const PlaceRoom room = place_->room();
    capacity_ = room.capacity;
    free_sectors_ = room.free;
  }
  return 0;
}

std::uint64_t MountedPlace::room_for_a_file() { return place_->room().put_free; }

long MountedPlace::read(const MountEntry& entry, std::uint64_t offset, std::uint8_t* buffer, std::size_t count,
                        bool whole_file) {
  if (!whole_file) {
    if (offset >= entry.size) return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, entry.size - offset));
  }
  // A file that went away, or whose slot now holds something else, is gone
  // for its reader too: never the bytes of what took its place.
  if (!place_->still_there(entry.place)) return -ENOENT;
  const long got = place_->read(entry.place, offset, buffer, count);
  return got < 0 ? -EIO : got;
}

void MountedPlace::index_names() {
  by_name_.clear();
  by_name_.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // A name met again (two entries of one name) is told apart by its index;
    // "%#" is no escape, so no other name can read the same.
    if (!by_name_.emplace(entries_[i].host_name, i).second) {
      entries_[i].host_name += "%#" + std::to_string(entries_[i].index());
      by_name_.emplace(entries_[i].host_name, i);
    }
  }
}

void MountedPlace::note_changes(const std::vector<MountEntry>& old) {
  if (!keeping_changes_) return;
  for (const MountEntry& was : old) {
    const MountEntry* now = find(was.host_name);
    if (now == nullptr || !now->same_as(was) || now->size != was.size || now->dos_file_size != was.dos_file_size) {
      changed_names_.insert(was.host_name);
    }
  }
}

void MountedPlace::note_changed(const std::string& host_name) {
  if (keeping_changes_) changed_names_.insert(host_name);
}

std::vector<std::string> MountedPlace::take_changed_names() {
  std::vector<std::string> names(changed_names_.begin(), changed_names_.end());
  changed_names_.clear();
  return names;
}

const MountEntry* MountedPlace::find(const std::string& host_name) const {
  auto found = by_name_.find(host_name);
  return found == by_name_.end() ? nullptr : &entries_[found->second];
}

const MountEntry* MountedPlace::current(const MountEntry& entry) const {
  const MountEntry* now = find(entry.host_name);
  return now != nullptr && now->same_as(entry) ? now : nullptr;
}

namespace {

// What a place that cannot be shown says, as the listings say it.
std::string failure_text(const PlaceStatus& status, int drive, const std::string& dir_file) {
  switch (status.code) {
    case PlaceCode::not_vtd: {
      char text[64];
      not_vtd_text(drive, text, sizeof text);
      return text;
    }
    case PlaceCode::disc_unreadable:
      return "A read error has occurred.\n";
    case PlaceCode::dir_file_unopenable:
      return message_of("Cannot open file %s.\n", dir_file);
    case PlaceCode::dir_file_unreadable:
    case PlaceCode::dir_label_damaged:
      return message_of("Cannot read file %s.\n", dir_file);
    default:
      return "Cannot read the disc.\n";
  }
}

}  // namespace

std::unique_ptr<MountedPlace> open_mounted_place(const char* dir_text) {
  const std::size_t n = std::strlen(dir_text);
  const bool bare_drive = n == 2 && dir_text[1] == ':' && dir_text[0] >= 'A' && dir_text[0] <= 'Z';
  if (bare_drive && drive_mapping(dir_text[0] - 'A').kind == DriveKind::absent) {
    show_message("No disc in drive!\n");
    return nullptr;
  }
  std::unique_ptr<MountedPlace> mounted;
  const bool disc = bare_drive && drive_mapping(dir_text[0] - 'A').kind == DriveKind::image;
  const int drive = disc ? dir_text[0] - 'A' : 0;
  mounted = std::make_unique<MountedPlace>(disc ? disc_place(drive) : directory_place(dir_text),
                                           disc ? std::string() : std::string(dir_text), drive);
  const PlaceStatus opened = mounted->place().open(PlaceMode::read);
  if (!opened.ok()) {
    // The lock's own notice was shown.
    if (opened.code != PlaceCode::in_use) {
      show_message(failure_text(opened, drive, std::string(dir_text) + DIR_FILE_NAME).c_str());
    }
    mounted->place().close();
    return nullptr;
  }
  mounted->place().close();
  const int read = mounted->begin();
  mounted->end();
  if (read < 0) {
    show_message("Cannot read the disc.\n");
    return nullptr;
  }
  return mounted;
}

}  // namespace kvr
