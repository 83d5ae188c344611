// MOUNT: a VTD disc in a drive or a KVR directory shown read only as a
// directory of the host, through FUSE.
#pragma once

namespace kvr {

// The folder of text views; no KVR name can be this long.
inline constexpr char TEXT_FOLDER[] = "_text_files";

// Mounts the source (a bare drive or a directory text ending in "\" or ":")
// at the host directory mount_point and serves it: in the foreground until
// it is unmounted or SIGTERM, SIGINT or SIGHUP arrives, else in a daemon of
// its own, returning once the mount is ready. 0, or 1 after the message.
int mount_volume(const char* source_text, const char* mount_point, bool foreground);

}  // namespace kvr
