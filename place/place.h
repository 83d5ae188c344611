// A place that holds KVR files: the VTD disc in a drive (whatever the format
// of its image) or a KVR directory (its files and its directory file
// "KVRVTD.DIR"). One interface for both, below the commands: a place is opened
// to read or to change it (taking its lock), its entries are walked in
// directory order, a file's bytes are read as a stream, and each change
// (a file put from a byte stream, purged, renamed, retyped, its created time
// set, the label set, the place packed) returns a status that says what
// happened. Nothing here prints: the commands turn a status into their texts
// (checkio/place_texts.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvrdir/source_entries.h"
#include "volume/records.h"

namespace kvr {

enum class PlaceKind { disc, directory };

// What an operation did. Each code is one outcome the commands say in one
// text; subject (and the figures) fill it in.
enum class PlaceCode {
  ok,
  // Reaching the place.
  in_use,               // the lock could not be had (the lock's own notice was shown)
  not_vtd,              // a disc that is no VTD volume
  disc_unreadable,      // the label or a directory sector of a disc could not be read
  disc_damaged,         // a disc's directory cannot be changed here; nothing changed
  dir_file_unopenable,  // the directory file could not be opened (subject: its path)
  dir_file_unreadable,  // the directory file could not be read (subject: its path)
  dir_label_damaged,    // the directory file's label does not fit the file (subject: its path)
  // What was asked.
  no_match,             // no live file matches (subject: the name or pattern)
  duplicate_name,       // a live file has the new name already (subject: the 10-byte name)
  invalid_name,         // not a KVR file name
  invalid_label,        // not a volume label
  changed_meanwhile,    // the place is not as it was when the user was asked; nothing changed
  directory_full,       // no free entry slot
  no_room,              // the data does not fit (figures: more sectors needed, sectors PACK would win)
  source_unreadable,    // the byte stream given could not be read; nothing changed
  cannot_access,        // a host file could not be looked at (subject: its path)
  cannot_create,        // a host file could not be made (subject: its path)
  // Writing.
  write_failed,         // a write to the place failed (subject: the disc or directory file)
  not_durable,          // written, but not shown to be durable; the place may hold it or not
  update_failed,        // the directory file could not be changed; it is as it was (subject: its path)
  purged_not_whole,     // purged, but the purge is finished only by the next run (subject: its path)
  file_not_deleted,     // an entry was purged but its DOS file stays (subject: its path)
  rename_failed,        // the DOS file could not take its new name; the old entry stands
  replaced_meanwhile,   // the image or directory file was replaced by another file under the run
  flush_failed,         // a disc's changes could not be written into its image file, which is as it
                        // was (the disc layer reported why)
  put_not_whole,        // put: the entry is written, its file takes its name at the next run (subject: its path)
  unsupported,          // the place does not do this (PACK of a directory is the directory file's own command)
};

struct PlaceStatus {
  PlaceCode code = PlaceCode::ok;
  std::string subject;
  std::uint64_t needed = 0;  // no_room: sectors more than there are
  std::uint64_t won = 0;     // no_room: sectors PACK would win back
  bool ok() const { return code == PlaceCode::ok; }
};

inline PlaceStatus place_status(PlaceCode code, std::string subject = {}) {
  PlaceStatus s;
  s.code = code;
  s.subject = std::move(subject);
  return s;
}

enum class PlaceMode {
  read,   // the shared lock; nothing is changed
  write,  // the exclusive lock; what a killed run left is put right first
};

// An entry as a walk gives it: its slot, its 32 bytes and, for a directory,
// the DOS file holding its data (SourceEntry of kvrdir).
using PlaceEntry = SourceEntry;

// Where the bytes of a file put come from: up to count bytes into buffer, 0
// at the end, -1 when the read failed.
class ByteInput {
 public:
  virtual ~ByteInput() = default;
  virtual long read(std::uint8_t* buffer, std::size_t count) = 0;
};

// The entry of a file put: everything but where its data lies, which the place
// decides.
struct NewFile {
  std::uint8_t name[ENTRY_FILE_NAME_LENGTH] = {};  // the 10-byte name field
  std::uint16_t type = 0;
  int record_size = 0;            // BDAT: bytes per record
  std::uint32_t impl_value = 0;   // the entry's value field as check in sets it
  bool created_given = false;     // else the clock's time
  std::uint8_t created[VTD_TIME_SIZE] = {};
  // A live file of the name is replaced, old or new at every moment (its
  // entry keeps its slot); else such a file gives duplicate_name.
  bool replace = false;
  // A directory: a DOS file that holds the name derived from the KVR name
  // gives cannot_create (subject: its path), for a caller that then tries
  // another KVR name; else the new file takes the generated collision name,
  // which its name record records.
  bool derived_dos_name_only = false;
};

// What a put did.
struct PutDone {
  bool replaced = false;      // a live file of the name was replaced
  std::uint32_t first = 0;    // a disc: the first sector of the data
  std::uint32_t sectors = 0;  // the sectors of the file
  int index = 0;              // the entry's slot
};

struct PackDone {
  std::uint64_t dropped = 0;  // purged entries dropped
  std::uint64_t won = 0;      // sectors won back (a disc)
};

// Room of the place in sectors of 256 bytes: a disc's capacity and the
// sectors its live files leave free, as LIST counts them; a directory's host
// file system's size and free space.
struct PlaceRoom {
  std::uint64_t capacity = 0;
  std::uint64_t free = 0;
  // What a file put may fill: a disc's data goes after its last file, purged
  // ones too, so it has less than free until it is packed.
  std::uint64_t put_free = 0;
  std::uint64_t free_slots = 0;  // entries that can still be added
  bool free_known = true;        // false: the directory could not be read to its end (free and
                                 // free_slots then count the entries read before it)
};

class KvrPlace {
 public:
  virtual ~KvrPlace() = default;
  KvrPlace() = default;
  KvrPlace(const KvrPlace&) = delete;
  KvrPlace& operator=(const KvrPlace&) = delete;

