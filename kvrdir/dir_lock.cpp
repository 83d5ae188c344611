#include "kvrdir/dir_lock.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "console/key_wait_hooks.h"
#include "console/place_lock.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "kvrdir/directory_file.h"
#include "platform/end_hooks.h"
#include "platform/host.h"

namespace kvr {

namespace {

// An operation works on a source and a destination; each may be taken once
// shared and once exclusive.
constexpr int HELD_LIMIT = 8;

struct Held {
  std::string host_path;
  HostLock lock;
};

// Never destroyed: at the program's end the kernel drops the locks, and the
// lock table of the platform may be gone before this one.
Held* const held = new Held[HELD_LIMIT];
int held_count = 0;
int exclusive_count = 0;
unsigned epoch = 0;

bool holds(const std::string& host_path, LockMode mode) {
  for (int i = 0; i < held_count; ++i) {
    if (held[i].host_path != host_path) continue;
    if (mode == LockMode::shared || held[i].lock.mode() == LockMode::exclusive) return true;
  }
  return false;
}

// "C:\P\" is shown as "C:\P"; a root keeps its "\".
std::string shown_name(const char* dir_text) {
  std::string shown = dir_text;
  if (shown.size() > 1 && shown.back() == '\\' && shown[shown.size() - 2] != ':') shown.pop_back();
  return shown;
}

void release_on_key_wait() { release_directory_locks(); }

// A directory file that is a link would be read and written in another
// directory than the one locked and the one whose files its entries name: it
// is refused.
bool directory_file_is_link(const char* dir_text) {
  const std::string dir_file = std::string(dir_text) + DIR_FILE_NAME;
  if (!host_is_link(host_path_of(dir_file.c_str()))) return false;
  const std::string text = dir_file + " is a link; a KVR directory must hold its own directory file "
                           "(name the directory that holds it instead).\n";
  show_message(text.c_str());
  return true;
}

}  // namespace

bool lock_directory(const char* dir_text, LockMode mode) {
  std::string host_path = host_path_of(dir_text);
  if (host_path.empty()) return true;  // no such directory: the open that follows says so
  if (holds(host_path, mode)) return true;
  if (directory_file_is_link(dir_text)) return false;
  if (held_count == HELD_LIMIT) {
    std::string text = "Cannot lock " + shown_name(dir_text) + ": " + std::strerror(ENOLCK) + ".\n";
    show_message(text.c_str());
    return false;
  }
  add_key_wait_hook(release_on_key_wait);
  Held& slot = held[held_count];
  int error = 0;
  LockTry first = try_lock_host_path(host_path, mode, slot.lock, &error);
  if (first == LockTry::failed && (error == ENOENT || error == ENOTDIR)) return true;
  if (first == LockTry::busy && !lock_place(host_path, shown_name(dir_text), mode, slot.lock)) return false;
  if (first == LockTry::failed) {
    std::string text = "Cannot lock " + shown_name(dir_text) + ": " + std::strerror(error) + ".\n";
    show_message(text.c_str());
    return false;
  }
  slot.host_path = host_path;
  ++held_count;
  // What this run knew of the directory's names may be another run's past.
  drop_name_index();
  if (mode == LockMode::exclusive && exclusive_count++ == 0) hold_termination(true);
  return true;
}

void release_directory_locks() {
  if (held_count == 0) return;
  for (int i = held_count - 1; i >= 0; --i) {
    held[i].lock.release();
    held[i].host_path.clear();
  }
  held_count = 0;
  ++epoch;
  if (exclusive_count > 0) {
    exclusive_count = 0;
    hold_termination(false);
    poll_console_signals();  // a termination held off ends the program now
  }
}

unsigned directory_lock_epoch() { return epoch; }

}  // namespace kvr
