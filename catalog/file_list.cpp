/*
 * Formats catalog entries as a table, JSON or CSV and writes the text out in blocks. A caller runs
 * begin once, file for each entry and end last; each builds its text as a string and hands it to
 * put, which gathers it in out_ until a block is full. begin clears the totals, file counts them
 * up, and both the JSON separators and the closing text depend on them, so the order of calls
 * matters.
 */
#include "catalog/file_list.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/counts.h"
#include "catalog/name_pattern.h"
#include "console/pc_console.h"

namespace kvr {

namespace {

// put tests this size after appending, so a block may exceed it by part of the last piece of text.
constexpr std::size_t FLUSH_SIZE = 32768;
constexpr char HEX[] = "0123456789ABCDEF";

// The columns stand in the order in which file builds a row. The disc header lacks dos_name and
// name_record, which file adds only when directory_ is set; a change to one needs the same change
// to the other.
const char* const CSV_DIRECTORY_HEADER =
    "name,type,type_code,start,sectors,bytes,created,flag,implementation,dos_name,name_record,index,purged\r\n";
const char* const CSV_DISC_HEADER =
    "name,type,type_code,start,sectors,bytes,created,flag,implementation,index,purged\r\n";

// Counts back over trailing blanks only, so a name of blanks gives 0 and other padding bytes stay
// part of the name.
std::size_t label_name_length(const std::uint8_t* label) {
  std::size_t length = LABEL_VOLUME_NAME_LENGTH;
  while (length > 0 && label[LABEL_VOLUME_NAME + length - 1] == ' ') --length;
  return length;
}

std::string number(std::uint64_t value) {
  // The largest 64-bit value has 20 digits, which fit with the closing zero.
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIu64, value);
  return text;
}

// The created stamp as ISO 8601, "" when it is no valid date.
std::string created_text(const std::uint8_t* stamp) {
  char text[20];
  return iso_time(stamp, text) ? std::string(text) : std::string();
}

// The table's date: "1989-03-05 14:07", or blanks.
std::string table_date(const std::uint8_t* stamp) {
  std::string iso = created_text(stamp);
  // Sixteen blanks keep the DOS NAME column in place when there is no valid date.
  if (iso.empty()) return std::string(16, ' ');
  // Position 10 separates date from time, and the first 16 characters end with the minutes, so the
  // seconds are cut off.
  iso[10] = ' ';
  return iso.substr(0, 16);
}

// Text wider than its column is returned whole and pushes the rest of the line right. This happens
// with escapes: a ten-byte name with one unprintable byte takes 13 characters.
std::string padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string right(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

}  // namespace

std::string type_name(std::uint16_t type) {
  if (const char* known = catalog_type_text(type)) return known;
  char text[8];
  // The cast makes codes from 0x8000 on negative: an unnamed 0x8000 gives "-32768", the longest
  // result, which fits the 8 bytes with its closing zero.
  std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<std::int16_t>(type)));
  return text;
}

std::string table_text(const std::uint8_t* bytes, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t b = bytes[i];
    // Doubling the backslash keeps a name that really holds the characters \x01 distinct from one
    // holding the byte 0x01.
    if (b == '\\') {
      out += "\\\\";
    } else if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      out += "\\x";
      out += HEX[b >> 4];
      out += HEX[b & 0x0F];
    }
  }
  return out;
}

std::string json_string(const std::uint8_t* bytes, std::size_t length) {
  std::string out = "\"";
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t b = bytes[i];
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      out += "\\u00";
      out += HEX[b >> 4];
      out += HEX[b & 0x0F];
    }
  }
  out += '"';
  return out;
}

