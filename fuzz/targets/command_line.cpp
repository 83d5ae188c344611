// The command line: the input up to its first newline split at zero bytes
// into the arguments (the command word first, at most eight), the rest typed
// as keys; run on a C: that holds a KVR directory D
// with one file, a text file T.TXT, and in A: a disc image that is not there
// yet.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  std::size_t i = 0;
  for (; i < size && data[i] != '\n'; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (args.size() > 8) args.resize(8);
  kvrfuzz::begin_input(i < size ? kvrfuzz::Bytes(data + i + 1, data + size) : kvrfuzz::Bytes());
  kvrfuzz::make_sample_directory(kvrfuzz::host("D"));
  kvrfuzz::write_host_file(kvrfuzz::host("T.TXT"), {'L', 'I', 'N', 'E', '\r', '\n', 'T', 'W', 'O', '\r', '\n'});
  kvr::map_drive(0, kvr::DriveKind::image, kvrfuzz::host("blank.img"));
  kvrfuzz::run_command(args);
  return 0;
}
