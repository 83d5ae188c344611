// The changes an editable mount makes to its place: names, types and times as
// the host gives them turned into a KVR file's, and each change made with the
// place's exclusive lock held for that change alone.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "mount/mounted_place.h"
#include "platform/host_calls.h"
#include "mount/staging.h"
#include "volume/records.h"

namespace kvr {

// The default type of a file made through a mount when no user.kvr.type was
// set before its first commit: its bytes as they are.
inline constexpr std::uint16_t MOUNT_DEFAULT_TYPE = TYPE_BIN;

// The 10-byte name field a host name of the mount stands for (as the mount
// shows names): 0, -ENAMETOOLONG for a name of more than ten KVR bytes, or
// -EINVAL for one no KVR file can have.
int kvr_name_field(const std::string& host_name, std::uint8_t out[ENTRY_FILE_NAME_LENGTH]);
// A name that begins with "." (shown names escape a leading "."): it lives
// only in the staging area.
inline bool is_dot_name(const std::string& host_name) { return !host_name.empty() && host_name[0] == '.'; }

// The type a user.kvr.type value names (the name a listing shows, in any
// case, or the code as a number), or that a user.kvr.type_code value gives
// (a number): false when it names no type a file can have.
bool type_of_text(const std::string& text, bool code_only, std::uint16_t* out);
// The created stamp of a host time (local, as DOS keeps it): false for a
// time a stamp cannot hold (before 1980 or after 2079).
bool stamp_of_time(std::time_t when, std::uint8_t out[VTD_TIME_SIZE]);
// The created stamp of the text user.kvr.created shows ("1989-03-05T14:07:09").
bool stamp_of_text(const std::string& text, std::uint8_t out[VTD_TIME_SIZE]);

// A test's fault laid on the host calls of the next commit of a staged file
// (counted from its start, the opening of the place included).
void fault_at_next_commit(const HostFault& fault);

// Each of these opens the place to change it, makes the change and closes it
// again: 0 or a negative errno.
//
// The staged file's bytes put as the KVR file of its name, replacing one of
// that name old-or-new. Its type: the one given, else that of the file it
// replaces, else MOUNT_DEFAULT_TYPE (defaulted then says so); a text: TEXT
// when the file it replaces is TEXT, else ASCII.
int commit_staged(MountedPlace& mounted, Staged& staged, bool* defaulted = nullptr);
// The live file shown as from takes the name to; a live file of that name is
// replaced old-or-new (the data of from put under to, then from purged), with
// its own type when keep_type (from has only the default type: a temporary
// written and renamed over the file, as sed -i does).
int rename_entry(MountedPlace& mounted, const std::string& from, const std::uint8_t to[ENTRY_FILE_NAME_LENGTH],
                 bool keep_type = false);
int purge_entry(MountedPlace& mounted, const std::string& host_name);
int retype_entry(MountedPlace& mounted, const std::string& host_name, std::uint16_t type);
int set_created_of(MountedPlace& mounted, const std::string& host_name, const std::uint8_t stamp[VTD_TIME_SIZE]);

}  // namespace kvr