std::string latin1_utf8(const std::uint8_t* bytes, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      // The top two bits go into the lead byte and the low six into the second: 0xE9 becomes 0xC3
      // 0xA9.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

std::string csv_field(const std::string& text) {
  // The test for empty text comes first because front and back must not be called on an empty
  // string.
  bool quote = !text.empty() && (text.front() == ' ' || text.back() == ' ');
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == ',' || b < 0x20 || b >= 0x7F) quote = true;
  }
  if (!quote) return text;
  std::string out = "\"";
  for (char c : text) {
    // A quote inside a quoted field is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

FileListWriter::FileListWriter(ListFormat format, bool directory) : format_(format), directory_(directory) {}

// Sends what is still buffered if end was not reached, but adds no foot line or closing brackets.
FileListWriter::~FileListWriter() { flush(); }

void FileListWriter::put(const std::string& text) {
  out_ += text;
  if (out_.size() >= FLUSH_SIZE) flush();
}

void FileListWriter::flush() {
  if (out_.empty()) return;
  output_streams().write_out(out_.data(), out_.size());
  out_.clear();
}

void FileListWriter::begin(const VolumeFacts& volume) {
  // Kept for end, which needs the disc flags and the free count. Only the label's pointer is
  // copied, and the label bytes are read in begin alone.
  volume_ = volume;
  totals_ = ListTotals{};
  const std::uint8_t* label = volume.label;
  const std::size_t name_length = label_name_length(label);
  const std::string created = created_text(label + LABEL_INIT_TIME);
  switch (format_) {
    case ListFormat::table: {
      std::string head = "Volume " + table_text(label + LABEL_VOLUME_NAME, name_length);
      head += created.empty() ? std::string(", no valid date") : ", created " + table_date(label + LABEL_INIT_TIME);
      put(head + "\n");
      // These widths must match those in file: 10, 5, 8, 10, 7 and 16, with one blank between
      // columns.
      std::string columns = padded("NAME", 10) + " " + padded("TYPE", 5) + " " + right("SECTORS", 8) + " " +
                            right("BYTES", 10) + " " + right("START", 7) + " CREATED";
      if (directory_) columns += std::string(16 - 7, ' ') + "  DOS NAME";
      put(columns + "\n");
      break;
    }
    case ListFormat::json: {
      std::string head = "{\"volume\": {\"label\": " + json_string(label + LABEL_VOLUME_NAME, name_length);
      head += ", \"created\": " + (created.empty() ? std::string("null") : "\"" + created + "\"");
      // Only the low 16 bits are reported, here and for the length: 0x00010018 would print as 24.
      head += ", \"dir_start\": " + number(get_be32(label + LABEL_DIR_START) & 0xFFFF);
      head += ", \"dir_sectors\": " + number(get_be32(label + LABEL_DIR_LENGTH) & 0xFFFF);
      // A disc's capacity is its medium's; a directory file's the figure its
      // label was made with.
      head += ", \"capacity\": " + number(volume.disc ? volume.capacity : get_be32(label + LABEL_SECTORS_PER_TRACK));
      if (volume.disc) {
        // An uncounted figure is null, so it can't be mistaken for a full disc's 0.
        head += ", \"free_sectors\": " + (volume.free_known ? number(volume.free_sectors) : std::string("null"));
      }
      put(head + "},\n \"files\": [");
      break;
    }
    case ListFormat::csv:
      put(directory_ ? CSV_DIRECTORY_HEADER : CSV_DISC_HEADER);
      break;
  }
}

void FileListWriter::file(const SourceEntry& source, std::int64_t bytes) {
  const std::uint8_t* entry = source.entry;
  const std::uint16_t type = entry_type(entry);
  const bool purged = type == TYPE_PURGED;
  const std::size_t name_length = trimmed_name_length(entry + ENTRY_FILE_NAME);
  const std::uint32_t sectors = get_be32(entry + ENTRY_SECTOR_COUNT);
  const std::uint32_t start = get_be32(entry + ENTRY_START_SECTOR);
  const std::string created = created_text(entry + ENTRY_CREATED);
  const std::string bytes_text = bytes < 0 ? std::string() : number(static_cast<std::uint64_t>(bytes));
  const std::uint16_t flag = get_be16(entry + ENTRY_VOLUME_FLAG);
  const std::uint32_t implementation = get_be32(entry + ENTRY_IMPL_VALUE);
  // Counted before any text is built, since the JSON branch relies on it. The sectors of purged
  // entries stay out of the total.
  if (purged) {
    ++totals_.purged;
  } else {
    ++totals_.files;
    totals_.sectors += sectors;
  }

  switch (format_) {
    case ListFormat::table: {
      std::string line = padded(table_text(entry + ENTRY_FILE_NAME, name_length), 10);
      line += " " + padded(type_name(type), 5);
      line += " " + right(number(sectors), 8);
      line += " " + right(bytes < 0 ? std::string("-") : bytes_text, 10);
      line += " " + right(number(start), 7);
      line += " " + table_date(entry + ENTRY_CREATED);
      if (directory_ && !purged) line += "  " + std::string(source.dos_name);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      put(line + "\n");
      break;
    }
    case ListFormat::json: {
      // The comma goes before each item but the first, whose count is already 1 here, so no comma
      // is left hanging when the listing stops.
      std::string item = totals_.files + totals_.purged == 1 ? "\n  {" : ",\n  {";
      item += "\"name\": " + json_string(entry + ENTRY_FILE_NAME, name_length);
      // The temporary string behind c_str lives until the end of this statement, long enough for
      // json_string to copy its bytes.
      item += ", \"type\": " + json_string(reinterpret_cast<const std::uint8_t*>(type_name(type).c_str()),
                                           type_name(type).size());
      item += ", \"type_code\": " + number(type);
      item += ", \"start\": " + number(start);
      item += ", \"sectors\": " + number(sectors);
      item += ", \"bytes\": " + (bytes < 0 ? std::string("null") : bytes_text);
      item += ", \"created\": " + (created.empty() ? std::string("null") : "\"" + created + "\"");
      item += ", \"flag\": " + number(flag);
      item += ", \"implementation\": " + number(implementation);
      if (directory_) {
        item += ", \"dos_name\": " + (purged ? std::string("null") : "\"" + std::string(source.dos_name) + "\"");
        item += std::string(", \"name_record\": ") + (source.name_record && !purged ? "true" : "false");
      }
      item += ", \"index\": " + number(static_cast<std::uint64_t>(source.index));
      item += std::string(", \"purged\": ") + (purged ? "true" : "false") + "}";
      put(item);
      break;
    }
    case ListFormat::csv: {
      // Converted to UTF-8 before quoting, so that csv_field adds its quotes around the final
      // bytes.
      std::string row = csv_field(latin1_utf8(entry + ENTRY_FILE_NAME, name_length));
      row += "," + csv_field(type_name(type));
      row += "," + number(type) + "," + number(start) + "," + number(sectors) + "," + bytes_text;
      row += "," + created + "," + number(flag) + "," + number(implementation);
      if (directory_) {
        row += "," + (purged ? std::string() : std::string(source.dos_name));
        row += std::string(",") + (source.name_record && !purged ? "true" : "false");
      }
      row += "," + number(static_cast<std::uint64_t>(source.index));
      row += std::string(",") + (purged ? "true" : "false") + "\r\n";
      put(row);
      break;
    }
  }
}

void FileListWriter::end() {
  switch (format_) {
    case ListFormat::table: {
      std::string foot = counted(static_cast<std::uint64_t>(totals_.files), "file", "files") + ", ";
      if (totals_.purged > 0) foot += number(static_cast<std::uint64_t>(totals_.purged)) + " purged, ";
      foot += counted(totals_.sectors, "sector", "sectors") + " used";
      if (volume_.disc && volume_.free_known) foot += ", " + counted(volume_.free_sectors, "sector", "sectors") + " free";
      put(foot + "\n");
      break;
    }
    case ListFormat::json:
      // With no entries the bracket closes directly after the one begin opened, giving an empty
      // array.
      put(totals_.files + totals_.purged == 0 ? "]}\n" : "\n ]}\n");
      break;
    case ListFormat::csv:
      break;
  }
  // Empties the buffer now, so the listing is out before the caller shows a message of its own.
  flush();
}

}  // namespace kvr
