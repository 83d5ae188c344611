/*
 * Puts into one sentence what the drive mapping, the host's image file or the DOS directory tells
 * about a failed command. The functions test from the outermost condition inwards and return at
 * the first that applies, so a later test can rely on the earlier ones having passed. An empty
 * string means only that no cause was found here. Nothing is printed; the caller gets the text.
 */
#include "shell/causes.h"

#include <cstring>

#include "platform/dos.h"
#include "platform/host.h"
#include "volume/sector_io.h"
#include "volume/vtd_volume.h"

namespace kvr {

std::string drive_cause(int drive, bool writing) {
  if (drive < 0 || drive >= DRIVE_COUNT) return "";
  const DriveMapping& mapping = drive_mapping(drive);
  const std::string letter(1, static_cast<char>('A' + drive));
  const std::string init = "kvrutil INIT " + letter;
  switch (mapping.kind) {
    case DriveKind::absent:
      return letter + ": is not set: set KVRUTIL_" + letter + "=... to " +
             (drive < 2 ? "a disc image or a directory." : "a directory.");
    case DriveKind::directory:
      return "";
    case DriveKind::image:
      break;
  }
  const std::string& image = mapping.host_path;
  if (!host_path_exists(image)) {
    return letter + ": holds a blank disc: the image file " + image + " is not there yet; " + init + " formats it.";
  }
  // Asked only for a command that writes: a protected image can still be read.
  if (writing && host_file_write_protected(image)) {
    return letter + ": is write protected: the image file " + image + " has no write permission.";
  }
  std::uint8_t label[SECTOR_SIZE];
  // The label is read only when detect_medium gives a positive kind. Of the label results only
  // not_vtd is reported; others end in the empty cause.
  if (detect_medium(drive) <= 0 || read_volume_label(drive, label) == LabelCheck::not_vtd) {
    return letter + ": holds no VTD disc: " + init + " formats the image file " + image + " (what it holds is lost).";
  }
  return "";
}

std::string format_cause(int drive) {
  if (drive < 0 || drive >= DRIVE_COUNT) return "";
  const DriveMapping& mapping = drive_mapping(drive);
  if (mapping.kind == DriveKind::absent) return drive_cause(drive, true);
  // A missing image is no obstacle here, unlike in drive_cause, since formatting is what creates
  // its contents.
  if (mapping.kind != DriveKind::image || !host_file_write_protected(mapping.host_path)) return "";
  return std::string(1, static_cast<char>('A' + drive)) + ": is write protected: the image file " + mapping.host_path +
         " has no write permission.";
}

std::string directory_cause(const char* dir_text, bool directory_file_made) {
  std::string name = dir_text;
  // "LIB\" becomes "LIB", but "\" and "A:\" keep their backslash, so that the next line recognises
  // them as roots and gives no cause.
  if (name.size() > 1 && name.back() == '\\' && name[name.size() - 2] != ':') name.pop_back();
  if (name.empty() || name == "." || name.back() == ':' || name.back() == '\\') return "";
  // A path that went astray has its own note (the program's end says it).
  if (path_note_waiting()) return "";
  const std::string probe = name + "\\.";
  if (dos_exists(probe.c_str()) != 0) {
    // A lone capital such as "B" was probably meant as the drive "B:".
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') {
      return name + " is no directory here; drive " + name + " is written " + name + ":.";
    }
    return name + " is not there: make it first, or name a directory that is.";
  }
  if (directory_file_made) return "";
  const std::string directory_file = name + "\\KVRVTD.DIR";
  if (dos_exists(directory_file.c_str()) != 0) return name + " holds no KVRVTD.DIR: it is no KVR directory.";
  return "";
}

}  // namespace kvr
