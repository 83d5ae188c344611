/*
 * Gives each fuzz input a fresh program state on a throwaway host directory that serves as drive
 * C:. A target first calls begin_input, which resets the layers, empties the sandbox and installs
 * the fixed clock, the typed keys and the output sink; only then can it place files or images and
 * run operations. When the program ends itself, an exception unwinds to run_function, so the
 * process goes on to the next input. The sandbox path, the key queue and the sink are static and
 * live across inputs. Broken expectations go through fail, which aborts the process.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>

#include "checkio/codecs.h"
#include "console/pc_console.h"
#include "core/state.h"
#include "kvrdir/directory_file.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "platform/start_up.h"
#include "shell/command_line.h"
#include "support/layer_resets.h"
#include "support/volume_builder.h"
#include "volume/sector_io.h"

namespace kvrfuzz {

namespace fs = std::filesystem;

namespace {

// Thrown by the program ender set in begin_input and caught in run_function. Code that may end the
// program therefore has to run inside run or run_function, or the exception leaves the target.
struct ProgramEnded {
  int code;
};

// Keys typed by a user who answers when asked; the input ends after them.
class InputKeys : public kvr::KeySource {
 public:
  void set(const Bytes& keys) { keys_.assign(keys.begin(), keys.end()); }
  // Polling reports no key even while the queue holds some, so keys are used up by read_key_byte
  // alone.
  bool key_waiting() override { return false; }
  int read_key_byte() override {
    // -1 marks the end of the input, and every later read gives it again, so a prompt cannot wait
    // for ever.
    if (keys_.empty()) return -1;
    int k = keys_.front();
    keys_.pop_front();
    return k;
  }

 private:
  std::deque<int> keys_;
};

// Output is thrown away; with KVRFUZZ_SHOW set it goes to standard error, to
// see what an input does.
class Discard : public kvr::OutputStreams {
 public:
  void write_out(const char* text, std::size_t length) override { show(text, length); }
  void write_err(const char* text, std::size_t length) override { show(text, length); }

 private:
  void show(const char* text, std::size_t length) {
    // The environment is looked up once, at the first output, and the answer holds for the whole
    // run.
    static const bool shown = std::getenv("KVRFUZZ_SHOW") != nullptr;
    if (shown) std::fwrite(text, 1, length, stderr);
  }
};

InputKeys keys;
Discard discard;

void remove_sandbox();

// One sandbox directory for the whole run: under KVRFUZZ_TMP when set, else
// in memory where the host has it (the program syncs what it writes). Its
// path is kept in a plain array: it is needed at exit, after the destructors
// of static objects have run. A file that would grow beyond 64 MiB meets a
// full disc instead (its write fails), as it would on a small drive: an
// operation asked to write one (a repair of an entry that claims 2 GB) must
// not fill the host's memory.
char sandbox_path[4096];

const char* sandbox() {
  // An empty path means the directory does not exist yet. The set-up below, with its exit handler
  // and process-wide limit, so happens once, on the first call.
  if (sandbox_path[0] == '\0') {
    std::error_code ec;
    const char* given = std::getenv("KVRFUZZ_TMP");
    std::string base = given != nullptr && given[0] != '\0' ? given
                       : fs::is_directory("/dev/shm", ec)    ? "/dev/shm"
                                                             : fs::temp_directory_path().string();
    std::string pattern = base + "/kvrfuzz-XXXXXX";
    // The length must stay below the array size, because the copy below takes the closing zero as
    // well. mkdtemp then replaces the six X characters in the array itself.
    if (pattern.size() >= sizeof sandbox_path) fail("the temporary directory's path is too long");
    std::memcpy(sandbox_path, pattern.c_str(), pattern.size() + 1);
    if (mkdtemp(sandbox_path) == nullptr) {
      std::perror("kvrfuzz: mkdtemp");
      std::abort();
    }
    std::atexit(remove_sandbox);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = 64ul << 20;
    setrlimit(RLIMIT_FSIZE, &limit);
    // By default this signal kills the process when a write passes the size limit. Ignored, it
    // lets the write fail with an error that the program can handle.
    std::signal(SIGXFSZ, SIG_IGN);
  }
  return sandbox_path;
}

// Removes everything in the sandbox; a directory made read-only is made
// writable first. What cannot be removed would carry one input into the next.
void empty_sandbox() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sandbox(), ec)) {
    // Most entries go at this first attempt. The permission walk below is only for those that
    // resist, and a second failure after it is fatal.
    if (fs::remove_all(entry.path(), ec) != static_cast<std::uintmax_t>(-1) && !ec) continue;
    for (auto it = fs::recursive_directory_iterator(entry.path(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(entry.path(), ec);
    if (ec) fail("cannot empty the sandbox");
  }
}

// Runs at exit. The contents go first because fs::remove deletes a directory only when it is
// empty.
void remove_sandbox() {
  empty_sandbox();
  std::error_code ec;
  fs::remove(sandbox_path, ec);
}

using kvrtest::be32;

}  // namespace

Bytes Reader::take(std::size_t n) {
  std::size_t left = size_ - pos_;
  // Asking for too much is no error: with 3 bytes left, take(10) gives those 3 and later calls
  // give none. The subtraction above cannot wrap, as pos_ never passes size_.
  if (n > left) n = left;
  Bytes out(data_ + pos_, data_ + pos_ + n);
  pos_ += n;
  return out;
}

// The order matters: the layers are reset before anything is installed in them, and clock, drive,
// keys and output are in place before init_program runs. The two modes are set last, so they hold
// whatever start-up leaves in them.
void begin_input(const Bytes& typed) {
  kvrtest::reset_layers();
  empty_sandbox();
  kvr::set_clock([] { return kvr::DosDateTime{1989, 3, 5, 14, 7, 9, 0}; });
  kvr::map_drive(2, kvr::DriveKind::directory, sandbox());
  kvr::select_disk(2);
  keys.set(typed);
  kvr::set_key_source(&keys);
  kvr::set_output_streams(&discard);
  kvr::set_display(nullptr);
  kvr::set_program_ender([](int code) { throw ProgramEnded{code}; });
  kvr::init_program();
  kvr::cmd_mode = 1;
  kvr::quiet_mode = 0;
}

std::string host(const std::string& relative) { return std::string(sandbox()) + "/" + relative; }

void write_host_file(const std::string& path, const Bytes& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("cannot create a file in the sandbox");
  std::size_t done = 0;
  // write may accept only part of the data, so the loop carries on from done. An empty vector
  // skips it and leaves an empty file.
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0) fail("cannot write a file in the sandbox");
    done += static_cast<std::size_t>(w);
  }
  ::close(fd);
}

Bytes read_host_file(const std::string& path) {
  Bytes bytes;
  int fd = ::open(path.c_str(), O_RDONLY);
  // A file that cannot be opened gives the same empty result as an empty one; host_file_exists
  // tells the two apart.
  if (fd < 0) return bytes;
  std::uint8_t buffer[4096];
  for (;;) {
    ssize_t r = ::read(fd, buffer, sizeof buffer);
    if (r <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + r);
  }
  ::close(fd);
  return bytes;
}

bool host_file_exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link counts as existing even when its target is
  // missing.
  return ::lstat(path.c_str(), &st) == 0;
}

void make_host_directory(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) fail("cannot make a directory in the sandbox");
}

void insert_image(const Bytes& bytes) {
  // The image is an ordinary file in the sandbox, so the next begin_input deletes it and a
  // snapshot of the root includes it.
  std::string image = host("disc.img");
  write_host_file(image, bytes);
  kvr::map_drive(0, kvr::DriveKind::image, image);
}

void run_function(void (*operation)(void* context), void* context) {
  try {
    operation(context);
  } catch (const ProgramEnded&) {
  }
}

std::map<std::string, Bytes> snapshot(const std::string& host_dir) {
  std::map<std::string, Bytes> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(host_dir, ec)) {
    if (entry.is_regular_file(ec)) files[entry.path().filename().string()] = read_host_file(entry.path().string());
  }
  return files;
}

void make_entry_files(const std::string& host_dir, const Bytes& dir_file) {
  constexpr std::size_t SECTOR = 256;
  if (dir_file.size() < 32) return;
  // The masks keep the low 16 bits of each field. In the sample directory, start 2 and length 2
  // put the name records at sector 4 and give 2 * 8 = 16 slots of 32 bytes.
  std::uint32_t start = be32(dir_file, 8) & 0xFFFF;
  std::uint32_t length = be32(dir_file, 16) & 0xFFFF;
  std::uint32_t table = (start + length) & 0xFFFF;
  int made = 0;
  for (std::uint32_t slot = 0; slot < length * 8 && made < 16; ++slot) {
    std::size_t at = static_cast<std::size_t>(start) * SECTOR + slot * 32;
    if (at + 32 > dir_file.size()) break;
    const std::uint8_t* entry = dir_file.data() + at;
    std::uint16_t type = static_cast<std::uint16_t>(entry[10] << 8 | entry[11]);
    if (type == 0xFFFF) break;
    if (type == 0) continue;
    char name[kvr::DOS_NAME_SIZE] = {};
    kvr::make_dos_name(entry, name);
    std::size_t record_at = static_cast<std::size_t>(table) * SECTOR + slot * kvr::NAME_RECORD_SIZE;
    if (record_at + kvr::NAME_RECORD_SIZE <= dir_file.size()) kvr::apply_name_record(name, dir_file.data() + record_at);
    // The name becomes part of a host path, so names that are not plain are passed over, and the
    // directory file must not be overwritten by an entry bearing its name.
    if (!kvr::is_plain_dos_name(name) || kvr::is_directory_file_name(name)) continue;
    std::uint32_t count = be32(Bytes(entry + 16, entry + 20), 0);
    // The claimed size is capped at 16 sectors: a count of 3 gives 768 bytes, a count of 1000
    // gives 4096.
    std::size_t size = count <= 16 ? count * SECTOR : 16 * SECTOR;
    // made also counts the entries left without a file, which keeps the cycle of four going.
    // Sixteen entries therefore give at most twelve files.
    switch (made % 4) {
      case 1: size = 0; break;          // empty
      case 2: size += 600; break;       // longer than the entry says
      case 3: ++made; continue;         // none at all
      default: break;
    }
    write_host_file(host_dir + "/" + name, Bytes(size, static_cast<std::uint8_t>(0x41 + made)));
    ++made;
  }
}

void make_sample_directory(const std::string& host_dir) {
  constexpr std::size_t SECTOR = 256;
  // Sectors 0 and 1 are the label, 2 and 3 the directory, 4 the name records; the program's data
  // is numbered from sector 5.
  Bytes dir(5 * SECTOR, 0);
  dir[0] = 0x80;                                  // a KVR label
  std::memcpy(dir.data() + 2, "KVR_C ", 6);       // volume name
  dir[11] = 2;                                    // directory from sector 2
  dir[12] = 0x10;
  dir[19] = 2;                                    // two directory sectors
  dir[21] = 1;
  for (std::size_t slot = 0; slot < 16; ++slot) {  // end markers
    std::uint8_t* e = dir.data() + 2 * SECTOR + slot * 32;
    std::memset(e, ' ', 10);
    e[10] = e[11] = 0xFF;
  }
  std::uint8_t* prog = dir.data() + 2 * SECTOR;
  std::memcpy(prog, "PROG      ", 10);
  prog[10] = 0xE9;                                // a program
  prog[11] = 0x50;
  prog[15] = 5;                                   // first sector
  prog[19] = 1;                                   // one sector
  const std::uint8_t stamp[6] = {0x89, 0x03, 0x05, 0x14, 0x07, 0x09};
  std::memcpy(prog + 20, stamp, 6);
  prog[26] = 0x80;
  prog[27] = 0x01;
  prog[28] = prog[29] = ' ';
  // 128 words are 256 bytes, the size of the PROG file written below.
  prog[31] = 128;                                 // record words
  make_host_directory(host_dir);
  write_host_file(host_dir + "/KVRVTD.DIR", dir);
  write_host_file(host_dir + "/PROG", Bytes(SECTOR, 0x41));
}

void run_command(const std::vector<std::string>& args) {
  std::vector<std::string> storage;
  storage.push_back("kvrutil");
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  // The pointers are taken only after storage has stopped growing, since a reallocation would move
  // the strings and leave them dangling.
  for (std::string& s : storage) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  kvr::saved_argc = static_cast<int>(storage.size());
  kvr::saved_argv = pointers.data();
  kvr::cmd_mode = 1;
  run([] { kvr::run_command_line(); });
  // Reached even when the command ends the program, because run catches that. The pointers must
  // go, as storage dies with this function.
  kvr::saved_argc = 0;
  kvr::saved_argv = nullptr;
}

void fail(const char* what) {
  std::fprintf(stderr, "kvrfuzz: %s\n", what);
  std::abort();
}

Bytes run_codec(kvr::Codec& codec, const Bytes& input, std::size_t piece, std::size_t room, bool* broken) {
  Bytes out;
  std::uint8_t buffer[4096];
  room = std::min(room, sizeof buffer);
  std::size_t at = 0;
  while (at < input.size() && !codec.ended() && !codec.broken()) {
    const kvr::CodecStep s = codec.step(input.data() + at, std::min(piece, input.size() - at), buffer, room);
    // A step that takes and makes nothing would repeat for ever, so it is reported as a fault.
    if (s.taken == 0 && s.made == 0 && !codec.ended() && !codec.broken()) fail("a codec step made no progress");
    at += s.taken;
    out.insert(out.end(), buffer, buffer + s.made);
  }
  if (!codec.broken()) {
    // What is left at the end may exceed the room, so close is called until it makes nothing.
    for (std::size_t made; (made = codec.close(buffer, room)) > 0;) out.insert(out.end(), buffer, buffer + made);
  }
  *broken = codec.broken();
  // Partial output is dropped, so broken runs with different piece sizes compare equal.
  if (*broken) out.clear();
  return out;
}

}  // namespace kvrfuzz
