// Catalog of a VTD disc or a KVR directory (F3, VTDCAT), and the directory
// dialogue that verify (F4, VERIFY) shares.
#pragma once

#include <cstdint>

namespace kvr {

inline constexpr int LIST_LINE_SIZE = 80;
inline constexpr int CATALOG_PATH_SIZE = 96;

extern char catalog_path[CATALOG_PATH_SIZE];
extern char list_line[LIST_LINE_SIZE];
extern int lines_listed;
extern int page_fresh;

int catalog_volume(int medium);
int verify_directory();
int list_volume(int dir_fd);
int list_sector(int dir_fd, int sector, int* lines);
void format_date(int position, const std::uint8_t* stamp);
int type_text(std::uint16_t type, const std::uint8_t* entry);
std::int32_t read_bdat_count(const std::uint8_t* entry, std::uint32_t start, int index);

}  // namespace kvr
