// The PC console as the program sees it: text video memory with two pages of
// 80 x 25 cells and a cursor per page, the keyboard as a stream of PC key codes,
// and the standard output and error streams. The host supplies the key source,
// the streams and the display that draws the screen; tests supply their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvr {

inline constexpr int SCREEN_ROWS = 25;
inline constexpr int SCREEN_COLS = 80;
inline constexpr int VIDEO_PAGES = 2;
inline constexpr int PAGE_BYTES = 4096;

// Text video memory and the BIOS video state.
struct VideoState {
  // Cell of page p, row r, column c: bytes p*4096 + r*160 + c*2 (character)
  // and + 1 (attribute).
  std::uint8_t memory[VIDEO_PAGES * PAGE_BYTES];
  int cursor_row[VIDEO_PAGES];
  int cursor_col[VIDEO_PAGES];
  int displayed_page;
  int mode;  // 3 = 80x25 colour text, 7 = monochrome
};
extern VideoState video;

inline std::uint8_t& video_char(int page, int row, int col) {
  return video.memory[page * PAGE_BYTES + row * SCREEN_COLS * 2 + col * 2];
}
inline std::uint8_t& video_attr(int page, int row, int col) {
  return video.memory[page * PAGE_BYTES + row * SCREEN_COLS * 2 + col * 2 + 1];
}

// Keys as the PC delivers them: an ordinary key as its code (1-255), an extended
// key as 0 followed by its scan code.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // A key is ready to be read without waiting.
  virtual bool key_waiting() = 0;
  // The next byte of the key stream, waiting for it; -1 when the input has ended.
  virtual int read_key_byte() = 0;
};

class OutputStreams {
 public:
  virtual ~OutputStreams() = default;
  virtual void write_out(const char* text, std::size_t length) = 0;
  virtual void write_err(const char* text, std::size_t length) = 0;
};

// Draws the displayed page; called whenever the program is about to wait for a
// key in menu mode.
class Display {
 public:
  virtual ~Display() = default;
  virtual void refresh() = 0;
};

void set_key_source(KeySource* source);    // nullptr: standard input
void set_output_streams(OutputStreams* streams);  // nullptr: stdout and stderr
void set_display(Display* display);        // nullptr: nothing is drawn
KeySource& key_source();
OutputStreams& output_streams();
Display* current_display();

// Called before each key is read: standard output is flushed, and unless the
// keys come from a pipe or a file, what the DOS layer learnt of the host's
// directories is dropped (a person may change them while the program waits).
void before_key_read();

// Keys read from standard input (the source when none is set).
KeySource& standard_input_keys();

// Text memory, cursors and page back to their power-on state: blanks in
// attribute 0x07, cursors at the top left, page 0 displayed, mode 3.
void reset_video_memory();

// The bell: a BEL written through the screen operations rings it; the display
// sounds each ring when it next draws.
void ring_bell();
bool take_bell();

// Puts the console back to its start (tests): the screen model at power-on,
// keys from standard input, output to stdout and stderr, nothing drawn.
void reset_console();

}  // namespace kvr
