// What the engine-driven device class reads of an engine-built drive: the
// boot information in the engine's form, the capacity block count by the
// engine path's capacity classes, and the CIS part number of the chosen bin.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "boot_data_fixture.h"
#include "dg_bin_fixture.h"
#include "jobs/dg_capacity.h"
#include "settings/didero_setting.h"

namespace qv::jobs {
namespace {

namespace dt = device::testing;

// --- Capacity classes and counts -----------------------------------------------------------

TEST(DgCapacity, ClassesByGiB) {
  const std::vector<std::pair<std::int64_t, int>> cases = {
      {0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4},
      {16, 4}, {17, 5}, {32, 5}, {33, 6}, {1000, 6}};
  for (const auto& [gib, cls] : cases) EXPECT_EQ(DgCapacityClass(gib), cls) << gib;
}

TEST(DgCapacity, FlashKindByCellTypeAndFamily) {
  const std::vector<std::pair<std::uint8_t, int>> cases = {
      {0x02, 0}, {0x42, 0}, {0x04, 4}, {0x50, 2}, {0x40, 1}, {0x00, 1},
      {0x01, 3}, {0x51, 3}, {0x03, 0}, {0x07, 0}};
  for (const auto& [boot32, kind] : cases) EXPECT_EQ(DgFlashKind(boot32), kind) << int{boot32};
}

TEST(DgCapacity, CountsByTypeWorkedOutByHand) {
  struct Case {
    const char* name;
    DgCapacityInput in;
    std::optional<std::int32_t> count;
  };
  auto input = [](int type, std::int64_t gib, std::uint8_t boot32, std::uint32_t m) {
    DgCapacityInput in;
    in.type = type;
    in.gib = gib;
    in.boot32 = boot32;
    in.sectors_per_block = m;
    in.extra_reserve = 10;
    in.max_mb = 3000;
    in.bad_block_percent = 3;
    return in;
  };
  DgCapacityInput tlc = input(1, 2, 0x02, 1000);
  DgCapacityInput kind4 = input(1, 8, 0x04, 1024);
  DgCapacityInput kind2 = input(1, 8, 0x50, 1024);
  DgCapacityInput max = input(3, 2, 0x02, 1000);
  DgCapacityInput max_hidden = max;
  max_hidden.hidden = 5;
  DgCapacityInput bad = input(4, 4, 0x02, 1024);
  DgCapacityInput bad_fat = bad;
  bad_fat.fat_extra = true;
  DgCapacityInput tiny = input(4, 0, 0x02, 1024);
  const Case cases[] = {
      // TLC of 2 GiB: class 1, 1,929 MB: ceil(1,929 x 2,048 / 1,000) - 10.
      {"TLC 2 GiB", tlc, 3941},
      {"kind 4, 8 GiB", kind4, 7655 * 2 - 10},
      {"kind 2, 8 GiB", kind2, 7675 * 2 - 10},
      // ceil(3,000 x 2,048 / 1,000) and ceil(3,005 x 2,048 / 1,000).
      {"type 3", max, 6144},
      {"type 3 with hidden", max_hidden, 6155},
      // (97 x 4 x 2^21 / 100) / 1,024 + 1, and with 8 MB of row 0 before it.
      {"type 4", bad, 7947},
      {"type 4 with the FAT extra", bad_fat, 7963},
      {"type 4 of nothing", tiny, 0},
      {"type 2", input(2, 2, 0x02, 1000), std::nullopt},
      {"type 0", input(0, 2, 0x02, 1000), std::nullopt},
      {"no block size", input(1, 2, 0x02, 0), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DgCapacityBlocks(c.in), c.count) << c.name;
}

class DgInfo : public testing::DgDriveFixture {};

TEST_F(DgInfo, CapacityCountFromTheDrive) {
  Plug(2);
  auto& image = device_->BootImage();
  // One block weighing nothing off 1,024 blocks of 2,048 pages: 2^21 sectors a CE.
  image[33] = 0x01;
  image[38] = 0x00;
  image[66] = 0x08, image[67] = 0x00;
  image[72] = 1;
  image[73] = 1;
  image[74] = 1;
  image[1024] = 0;
  image[52] = 0x01, image[53] = 0x00;  // 256 pages of 4 sectors a block
  image[57] = 4;
  testing::TableBytes table;
  table.Le32(1736 + 12, 1024);
  device_->SetCardModeTable(table);
  device_->SetBoot32(0x02);
  settings_->CapacitySetting.Type = 1;
  settings_->CapacitySetting.ExtraReserve = 5;
  device_->GetTargetCapacityBlocks();
  EXPECT_EQ(device_->CapacityBlocks(), 3858 - 5);  // 2 GiB: 1,929 MB of 1,024-sector blocks

  // Pages per block from bytes 54-55 with bit 3 of byte 38.
  image[38] = 0x08;
  image[54] = 0x08, image[55] = 0x00;  // 2,048 pages of 4 sectors
  image[66] = 0x00, image[67] = 0x00;  // the weights now take bytes 54-55 too
  device_->GetTargetCapacityBlocks();
  EXPECT_EQ(device_->CapacityBlocks(), 483 - 5);  // ceil(1,929 x 2,048 / 8,192) - 5

  // No sectors per block: the count stays.
  image[57] = 0;
  device_->GetTargetCapacityBlocks();
  EXPECT_EQ(device_->CapacityBlocks(), 483 - 5);
}

// --- Boot information in the engine's form ---------------------------------------------------

TEST_F(DgInfo, BootInformationWithUnsetSizesAndTheThirdSection) {
  auto config = Config(1);
  config.boot_data = dt::ValidBootData(4, 2, 4);
  auto& raw = config.boot_data;
  raw[32] = 0x00;  // the station takes the third section only with bit 3
  raw[262] = 1;
  raw[268] = 0xFF;
  raw[269] = 0xFF;
  raw[2048 + 3 * 512] = 0x77;  // first byte of the third section as sent
  Plug(config);
  EXPECT_EQ(device_->CK641A::GetDevBootData(), 0);
  ASSERT_EQ(device_->GetDevBootData(), 1);
  EXPECT_EQ(device_->BootImage()[device::BootSectionPlace(2)], 0x77);
  EXPECT_EQ(device_->Boot()[268], 0xFF);

  raw[268] = 0;
  raw[269] = 0;
  Plug(config);
  ASSERT_EQ(device_->CK641A::GetDevBootData(), 1);
  EXPECT_EQ(device_->BootImage()[device::BootSectionPlace(2)], 0xFF);
  // The other limits hold for both forms.
  raw[268] = 5;
  Plug(config);
  EXPECT_EQ(device_->GetDevBootData(), 0);
}

// --- CIS part number -----------------------------------------------------------------------------

TEST_F(DgInfo, CisPartNumberFromTheChosenUnifiedBin) {
  testing::DgFileSpec spec;
  spec.card_modes = {u"CARDMODE_PE47_983A98A376510000_01_TG"};
  WriteDgFile("58201DE47_0101.bin", spec);
  Plug(1);
  device_->SetBinFile(u"58201DE47_0101.bin");
  device_->CISBlock().fill(0x00);
  device_->SetTexts(u"PE47_983A98A376510000_01_TG", u"PE47");
  ASSERT_EQ(device_->BuildCISPartNo(), 1);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(device_->CISBlock()[i], 0x0C) << i;
  EXPECT_EQ(device_->CISBlock()[64], 0x00);

  device_->CISBlock().fill(0x00);
  device_->SetTexts(u"PD18_983A98A376510000_01_TG", u"PD18");  // another part number
  EXPECT_EQ(device_->BuildCISPartNo(), 0);
  device_->SetTexts(u"PE47_983A98A376510000_02_TG", u"PE47");  // no bin for 2 CEs
  EXPECT_EQ(device_->BuildCISPartNo(), 0);
  device_->SetTexts(u"PE47_983A98A376510000_01_TG", u"PE47");
  device_->SetBinFile(u"58201DE47_0202.bin");  // not there
  EXPECT_EQ(device_->BuildCISPartNo(), 0);
  EXPECT_EQ(device_->CISBlock()[0], 0x00);
}

}  // namespace
}  // namespace qv::jobs
