// The bad-block information read back from the CIS blocks of a produced drive
// on a simulated drive laid out with the simulator's system-area fixtures.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "sim/system_area.h"

namespace {

using dginit_k641::testing::EngineRig;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kCis0 = 60, kCis1 = 61;

// CIS blocks 60 and 61 in the drive's boot data and the host's BootInfo, both
// carrying the bad-block information of data block 5 and hidden block 7, and
// (`cis_copy`) a CIS copy at page 4 of block 60.
struct CisRig : EngineRig {
  explicit CisRig(bool cis_copy = true) {
    const qv::BootInfo b = record->boot->Group0Info();
    std::uint8_t* p = b.bytes().data();
    p[336] = 0, p[337] = kCis0, p[338] = 0, p[339] = kCis1;
    b.bSectorPerPage(static_cast<std::uint8_t>(NativePageSectors()));
    b.bmHiddenPageMode(0);
    drive->WithState([cis_copy](sim::DriveState& s) {
      s.boot_data[336] = 0, s.boot_data[337] = kCis0, s.boot_data[338] = 0, s.boot_data[339] = kCis1;
      for (const bool second : {false, true}) {
        sim::BadBlockInfo info;
        info.list_a = {5};
        info.list_b = {7};
        info.second_block = second;
        ASSERT_EQ(sim::WriteBadBlockInfo(s, info), sim::NandResult::kOk);
      }
      if (cis_copy) ASSERT_EQ(sim::WriteCisCopy(s, 4, std::array<std::uint8_t, sim::kCisBytes>{}), sim::NandResult::kOk);
    });
    RegisterTestCode();
    engine = Make();
    engine->m_bPreVXPlaneMode = b.VXPlane();
    std::vector<std::uint8_t> code(512, 0);
    std::copy(kTestCode.begin(), kTestCode.end(), code.begin());
    engine->DoExcuteInitCode(code.data(), 0x9000, 1);
  }
  // Page `page` of native block `block` reads back uncorrectable.
  void Damage(std::uint32_t block, std::uint16_t page) {
    drive->WithState([&](sim::DriveState& s) {
      for (const sim::PhysBlock& part : sim::CurrentMap(s).NativeBlockParts(block))
        s.nand.SetBitErrors(sim::PhysPage{part, page}, {200});
    });
  }
  std::uint64_t PageReads() { return drive->Counters().vendor_ops[0x14]; }
  std::unique_ptr<CDgInitK641> engine;
};

void ExpectInformation(const Bytes& info) {
  EXPECT_EQ(Bytes(info.begin() + 768, info.begin() + 774), (Bytes{0, 2, 0, 1, 0, 1}));
  EXPECT_EQ(Bytes(info.begin() + 1024, info.begin() + 1027), (Bytes{0, 0, 5}));
  EXPECT_EQ(Bytes(info.begin() + 2048, info.begin() + 2051), (Bytes{0, 0, 7}));
}

TEST(DgInitCisBadBlockReadTest, ThreePagesFromTheFirstCisBlock) {
  CisRig rig;
  Bytes info(3072, 0xEE);
  const auto reads = rig.PageReads();
  const _stDll_Status_K641 s = rig.engine->ReadCISBadBlock(info.data());
  EXPECT_EQ(s.xResult, 1);
  ExpectInformation(info);
  EXPECT_EQ(rig.PageReads() - reads, 4u);  // page 4, then pages 1-3
}

TEST(DgInitCisBadBlockReadTest, AnUnreadablePageComesFromTheSecondCisBlock) {
  CisRig rig;
  rig.Damage(kCis0, 2);
  Bytes info(3072, 0xEE);
  const _stDll_Status_K641 s = rig.engine->ReadCISBadBlock(info.data());
  EXPECT_EQ(s.xResult, 1);
  ExpectInformation(info);
}

TEST(DgInitCisBadBlockReadTest, APageBadInBothBlocksFails) {
  CisRig rig;
  rig.Damage(kCis0, 2);
  rig.Damage(kCis1, 2);
  Bytes info(3072, 0xEE);
  const _stDll_Status_K641 s = rig.engine->ReadCISBadBlock(info.data());
  EXPECT_EQ(s.xResult, 0);
  EXPECT_EQ(s.bStep, 35);
  EXPECT_EQ(s.bErrorCode, DG_CMD_VX_READ_FAIL);
  // Page 1 was read before.
  EXPECT_EQ(Bytes(info.begin() + 768, info.begin() + 774), (Bytes{0, 2, 0, 1, 0, 1}));
  EXPECT_EQ(info[2048], 0);
}

TEST(DgInitCisBadBlockReadTest, WithoutAHostCisImageThePage4TestIsSkipped) {
  CisRig rig;
  rig.engine->m_pbCISImage = nullptr;
  Bytes info(3072, 0xEE);
  const auto reads = rig.PageReads();
  EXPECT_EQ(rig.engine->ReadCISBadBlock(info.data()).xResult, 1);
  EXPECT_EQ(rig.PageReads() - reads, 3u);
  ExpectInformation(info);
}

TEST(DgInitCisBadBlockReadTest, Page4UnreadableInBothBlocks) {
  CisRig rig(false);  // page 4 of both blocks reads as erased
  Bytes info(3072, 0xEE);
  const _stDll_Status_K641 s = rig.engine->ReadCISBadBlock(info.data());
  EXPECT_EQ(s.xResult, 0);
  EXPECT_EQ(s.bStep, 36);
  EXPECT_EQ(s.bErrorCode, DG_CMD_VX_READ_FAIL);
  EXPECT_EQ(info[771], 0);  // no page of the information was read
}

TEST(DgInitCisBadBlockReadTest, AnUncorrectablePage4IsNotYetBadInTheFirstBlock) {
  CisRig rig;
  rig.Damage(kCis0, 4);  // uncorrectable but not erased: block 0 passes the test
  Bytes info(3072, 0xEE);
  const auto reads = rig.PageReads();
  EXPECT_EQ(rig.engine->ReadCISBadBlock(info.data()).xResult, 1);
  EXPECT_EQ(rig.PageReads() - reads, 4u);
}

}  // namespace
