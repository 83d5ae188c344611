// The journal of a purge in a KVR directory: the entries it purges (where
// each lies in the directory file and what it holds there), their name
// records and the files that go with them, durable before the first entry
// changes and removed once every file is gone. A run cut short leaves it for
// the next run that may write in the directory, which finishes a purge that
// had begun (every entry it lists purged, its record cleared, its file gone)
// and drops one that had not: never a part of a purge.
#pragma once

#include <cstdint>
#include <vector>

#include "kvrdir/directory_file.h"
#include "volume/records.h"

namespace kvr {

inline constexpr char PURGE_JOURNAL_NAME[] = "KVRPG.JNL";

struct PurgedEntry {
  std::int32_t entry_offset = 0;       // of the entry in the directory file
  std::uint8_t entry[ENTRY_SIZE] = {};  // as it is, live
  std::int32_t record_offset = -1;     // of its name record; -1: none to clear
  char file[DOS_NAME_SIZE] = {};       // the DOS file the entry names
  bool delete_file = false;            // it goes with the entry
  char keep_as[DOS_NAME_SIZE] = {};    // else: the name it stays under (empty: its own)
};

// 0 when the journal is in dir_text and durable; -1 after nothing was left.
int write_purge_journal(const char* dir_text, const std::vector<PurgedEntry>& entries);
void remove_purge_journal(const char* dir_text);

enum class PurgeRecovery { none, dropped, finished, kept };
// Finishes or drops the purge the journal lists (run under the directory's
// exclusive lock): none when there is no journal, kept when the directory
// file could not be read or written (the journal stays for a later run).
PurgeRecovery recover_purge(const char* dir_text);

}  // namespace kvr
