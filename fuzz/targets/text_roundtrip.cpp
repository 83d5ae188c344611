// DOS text checked in as KVR ASCII data and checked out again comes back
// byte for byte. The text is made from the input: lines at each LF, the line
// end bytes (CR, LF, SUB) taken out of them and each line cut to the longest
// an ASCII record holds, every line ended by CR LF.
#include <string>

#include "checkio/check_out.h"
#include "checkio/checkin_convert.h"
#include "checkio/checkout_convert.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvrfuzz::Bytes text;
  kvrfuzz::Bytes line;
  auto end_line = [&] {
    if (line.size() > static_cast<std::size_t>(kvr::ASCII_RECORD_LIMIT)) line.resize(kvr::ASCII_RECORD_LIMIT);
    text.insert(text.end(), line.begin(), line.end());
    text.push_back('\r');
    text.push_back('\n');
    line.clear();
  };
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      end_line();
    } else if (data[i] != '\r' && data[i] != 0x1A) {
      line.push_back(data[i]);
    }
  }
  if (!line.empty()) end_line();

  kvrfuzz::begin_input({});
  kvrfuzz::write_host_file(kvrfuzz::host("IN.TXT"), text);
  kvrfuzz::run([&text] {
    int src = kvr::dos_open("C:\\IN.TXT", kvr::DOS_READ);
    int ascii = kvr::dos_create("C:\\ASCII", kvr::DOS_CREATE_EXCLUSIVE, kvr::ATTR_READ_WRITE);
    if (src <= 0 || ascii <= 0) kvrfuzz::fail("cannot open the files of the check in");
    std::int32_t sectors = kvr::text_to_ascii(src, ascii);
    kvr::dos_close(src);
    kvr::dos_close(ascii);
    if (sectors < 0) kvrfuzz::fail("the check in of a text failed");

    kvr::checkout_entry.sector_count = static_cast<std::uint32_t>(sectors);
    auto ascii_size = static_cast<std::int32_t>(kvrfuzz::read_host_file(kvrfuzz::host("ASCII")).size());
    if (ascii_size != sectors * 256) kvrfuzz::fail("ASCII data does not fill its sectors exactly");
    ascii = kvr::dos_open("C:\\ASCII", kvr::DOS_READ);
    int out = kvr::dos_create("C:\\OUT.TXT", kvr::DOS_CREATE_EXCLUSIVE, kvr::ATTR_READ_WRITE);
    if (ascii <= 0 || out <= 0) kvrfuzz::fail("cannot open the files of the check out");
    if (kvr::ascii_to_dos_text(ascii, out, ascii_size) != 0) kvrfuzz::fail("the check out of ASCII data failed");
    kvr::dos_close(ascii);
    kvr::dos_close(out);
    if (kvrfuzz::read_host_file(kvrfuzz::host("OUT.TXT")) != text) kvrfuzz::fail("the text did not come back as it was");
  });
  return 0;
}
