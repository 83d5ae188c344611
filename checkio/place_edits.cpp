/*
 * Carries out purge, rename, label and pack on a KvrPlace, which may be a disc or a directory,
 * without knowing how either stores its entries. Each public function runs a worker through
 * closing, which closes the place on every return path. A worker opens the place for reading or
 * writing, walks its entries where it has to choose some, and makes all its own checks before
 * asking the place for the change. The place reports outcomes as PlaceStatus values, which are
 * shown here and turned into 0 or -1.
 */
#include "checkio/place_edits.h"

#include <cstdio>
#include <cstring>

#include "catalog/file_list.h"
#include "catalog/name_pattern.h"
#include "catalog/place_texts.h"
#include "checkio/check_in.h"
#include "console/input.h"
#include "console/keys.h"
#include "console/screen.h"
#include "core/counts.h"
#include "core/state.h"

namespace kvr {

namespace {

// The place open to read or to change: false after the message.
bool open_place(KvrPlace& place, PlaceMode mode) {
  // Nothing is closed here on failure, because the worker returns and closing does it.
  const PlaceStatus opened = place.open(mode);
  if (opened.ok()) return true;
  show_place_status(place, opened);
  return false;
}

// A walk that failed, said as the place says why.
void show_walk_failed(const KvrPlace& place) {
  PlaceStatus status = place.walk_status();
  // The walk can fail without leaving a reason in its status. A general read error for the kind of
  // place is then shown, so a failure is never silent.
  if (status.ok()) {
    status.code = place.kind() == PlaceKind::disc ? PlaceCode::disc_unreadable : PlaceCode::dir_file_unreadable;
  }
  show_place_status(place, status);
}

// The live entries matching pattern, in directory order: false after the
// message when the directory cannot be read.
bool find_matches(KvrPlace& place, const char* pattern, std::vector<PlaceEntry>& matches) {
  // next() carries on from where the walk stands, so callers open the place just before this. The
  // entries are copied into the vector and can be used after the walk has gone on.
  matches.clear();
  PlaceEntry entry;
  SourceRead read;
  while ((read = place.next(entry)) == SourceRead::entry) {
    const std::uint8_t* name = entry.entry + ENTRY_FILE_NAME;
    if (entry_type(entry.entry) == TYPE_PURGED || !name_matches(pattern, name, trimmed_name_length(name))) continue;
    matches.push_back(entry);
  }
  // The loop ends both at the end of the directory and on a failure. After a failure, matches
  // holds only part of the answer and must not be used.
  if (read != SourceRead::failed) return true;
  show_walk_failed(place);
  return false;
}

bool same_matches(const std::vector<PlaceEntry>& a, const std::vector<PlaceEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The position counts as well as the bytes: an unchanged entry that a pack moved from slot 4
    // to slot 3 makes the lists differ.
    if (a[i].index != b[i].index || std::memcmp(a[i].entry, b[i].entry, ENTRY_SIZE) != 0) return false;
  }
  return true;
}

// The 10-byte field as the duplicate message shows it.
std::string field_text(const std::uint8_t* field) {
  return std::string(reinterpret_cast<const char*>(field), ENTRY_FILE_NAME_LENGTH);
}

int purge_matches(KvrPlace& place, const char* pattern, bool confirm) {
  std::vector<PlaceEntry> asked;
  if (confirm) {
    // The question waits for a line, which no lock outlasts: the place is
    // read now and again once it is taken, and must not have changed.
    if (!open_place(place, PlaceMode::read) || !find_matches(place, pattern, asked)) return -1;
    // Closed before the question, so the place is not held while the user thinks. After a "no",
    // closing calls close() once more on the closed place.
    place.close();
    if (asked.size() > 1) {
      std::vector<std::string> names;
      for (const PlaceEntry& e : asked) names.push_back(shown_kvr_name(e.entry));
      if (!purge_confirmed(names)) return 0;
    } else {
      // From here confirm means that a question was asked. Clearing it skips the comparison with
      // the first reading.
      confirm = false;
    }
  }
  std::vector<PlaceEntry> matches;
  // This second reading, made with the place open for writing, supplies the entries that are
  // purged. The first one serves only for the question and the comparison.
  if (!open_place(place, PlaceMode::write) || !find_matches(place, pattern, matches)) return -1;
  if (matches.empty()) {
    show_place_status(place, place_status(PlaceCode::no_match, pattern));
    return -1;
  }
  if (confirm && !same_matches(asked, matches)) {
    show_place_status(place, place_status(PlaceCode::changed_meanwhile));
    return -1;
  }
  const PlaceStatus purged = place.purge(matches);
  // Unlike the other workers, this one passes on every status, success included.
  show_place_status(place, purged);
  // What the purge left for the next run to finish still purged the files.
  const bool done = purged.ok() || purged.code == PlaceCode::purged_not_whole ||
                    purged.code == PlaceCode::file_not_deleted;
  if (done && !quiet_mode) {
    for (const PlaceEntry& m : matches) con_printf("Purged \"%s\".\n", shown_kvr_name(m.entry).c_str());
    con_printf("Number of files purged is %zu.\n", matches.size());
  }
  // The two unfinished outcomes list the files as purged and still return -1, so a caller cannot
  // take -1 to mean that nothing changed.
  return purged.ok() ? 0 : -1;
}

int rename_entry(KvrPlace& place, const char* old_name, const char* new_name) {
  std::uint8_t new_field[ENTRY_FILE_NAME_LENGTH];
  // Checked before the place is opened, so an invalid name never takes it for writing.
  kvr_name_field(new_name, new_field);
  if (valid_kvr_name(reinterpret_cast<const char*>(new_field), ENTRY_FILE_NAME_LENGTH) != 0) {
    show_place_status(place, place_status(PlaceCode::invalid_name));
    return -1;
  }
  std::uint8_t old_field[ENTRY_FILE_NAME_LENGTH];
  kvr_name_field(old_name, old_field);
  // The field keeps only the beginning of a longer name, which could then match a different file.
  // Such an old name is treated as not found.
  const bool old_fits = std::strlen(old_name) <= ENTRY_FILE_NAME_LENGTH;
  if (!open_place(place, PlaceMode::write)) return -1;
  PlaceEntry old;
  bool found = false;
  bool taken = false;
  PlaceEntry entry;
  SourceRead read;
  // One walk answers both questions, whether the old name exists and whether the new one is taken.
  // It does not stop at the old entry, since a holder of the new name may come later.
  while ((read = place.next(entry)) == SourceRead::entry) {
    if (entry_type(entry.entry) == TYPE_PURGED) continue;
    const std::uint8_t* name = entry.entry + ENTRY_FILE_NAME;
    if (!found && old_fits && std::memcmp(name, old_field, ENTRY_FILE_NAME_LENGTH) == 0) {
      old = entry;
      found = true;
    }
    // The entry being renamed is compared too, so renaming a file to its present name ends as a
    // duplicate.
    taken = taken || std::memcmp(name, new_field, ENTRY_FILE_NAME_LENGTH) == 0;
  }
  // Tested before the two results, because a walk cut short cannot show that a name is absent.
  if (read == SourceRead::failed) {
    show_walk_failed(place);
    return -1;
  }
  // Comes before the duplicate test: when the old name is missing and the new one is taken, the
  // user hears about the missing file.
  if (!found) {
    show_place_status(place, place_status(PlaceCode::no_match, old_name));
    return -1;
  }
  if (taken) {
    show_place_status(place, place_status(PlaceCode::duplicate_name, field_text(new_field)));
    return -1;
  }
  const PlaceStatus renamed = place.rename(old, new_field);
  if (!renamed.ok()) {
    show_place_status(place, renamed);
    return -1;
  }
  if (!quiet_mode) {
    // old was copied during the walk and still has the former name. shown_kvr_name needs a whole
    // entry, so one is put together with the new name in it.
    std::uint8_t now[ENTRY_SIZE];
    std::memcpy(now, old.entry, ENTRY_SIZE);
    std::memcpy(now + ENTRY_FILE_NAME, new_field, ENTRY_FILE_NAME_LENGTH);
    con_printf("Renamed \"%s\" to \"%s\".\n", shown_kvr_name(old.entry).c_str(), shown_kvr_name(now).c_str());
  }
  return 0;
}

int set_or_show_label(KvrPlace& place, const char* label) {
  if (label == nullptr) {
    if (!open_place(place, PlaceMode::read)) return -1;
    // The sector is used while the place is still open; closing ends that only after the name has
    // been printed.
    const std::uint8_t* sector = place.label();
    std::size_t length = LABEL_VOLUME_NAME_LENGTH;
    while (length > 0 && sector[LABEL_VOLUME_NAME + length - 1] == ' ') --length;
    con_printf("%s\n", table_text(sector + LABEL_VOLUME_NAME, length).c_str());
    return 0;
  }
  // Rejected before opening, so a bad label leaves the place untouched.
  if (!valid_volume_label(label)) {
    show_place_status(place, place_status(PlaceCode::invalid_label));
    return -1;
  }
  if (!open_place(place, PlaceMode::write)) return -1;
  const PlaceStatus set = place.set_label(label);
  if (!set.ok()) {
    show_place_status(place, set);
    return -1;
  }
  if (!quiet_mode) con_printf("The volume label of %s is now \"%s\".\n", place.shown().c_str(), label);
  return 0;
}

int pack_open(KvrPlace& place) {
  if (!open_place(place, PlaceMode::write)) return -1;
  // Read only after a successful pack, for the report.
  PackDone done;
  const PlaceStatus packed = place.pack(&done);
  if (!packed.ok()) {
    show_place_status(place, packed);
    return -1;
  }
  if (!quiet_mode) {
    con_printf("%s packed: %s dropped, %s won.\n", place.shown().c_str(),
               counted(done.dropped, "purged entry", "purged entries").c_str(),
               counted(done.won, "sector", "sectors").c_str());
  }
  return 0;
}

// The command's result, the place closed whatever happened.
template <typename Fn>
int closing(KvrPlace& place, Fn fn) {
  // Workers may return at any point without closing the place, since the close follows here and
  // cannot change their result.
  const int result = fn();
  place.close();
  return result;
}

}  // namespace

