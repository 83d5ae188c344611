// A KVR directory as a place: its directory file "KVRVTD.DIR" and the DOS
// files its entries name. Opened to read, the directory file is listed as far
// as it goes (a label whose directory does not fit the file too); opened to
// change it, the label must be sound before any entry is walked or changed
// (a damaged one gives dir_label_damaged to the walk and to every change but
// the label's own).
//
// A walk of the whole directory under one opening to write leaves what the
// changes need to know of every live entry (the files other entries name,
// the names taken, where new entries go), so that a purge, rename or put after
// the command's own walk reads no entry but its own again; a change made
// without such a walk walks the directory once itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvrdir/source_entries.h"
#include "place/place.h"
#include "platform/host_lock.h"

namespace kvr {

class DirectoryPlace : public KvrPlace {
 public:
  explicit DirectoryPlace(const char* dir_text);
  ~DirectoryPlace() override;

  PlaceKind kind() const override { return PlaceKind::directory; }
  std::string shown() const override;

  PlaceStatus open(PlaceMode mode) override;
  void close() override;
  const std::uint8_t* label() const override { return label_; }

  SourceRead next(PlaceEntry& out) override;
  void rewind() override;
  void walk_names(bool named) override;
  void name_file(PlaceEntry& entry) const override;
  PlaceStatus walk_status() const override { return walk_status_; }
  bool still_there(const PlaceEntry& entry) override;

  std::int64_t data_bytes(const PlaceEntry& entry) override;
  long read(const PlaceEntry& entry, std::uint64_t offset, std::uint8_t* buffer, std::size_t count) override;

  PlaceStatus put(const NewFile& file, ByteInput& data, PutDone* done) override;
  PlaceStatus purge(const std::vector<PlaceEntry>& entries) override;
  PlaceStatus rename(const PlaceEntry& entry, const std::uint8_t new_name[ENTRY_FILE_NAME_LENGTH]) override;
  PlaceStatus retype(const PlaceEntry& entry, std::uint16_t type) override;
  PlaceStatus set_created(const PlaceEntry& entry, const std::uint8_t stamp[VTD_TIME_SIZE]) override;
  PlaceStatus set_label(const char* label) override;
  PlaceStatus pack(PackDone* done) override;
  PlaceRoom room() override;

 private:
  // A live entry as the survey keeps it: its slot, the end sector of its
  // data and its name field.
  struct LiveMark {
    int index;
    std::int32_t end;
    std::uint8_t name[ENTRY_FILE_NAME_LENGTH];
  };
  // What a whole walk tells of the directory.
  struct Survey {
    bool complete = false;
    std::vector<LiveMark> live;  // in directory order
    int last_live = -1;
    std::int32_t best_end = 0;  // where a new entry's data starts
    void clear(std::int32_t table_sector) {
      complete = false;
      live.clear();
      last_live = -1;
      best_end = table_sector;
    }
    void add(const std::uint8_t* entry, int index);
    // The mark of the live entry in slot index, or nullptr.
    LiveMark* find(int index);
    // last_live and best_end again from the live entries.
    void recount(std::int32_t table_sector);
  };

  // The geometry the label gives (checked at an opening to write).
  std::uint16_t dir_start() const;
  std::uint16_t dir_length() const;
  std::uint16_t table_sector() const { return static_cast<std::uint16_t>(dir_start() + dir_length()); }
  long entry_offset(int index) const;
  long record_offset(int index) const;

  int read_at(long offset, void* bytes, unsigned count);
  bool write_at(long offset, const void* bytes, unsigned count);
  bool commit();
  // Ready for a change: open to write with a sound label.
  PlaceStatus can_change() const;
  // The survey whole: the caller's walk, or one walk of its own. false when
  // a block cannot be read (the status then says why).
  bool survey_whole(PlaceStatus& status);
  // The survey no longer holds: a walk from the start, or one of the place's
  // own, tells it again.
  void drop_survey();
  // The entry and record at entry's slot as they are now, equal to the ones
  // given.
  bool slot_holds(const PlaceEntry& entry, std::uint8_t record[NAME_RECORD_SIZE]);
  // The first live entry whose name field is name, from the survey: its
  // index, -1 for none, -2 when a candidate cannot be read.
  int find_live_name(const std::uint8_t* name, int except);
  // The entry at entry's slot rewritten as changed, durable; put back when
  // that fails.
  PlaceStatus rewrite_entry(const PlaceEntry& entry, const std::uint8_t changed[ENTRY_SIZE]);
  bool host_path(const char* name, char out[DIR_PATH_SIZE + DOS_NAME_SIZE]) const;
  // The host path of an entry's DOS file (named by the walk, or found from
  // its entry and record).
  bool data_path(const PlaceEntry& entry, char out[DIR_PATH_SIZE + DOS_NAME_SIZE]) const;
  void close_data();
  PlaceStatus fail(PlaceCode code) const { return place_status(code, path_); }

  std::string dir_text_;
  char path_[DIR_PATH_SIZE] = {};  // the directory file
  PlaceMode mode_ = PlaceMode::read;
  bool opened_ = false;
  HostLock shared_lock_;  // reading: the listing's lock
  std::unique_ptr<EntrySource> walk_;
  int fd_ = 0;  // the directory file
  bool writable_ = false;
  bool damaged_ = false;      // writing: the label's directory does not fit the file
  bool label_whole_ = false;  // writing: the whole label sector was read
  std::uint8_t label_[SECTOR_SIZE] = {};
  PlaceStatus walk_status_;
  Survey survey_;
  bool walk_feeds_survey_ = false;  // the walk under way began with the survey
  bool walk_named_ = true;
  // The DOS file read last, kept open for the reads that follow.
  std::string data_name_;
  int data_fd_ = 0;
  std::uint64_t data_at_ = 0;
};

// A hash of the first count characters of text (at most 15).
std::uint32_t dos_text_hash(const char* text, std::size_t count);
// The beginning of the DOS name an entry's name field derives (upper case,
// the dot after eight characters, blanks at the end dropped, "_" for a name
// of blanks): at most ten characters, with a zero after them. Every file an
// entry names begins so.
std::size_t derived_beginning(const std::uint8_t* name, char out[ENTRY_FILE_NAME_LENGTH + 1]);
// Whether text begins with that beginning.
bool derived_beginning_begins(const std::uint8_t* name, const char* text);
// name in upper case (DOS names do not tell case apart).
void place_upper_name(const char* name, char out[DOS_NAME_SIZE]);
// The DOS file an entry names with the name record given.
void place_entry_file(const std::uint8_t* entry, const std::uint8_t* record, char out[DOS_NAME_SIZE]);

}  // namespace kvr
