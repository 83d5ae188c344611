/*
 * Answers the prompts for a directory and for a drive from a script and checks the return value,
 * what the answer was turned into and the error text on screen. read_directory hands its result
 * back in the caller's buffer, read_drive in the shared variables drive_letter, drive_number and
 * drive_type; both return 0 for an accepted answer and -1 when the prompt is abandoned. Which
 * answers are valid depends on the DATA directory and the A: mapping made before each test. The
 * last tests go below the prompts, to the drive classification and the media byte.
 */
#include <functional>

#include "console/input.h"
#include "console/screen.h"
#include "console_fixture.h"
#include "core/state.h"

namespace kvrtest {
namespace {

class PromptsTest : public KvrTest {
 protected:
  void SetUp() override {
    KvrTest::SetUp();
    make_directory(host("DATA"));
    map_directory('A', floppy_.path());
  }
  TempDir floppy_;
};

// allow_empty decides whether a blank answer returns 0 or -1; the buffer holds a carriage return
// in both cases.
struct DirectoryCase {
  const char* name;
  std::function<void(ScriptedKeyboard&)> script;
  int allow_empty;
  int result;
  std::string buffer;
};

TEST_F(PromptsTest, ReadDirectoryAnswers) {
  const DirectoryCase cases[] = {
      {"a bare drive stays bare", [](ScriptedKeyboard& k) { k.type("A:\r"); }, 0, 0, "A:"},
      {"a root keeps its backslash", [](ScriptedKeyboard& k) { k.type("C:\\\r"); }, 0, 0, "C:\\"},
      {"a subdirectory gets a backslash", [](ScriptedKeyboard& k) { k.type("DATA\r"); }, 0, 0, "DATA\\"},
      {"a full path", [](ScriptedKeyboard& k) { k.type("c:\\data\\\r"); }, 0, 0, "c:\\data\\"},
      {"empty answer allowed", [](ScriptedKeyboard& k) { k.enter(); }, 1, 0, "\r"},
      {"empty answer refused", [](ScriptedKeyboard& k) { k.type("  \r"); }, 0, -1, "\r"},
      {"F8", [](ScriptedKeyboard& k) { k.f(8); }, 1, -1, ""},
      {"the bare-drive rule is decided per attempt", [](ScriptedKeyboard& k) { k.type("NOPE\rC:\\\r"); }, 0, 0, "C:\\"},
  };
  for (const DirectoryCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    tc.script(keys);
    char buffer[80];
    EXPECT_EQ(kvr::read_directory("Directory?\n", buffer, tc.allow_empty, sizeof buffer), tc.result);
    EXPECT_EQ(std::string(buffer), tc.buffer);
    EXPECT_EQ(keys.remaining(), 0u);
  }
}

TEST_F(PromptsTest, ThreeWrongDirectoriesGiveUp) {
  SnapshotDisplay display;
  kvr::set_display(&display);
  // The fourth answer would be accepted, so the -1 comes from the limit of three; its four letters
  // and Enter are the 5 keys left over.
  keys.type("NOPE\rA:\\MISSING\rX\rDATA\r");
  char buffer[80];
  EXPECT_EQ(kvr::read_directory("Directory?\n", buffer, 0, sizeof buffer), -1);
  kvr::set_display(nullptr);
  EXPECT_EQ(row_trimmed(0, 17), "Repeated input errors. Returning to the main menu.");
  EXPECT_EQ(keys.remaining(), 5u);  // the fourth answer is never read
  // While the second answer is typed the first one's error stands.
  ASSERT_GT(display.shots.size(), 5u);
  // NOPE and Enter are shots 0 to 4, so shot 5 is the first one taken after the refusal.
  EXPECT_EQ(display.text(5, 17, 0, 56), "Invalid directory name or directory can not be accessed.");
}

// Typing stops two characters short of the buffer, so the "\." of the
// existence test still fits.
TEST_F(PromptsTest, ReadDirectoryKeepsRoomForTheExistenceTest) {
  make_directory(host("ABCDEFGHI"));
  keys.type("ABCDEFGHIJKLMNOP\r");
  // Of the 12 bytes, 9 take the letters A to I, 2 the suffix of the existence test and 1 the
  // terminator; J to P are ignored while typing.
  char buffer[12];
  EXPECT_EQ(kvr::read_directory("Directory?\n", buffer, 0, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "ABCDEFGHI\\");
}

struct DriveCase {
  const char* name;
  std::string answer;
  // number counts from 0 for A; kind is 1 for a diskette drive, 2 for another drive and 3 for a
  // hard disc.
  int letter, number, kind;
};

TEST_F(PromptsTest, ReadDriveChoosesALetterAndClassifiesIt) {
  map_directory('E', c_drive_ / "DATA");
  const DriveCase cases[] = {
      {"built-in floppy", "a\r", 'A', 0, 1},
      {"after a blank, with a colon", " b:\r", 'B', 1, 1},
      {"hard disc; the rest of the line is ignored", "C:\\X\r", 'C', 2, 3},
      {"another directory drive is a hard disc", "e\r", 'E', 4, 3},
      {"an absent drive is another drive", "p\r", 'P', 15, 2},
  };
  for (const DriveCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    keys.type(tc.answer);
    EXPECT_EQ(kvr::read_drive("Drive?\n"), 0);
    EXPECT_EQ(kvr::drive_letter, tc.letter);
    EXPECT_EQ(kvr::drive_number, tc.number);
    EXPECT_EQ(kvr::drive_type, tc.kind);
  }
}

TEST_F(PromptsTest, ReadDriveAsksAgainAfterAWrongLetter) {
  SnapshotDisplay display;
  kvr::set_display(&display);
  // q is one letter past P, which the test above accepts, and 1 is no letter. Each answer takes
  // two keys, so shots 2 and 4 are the first after the two refusals.
  keys.type("q\r1\ra\r");
  EXPECT_EQ(kvr::read_drive("Drive?\n"), 0);
  kvr::set_display(nullptr);
  EXPECT_EQ(kvr::drive_letter, 'A');
  ASSERT_EQ(display.shots.size(), 6u);
  EXPECT_EQ(display.text(2, 17, 0, 19), "invalid drive name ");
  EXPECT_EQ(display.text(4, 17, 0, 19), "invalid drive name ");
}

TEST_F(PromptsTest, ReadDriveRefusesADriveThatIsNotThere) {
  // With a single diskette drive B: is missing, though the same answer is accepted in the
  // classification test. The refusal asks again instead of returning.
  kvr::set_diskette_drives(1);
  SnapshotDisplay display;
  kvr::set_display(&display);
  keys.type(" b:\ra\r");
  EXPECT_EQ(kvr::read_drive("Drive?\n"), 0);
  kvr::set_display(nullptr);
  EXPECT_EQ(kvr::drive_letter, 'A');
  ASSERT_GE(display.shots.size(), 4u);
  EXPECT_EQ(display.text(4, 17, 0, 23), "No disc drive present! ");
}

TEST_F(PromptsTest, ReadDriveGivesUpOnF8OrAnEmptyAnswer) {
  keys.f(8);
  EXPECT_EQ(kvr::read_drive("Drive?\n"), -1);
  keys.type("   \r");
  EXPECT_EQ(kvr::read_drive("Drive?\n"), -1);
}

TEST_F(PromptsTest, BiosDriveKindFollowsTheEquipmentWord) {
  struct Case {
    std::uint16_t equipment;
    int drive, kind;
  };
  // Bit 0 of the PC's equipment word says that diskette drives exist, and bits 6 and 7 hold their
  // number less one: 0x0041 has a 1 there, hence two drives. Drive 1 beyond the count gives 0,
  // while drive 2 gives 2 even with bit 0 clear.
  const Case cases[] = {
      {0x0041, 0, 1}, {0x0041, 1, 1}, {0x0041, 2, 2},  // two diskette drives
      {0x0001, 0, 1}, {0x0001, 1, 0}, {0x0001, 3, 2},  // one
      {0x0040, 0, 0}, {0x0000, 1, 0}, {0x0000, 2, 2},  // bit 0 clear: none
      {0x0041, -1, 0},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(kvr::bios_drive_kind_for(tc.equipment, tc.drive), tc.kind) << std::hex << tc.equipment << " " << tc.drive;
  }
  EXPECT_EQ(kvr::bios_drive_kind(1), 1);
}

TEST_F(PromptsTest, MediaByteOfTheSelectedDrive) {
  // Zeroed so that 0xF8, the media descriptor of a fixed disc, has to come from the call.
  kvr::media_byte = 0;
  kvr::drive_number = 2;
  EXPECT_EQ(kvr::read_media_byte(), 0);
  EXPECT_EQ(kvr::media_byte, 0xF8);

  map_image('B', floppy_ / "disc.img");
  kvr::drive_number = 1;
  EXPECT_EQ(kvr::read_media_byte(), 0x0CFF);
  EXPECT_EQ(kvr::media_byte, 0xF8);  // kept from the last query that succeeded
}

}  // namespace
}  // namespace kvrtest
