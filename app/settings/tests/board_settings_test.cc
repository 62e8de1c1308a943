// The settings a board brings: a board's [Station] keys reach the settings file
// with the rest of it kept, and the shipped boards name only keys of that file.
#include "settings/board_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board_files.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "settings/settings_file.h"

namespace settings {
namespace {

namespace fs = std::filesystem;

using sim::station::board_files::ReadBoard;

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
  ASSERT_TRUE(ExportSettings(DefaultSettings(), settings_));
  for (const char* name : {"engine16.ini", "station16.ini", "station32.ini", "mixed32.ini"}) {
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
}  // namespace settings
