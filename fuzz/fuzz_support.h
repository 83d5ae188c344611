// What every fuzz target shares: a sandbox drive C: on a temporary host
// directory emptied for each input, every layer put back to its start, keys
// typed from the input, output thrown away, and an ender that throws so that
// the end of the program ends only the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kvrfuzz {

using Bytes = std::vector<std::uint8_t>;

// The input taken apart from its front.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t word() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
  std::uint32_t dword() { return static_cast<std::uint32_t>(word()) << 16 | word(); }
  // Up to n bytes.
  Bytes take(std::size_t n);
  Bytes rest() { return take(size_ - pos_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Starts an input: every layer reset, C: an empty sandbox directory (current,
// at its root), the fixed clock, the keys given and nothing else to type,
// output discarded, the program in command-line mode.
void begin_input(const Bytes& keys);
// Host path of a name on C:.
std::string host(const std::string& relative);
void write_host_file(const std::string& path, const Bytes& bytes);
Bytes read_host_file(const std::string& path);
bool host_file_exists(const std::string& path);
void make_host_directory(const std::string& path);
// Maps drive A: to a disc image file on C: holding the bytes.
void insert_image(const Bytes& bytes);

// Runs the operation; an end of the program it asks for is caught here.
template <typename F>
void run(F&& operation);
void run_function(void (*operation)(void* context), void* context);
template <typename F>
void run(F&& operation) {
  run_function([](void* c) { (*static_cast<F*>(c))(); }, &operation);
}

// Every file of a host directory (not its subdirectories) by name.
std::map<std::string, Bytes> snapshot(const std::string& host_dir);

// DOS files beside the directory file for the first 16 live entries of the
// directory file bytes, under the names the entries are found by: in turn one
// of the size the entry gives, an empty one, a longer one, and none.
void make_entry_files(const std::string& host_dir, const Bytes& dir_file);

// A KVR directory at host_dir: a directory file of two directory sectors
// with one program entry, PROG, and its DOS file.
void make_sample_directory(const std::string& host_dir);

// The command line run with the arguments (the command word first).
void run_command(const std::vector<std::string>& args);

}  // namespace kvrfuzz

namespace kvr {
class Codec;
}

namespace kvrfuzz {

// Runs a codec over input in pieces of piece bytes (1 or more) into output
// room of room bytes (1 or more), then closes it: the bytes it made (empty
// when it broke; *broken says so).
Bytes run_codec(kvr::Codec& codec, const Bytes& input, std::size_t piece, std::size_t room, bool* broken);

// A fault found by a check of the target itself (not a sanitizer): reported
// and aborted, so that the fuzzer keeps the input.
[[noreturn]] void fail(const char* what);

}  // namespace kvrfuzz