// PURGE and RENAME pick their entries by the KVR names alone: the place
// finds the DOS files of the entries it changes.
int purge_files(KvrPlace& place, const char* pattern, bool confirm) {
  // Set before the worker opens the place, so it holds for both walks of a confirmed purge.
  place.walk_names(false);
  return closing(place, [&] { return purge_matches(place, pattern, confirm); });
}

int rename_file(KvrPlace& place, const char* old_name, const char* new_name) {
  place.walk_names(false);
  return closing(place, [&] { return rename_entry(place, old_name, new_name); });
}

int label_place(KvrPlace& place, const char* label) {
  return closing(place, [&] { return set_or_show_label(place, label); });
}

int pack_place(KvrPlace& place) {
  return closing(place, [&] { return pack_open(place); });
}

// The field has no terminator, so code that prints it must supply the length, as field_text does.
void kvr_name_field(const char* text, std::uint8_t* field) {
  std::memset(field, ' ', ENTRY_FILE_NAME_LENGTH);
  const std::size_t length = std::strlen(text);
  std::memcpy(field, text, length < ENTRY_FILE_NAME_LENGTH ? length : ENTRY_FILE_NAME_LENGTH);
}

std::string shown_kvr_name(const std::uint8_t* entry) {
  return table_text(entry + ENTRY_FILE_NAME, trimmed_name_length(entry + ENTRY_FILE_NAME));
}

bool valid_volume_label(const char* label) {
  const std::size_t length = std::strlen(label);
  return length <= LABEL_VOLUME_NAME_LENGTH && valid_kvr_name(label, static_cast<int>(length)) == 0;
}

// Prints one name per line and then the question. Any answer not starting with Y or y counts as a
// refusal, and the message about it is printed here, so callers add none.
bool purge_confirmed(const std::vector<std::string>& names) {
  for (const std::string& name : names) con_printf("%s\n", name.c_str());
  std::snprintf(scratch_text, SCRATCH_TEXT_SIZE, "Purge these %zu files? (Y/N)\n", names.size());
  // On the command line there is no input area: the question goes out with
  // the names, and the answer is read below it.
  if (cmd_mode) con_write(scratch_text);
  read_line(cmd_mode ? nullptr : scratch_text, line_buffer);
  if (key_in_set("Yy", line_buffer[0])) return true;
  con_write("Nothing was purged.\n");
  return false;
}

}  // namespace kvr
