// What a change of a KVR directory costs the host: the directory file is
// walked once, by the caller or by the place, in blocks; the change itself
// makes as many calls among many entries as among few.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "dir_place_fixture.h"
#include "platform/host.h"
#include "volume/records.h"

namespace placetest {
namespace {

using kvr::PlaceMode;

kvr::NewFile binary_file(const std::string& name) {
  kvr::NewFile f;
  std::memcpy(f.name, name_field(name).data(), 10);
  f.type = kvr::TYPE_BIN;
  f.record_size = 256;
  return f;
}

class DirCalls : public DirPlaceTest {
 protected:
  // LIB of entries one-sector files F0000..., every seventh purged and
  // every fifth under a name its record gives.
  void make_library(int entries) {
    const int dir_length = entries / 8 + 2;
    Volume v(dir_length);
    v.resize_sectors(2 + dir_length + (dir_length + 1) / 2);  // the whole name table
    std::map<std::string, Bytes> files;
    for (int i = 0; i < entries; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%04d", i);
      const bool purged = i % 7 == 6;
      v.set_entry(i, Entry{name, purged ? kvr::TYPE_PURGED : kvr::TYPE_PROG, static_cast<std::uint32_t>(4 + i), 1});
      std::string dos = name;
      if (i % 5 == 0) {
        dos += "__.R";
        v.set_name_record(i, dos, 0);
      }
      if (!purged) files[dos] = filled(256, static_cast<std::uint8_t>(i));
    }
    make_dir("LIB", v, files);
  }
};

// After the caller's walk a put, a purge or a rename reads no entry but its
// own again: its calls are as many among 4000 entries as among 200. Without
// that walk it walks the directory once itself, in blocks: a few reads more.
TEST_F(DirCalls, TheCallsOfAChangeAfterAWalkDoNotGrowWithTheDirectory) {
  struct Case {
    const char* what;
    std::function<kvr::PlaceStatus(kvr::KvrPlace&, const kvr::PlaceEntry&)> change;
  };
  const Case cases[] = {
      {"put", [](kvr::KvrPlace& p, const kvr::PlaceEntry&) {
         MemoryInput input(counting(2000));
         return p.put(binary_file("NEWFILE"), input, nullptr);
       }},
      {"purge", [](kvr::KvrPlace& p, const kvr::PlaceEntry& e) { return p.purge({e}); }},
      {"rename", [](kvr::KvrPlace& p, const kvr::PlaceEntry& e) { return p.rename(e, name_field("G0151").data()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    long calls[2][2];  // [size][walked first]
    const int sizes[2] = {200, 4000};
    for (int n = 0; n < 2; ++n) {
      for (int walked = 0; walked < 2; ++walked) {
        make_library(sizes[n]);
        auto place = lib();
        // As a command that picks entries by their KVR names walks.
        place->walk_names(false);
        ASSERT_TRUE(place->open(PlaceMode::write).ok());
        const kvr::PlaceEntry e = walk(*place)[150];
        if (walked == 0) {
          ASSERT_TRUE(place->open(PlaceMode::write).ok());
        }
        kvr::reset_file_call_counts();
        ASSERT_TRUE(c.change(*place, e).ok());
        calls[n][walked] = file_calls();
        place->close();
        EXPECT_EQ(exists("LIB/F0150__.R"), c.what == std::string("put"));
      }
    }
    EXPECT_EQ(calls[0][1], calls[1][1]);
    EXPECT_LE(calls[1][0] - calls[0][0], 4);
    EXPECT_GT(calls[0][0], calls[0][1]);
  }
}

}  // namespace
}  // namespace placetest
