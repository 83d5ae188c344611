#include "console/pc_console.h"

#include <unistd.h>

#include <cstdio>

#include "platform/host.h"

namespace kvr {

namespace {

// Power-on state of text memory: every cell a blank in light grey on black.
constexpr VideoState power_on_video() {
  VideoState v{};
  for (int i = 0; i < VIDEO_PAGES * PAGE_BYTES; i += 2) {
    v.memory[i] = 0x20;
    v.memory[i + 1] = 0x07;
  }
  v.displayed_page = 0;
  v.mode = 3;
  return v;
}

class StandardStreams : public OutputStreams {
 public:
  // Output goes through the stream's buffer. It is flushed before anything
  // goes to standard error, before a key is read and when the program ends,
  // so that a shared terminal shows everything in the order it was written.
  void write_out(const char* text, std::size_t length) override { std::fwrite(text, 1, length, stdout); }
  void write_err(const char* text, std::size_t length) override {
    std::fflush(stdout);
    std::fwrite(text, 1, length, stderr);
    std::fflush(stderr);
  }
};

StandardStreams standard_streams;
KeySource* installed_source = nullptr;
OutputStreams* installed_streams = nullptr;
Display* installed_display = nullptr;

}  // namespace

VideoState video = power_on_video();

void reset_video_memory() { video = power_on_video(); }

void set_key_source(KeySource* source) { installed_source = source; }
void set_output_streams(OutputStreams* streams) { installed_streams = streams; }
void set_display(Display* display) { installed_display = display; }

KeySource& key_source() { return installed_source != nullptr ? *installed_source : standard_input_keys(); }
OutputStreams& output_streams() { return installed_streams != nullptr ? *installed_streams : standard_streams; }
Display* current_display() { return installed_display; }

void before_key_read() {
  std::fflush(stdout);
  // Answers piped in or read from a file were all given before the run; only
  // a person at the keyboard can change the host's directories meanwhile, so
  // only a wait for a person ends the DOS layer's operation.
  if (&key_source() != &standard_input_keys() || ::isatty(STDIN_FILENO)) drop_name_index();
}

}  // namespace kvr
