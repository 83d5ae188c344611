// The records of every VTD volume and of every directory file: the volume label
// in sector 0, the 32-byte directory entries, the file-type codes, the BCD time
// stamp and the BDAT header sector. All numbers are big-endian; records are kept
// as byte arrays and read and written field by field through the offsets below.
#pragma once

#include <cstdint>

#include "core/file_types.h"

namespace kvr {

inline constexpr int SECTOR_SIZE = 256;
inline constexpr int ENTRY_SIZE = 32;
inline constexpr int ENTRIES_PER_SECTOR = 8;

// VolumeLabel field offsets.
inline constexpr int LABEL_VOLUME_ID = 0;         // 2 bytes, 0x8000
inline constexpr int LABEL_VOLUME_NAME = 2;       // 6 characters
inline constexpr int LABEL_VOLUME_NAME_LENGTH = 6;
inline constexpr int LABEL_DIR_START = 8;         // 4 bytes
inline constexpr int LABEL_SYSTEM_ID = 12;        // 2 bytes, 0x1000
inline constexpr int LABEL_DIR_LENGTH = 16;       // 4 bytes
inline constexpr int LABEL_VERSION = 20;          // 2 bytes, 1
inline constexpr int LABEL_TRACKS_PER_SURFACE = 24;
inline constexpr int LABEL_SURFACE_COUNT = 28;
inline constexpr int LABEL_SECTORS_PER_TRACK = 32;  // the capacity in sectors
inline constexpr int LABEL_INIT_TIME = 36;        // VtdTime

// DirEntry field offsets.
inline constexpr int ENTRY_FILE_NAME = 0;         // 10 characters, blank padded
inline constexpr int ENTRY_FILE_NAME_LENGTH = 10;
inline constexpr int ENTRY_FILE_TYPE = 10;        // 2 bytes
inline constexpr int ENTRY_START_SECTOR = 12;     // 4 bytes
inline constexpr int ENTRY_SECTOR_COUNT = 16;     // 4 bytes
inline constexpr int ENTRY_CREATED = 20;          // VtdTime
inline constexpr int ENTRY_VOLUME_FLAG = 26;      // 2 bytes, 0x8001
inline constexpr int ENTRY_PROTECT_CODE = 28;     // BIN, BDAT, PROG: 2 bytes
inline constexpr int ENTRY_RECORD_WORDS = 30;     // 2 bytes
inline constexpr int ENTRY_IMPL_VALUE = 28;       // SYSTM, Om-ra: 4 bytes

inline constexpr int VTD_TIME_SIZE = 6;
inline constexpr int BDAT_RECORD_COUNT = 8;       // offset in the BDAT header sector

// File-type codes: core/file_types.h.

// Ten blanks, type 0xFFFF, twenty zero bytes.
extern const std::uint8_t END_ENTRY[ENTRY_SIZE];
// Fills a directory sector with end entries.
void fill_end_entries(std::uint8_t* sector);

std::uint32_t get_be32(const std::uint8_t* src);
void put_be32(std::uint8_t* dst, std::uint32_t value);
std::uint16_t get_be16(const std::uint8_t* src);
void put_be16(std::uint8_t* dst, std::uint16_t value);

inline std::uint16_t entry_type(const std::uint8_t* entry) { return get_be16(entry + ENTRY_FILE_TYPE); }

// Catalog spelling of a type ("ASCII", "BIN", "Text", ...), nullptr for a code
// outside the table (the catalog prints the number). "NULL" for TYPE_PURGED.
const char* catalog_type_text(std::uint16_t type);
// Statistics spelling ("PROG", ..., "Om-ra"), "UNKNOWN" for any other code.
const char* statistics_type_text(std::uint16_t type);

// Writes the current date and time as a VtdTime (BCD, year within its century).
void stamp_time(std::uint8_t* dst);
// Writes the date and time given as a VtdTime (each field already in range).
void put_vtd_time(std::uint8_t* dst, int year, int month, int day, int hour, int minute, int second);

// The 256-byte sector buffer shared by the empty-volume writer and the catalog.
extern std::uint8_t volume_sector[SECTOR_SIZE];

// Writes an empty volume: on a disc (on_disc != 0, target the drive, medium its
// kind) or into a new directory file (target its handle; the drive comes from
// dest_dir). 0, or the failing disc write's code, or -1.
int make_empty_volume(int on_disc, int target, int medium);

}  // namespace kvr
