/*
 * Turns the outcome of work on a disc or directory into the message the user sees, and builds the
 * paths those messages name. The status function first works out the directory file's path and a
 * fallback subject, then one switch picks the wording by code, by kind of place and, for some
 * codes, by the command's use. The path helpers build on each other: directory prefix, then file
 * name, then the fixed directory file name. Messages with more than one value are formatted in the
 * shared scratch_text, which overwrites what it held.
 */
#include "catalog/place_texts.h"

#include <cinttypes>
#include <cstdio>

#include "catalog/listing_support.h"
#include "console/screen.h"
#include "core/counts.h"
#include "core/state.h"
#include "kvrdir/directory_file.h"
#include "volume/bios_disc.h"
#include "volume/vtd_volume.h"

namespace kvr {

namespace {

constexpr char DISC_WRITE_FAILED[] = "Write to the destination VTD disc failed.\n";
constexpr char COPY_FAILED[] = "Copy failed.\n";
// Shared by several codes below, so a change of wording here shows up in all of them.
constexpr char UPDATE_FAILED[] = "Cannot update %s.\n";
constexpr char PURGE_NOT_WHOLE[] =
    "The files are purged, but %s could not be written out whole; the next run that changes it completes it.\n";
// Takes two names in this order: the file checked in, then the directory file.
constexpr char PUT_NOT_WHOLE[] =
    "%s is checked in, but its file could not take that name yet; the next run that changes %s completes it.\n";

// The subject of a status, or what stands for it when the place gave none.
std::string subject_or(const PlaceStatus& status, const std::string& otherwise) {
  return status.subject.empty() ? otherwise : status.subject;
}

// Only a disc reports figures: for a directory, the needed and won counts in the status are not
// looked at.
void show_no_room(const KvrPlace& place, const PlaceStatus& status) {
  if (place.kind() == PlaceKind::directory) {
    show_message("There is not enough disc space left.\n");
    return;
  }
  // The string counted returns is a temporary; its c_str() stays valid just until this call ends,
  // so it must not be kept in a pointer beforehand.
  std::snprintf(scratch_text, SCRATCH_TEXT_SIZE,
                "There is not enough space on the VTD disc for this file.\r\n"
                "%s needed; PACK would win back %" PRIu64 ".\n",
                counted(status.needed, "more sector is", "more sectors are").c_str(), status.won);
  show_message(scratch_text);
}

}  // namespace

std::string place_directory_text(const KvrPlace& place) {
  if (place.kind() == PlaceKind::disc) return {};
  std::string text = place.shown();
  // "LIB" becomes "LIB\", while "C:\" and "C:" stay as they are: a backslash after a bare "C:"
  // would turn the drive's current directory into its root.
  if (text.empty() || (text.back() != '\\' && text.back() != ':')) text += '\\';
  return text;
}

// For a disc the prefix is empty, so the result is the bare name.
std::string place_file_text(const KvrPlace& place, const char* dos_name) {
  return place_directory_text(place) + dos_name;
}

std::string place_dir_file_text(const KvrPlace& place) { return place_file_text(place, DIR_FILE_NAME); }

int place_drive(const KvrPlace& place) {
  // "B:" gives 1. The subtraction counts on a capital drive letter; an empty text gives 0, the
  // same as A:.
  const std::string shown = place.shown();
  return shown.empty() ? 0 : shown[0] - 'A';
}

// The switch has no default, so a code without a case of its own shows nothing.
void show_place_status(const KvrPlace& place, const PlaceStatus& status, PlaceUse use) {
  const bool disc = place.kind() == PlaceKind::disc;
  const std::string dir_file = disc ? std::string() : place_dir_file_text(place);
  // On a disc the fallback is empty too, so a disc status without a subject leaves this empty.
  const std::string subject = subject_or(status, dir_file);
  switch (status.code) {
    case PlaceCode::ok:
    case PlaceCode::in_use:
    case PlaceCode::flush_failed:
      return;
    case PlaceCode::not_vtd:
      show_not_vtd(place_drive(place));
      return;
    case PlaceCode::disc_unreadable:
      show_message(use == PlaceUse::listing ? READ_ERROR_TEXT : "Cannot read the disc.\n");
      return;
    case PlaceCode::disc_damaged: {
      // PUT names the drive by its letter alone.
      std::string shown = place.shown();
      // "B:" is shown as "B"; the other uses keep the colon.
      if (use == PlaceUse::put && !shown.empty() && shown.back() == ':') shown.pop_back();
      show_message_with("The directory of %s is damaged; nothing was changed.\n", shown.c_str());
      return;
    }
    case PlaceCode::dir_file_unopenable:
      show_message_with(use == PlaceUse::put ? "Cannot access %s.\n" : "Cannot open file %s.\n", subject.c_str());
      return;
    case PlaceCode::dir_file_unreadable:
      show_message_with(use == PlaceUse::put ? "An error has occurred while reading %s.\n" : "Cannot read file %s.\n",
                        subject.c_str());
      return;
    case PlaceCode::dir_label_damaged:
      show_message_with(DAMAGED_LABEL_TEXT, subject.c_str());
      return;
    case PlaceCode::no_match:
      // Uses the status's own subject without the fallback, since a directory file's path would
      // make no sense as the pattern or name that was asked for.
      show_message_with("No file matches %s.\n", status.subject.c_str());
      return;
    case PlaceCode::duplicate_name:
      show_message_with("Duplicate KV BASIC file name: \"%s\"!\n", status.subject.c_str());
      return;
    case PlaceCode::invalid_name:
      show_message("Invalid KVBASIC file name.\n");
      return;
    case PlaceCode::invalid_label:
      show_message("Invalid volume label.\n");
      return;
    case PlaceCode::changed_meanwhile:
      show_message_with("%s was changed by another program; nothing was purged.\n", place.shown().c_str());
      return;
    case PlaceCode::directory_full:
      show_message(disc ? "The destination VTD directory is full!\n" : "The destination KVR directory file is full!\n");
      return;
    case PlaceCode::no_room:
      show_no_room(place, status);
      return;
    case PlaceCode::source_unreadable:
      show_message(disc ? DISC_WRITE_FAILED : COPY_FAILED);
      return;
    case PlaceCode::cannot_access:
      show_message_with("Cannot access %s.\n", subject.c_str());
      return;
    case PlaceCode::cannot_create:
      show_message_with("Cannot create %s.\n", subject.c_str());
      return;
    case PlaceCode::write_failed:
      // The kind of place is tested before the use, so PUT to a disc gets the disc text and not
      // "Copy failed."
      if (disc) {
        show_message(DISC_WRITE_FAILED);
      } else if (use == PlaceUse::put) {
        show_message(COPY_FAILED);
      } else {
        show_message_with(UPDATE_FAILED, subject.c_str());
      }
      return;
    case PlaceCode::not_durable:
      if (disc) {
        show_disc_not_durable(place_drive(place));
      } else {
        show_message_with(NOT_DURABLE_TEXT, subject.c_str());
      }
      return;
    case PlaceCode::update_failed:
      show_message_with(UPDATE_FAILED, subject.c_str());
      return;
    case PlaceCode::purged_not_whole:
      show_message_with(PURGE_NOT_WHOLE, subject.c_str());
      return;
    case PlaceCode::file_not_deleted:
      show_message_with("KVR file %s cannot be deleted from the source directory.\n", subject.c_str());
      return;
    case PlaceCode::rename_failed:
      show_message("Rename failed.\n");
      return;
    case PlaceCode::replaced_meanwhile:
      // The image layer names the image file that was replaced.
      if (!disc) show_message_with(UPDATE_FAILED, dir_file.c_str());
      return;
    case PlaceCode::unsupported:
      show_message_with(UPDATE_FAILED, subject.c_str());
      return;
    case PlaceCode::put_not_whole:
      // Formatted here because two names go in. If the status has no subject, both places show the
      // directory file's path.
      std::snprintf(scratch_text, SCRATCH_TEXT_SIZE, PUT_NOT_WHOLE, subject.c_str(), dir_file.c_str());
      show_message(scratch_text);
      return;
  }
}

}  // namespace kvr
