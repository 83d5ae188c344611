// PUT: a host file added to a place that holds KVR files (the VTD disc in a
// drive or a KVR directory) as a KVR file of the type the check-in presets
// give (preset_type and its figures, preset_kvr_name, preset_replace),
// converted as check in converts it: DOS text into ASCII records keeping every
// line, a SYSTM file with its load address, any other file padded to whole
// sectors. The host file (source_path) is only read, in the directory it is
// put into too (the KVR file is a copy beside it). The place writes the data
// durable before the entry that names it; a file replaced (preset_replace) is
// old or new at every moment.
#pragma once

#include "place/place.h"

namespace kvr {

// 0, or -1 after the message.
int put_file(KvrPlace& place);

}  // namespace kvr
