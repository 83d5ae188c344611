// The listings of LIST: a table a person reads, one JSON document, or CSV
// (RFC 4180), written as the entries come, so that memory stays the same
// however many there are.
//
// KVR names are bytes. The table shows the printable ASCII bytes as they are,
// "\" as "\\" and every other byte as "\xHH". JSON writes each byte as the
// character of the same code point (ISO 8859-1): '"' and '\' escaped, bytes
// below 0x20 and from 0x7F on as "\u00HH", so the document is ASCII and valid
// for every name. CSV is UTF-8 with the same characters (a byte from 0x80 on
// is two UTF-8 bytes), a field quoted when it holds '"', ',', a line end, any
// byte outside printable ASCII or a blank at either end. Either way encoding
// the text as ISO 8859-1 gives the name's bytes back.
#pragma once

#include <cstdint>
#include <string>

#include "kvrdir/source_entries.h"

namespace kvr {

enum class ListFormat { table, json, csv };

// What the head of a listing says about the volume.
struct VolumeFacts {
  const std::uint8_t* label = nullptr;  // the label sector
  bool disc = false;
  std::uint32_t capacity = 0;         // disc: its sectors (drive_capacity)
  bool free_known = false;            // disc: the free sectors could be counted
  std::uint32_t free_sectors = 0;
};

// The listing totals of the files written.
struct ListTotals {
  long files = 0;
  long purged = 0;
  std::uint64_t sectors = 0;
};

class FileListWriter {
 public:
  FileListWriter(ListFormat format, bool directory);
  FileListWriter(const FileListWriter&) = delete;
  FileListWriter& operator=(const FileListWriter&) = delete;
  ~FileListWriter();

  void begin(const VolumeFacts& volume);
  // bytes: the file's data in bytes, or -1 when it is not known (a DOS file
  // that cannot be opened).
  void file(const SourceEntry& entry, std::int64_t bytes);
  // The foot line (table) or the end of the document (JSON); also after a
  // listing cut short by a read error, so that the JSON stays whole.
  void end();
  const ListTotals& totals() const { return totals_; }

 private:
  void put(const std::string& text);
  void flush();

  ListFormat format_;
  bool directory_;
  VolumeFacts volume_;
  ListTotals totals_;
  std::string out_;
};

// The name texts of the three formats (for the tests too): bytes as above.
std::string table_text(const std::uint8_t* bytes, std::size_t length);
std::string json_string(const std::uint8_t* bytes, std::size_t length);
std::string csv_field(const std::string& utf8_text);
// The ISO 8859-1 characters of the bytes in UTF-8.
std::string latin1_utf8(const std::uint8_t* bytes, std::size_t length);

// The catalog's type name: "ASCII", "Om-ra", "NULL" for a purged entry, the
// code as a signed decimal number for a code outside the table.
std::string type_name(std::uint16_t type);

}  // namespace kvr
