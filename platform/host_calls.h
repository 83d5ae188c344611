// The one seam between the program and the host's files: every host call the
// program makes on files, directories and disc-image files is of a kind in
// the table below, counted by kind, and open to a fault a test lays on the
// n-th call of a kind: the call fails, moves fewer bytes, meets a full disc,
// or stands for the moment the program was killed. The DOS file calls
// (platform/dos.h), the image-file calls (volume/image_file_io.h), the
// directory syncs, the opens of the directories a DOS path walks through and
// the locks all reach the host through here.
#pragma once

#include <cstddef>

namespace kvr {

// The kinds of each family; count is the number of kinds. ImageCall::any is
// the image call of any kind (a fault on the n-th image call).
enum class FileCall { open, create, read, write, seek, close, commit, commit_closed, remove, rename, replace, set_attr, exists, lock, stat, publish, count };
enum class ImageCall { open, create, stat, read, write, sync, chmod, close, rename, remove, list, count, any };
enum class DirCall { sync, open, count };

enum class CallFamily { file, image, dir };
inline constexpr int CALL_FAMILIES = 3;

struct HostCall {
  CallFamily family = CallFamily::file;
  int kind = 0;  // the family's kind; -1: any kind of the family

  constexpr HostCall() = default;
  constexpr HostCall(CallFamily f, int k) : family(f), kind(k) {}
  constexpr HostCall(FileCall c) : family(CallFamily::file), kind(static_cast<int>(c)) {}
  constexpr HostCall(ImageCall c)
      : family(CallFamily::image), kind(c == ImageCall::any ? -1 : static_cast<int>(c)) {}
  constexpr HostCall(DirCall c) : family(CallFamily::dir), kind(static_cast<int>(c)) {}
  bool operator==(const HostCall& o) const { return family == o.family && kind == o.kind; }
  bool operator<(const HostCall& o) const { return family != o.family ? family < o.family : kind < o.kind; }
};

// ---- The table of calls -------------------------------------------------------

// Kinds of a family.
int host_call_kinds(CallFamily family);
// "file open", "image sync", "dir sync"; "?" for a kind outside the table.
const char* host_call_name(HostCall call);
// A read or a write: a call that moves bytes and can come up short.
bool is_transfer_call(HostCall call);
// A call that makes data durable.
bool is_sync_call(HostCall call);

// ---- The fault engine ---------------------------------------------------------

struct HostFault {
  HostCall call;
  int nth;  // 1 = the next call of that kind
  enum How {
    fail,            // that call does nothing and fails with error
    short_transfer,  // that read or write moves only count bytes
    disc_full,       // from that call on every DOS write stores nothing and no space is free
    crash,           // the program dies before that call: it and every later call of its family do nothing and fail
    kill,            // the process itself is killed (SIGKILL) before that call: a real end for the tests of a run
    pause,           // the process stops itself (SIGSTOP) before that call, which it makes once continued
  } how;
  int error = 0;       // for fail: the error the call reports (0: the family's own)
  unsigned count = 0;  // for short_transfer
};

void inject_host_fault(const HostFault& fault);
// Clears every fault, a full disc and a crash too (the next "run" of the program).
void clear_host_faults();
// Clears the faults waiting for calls of one family only; the file family's
// clears a full disc too, the crashed family's the crash.
void clear_host_faults(CallFamily family);
// Calls of a kind made since the counters were reset.
long host_call_count(HostCall call);
void reset_host_call_counts();
void reset_host_call_counts(CallFamily family);

// What befalls one call, for the seam's own callers.
struct CallHit {
  bool failed = false;   // the call must fail (crashed: every call from the crash on)
  int error = 0;         // the injected error, 0 for the family's own
  bool shortened = false;
  unsigned count = 0;    // shortened: bytes the call moves
};
// Counts a call of the kind and returns the fault that falls on it.
CallHit take_host_call(HostCall call);
// A full disc has struck and not been cleared.
bool disc_full_active();

// ---- What the calls did to the host's files ------------------------------------

// One change a call made to the files, or one sync, as the host was given it:
// a test that watches them can tell what a power cut at any moment could have
// left (what was written since the last sync of a file, and the names made,
// moved or removed since the last sync of their directory, may be lost).
struct HostEffect {
  enum Kind { write, truncate, sync_file, create, rename, remove, sync_dir, sync_all } kind;
  int fd = -1;                  // the file written, cut, synced or created; the directory synced; any file of
                                // the file system synced whole
  int dir = -1;                 // create, rename, remove: the directory that holds name
  const char* name = nullptr;
  int to_dir = -1;              // rename: where name goes (it may replace to_name)
  const char* to_name = nullptr;
  unsigned long long at = 0;    // write: the offset; truncate: the new size
  const void* bytes = nullptr;  // write: what was written
  unsigned long count = 0;
};
using HostEffectWatcher = void (*)(const HostEffect& effect);
// nullptr: nothing watches (the program's own runs).
void watch_host_effects(HostEffectWatcher watcher);
bool host_effects_watched();
void report_host_effect(const HostEffect& effect);

// ---- Best-effort clean-up -----------------------------------------------------

// A call whose result is of no use where it stands: clean-up on a path that
// has already failed, or a step whose failure the next run repairs. Every
// result the program drops goes through here, so that a dropped result that
// is not named so is a mistake.
template <typename T>
inline void best_effort(T&&) {}

}  // namespace kvr
