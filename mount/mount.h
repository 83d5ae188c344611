// MOUNT: a VTD disc in a drive or a KVR directory shown as a directory of the
// host, through FUSE: read only, or editable.
#pragma once

namespace kvr {

// The folder of text views; no KVR name can be this long.
inline constexpr char TEXT_FOLDER[] = "_text_files";

// Mounts the source (a bare drive or a directory text ending in "\" or ":")
// at the host directory mount_point and serves it: in the foreground until
// it is unmounted or SIGTERM, SIGINT or SIGHUP arrives, else in a daemon of
// its own, returning once the mount is ready. editable: files can be made,
// written, renamed and removed through it. 0, or 1 after the message.
int mount_volume(const char* source_text, const char* mount_point, bool foreground, bool editable = false);

}  // namespace kvr
