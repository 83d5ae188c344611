// Change detection for a disc image file: whether the file is still as the
// drive last took it in or left it, or has been changed beside the program.
// File times are coarse: a change made within the same tick as the one the
// drive holds leaves the times as they were. A watch on the file tells of
// every change made beside the program; where there is no watch, a model that
// holds the contents counts as changed at every look until the file's last
// change lies well before it was taken in. A file whose last change already
// lies well before that needs no watch: any later change gives it other times.
// Taking a live watch down makes the host wait for many milliseconds (at the
// latest when the program ends), so a watch is made only for a file taken in
// afresh several times running while it is still unsettled, and never taken
// down.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace kvr {

class ImageWatch {
 public:
  ImageWatch() = default;
  ImageWatch(const ImageWatch&) = delete;
  ImageWatch& operator=(const ImageWatch&) = delete;
  // Forgets the file; the watch instance stays for the next one.
  void stop();
  void forget() { known_ = false; }
  bool known() const { return known_; }
  mode_t mode() const { return key_.mode; }

  // The file stat describes is the one last taken in, unchanged since.
  // holds_contents: the drive's model keeps the file's bytes (a raw model
  // keeps only the layout, and times serve it as they are).
  bool unchanged(const struct stat& st, bool holds_contents);
  // The file at path was taken in as stat describes it: the watch starts
  // afresh, before the contents are read, so that a later change is seen.
  void taken_in(const std::string& path, const struct stat& st);
  // The program itself changed the file in place: not a change beside it.
  void own_change(const struct stat& st);
  // The program itself wrote the file in place since it last looked, and st
  // shows the file now: its times are taken as the program's own change when
  // it is the same file, of the size the program left it (false: it is not).
  bool own_changes_seen(const struct stat& st, off_t size);
  // The program itself put a new file in place: its contents are known, but
  // before a model trusts them past the file's settling time it takes them in
  // again under a watch.
  void own_new_file(const struct stat& st);

 private:
  struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified_s = 0, modified_ns = 0, changed_s = 0, changed_ns = 0;
    mode_t mode = 0;
    bool operator==(const FileKey&) const = default;
  };
  static FileKey key_of(const struct stat& st);
  void note_times();
  bool drain_events();

  bool known_ = false;
  FileKey key_;
  int watch_fd_ = -1;
  bool watching_ = false;
  bool settled_ = false;
  int unsettled_takes_ = 0;  // taken in running while unsettled
};

}  // namespace kvr
