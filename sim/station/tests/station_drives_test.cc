// The drive-model keys of board files and the settings a board brings: the
// shipped boards make every drive of their sections, each key reaches the drive
// it describes, keys that cannot be read refuse the drive, and a board's
// [Station] keys reach the settings file with the rest of it kept.
#include "station_drives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "board_settings.h"
#include "first_mp_pieces.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "settings/settings_file.h"

namespace sim::station {
namespace {

namespace fs = std::filesystem;

platform::ProfileDocument ReadBoard(const char* name) {
  std::ifstream f(fs::path(QV_BOARD_DIR) / name, std::ios::binary);
  return platform::ProfileDocument::Parse(
      std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()));
}

std::vector<std::u16string> DriveSections(const platform::ProfileDocument& board) {
  std::vector<std::u16string> out;
  const std::u16string list = board.RawValue(u"Board", u"Drives").value_or(u"");
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find(u',', at);
    if (end == std::u16string::npos) end = list.size();
    std::u16string name = list.substr(at, end - at);
    name.erase(0, name.find_first_not_of(u' '));
    name.erase(name.find_last_not_of(u' ') + 1);
    if (!name.empty()) out.push_back(name);
    at = end + 1;
  }
  return out;
}

// A drive of one section holding `keys` ("Key=value" lines).
std::shared_ptr<Drive> Make(const std::string& keys, std::string* error) {
  const platform::ProfileDocument doc = platform::ProfileDocument::Parse("[D]\r\n" + keys);
  BoardDrive d{u"D", u"0-0-0", &doc};
  return MakeStationDrive(d, {}, error);
}

// Every drive of the engine board is made and runs on one of the engine path's
// three flashes with the controller cell that path takes; the drives with bad
// blocks, sort faults and too few good blocks have them.
TEST(StationBoardDrives, TheEngineBoardMakesEveryDriveWithItsFaults) {
  const platform::ProfileDocument board = ReadBoard("engine16.ini");
  const std::vector<std::u16string> sections = DriveSections(board);
  ASSERT_GE(sections.size(), 5u);
  int with_bad_blocks = 0, with_sort_faults = 0, too_few_good = 0;
  std::set<std::string> flashes;
  for (const std::u16string& section : sections) {
    SCOPED_TRACE(platform::ToUtf8(section));
    BoardDrive d{section, board.RawValue(section, u"Port").value_or(u""), &board};
    std::string error;
    const std::shared_ptr<Drive> drive = MakeStationDrive(d, {}, &error);
    ASSERT_NE(drive, nullptr) << error;
    drive->WithState([&](DriveState& s) {
      const std::string flash = s.config.profile.name;
      EXPECT_TRUE(flash == EngineBoardFlash().profile.name || flash == EngineMlcFlash().profile.name ||
                  flash == EngineTlcFlash().profile.name)
          << flash;
      flashes.insert(flash);
      EXPECT_EQ(s.config.cell_flags, (std::array<std::uint8_t, 3>{0xA0, 0x00, 0x00}));
      ASSERT_TRUE(s.config.swap_code_maker_tag.has_value());
      EXPECT_EQ(std::string(s.config.swap_code_maker_tag->begin(), s.config.swap_code_maker_tag->end()), "VXNT1");
      const std::size_t bad = s.config.profile.defects.factory_bad.size();
      const std::size_t blocks = std::size_t{s.config.profile.planes} * s.config.profile.blocks_per_plane;
      with_bad_blocks += bad > 0;
      too_few_good += bad > blocks / 2;
      const SortFaults& sort = s.config.sort_faults;
      with_sort_faults +=
          !sort.no_erase.empty() || !sort.erase_status_fail.empty() || !sort.retry_pages.empty();
    });
  }
  EXPECT_GE(with_bad_blocks, 2);
  EXPECT_EQ(too_few_good, 1);
  EXPECT_GE(with_sort_faults, 2);
  EXPECT_EQ(flashes.size(), 3u);
}

