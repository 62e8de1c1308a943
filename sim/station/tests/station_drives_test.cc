// The drive-model keys of board files: the shipped boards make every drive of
// their sections, each key reaches the drive it describes, and keys that cannot
// be read refuse the drive.
#include "station_drives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "board_files.h"
#include "first_mp_pieces.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace sim::station {
namespace {

namespace fs = std::filesystem;

using board_files::ReadBoard;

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

}  // namespace
}  // namespace sim::station
