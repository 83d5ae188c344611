// Pieces the catalog listing and the verify listing share: reading the label
// and directory sectors of a disc or a directory file, the label line, the
// pause between pages, and the DOS name of the entry being listed.
#pragma once

#include <cstdint>

#include "kvrdir/directory_file.h"

namespace kvr {

inline constexpr char LABEL_LINE_PREFIX[] = "VOLUME LABEL: ";
inline constexpr char READ_ERROR_TEXT[] = "A read error has occurred.\n";

// Reads sector 0 into buffer: from the directory file dir_fd, or (dir_fd 0)
// from the disc in drive_number. 0; -1 when it cannot be read; LABEL_NOT_VTD
// when the disc is no VTD volume.
inline constexpr int LABEL_NOT_VTD = -2;
int read_label_sector(int dir_fd, std::uint8_t* buffer);

// Reads directory sector `sector` of the directory file (dir_fd != 0) or of the
// disc (dir_fd 0) into buffer. Returns the number of bytes of whole entries
// that lie in the volume (256 for a complete sector), or -1 when the read fails.
// Entries past the end of a directory file that is cut short read as end
// markers, so a listing ends there as at the end of the directory.
int read_directory_sector(int dir_fd, std::uint32_t sector, std::uint8_t* buffer);

// Bytes of whole entries of the directory sector verify holds in
// volume_sector (256 unless the directory file is cut short there); a purge
// writes back exactly these.
extern int verify_sector_bytes;

// "VOLUME LABEL: " and the volume name of the label in buffer (without a line
// end), as printed text: the name ends at a zero byte.
void format_label_line(const std::uint8_t* label, char* out, int size);

// The start of both listings: the counters reset, the working area cleared
// (menu mode), the label read into volume_sector and its line printed with the
// header on row 2, the geometry taken from it, with names looked up in dir_fd.
// 0, or -1 after "A read error has occurred.\n".
int begin_listing(int dir_fd, const char* header);

// The pause between pages of a listing (menu mode): "-- MORE --" and the key
// prompt. Returns 1 when ESC ended the listing; otherwise the working area is
// cleared and the header is printed again on row 2.
int next_page(const char* header);

// True when a name table at this sector lies after the directory of the
// volume loaded last. A start and length that add up to more than 16 bits wrap
// the table's sector number round onto the label or the directory itself; such
// a table is not read or written.
bool name_table_after_directory(int table_sector);

// DOS file name of the entry with this index in the directory file dir_fd:
// derived from its name and replaced by the name stored in the name table.
// 0, or -1 when the name record cannot be read (the derived name is then not
// to be trusted: it may be another file's).
int resolve_dos_name(const std::uint8_t* entry, int dir_fd, int index, int table_sector,
                      char out[DOS_NAME_SIZE]);

// resolve_dos_name for a listing that goes through the entries in order:
// the records are read a block at a time. Every wait for a key between
// entries calls forget_name_block first (begin_listing and next_page do).
int resolve_listed_dos_name(const std::uint8_t* entry, int dir_fd, int index, int table_sector,
                            char out[DOS_NAME_SIZE]);
void forget_name_block();

// The name the listing resolved for its current entry, so that the BDAT header
// of that entry is opened without a second name-table read.
void remember_listed_name(const std::uint8_t* entry, int index, const char* name);
void forget_listed_name();
// True, with the name copied to out, when the remembered name is the entry's.
bool recall_listed_name(const std::uint8_t* entry, int index, char out[DOS_NAME_SIZE]);

}  // namespace kvr
