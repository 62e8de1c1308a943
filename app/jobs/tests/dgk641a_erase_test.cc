// The erase-all pass of the engine-driven device class: the erase commands of
// each form as the drive saw them, the skip table, the passes until the drive
// leaves its swap code, a stop, and drive data that would run the pass wild.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dg_bin_fixture.h"
#include "jobs/port_globals.h"

namespace qv::jobs {
namespace {

using Cdb = std::vector<std::uint8_t>;

class DgErase : public testing::DgDriveFixture {
 protected:
  // A drive of `ces` CEs, `planes` planes: D = 1 x 8 - planes x 2 blocks per CE.
  void SetUpDrive(std::uint8_t ces, std::uint8_t planes, bool multi_plane) {
    Plug(ces);
    device_->ReadDGFlashIDPage();
    TableBytes table;
    table.Le16(1748, 8).Le32(1732, multi_plane ? 1 : 0).Set(7924, {2});
    device_->SetCardModeTable(table);
    auto& boot = device_->Boot();
    boot[32] = 0x02;
    boot[33] = static_cast<std::uint8_t>(0x28 | planes);  // address-mode bits 3-6: 5
    boot[73] = 1;
    boot[74] = 1;
    boot[75] = 1;
  }
  std::vector<Cdb> Erases() const { return Sent(0x13); }
  std::size_t Resets() const {
    std::size_t n = 0;
    for (const auto& cdb : Sent(0x02)) n += cdb[4] == 4 && cdb[5] == 0 ? 1 : 0;
    return n;
  }
  static Cdb Erase(std::uint8_t mode, std::uint8_t block) {
    return {0xE0, 0x13, mode, 0x00, block, 0, 0, 0, 0, 0};
  }
  using TableBytes = testing::TableBytes;
};

TEST_F(DgErase, SinglePlaneFormErasesEveryBlockOfEveryCE) {
  SetUpDrive(2, 2, false);
  ASSERT_EQ(device_->EraseAllDGBlocks(), 1);  // the drive is in its ROM after the pass
  // D = 8 - 2 x 2 = 4 per CE; block f / 2 on plane f & 1.
  const std::vector<Cdb> expected = {Erase(0x00, 0), Erase(0x08, 0), Erase(0x00, 1), Erase(0x08, 1),
                                     Erase(0x01, 0), Erase(0x09, 0), Erase(0x01, 1), Erase(0x09, 1)};
  EXPECT_EQ(Erases(), expected);
  EXPECT_EQ(Resets(), 1u);
}

TEST_F(DgErase, MultiPlaneAddressModes) {
  SetUpDrive(1, 2, true);
  device_->Boot()[32] = 0x45;  // 0x40..0x5F: address mode 0x20
  ASSERT_EQ(device_->EraseAllDGBlocks(), 1);
  EXPECT_EQ(Erases(), (std::vector<Cdb>{Erase(0x20, 0), Erase(0x28, 0), Erase(0x20, 1),
                                        Erase(0x28, 1), Erase(0x20, 2), Erase(0x28, 2),
                                        Erase(0x20, 3), Erase(0x28, 3)}));

  // Four planes, a section entry of 1: D = 8 - 4 x 1 = 4.
  SetUpDrive(2, 4, true);
  TableBytes table;
  table.Le16(1748, 8).Le32(1732, 1).Set(7924, {1});
  device_->SetCardModeTable(table);  // D = 8 - 4 = 4
  device_->Boot()[32] = 0x88;        // 0x80..0x8F: 0x20
  ASSERT_EQ(device_->EraseAllDGBlocks(), 1);
  const std::vector<Cdb> four = {
      Erase(0x20, 0), Erase(0x28, 0), Erase(0x30, 0), Erase(0x38, 0),
      Erase(0x20, 1), Erase(0x28, 1), Erase(0x30, 1), Erase(0x38, 1),
      Erase(0x21, 0), Erase(0x29, 0), Erase(0x31, 0), Erase(0x39, 0),
      Erase(0x21, 1), Erase(0x29, 1), Erase(0x31, 1), Erase(0x39, 1)};
  EXPECT_EQ(Erases(), four);
}

TEST_F(DgErase, CisByte63RepeatsEachErase) {
  struct Case {
    int cis_valid;
    std::uint8_t byte63;
    std::size_t per_block;
  };
  for (const Case& c : {Case{1, 3, 3}, Case{1, 0, 1}, Case{0, 3, 1}}) {
    SCOPED_TRACE(std::to_string(c.cis_valid) + " " + std::to_string(c.byte63));
    SetUpDrive(1, 2, false);
    device_->SetCISValid(c.cis_valid);
    device_->CISBlock()[63] = c.byte63;
    ASSERT_EQ(device_->EraseAllDGBlocks(), 1);
    EXPECT_EQ(Erases().size(), 4 * c.per_block);
  }
}

TEST_F(DgErase, SkipTableOnlyWithItsTag) {
  SetUpDrive(2, 1, false);  // one plane: G = 256 blocks, D = 8 - 2 = 6
  TableBytes table;
  table.Le16(1748, 600).Le32(1732, 0).Set(7924, {88});  // D = 600 - 88 = 512: two groups per CE
  device_->SetCardModeTable(table);
  std::uint8_t* sort_out = device_->SortOut();
  std::memset(sort_out + 2208, 0, 64 + 6);
  sort_out[2208 + 1] = 1;      // CE 0, second group
  sort_out[2208 + 8 + 0] = 1;  // CE 1, first group
  ASSERT_EQ(device_->EraseAllDGBlocks(), 1);
  EXPECT_EQ(Erases().size(), 2u * 512u);  // no tag: the table is cleared, nothing skipped
  EXPECT_EQ(sort_out[2209], 0);

  Plug(2);
  device_->ReadDGFlashIDPage();
  device_->SetCardModeTable(table);
  auto& boot = device_->Boot();
  boot[33] = 0x01;
  boot[73] = boot[74] = boot[75] = 1;
  sort_out = device_->SortOut();
  std::memset(sort_out + 2208, 0, 64);
  std::memcpy(sort_out + 2272, "MCEDIE", 6);
  sort_out[2208 + 1] = 1;
  sort_out[2208 + 8 + 0] = 1;
  ASSERT_EQ(device_->EraseAllDGBlocks(), 1);
  const auto erases = Erases();
  ASSERT_EQ(erases.size(), 512u);
  EXPECT_EQ(erases.front(), Erase(0x00, 0));      // CE 0 block 0
  EXPECT_EQ(erases[255], Erase(0x00, 255));      // CE 0 block 255, then group 1 skipped
  EXPECT_EQ(erases[256], (Cdb{0xE0, 0x13, 0x01, 0x01, 0x00, 0, 0, 0, 0, 0}));  // CE 1 block 256
}

TEST_F(DgErase, PassesUntilTheSwapCodeIsGone) {
  SetUpDrive(1, 2, false);
  std::vector<std::uint8_t> swap_page(512, 0);
  swap_page[0] = 0x98;
  swap_page[144] = 0x55;
  recorder_->Answer(0x10, swap_page);  // every ID read still shows the swap code
  EXPECT_EQ(device_->EraseAllDGBlocks(), 0);
  EXPECT_EQ(Resets(), 4u);
  EXPECT_EQ(Erases().size(), 4u * 4u);
}

TEST_F(DgErase, AStopEndsThePassEarly) {
  SetUpDrive(2, 2, false);
  device_->Stop();
  EXPECT_EQ(device_->EraseAllDGBlocks(), 1);
  EXPECT_TRUE(Erases().empty());
  EXPECT_EQ(Resets(), 1u);
  g_PortAbortFlag[kPort].store(0);
}

TEST_F(DgErase, DriveDataThatWouldRunThePassWildEndsItFirst) {
  struct Case {
    const char* name;
    std::uint8_t b73, b75, planes;
  };
  for (const Case& c : {Case{"zero group", 1, 0, 2}, Case{"no planes", 1, 1, 0},
                        Case{"entry before the section", 0, 1, 2}}) {
    SCOPED_TRACE(c.name);
    SetUpDrive(1, 2, false);
    auto& boot = device_->Boot();
    boot[73] = c.b73;
    boot[75] = c.b75;
    boot[33] = static_cast<std::uint8_t>((boot[33] & ~0x07) | c.planes);
    EXPECT_EQ(device_->EraseAllDGBlocks(), 0);
    EXPECT_TRUE(Erases().empty());
    EXPECT_EQ(Resets(), 0u);
  }
  // A skip index past the 64-byte table counts as not skipped.
  SetUpDrive(1, 1, false);
  TableBytes table;
  table.Le16(1748, 64 * 256 + 10).Le32(1732, 0).Set(7924, {0});
  device_->SetCardModeTable(table);
  device_->Boot()[74] = 1;
  std::memcpy(device_->SortOut() + 2272, "MCEDIE", 6);
  std::memset(device_->SortOut() + 2208, 1, 64);
  ASSERT_EQ(device_->EraseAllDGBlocks(), 1);
  EXPECT_EQ(Erases().size(), 10u);
}

}  // namespace
}  // namespace qv::jobs
