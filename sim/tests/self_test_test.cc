// A self-test drive: the pages its self-test left in FS addressing, its init
// code's boot data, and its ROM driving the flash once it has boot information.
#include <gtest/gtest.h>

#include "sim/self_test.h"
#include "test_util.h"

namespace sim_test {
namespace {

using DD = sim::DataDirection;

const Bytes kSetBoot = {0xE0, 0x23, 0, 0, 0, 0, 0, 0, 1, 0};
const Bytes kEraseBlock2 = {0xE0, 0x11, 0, 0, 2, 0, 0, 0, 0, 0};

TEST(SelfTestDrive, PagesReadWithTheirKindInTheStatusSector) {
  TestDrive d;
  MakeFlashReady(*d);
  const Bytes data(1536, 0x5A);
  const sim::PhysPage page{sim::PhysBlock{0, 1, 6}, 3};
  ASSERT_EQ(d->WithState([&](sim::DriveState& s) {
    return sim::StoreSelfTestPage(s, page, sim::kSelfTestSlcBitmap, data);
  }),
            sim::NandResult::kOk);
  // FS read of CE 0, plane 1, block 6, page 3: 3 data sectors and the status sector.
  const Result r = In(*d, {0xE0, 0x16, 0xA8, 0, 6, 0, 3, 0, 4, 0}, 2048);
  ASSERT_TRUE(Good(r));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), r.data.begin()));
  EXPECT_EQ(r.data[1536], 0xEF);
  EXPECT_EQ(r.data[1536 + 5], 0xC5);
  EXPECT_EQ(r.data[1536 + 29], 0x00);
}

TEST(SelfTestDrive, InformationPageValuesAreBigEndian) {
  const Bytes info = sim::SelfTestInfoData(2160, {0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C});
  EXPECT_EQ(Bytes(info.begin() + 2144, info.begin() + 2156),
            (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(info[2143], 0);
  EXPECT_EQ(sim::SelfTestInfoData(2150, {0x0102, 0x0304, 0x0506}).size(), 2150u);  // cut short
}

TEST(SelfTestDrive, InitCodeTakesTheUploadAndReportsItsBootBlocks) {
  TestDrive d;
  std::array<std::uint8_t, 32> blocks;
  blocks.fill(0xFF);
  blocks[0] = 0x00;
  blocks[1] = 0x09;
  d->RegisterInitBehaviour(sim::InitCodeKind::kInitI, sim::ExecMatch{std::uint8_t{0x03}, 0xA000, 7, {}},
                           sim::SelfTestInitCode(blocks));
  Bytes upload(512, 0x33);
  ASSERT_TRUE(Good(Out(*d, kSetBoot, upload)));
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x03, 0xA0, 0x00, 0, 7, 0, 0, 1, 0, 0, 0, 0}, Bytes(512, 0))));
  const Result boot = In(*d, {0xE0, 0x22, 0, 0, 0, 0, 0, 0, 2, 0}, 1024);
  ASSERT_TRUE(Good(boot));
  EXPECT_EQ(boot.data[0], 0x33);
  EXPECT_EQ(boot.data[303], 0x33);
  EXPECT_EQ(Bytes(boot.data.begin() + 304, boot.data.begin() + 307), (Bytes{0x00, 0x09, 0xFF}));
  EXPECT_EQ(boot.data[512], 0xFF);  // past the upload
  EXPECT_TRUE(Good(Exec(*d, kEraseBlock2)));  // the code knows the flash
}

TEST(SelfTestDrive, RomDrivesTheFlashOnlyWithBootInformation) {
  for (bool self_test : {false, true}) {
    sim::DriveConfig config;
    config.rom_flash_with_boot_info = self_test;
    TestDrive d(config);
    EXPECT_FALSE(Good(Exec(*d, kEraseBlock2)));
    ASSERT_TRUE(Good(Out(*d, kSetBoot, Bytes(512, 0))));
    EXPECT_EQ(Good(Exec(*d, kEraseBlock2)), self_test);
  }
}

}  // namespace
}  // namespace sim_test
