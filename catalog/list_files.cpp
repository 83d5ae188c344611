/*
 * Lists one place by opening it, taking its entries in turn and handing those that pass the
 * filters to a FileListWriter, which does the formatting and counting.
 */
#include "catalog/list_files.h"

#include <cstdint>

#include "catalog/listing_support.h"
#include "catalog/name_pattern.h"
#include "catalog/place_texts.h"
#include "console/screen.h"

namespace kvr {

namespace {

// A disc's capacity and the sectors its live files leave free; free_known
// false when the directory cannot be read to its end.
void count_free_sectors(KvrPlace& place, VolumeFacts& volume) {
  const PlaceRoom room = place.room();
  volume.capacity = static_cast<std::uint32_t>(room.capacity);
  volume.free_known = room.free_known;
  if (volume.free_known) volume.free_sectors = static_cast<std::uint32_t>(room.free);
}

}  // namespace

int list_files(KvrPlace& place, const char* pattern, ListFormat format, bool all) {
  const PlaceStatus opened = place.open(PlaceMode::read);
  if (!opened.ok()) {
    show_place_status(place, opened, PlaceUse::listing);
    return -1;
  }
  VolumeFacts volume;
  volume.label = place.label();
  volume.disc = place.kind() == PlaceKind::disc;
  if (volume.disc) count_free_sectors(place, volume);

  FileListWriter writer(format, !volume.disc);
  writer.begin(volume);
  PlaceEntry entry;
  SourceRead read;
  // The last result outlives the loop, so that a read error can be told from the normal end once
  // the listing is finished and the place closed.
  while ((read = place.next(entry)) == SourceRead::entry) {
    const bool purged = entry_type(entry.entry) == TYPE_PURGED;
    // Entries skipped here or by the pattern never reach the writer, so its totals cover only what
    // is listed.
    if (purged && !all) continue;
    const std::uint8_t* name = entry.entry + ENTRY_FILE_NAME;
    if (pattern != nullptr && !name_matches(pattern, name, trimmed_name_length(name))) continue;
    writer.file(entry, purged ? -1 : place.data_bytes(entry));
  }
  writer.end();
  place.close();
  if (read == SourceRead::failed) {
    show_message(READ_ERROR_TEXT);
    return -1;
  }
  return 0;
}

}  // namespace kvr