// Each key reaches the part of the drive it names.
TEST(StationBoardDrives, EachKeyReachesTheDrive) {
  struct Case {
    const char* name;
    std::string keys;
    std::function<void(DriveState&)> check;
  };
  const Case cases[] = {
      {"a run and a single factory-bad block", "Flash=engine_board\r\nFactoryBad=0:1:3-5,0:0:9\r\n",
       [](DriveState& s) {
         EXPECT_EQ(s.config.profile.defects.factory_bad,
                   (std::vector<PhysBlock>{{0, 1, 3}, {0, 1, 4}, {0, 1, 5}, {0, 0, 9}}));
         EXPECT_TRUE(s.nand.IsFactoryBad({0, 1, 5}));
         EXPECT_FALSE(s.nand.IsFactoryBad({0, 1, 6}));
       }},
      {"grown-bad blocks", "Flash=engine_board\r\nGrownBad=0:0:7-8\r\n",
       [](DriveState& s) {
         ASSERT_EQ(s.config.profile.defects.grown_bad.size(), 2u);
         EXPECT_EQ(s.config.profile.defects.grown_bad[1].block, (PhysBlock{0, 0, 8}));
       }},
      {"the controller cell's flagged bytes", "CellFlags=A0, 1f,FF\r\n",
       [](DriveState& s) { EXPECT_EQ(s.config.cell_flags, (std::array<std::uint8_t, 3>{0xA0, 0x1F, 0xFF})); }},
      {"no cell flags", "Flash=engine_board\r\n",
       [](DriveState& s) { EXPECT_EQ(s.config.cell_flags, (std::array<std::uint8_t, 3>{})); }},
      {"the swap code's maker tag", "SwapCodeTag=VXNT1\r\n",
       [](DriveState& s) {
         ASSERT_TRUE(s.config.swap_code_maker_tag.has_value());
         EXPECT_EQ(std::string(s.config.swap_code_maker_tag->begin(), s.config.swap_code_maker_tag->end()), "VXNT1");
       }},
      {"a fixed user space", "UserSectors=32768\r\n",
       [](DriveState& s) { EXPECT_EQ(s.config.user_sectors, 32768u); }},
      {"a weak page that needs read retry",
       "Flash=engine_board\r\nSort.RetryItems=4\r\nSort.RetryPage=0.0.0.60@3:90/80/2\r\n",
       [](DriveState& s) {
         EXPECT_EQ(s.config.sort_faults.retry_items, 4);
         EXPECT_EQ(s.config.sort_faults.retry_pages.size(), 1u);
       }},
      {"blocks whose erase and program fail in the sort",
       "Flash=engine_board\r\nSort.EraseStatusFail=0.0.0.40 0.0.1.41\r\nSort.ProgramStatusFail=0.0.0.120\r\n",
       [](DriveState& s) {
         EXPECT_EQ(s.config.sort_faults.erase_status_fail.size(), 2u);
         EXPECT_EQ(s.config.sort_faults.program_status_fail.size(), 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const std::shared_ptr<Drive> drive = Make(c.keys, &error);
    ASSERT_NE(drive, nullptr) << error;
    drive->WithState([&](DriveState& s) { c.check(s); });
  }
}

// Keys that cannot be read refuse the drive and say why.
TEST(StationBoardDrives, KeysThatCannotBeReadRefuseTheDrive) {
  struct Case {
    std::string keys;
    std::string error;
  };
  const Case cases[] = {
      {"Flash=no_such_flash\r\n", "unknown flash no_such_flash"},
      {"InitCodes=FirstMP, Bogus\r\n", "unknown init codes Bogus"},
      {"Flash=engine_board\r\nSort.EraseStatusFail=0.0.0.9999\r\n", ""},  // outside the flash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    std::string error;
    EXPECT_EQ(Make(c.keys, &error), nullptr);
    EXPECT_FALSE(error.empty());
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
    }
  }
}

class BoardSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv_board_settings_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    board_ = platform::FromUtf8((dir_ / "board.ini").string());
    settings_ = platform::FromUtf8((dir_ / "Configuration" / "DIDero.ini").string());
    std::ofstream(dir_ / "board.ini") << "[Board]\r\nName=b\r\n[Station]\r\nFlashSetting.OptimizeType=3\r\n"
                                         "Capacity.Min=16\r\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::u16string Read(const char16_t* section, const char16_t* key) {
    return platform::GetPrivateProfileStringW(section, key, u"(none)", 260, settings_);
  }
  fs::path dir_;
  std::u16string board_, settings_;
};

TEST_F(BoardSettingsTest, AMissingFileGetsTheDefaultsAndTheBoardsKeys) {
  ASSERT_TRUE(ApplyBoardSettings(board_, settings_));
  EXPECT_EQ(Read(u"FlashSetting", u"OptimizeType"), u"3");
  EXPECT_EQ(Read(u"Capacity", u"Min"), u"16");
  // The other keys are the defaults.
  EXPECT_NE(Read(u"Capacity", u"Max"), u"(none)");
}

TEST_F(BoardSettingsTest, AnExistingFileTakesTheBoardsKeysAndKeepsItsOthers) {
  ASSERT_TRUE(ApplyBoardSettings(board_, settings_));
  ASSERT_TRUE(platform::WritePrivateProfileStringW(u"Capacity", u"Max", u"77", settings_));
  ASSERT_TRUE(platform::WritePrivateProfileStringW(u"FlashSetting", u"OptimizeType", u"0", settings_));
  ASSERT_TRUE(ApplyBoardSettings(board_, settings_));
  EXPECT_EQ(Read(u"FlashSetting", u"OptimizeType"), u"3");
  EXPECT_EQ(Read(u"Capacity", u"Max"), u"77");
  // Only when missing: the file stays as it is.
  ASSERT_TRUE(platform::WritePrivateProfileStringW(u"FlashSetting", u"OptimizeType", u"0", settings_));
  ASSERT_TRUE(ApplyBoardSettings(board_, settings_, true));
  EXPECT_EQ(Read(u"FlashSetting", u"OptimizeType"), u"0");
}

// Every [Station] key of the shipped boards names a key of the settings file,
// so none is written beside the settings the run reads.
TEST_F(BoardSettingsTest, TheShippedBoardsNameOnlySettingsKeys) {
  fs::create_directories(dir_ / "Configuration");
  ASSERT_TRUE(settings::ExportSettings(settings::DefaultSettings(), settings_));
  for (const char* name : {"engine16.ini", "station16.ini", "station32.ini"}) {
    SCOPED_TRACE(name);
    const platform::ProfileDocument board = ReadBoard(name);
    const std::vector<std::u16string> keys = board.Keys(u"Station");
    EXPECT_FALSE(keys.empty());
    for (const std::u16string& key : keys) {
      const std::size_t dot = key.find(u'.');
      ASSERT_NE(dot, std::u16string::npos) << platform::ToUtf8(key);
      EXPECT_NE(Read(key.substr(0, dot).c_str(), key.substr(dot + 1).c_str()), u"(none)") << platform::ToUtf8(key);
    }
  }
}

}  // namespace
}  // namespace sim::station
