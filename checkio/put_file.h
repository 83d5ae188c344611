// PUT: a host file added to a VTD disc as a KVR file of the type the check-in
// presets give (preset_type and its figures, preset_kvr_name, preset_replace),
// converted as check in converts it. The host file (source_path) is only
// read. The data goes into the free space after the last file and is durable
// on the disc before the directory entry that names it is written; a file
// replaced (preset_replace) keeps its entry slot, which then names the new
// data.
#pragma once

namespace kvr {

// drive: a drive holding a VTD disc whose medium is detected. 0, or -1 after
// the message.
int put_file_on_disc(int drive);

}  // namespace kvr
