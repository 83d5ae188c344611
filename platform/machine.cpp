// The machine as the program sees it below DOS: the BIOS equipment word and the
// table of interrupt vectors.
#include "platform/dos_layer.h"

namespace kvr {

namespace {

constexpr int VECTOR_COUNT = 256;
const void* vectors[VECTOR_COUNT];
bool monochrome = false;
int diskette_drives = 2;

}  // namespace

void set_monochrome_display(bool mono) { monochrome = mono; }

void set_diskette_drives(int count) { diskette_drives = count < 0 ? 0 : (count > 4 ? 4 : count); }

// The diskette drives (A: and B:, bit 0 and bits 6-7 = count - 1); video mode
// 3 monochrome, 2 colour.
std::uint16_t equipment_word() {
  std::uint16_t video_mode = monochrome ? 3 : 2;
  std::uint16_t drives = diskette_drives > 0 ? static_cast<std::uint16_t>(0x0001 | ((diskette_drives - 1) << 6)) : 0;
  return static_cast<std::uint16_t>(drives | (video_mode << 4));
}

const void* get_vector(int number) { return number >= 0 && number < VECTOR_COUNT ? vectors[number] : nullptr; }

void set_vector(int number, const void* target) {
  if (number < 0 || number >= VECTOR_COUNT) return;
  // A break marked for one Ctrl-Break handler is not the next one's.
  if (number == 0x23 && vectors[number] != target) forget_pending_breaks();
  vectors[number] = target;
}

}  // namespace kvr
