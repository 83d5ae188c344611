// LIST over a hostile disc image and a hostile directory file (the same
// input bytes), in every format. The JSON must be whole and balanced
// whatever the input, and nothing may be written to either source.
#include <string>

#include "catalog/list_files.h"
#include "console/pc_console.h"
#include "core/state.h"
#include "fuzz/fuzz_support.h"
#include "volume/sector_io.h"

namespace {

// Output is gathered in out so it can be checked after the run; error text is dropped, so messages
// cannot mix with the JSON.
class Collect : public kvr::OutputStreams {
 public:
  void write_out(const char* text, std::size_t length) override { out.append(text, length); }
  void write_err(const char*, std::size_t) override {}
  std::string out;
};

// Brackets outside strings balance, and no raw control byte stands in the text.
void check_json(const std::string& text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte such as 0xC3 would be negative and slip past the 0x80 test.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) kvrfuzz::fail("JSON not ASCII");
    if (in_string) {
      if (c < 0x20) kvrfuzz::fail("control byte in a JSON string");
      // Skips the escaped byte, so the quote in \" does not end the string. A backslash as the
      // last byte leaves in_string set, and the check after the loop fails.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    // Tested at each byte because text such as }{ comes back to depth 0 by the end.
    if (depth < 0) kvrfuzz::fail("JSON closes too much");
  }
  if (depth != 0 || in_string) kvrfuzz::fail("JSON not closed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvrfuzz::Reader in(data, size);
  const std::uint8_t choice = in.byte();
  // The format comes from the whole byte modulo 3, the options from its bits: 21 (16 + 4 + 1)
  // gives JSON, the pattern, all off and the disc image branch.
  const kvr::ListFormat format = choice % 3 == 0   ? kvr::ListFormat::json
                                 : choice % 3 == 1 ? kvr::ListFormat::csv
                                                   : kvr::ListFormat::table;
  const char* pattern = (choice & 4) != 0 ? "*A?" : nullptr;
  const bool all = (choice & 8) != 0;
  kvrfuzz::Bytes volume = in.rest();

  kvrfuzz::begin_input({});
  Collect collect;
  kvr::set_output_streams(&collect);
  if ((choice & 16) != 0) {
    kvrfuzz::insert_image(volume);
    const kvrfuzz::Bytes before = kvrfuzz::read_host_file(kvrfuzz::host("disc.img"));
    kvrfuzz::run([&] {
      if (kvr::detect_medium(0) <= 0) return;
      kvr::list_files(*kvr::disc_place(0), pattern, format, all);
    });
    kvr::reset_volume();
    if (kvrfuzz::read_host_file(kvrfuzz::host("disc.img")) != before) kvrfuzz::fail("disc changed");
  } else {
    kvrfuzz::make_host_directory(kvrfuzz::host("D"));
    kvrfuzz::write_host_file(kvrfuzz::host("D/KVRVTD.DIR"), volume);
    kvrfuzz::make_entry_files(kvrfuzz::host("D"), volume);
    // Taken after the entry files are made, so that they count as the starting state.
    const auto before = kvrfuzz::snapshot(kvrfuzz::host("D"));
    kvrfuzz::run([&] { kvr::list_files(*kvr::directory_place("C:\\D\\"), pattern, format, all); });
    if (kvrfuzz::snapshot(kvrfuzz::host("D")) != before) kvrfuzz::fail("directory changed");
  }
  // collect is local to this call, so the pointer to it must not outlive the return.
  kvr::set_output_streams(nullptr);
  // Empty output is accepted: a disc with no medium detected is never listed.
  if (format == kvr::ListFormat::json && !collect.out.empty()) check_json(collect.out);
  return 0;
}
