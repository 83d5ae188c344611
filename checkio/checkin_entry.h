// The directory-file side of check in: the live entry of a KVR name, the entry
// of a checked-in file written at the append point or over the entry it
// replaces, and the start sectors of the entries behind a replaced file that
// grew. A replacement can be taken back until the caller accepts it.
#pragma once

#include <cstdint>

#include "kvrdir/checkin_entry.h"

namespace kvr {

// Position (from 1) of the first live entry named name (10 characters) in the
// directory file open as handle, 0 when there is none, -1 when the directory
// cannot be read.
int find_kvr_name(const char* name, int handle);

// Writes the entry of a checked-in file: duplicate 0 puts a new entry at the
// append point (the next slot becomes the end of the directory); d > 0
// rewrites the entry at position d in place, keeping its start sector. 0; -1
// when the entry or its sector cannot be written and the directory file is as
// it was; ENTRY_MAY_BE_WRITTEN when a new entry could not be taken back (its
// file must then stay). A generated unique DOS name gets its name record with
// marker 1, a name derived from the KVR name marker 0.
int write_checkin_entry(const char* name, const char* dos_name, int type, std::uint32_t sector_count,
                        int record_size, std::uint32_t impl_value, int duplicate, bool generated_name = false);

// Puts back what the last replacing write_checkin_entry changed (the entry,
// the start sectors it moved and its name record when it was rewritten). 0, or -1 when a write
// fails.
int undo_checkin_entry();

}  // namespace kvr
