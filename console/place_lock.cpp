/*
 * Tries for a lock through lock_host_path and turns waiting, still busy and failure into message
 * lines; only a lock taken returns true.
 */
#include "console/place_lock.h"

#include <cstring>

#include "console/screen.h"

namespace kvr {

bool lock_place(const std::string& host_path, const std::string& shown, LockMode mode, HostLock& out) {
  int error = 0;
  LockTry result = lock_host_path(
      host_path, mode, out,
      [&] { show_message_with("%s is in use by another program; waiting.\n", shown.c_str()); }, &error);
  if (result == LockTry::taken) return true;
  if (result == LockTry::busy) {
    show_message_with("%s is in use by another program. Try again when it has finished.\n", shown.c_str());
  } else {
    // error is used only on this path, when the result was neither taken nor busy.
    std::string text = "Cannot lock " + shown + ": " + std::strerror(error) + ".\n";
    show_message(text.c_str());
  }
  return false;
}

}  // namespace kvr
