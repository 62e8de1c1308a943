// The drive-model keys of board files: the shipped boards make every drive of
// their sections, each key reaches the drive it describes, and keys that cannot
// be read refuse the drive; a drive produced before powers on from its flash
// file, and one that cannot be taken refuses the board.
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
#include "platform/fake_clock.h"
#include "sim/board.h"
#include "sim/flash_file.h"
#include "sim/usb_tree.h"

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
  int with_bad_blocks = 0, with_sort_faults = 0, too_few_good = 0, produced = 0;
  std::set<std::string> flashes;
  for (const std::u16string& section : sections) {
    SCOPED_TRACE(platform::ToUtf8(section));
    // The flash files of its produced drives are the build's.
    BoardDrive d{section, board.RawValue(section, u"Port").value_or(u""), &board,
                 (fs::path(QV_PROGRAM_DIR) / "SimBoards").string()};
    std::string error;
    const std::shared_ptr<Drive> drive = MakeStationDrive(d, {}, &error);
    ASSERT_NE(drive, nullptr) << error;
    produced += drive->Mode() == ControllerMode::kSwapCode;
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
  EXPECT_EQ(produced, 1);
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

// --- drives produced before -----------------------------------------------------

// The sectors READ CAPACITY reports for the drive's unit; 0 when it fails.
std::uint32_t UnitSectors(Drive& drive, int unit) {
  const std::vector<std::uint8_t> cdb = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> reply(8, 0);
  const ScsiReply r = drive.ExecuteOnUnit(unit, cdb, DataDirection::kIn, reply, 20);
  if (!r.completed || r.status != 0) return 0;
  return (std::uint32_t{reply[0]} << 24 | std::uint32_t{reply[1]} << 16 | std::uint32_t{reply[2]} << 8 | reply[3]) + 1;
}

// The produced drives of the shipped boards power on from the flash files the
// build wrote beside them: the swap code runs and serves the LUNs of the
// tables on the flash, of the production's settings.
TEST(ProducedBoardDrives, PowerOnFromTheirFlashWithTheTablesOfTheirProduction) {
  struct Case {
    const char* board;
    const char16_t* section;
    SystemTables tables;
    std::vector<std::uint32_t> luns;  // sectors of units 0, 1, ...
  };
  const Case cases[] = {
      {"engine16.ini", u"Drive8", SystemTables::kEngine, {16384, 16384}},
      {"mixed32.ini", u"Drive1", SystemTables::kEngine, {16384, 16384}},
      {"mixed32.ini", u"Drive9", SystemTables::kStation, {16384, 16384}},
      // Its secure LUN 1 is locked: READ CAPACITY reports no medium there.
      {"secure4.ini", u"Secure", SystemTables::kStation, {16384}},
  };
  const fs::path folder = fs::path(QV_PROGRAM_DIR) / "SimBoards";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.board) + " " + platform::ToUtf8(c.section));
    const platform::ProfileDocument board = ReadBoard(c.board);
    ASSERT_TRUE(board.RawValue(c.section, u"ProducedFlash").has_value());
    BoardDrive d{c.section, u"", &board, folder.string()};
    std::string error;
    const std::shared_ptr<Drive> drive = MakeStationDrive(d, {}, &error);
    ASSERT_NE(drive, nullptr) << error;
    EXPECT_EQ(drive->Mode(), ControllerMode::kSwapCode);
    drive->WithState([&](DriveState& s) {
      ASSERT_TRUE(s.user_map.has_value());
      EXPECT_EQ(s.user_map->tables, c.tables);
    });
    for (std::size_t unit = 0; unit < c.luns.size(); ++unit)
      EXPECT_EQ(UnitSectors(*drive, static_cast<int>(unit)), c.luns[unit]) << unit;
  }
}

class ProducedFlashKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv_produced_flash_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The drive of a section with `keys` on a board in the test's folder.
  std::shared_ptr<Drive> MakeIn(const std::string& keys, std::string* error) {
    const platform::ProfileDocument doc = platform::ProfileDocument::Parse("[D]\r\n" + keys);
    BoardDrive d{u"D", u"0-0-0", &doc, dir_.string()};
    return MakeStationDrive(d, {}, error);
  }
  fs::path dir_;
};

// A flash file that cannot be taken refuses the drive, and the board does not
// load: its error names the section, the key and why.
TEST_F(ProducedFlashKeyTest, AFileThatCannotBeTakenRefusesTheDriveAndTheBoard) {
  sim::Nand other(StationBoardFlash().profile);
  WriteFile("station.flash", FlashFileBytes(other));
  WriteFile("broken.flash", {'Q', 'V'});
  struct Case {
    std::string value;
    std::string error;
  };
  const Case cases[] = {
      {"missing.flash", "ProducedFlash=missing.flash: cannot be read"},
      {"broken.flash", "ProducedFlash=broken.flash: not a flash file"},
      {"station.flash", "ProducedFlash=station.flash: the flash file is of another flash than one_ce"},
      {"../station.flash", "ProducedFlash=../station.flash: a file name beside the board file, without a folder"},
      {"C:\\station.flash",
       "ProducedFlash=C:\\station.flash: a file name beside the board file, without a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string error;
    EXPECT_EQ(MakeIn("Flash=engine_board\r\nProducedFlash=" + c.value + "\r\n", &error), nullptr);
    EXPECT_EQ(error, c.error);
  }
  const std::string board =
      "[Board]\r\nControllers=1\r\nDrives=D\r\n[Controller0]\r\nRootPorts=4\r\n"
      "[D]\r\nPort=0-0-1\r\nFlash=engine_board\r\nProducedFlash=broken.flash\r\n";
  std::ofstream(dir_ / "board.ini") << board;
  platform::FakeClock clock;
  UsbTree tree(clock);
  const BoardLoad load =
      LoadBoardFile(tree, platform::FromUtf8((dir_ / "board.ini").string()), StationDriveFactory());
  EXPECT_FALSE(load.ok);
  EXPECT_EQ(platform::ToUtf8(load.error), "[D]: ProducedFlash=broken.flash: not a flash file");
}

// The drive starts with the flash of the file and its other keys as a blank
// drive of them has them.
TEST_F(ProducedFlashKeyTest, TheDriveTakesTheFilesFlashAndItsOtherKeys) {
  sim::Nand flash(EngineBoardFlash().profile);
  const std::vector<std::uint8_t> page(flash.profile().PageBytes(), 0x3C);
  ASSERT_EQ(flash.Program({{0, 1, 7}, 5}, 0, page, std::vector<std::uint8_t>{0x97}), NandResult::kOk);
  WriteFile("one.flash", FlashFileBytes(flash));
  std::string error;
  const std::shared_ptr<Drive> drive =
      MakeIn("Flash=engine_board\r\nFactoryBad=0:0:9\r\nProducedFlash=one.flash\r\n", &error);
  ASSERT_NE(drive, nullptr) << error;
  drive->WithState([&](DriveState& s) {
    EXPECT_EQ(s.nand.StoredPages(), 1u);
    EXPECT_TRUE(s.nand.IsProgrammed({{0, 1, 7}, 5}));
    EXPECT_TRUE(s.nand.IsFactoryBad({0, 0, 9}));
  });
  // Without a system on it the drive stays in its ROM.
  EXPECT_EQ(drive->Mode(), ControllerMode::kRom);
}

}  // namespace
}  // namespace sim::station
