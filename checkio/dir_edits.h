// PURGE, RENAME and LABEL of a KVR directory, each under the directory's
// exclusive lock from its first read of the directory file to its last write
// (the listing that only reads a label takes the shared lock). dir_text ends
// in "\" or ":". Each returns 0, or -1 after the message.
#pragma once

namespace kvr {

// The live files whose names match pattern (the LIST patterns): each entry
// purged and its name record cleared, all made durable, and only then the
// DOS files deleted (a file another live entry still names stays). confirm:
// with more than one match the names are listed and the user is asked; the
// directory is read again afterwards and must not have changed.
int purge_directory_files(const char* dir_text, const char* pattern, bool confirm);
// A new KVR name (the check-in rules) for a live file. Its DOS file takes the
// name derived from the new name, or, when a file holds that name already,
// the generated collision name, which its name record then records. The
// check-in journal covers the change: a kill at any point leaves the old name
// with its file or the new one with its file, once the next run has been.
int rename_directory_file(const char* dir_text, const char* old_name, const char* new_name);
// label nullptr: the volume name printed; else set (1 to 6 KVR name
// characters).
int label_directory(const char* dir_text, const char* label);

}  // namespace kvr
