/*
 * Compares a stat of the file with the key kept from the last take or own change, and falls back
 * on inotify when equal times prove too little. A take records the key, judges whether the file's
 * times have settled and may start a watch; later looks compare the key first and then ask the
 * watch or the settled flag. The program's own changes renew the key and empty the event queue, so
 * that they do not count as foreign ones.
 */
#include "images/image_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace kvr {

namespace {

// Far more than the tick of any file system's times.
inline constexpr long long SETTLED_NS = 200LL * 1000 * 1000;
// Takes of an unsettled file after which a watch costs less than reading it again.
inline constexpr int WATCH_AFTER_TAKES = 8;

// Wall-clock time, because it is compared with the times the file system gives its files.
long long now_ns() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

void ImageWatch::stop() {
  drain_events();
  watching_ = false;
  known_ = false;
  unsettled_takes_ = 0;
}

ImageWatch::FileKey ImageWatch::key_of(const struct stat& st) {
  return FileKey{st.st_dev,          st.st_ino,         st.st_size,         st.st_mtim.tv_sec,
                 st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec, st.st_mode};
}

void ImageWatch::note_times() {
  long long modified = key_.modified_s * 1000000000LL + key_.modified_ns;
  long long changed = key_.changed_s * 1000000000LL + key_.changed_ns;
  // The later of the two times counts. A change 150 ms ago is unsettled and one 250 ms ago is
  // settled; a time in the future gives a negative age and so is unsettled.
  settled_ = now_ns() - std::max(modified, changed) > SETTLED_NS;
}

bool ImageWatch::drain_events() {
  if (watch_fd_ < 0) return false;
  bool any = false;
  // The events are never looked into: that one arrived is enough. The descriptor is non-blocking,
  // so the loop ends once the queue is empty.
  alignas(struct inotify_event) char events[4096];
  while (::read(watch_fd_, events, sizeof events) > 0) any = true;
  return any;
}

bool ImageWatch::unchanged(const struct stat& st, bool holds_contents) {
  if (!known_ || key_of(st) != key_) return false;
  // Asking uses the events up, so a caller told of a change must take the file in again.
  if (watching_) return !drain_events();
  return settled_ || !holds_contents;
}

void ImageWatch::taken_in(const std::string& path, const struct stat& st) {
  key_ = key_of(st);
  known_ = true;
  note_times();
  watching_ = false;
  unsettled_takes_ = settled_ ? 0 : unsettled_takes_ + 1;
  // With a limit of 8, the ninth unsettled take running is the first to ask for a watch.
  if (unsettled_takes_ > WATCH_AFTER_TAKES) {
    if (watch_fd_ < 0) watch_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // A new file under the name is watched beside the old one, whose watch
    // goes with it.
    watching_ = watch_fd_ >= 0 && ::inotify_add_watch(watch_fd_, path.c_str(), IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF |
                                                                                     IN_DELETE_SELF) >= 0;
  }
  drain_events();
}

void ImageWatch::own_change(const struct stat& st) {
  key_ = key_of(st);
  known_ = true;
  note_times();
  drain_events();
}

bool ImageWatch::own_changes_seen(const struct stat& st, off_t size) {
  const FileKey now = key_of(st);
  // The times are left out of this comparison, since the program's own writes have moved them.
  if (!known_ || now.device != key_.device || now.inode != key_.inode || now.mode != key_.mode || now.size != size)
    return false;
  own_change(st);
  return true;
}

void ImageWatch::own_new_file(const struct stat& st) {
  own_change(st);
  watching_ = false;
}

}  // namespace kvr
