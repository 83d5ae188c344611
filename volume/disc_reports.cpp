// What the disc images report, said to the user: problems of an image file on
// standard error in command-line mode (in the menu the text would land on the
// full-screen display, and the function's own message says that the disc
// failed), the waits for a disc another run holds, and the failures of the
// flush points.
#include <cstring>
#include <string>

#include "console/key_wait_hooks.h"
#include "console/pc_console.h"
#include "console/place_lock.h"
#include "console/screen.h"
#include "core/state.h"
#include "volume/bios_disc.h"

namespace kvr {

namespace {

constexpr char CANNOT_WRITE[] = "Cannot write the disc.\n";
constexpr char NOT_DURABLE[] = "The disc is changed, but the change could not be made durable.\n";

// A flush point no operation has to remember: a failure there is said at once.
void flush_before_key_wait() {
  const int status = flush_disc_images_at_wait();
  if (status != 0) show_message(status == BIOS_NOT_DURABLE ? NOT_DURABLE : CANNOT_WRITE);
}

class ShownDiscReports : public DiscReports {
 public:
  void started() override { add_key_wait_hook(flush_before_key_wait); }

  void image_problem(const std::string& path, const std::string& text) override {
    if (!cmd_mode) return;
    std::string line = "Disc image " + path + " " + text + "\n";
    output_streams().write_err(line.c_str(), line.size());
  }

  bool lock_place(const std::string& host_path, const std::string& shown, LockMode mode, HostLock& out) override {
    return kvr::lock_place(host_path, shown, mode, out);
  }

  void place_busy(const std::string& shown) override {
    show_message_with("%s is in use by another program. Try again when it has finished.\n", shown.c_str());
  }

  void cannot_read_disc() override { show_message("Cannot read the disc.\n"); }

  void read_only_disc(const std::string& notice) override { show_message((notice + "\n").c_str()); }

  void cannot_write_at_end(bool not_durable) override {
    const char* text = not_durable ? NOT_DURABLE : CANNOT_WRITE;
    output_streams().write_err(text, std::strlen(text));
  }
};

ShownDiscReports shown_reports;

bool show_disc_reports() {
  set_disc_reports(&shown_reports);
  return true;
}

}  // namespace

const bool disc_reports_shown = show_disc_reports();

void show_disc_not_durable(int drive) {
  const char shown[] = {static_cast<char>('A' + drive), ':', '\0'};
  show_message_with("The disc in %s is changed, but the change could not be made durable.\n", shown);
}

int flush_changed_disc(int drive) {
  const int status = flush_disc_images();
  if (status == BIOS_NOT_DURABLE) show_disc_not_durable(drive);
  return status;
}

}  // namespace kvr