  virtual PlaceKind kind() const = 0;
  // As the texts name it: "A:", or the directory ("C:\P", a root keeps its
  // "\").
  virtual std::string shown() const = 0;

  // Takes the lock and reads the label (and, to write, puts right what a
  // killed run left). Another open closes what was open.
  virtual PlaceStatus open(PlaceMode mode) = 0;
  // Gives back the lock and every handle.
  virtual void close() = 0;
  // The label sector read at the open.
  virtual const std::uint8_t* label() const = 0;

  // The entries in directory order, purged ones too: entry, end, or failed
  // (a directory sector or name record could not be read; the status of the
  // walk then says why).
  virtual SourceRead next(PlaceEntry& out) = 0;
  virtual void rewind() = 0;
  // named false: the walks leave a directory entry's dos_name empty (and
  // name_record false), for a caller that looks at the entries alone, such
  // as one that picks entries to purge or rename by their KVR names: among
  // many entries that walk costs half as much. data_bytes, read and the
  // changes find the DOS file of such an entry all the same. Named is the
  // default; a disc names no files.
  virtual void walk_names(bool named) { (void)named; }
  // Gives an entry such a walk left unnamed the DOS name of its file, as a
  // named walk gives it (a disc names no files).
  virtual void name_file(PlaceEntry& entry) const { (void)entry; }
  virtual PlaceStatus walk_status() const = 0;
  // The entry in slot index as the place holds it now: false when the slot
  // holds another entry (or none), so that a file opened before can be told
  // gone or moved.
  virtual bool still_there(const PlaceEntry& entry) = 0;

  // The bytes an entry's data reads as: a disc file's sectors x 256, a
  // directory file's DOS file size; -1 when that file cannot be looked at.
  virtual std::int64_t data_bytes(const PlaceEntry& entry) = 0;
  // Up to count bytes of an entry's data from offset: the count (short only
  // at its end), or -1.
  virtual long read(const PlaceEntry& entry, std::uint64_t offset, std::uint8_t* buffer, std::size_t count) = 0;

  // A file put from a byte stream, read to its end (the place pads the last
  // sector with 0xFF): the data is durable before the entry that names it,
  // and a replaced file is old or new at every moment. A stream that passes
  // the room gives no_room with how much more it needed. Open to write.
  virtual PlaceStatus put(const NewFile& file, ByteInput& data, PutDone* done) = 0;
  // The live entries the walk gave, purged (a directory's DOS files go once
  // the purge is durable, unless another live entry names them). Each must
  // still be as it was given, else changed_meanwhile and nothing changes.
  virtual PlaceStatus purge(const std::vector<PlaceEntry>& entries) = 0;
  // A live entry named anew (the 10-byte name field, checked by the caller
  // against the name rules).
  virtual PlaceStatus rename(const PlaceEntry& entry, const std::uint8_t new_name[ENTRY_FILE_NAME_LENGTH]) = 0;
  virtual PlaceStatus retype(const PlaceEntry& entry, std::uint16_t type) = 0;
  virtual PlaceStatus set_created(const PlaceEntry& entry, const std::uint8_t stamp[VTD_TIME_SIZE]) = 0;
  // The volume name (1 to 6 KVR name characters, checked by the caller).
  virtual PlaceStatus set_label(const char* label) = 0;
  virtual PlaceStatus pack(PackDone* done) = 0;
  virtual PlaceRoom room() = 0;
};

// The VTD disc in a drive (its medium detected at the open).
std::unique_ptr<KvrPlace> disc_place(int drive);
// The KVR directory dir_text (ending in "\" or ":").
std::unique_ptr<KvrPlace> directory_place(const char* dir_text);
// A KVR directory without a directory file gets an empty one, its directory
// sized by the free space, whole and durable before it takes its name (under
// the directory's exclusive lock, kept for the operation). ok, with made
// telling whether it was made now; no_room; cannot_access (subject: the
// directory file's path); cannot_create (subject: "KVRVTD.DIR"); in_use. A
// put into it that then fails leaves a file made now to be removed again.
PlaceStatus make_directory_file(const char* dir_text, bool* made);

}  // namespace kvr
