// The journal of a check in that replaces a KVR file: written, durable,
// before the new file is made beside the old one, and removed once the new
// file has taken the old one's place. A run killed in between leaves it for
// the next run that may write in the directory, which makes the entry and
// the file agree again: the new file goes when the entry is still the old one,
// and takes its place when the entry is the new one already. A rename in the
// directory is the same swap with the KVR file's own file as the new file.
#pragma once

#include <cstdint>

#include "kvrdir/directory_file.h"

namespace kvr {

inline constexpr char CHECKIN_JOURNAL_NAME[] = "KVRCI.JNL";
// The bytes of the journal file.
inline constexpr int CHECKIN_JOURNAL_BYTES = 8 + 2 * DOS_NAME_SIZE + 1 + 4 + 32 + 1 + 4 + NAME_RECORD_SIZE + 4 + 1 + 4 + 4;

struct CheckinJournal {
  char new_file[DOS_NAME_SIZE];  // the file the new data is in
  char dest[DOS_NAME_SIZE];      // the DOS file of the entry being replaced
  bool new_file_is_source;       // the user's own file: never removed
  std::int32_t entry_offset;     // of the entry in the directory file
  std::uint8_t old_entry[32];
  // A name record changed before the entry (a rename to a generated name):
  // where it lies and what it held, put back while the entry is the old one.
  bool has_record = false;
  std::int32_t record_offset = 0;
  std::uint8_t old_record[NAME_RECORD_SIZE] = {};
  // A check in of a file in its own directory changes the user's file: while
  // the entry is the old one the file is given back as it was, cut to its
  // size (0: never cut), its first bytes put back when the check in changed
  // them, and under its own name when the check in moves it to dest.
  std::uint32_t source_size = 0;
  bool head_changed = false;
  std::uint8_t source_head[4] = {};
  bool source_moves = false;
};

// 0 when the journal is in dir_text, durable (or, without durable, kept for
// the next dos_commit_closed, which makes it durable together with the new
// file: a journal that a cut leaves damaged then tells that the new file, a
// temporary KVRCI$nn.TMP, was not named by an entry yet); -1 after nothing
// was left.
int write_checkin_journal(const char* dir_text, const CheckinJournal& journal, bool durable = true);
// The temporary names of the new files of a check in.
inline constexpr int CHECKIN_TEMP_NAMES = 100;
void checkin_temp_name(int n, char out[DOS_NAME_SIZE]);
void remove_checkin_journal(const char* dir_text);
// Makes the entry and the file of an interrupted replacement agree and
// removes the journal (run under the directory's exclusive lock). It tells
// what it found and did: no journal; the check in finished (its entry and its
// file in place, durable); taken back (the entry as it was, the new file
// gone); or the journal kept for a later run (a step failed).
enum class CheckinRecovery { no_journal, finished, taken_back, kept };
CheckinRecovery recover_checkin(const char* dir_text);

}  // namespace kvr
