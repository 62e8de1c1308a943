// The CIS block writer, the compaction of a CIS block and the boot and bitmap
// block erases of CK641A on a simulated drive, checked on the drive's flash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/stored_mp_record.h"
#include "isp_cis_fixture.h"
#include "platform/debug_output.h"

namespace qv::device {
namespace {

using testing::IspCisFixture;
using testing::kOnePlane;
using testing::kTwoPlane;
using testing::Thrown;

const std::vector<std::uint8_t> kBadInfo = {0x97, 0x00, 'B', 'A', 'D'};
const std::vector<std::uint8_t> kOldCis = {0x97, 0x00, 'C', 'I', 'S'};

class SystemAreaTest : public IspCisFixture {
 protected:
  void PlugWith(const testing::IspProfile& p, std::uint8_t copies) {
    Plug(p, testing::SwapImage(1024), copies, 2);
    device_->Cis()[700] = 0x5E;  // a byte of the CIS that nothing rebuilds
    // The LED and LUN bytes as the first MP leaves them, which the update
    // brings up to date in what it writes only.
    device_->BuildCISData();
  }
  bool IsCisCopy(std::uint32_t block, std::uint32_t page) {
    const auto r = Read(block, page);
    const auto& cis = device_->CISInfo();
    return r.ok &&
           std::vector<std::uint8_t>(r.status.begin(), r.status.begin() + 8) ==
               std::vector<std::uint8_t>{0x97, 0x00, 'C', 'I', 'S', 0, 0, 0} &&
           std::equal(cis.begin(), cis.end(), r.data.begin()) &&
           std::all_of(r.data.begin() + 1024, r.data.end(),
                       [](std::uint8_t b) { return b == 0xFF; });
  }
  bool Holds(std::uint32_t block, std::uint32_t page, const std::vector<std::uint8_t>& head,
             std::uint8_t fill) {
    const auto r = Read(block, page);
    return r.ok && std::equal(head.begin(), head.end(), r.status.begin()) && r.data[0] == fill &&
           r.data.back() == fill;
  }
};

TEST_F(SystemAreaTest, CopiesFollowTheBadBlockInformation) {
  PlugWith(kTwoPlane, 2);
  Program(3, 0, kBadInfo, 0x10);
  Program(3, 1, kBadInfo, 0x11);
  device_->UpdateSystemArea();
  EXPECT_TRUE(Holds(3, 0, kBadInfo, 0x10));
  EXPECT_TRUE(Holds(3, 1, kBadInfo, 0x11));
  EXPECT_TRUE(IsCisCopy(3, 2));
  EXPECT_TRUE(IsCisCopy(3, 3));
  EXPECT_TRUE(IsCisCopy(4, 0));
  EXPECT_TRUE(IsCisCopy(4, 1));
  EXPECT_TRUE(Erased(4, 2));
  // The PIA builder ran: the CIS carries a scrambled MP record of this station.
  std::array<std::uint8_t, kStoredRecordBytes> record{};
  UnscrambleStoredMPRecord(device_->CISInfo(), record);
  EXPECT_EQ(ParseStoredMPRecord(record).tool_tag, u"QV520DIDero_201012D");
  EXPECT_EQ(
      std::vector<std::uint8_t>(device_->CISInfo().begin() + 624, device_->CISInfo().begin() + 627),
      (std::vector<std::uint8_t>{0x21, 0x22, 0x23}));
}

TEST_F(SystemAreaTest, AFullBlockIsCompactedToItsBadBlockInformation) {
  PlugWith(kTwoPlane, 2);
  Program(3, 0, kBadInfo, 0x10);
  for (std::uint32_t page = 1; page < 4; ++page) Program(3, page, kOldCis, 0x20);
  // A full block without bad-block information keeps nothing.
  for (std::uint32_t page = 0; page < 4; ++page) Program(4, page, kOldCis, 0x20);
  device_->UpdateSystemArea();
  EXPECT_TRUE(Holds(3, 0, kBadInfo, 0x10));
  EXPECT_TRUE(IsCisCopy(3, 1));
  EXPECT_TRUE(IsCisCopy(3, 2));
  EXPECT_TRUE(Erased(3, 3));
  EXPECT_TRUE(IsCisCopy(4, 0));
  EXPECT_TRUE(IsCisCopy(4, 1));
  EXPECT_TRUE(Erased(4, 2));
}

// A page to keep that cannot be read stops the compaction before the erase:
// the grown-bad list stays; the other block still takes the copies.
TEST_F(SystemAreaTest, AnUnreadablePageToKeepIsNeverErased) {
  PlugWith(kTwoPlane, 2);
  Program(3, 0, kBadInfo, 0x10);
  for (std::uint32_t page = 1; page < 4; ++page) Program(3, page, kOldCis, 0x20);
  // Two scans of four pages each, then the read of page 0 to keep.
  Fault(0x14, 3, 8);
  device_->UpdateSystemArea();
  EXPECT_TRUE(Holds(3, 0, kBadInfo, 0x10));
  for (std::uint32_t page = 1; page < 4; ++page) EXPECT_TRUE(Holds(3, page, kOldCis, 0x20));
  EXPECT_TRUE(IsCisCopy(4, 0));
  EXPECT_TRUE(IsCisCopy(4, 1));

  // With no other block the update fails, asking for rollback.
  device_->Boot()[338] = 0xFF;
  drive_->ClearFaults();
  Fault(0x14, 3, 8);
  const CTQDeviceException e = Thrown([&] { device_->UpdateSystemArea(); });
  EXPECT_EQ(e.ErrorCode(), 63001u);
  EXPECT_TRUE(e.Rollback());
  EXPECT_TRUE(Holds(3, 0, kBadInfo, 0x10));
}

TEST_F(SystemAreaTest, AFailedReadBackRestartsTheCount) {
  PlugWith(kOnePlane, 3);
  // Eight pages scanned, the first copy read back, then the second fails.
  Fault(0x14, 3, 9);
  device_->UpdateSystemArea();
  EXPECT_TRUE(IsCisCopy(3, 0));
  for (std::uint32_t page = 2; page < 5; ++page) EXPECT_TRUE(IsCisCopy(3, page));
  EXPECT_TRUE(Erased(3, 5));
  for (std::uint32_t page = 0; page < 3; ++page) EXPECT_TRUE(IsCisCopy(4, page));
  EXPECT_TRUE(Erased(4, 3));
}

// A page that reads back with the CIS header and a good read status but other
// data than were written is no copy: with every copy read back so, no block
// gets one and the update fails.
TEST_F(SystemAreaTest, ACopyWhoseDataReadBackDifferIsNoCopy) {
  PlugWith(kTwoPlane, 2);
  Program(3, 0, kBadInfo, 0x10);
  const std::size_t p = DataBytes();
  recorder_->Rewrite(0x14, [p](std::span<std::uint8_t> page) {
    if (page.size() > p + 4 && page[p] == 0x97 && page[p + 2] == 'C' && page[p + 3] == 'I')
      page[100] ^= 0x01;
  });
  const CTQDeviceException e = Thrown([&] { device_->UpdateSystemArea(); });
  EXPECT_EQ(e.ErrorCode(), 63001u);
  EXPECT_TRUE(e.Rollback());
}

TEST_F(SystemAreaTest, NoBlockWithCopiesFails) {
  PlugWith(kTwoPlane, 1);
  device_->Boot()[336] = 0xFF;
  device_->Boot()[339] = 0xFF;
  drive_->ResetCounters();
  CTQDeviceException e = Thrown([&] { device_->UpdateSystemArea(); });
  EXPECT_EQ(e.ErrorCode(), 63001u);
  EXPECT_TRUE(e.Rollback());
  EXPECT_EQ(drive_->Counters().vendor_ops[0x19], 0u);

  device_->Boot()[336] = 0;
  device_->Boot()[339] = 4;
  drive_->ClearFaults();
  Fault(0x19, 3, 0, 0);  // every write to either block fails
  Fault(0x19, 4, 0, 0);
  e = Thrown([&] { device_->UpdateSystemArea(); });
  EXPECT_EQ(e.ErrorCode(), 63001u);
  EXPECT_TRUE(e.Rollback());
}

TEST_F(SystemAreaTest, UpdateActionTakesTheClockFromTheController) {
  configure_ = [](sim::DriveConfig& c, auto&) { c.phy_clock = {4, 0x12, 0x34, 0x56}; };
  PlugWith(kTwoPlane, 1);
  device_->SetMPType(3);
  device_->Cis()[31] = 0x10;
  device_->UpdateSystemArea();
  const auto& cis = device_->CISInfo();
  EXPECT_EQ(std::vector<std::uint8_t>(cis.begin() + 624, cis.begin() + 627),
            (std::vector<std::uint8_t>{0x56, 0x12, 0x44}));
  EXPECT_EQ(cis[31], 0x20);
  EXPECT_TRUE(IsCisCopy(3, 0));

  device_->init_main_result = 0;
  CTQDeviceException e = Thrown([&] { device_->UpdateSystemArea(); });
  EXPECT_EQ(e.ErrorCode(), 63037u);
  EXPECT_FALSE(e.Rollback());
  device_->init_main_result = 1;
  sim::FaultRule rule;
  rule.op = 0x00;
  rule.address = 0;
  rule.count = 4;
  drive_->AddFault(rule);
  e = Thrown([&] { device_->UpdateSystemArea(); });
  EXPECT_EQ(e.ErrorCode(), 63000u);
  EXPECT_FALSE(e.Rollback());
}

class EraseStepsTest : public IspCisFixture {
 protected:
  void SetUp() override { Plug(kTwoPlane, testing::SwapImage(1024)); }
  void ProgramFs(std::uint8_t plane, std::uint16_t block) {
    drive_->WithState([&](sim::DriveState& s) {
      const std::vector<std::uint8_t> data(2048, 0x42);
      return s.nand.Program(sim::PhysPage{sim::PhysBlock{0, plane, block}, 0}, 0, data, {});
    });
  }
  bool FsErased(std::uint8_t plane, std::uint16_t block) {
    return drive_->WithState([&](sim::DriveState& s) {
      return !s.nand.IsProgrammed(sim::PhysPage{sim::PhysBlock{0, plane, block}, 0});
    });
  }
};

TEST_F(EraseStepsTest, BootBlocksAreErasedInFsAddressing) {
  ProgramFs(0, 0);
  ProgramFs(1, 0);
  ProgramFs(0, 1);  // not a boot block
  EXPECT_EQ(device_->EraseBootBlock(device_->Boot().data(), 1), 1);
  EXPECT_TRUE(FsErased(0, 0));
  EXPECT_TRUE(FsErased(1, 0));
  EXPECT_FALSE(FsErased(0, 1));
  // An empty list entry names no block.
  ProgramFs(0, 0);
  ProgramFs(1, 0);
  auto boot = device_->Boot();
  boot[304] = boot[305] = 0xFF;
  drive_->ResetCounters();
  EXPECT_EQ(device_->EraseBootBlock(boot.data(), 1), 1);
  EXPECT_FALSE(FsErased(0, 0));
  EXPECT_TRUE(FsErased(1, 0));
  EXPECT_EQ(drive_->Counters().vendor_ops[0x13], 1u);
}

TEST_F(EraseStepsTest, AFailedBootBlockEraseThrowsOnlyWhenAsked) {
  ProgramFs(0, 0);
  ProgramFs(1, 0);
  Fault(0x13, 0);
  ::platform::DebugCapture capture;
  EXPECT_EQ(device_->EraseBootBlock(device_->Boot().data(), 0), 0);
  EXPECT_TRUE(capture.Contains(u"[EraseBootBlock].EraseFSBlock FAIL(Zone : 0, Block : 0) !!"));
  EXPECT_FALSE(FsErased(1, 0));  // the second block is left
  Fault(0x13, 0);
  const CTQDeviceException e = Thrown([&] { device_->EraseBootBlock(device_->Boot().data(), 1); });
  EXPECT_EQ(e.ErrorCode(), 62613u);
  EXPECT_FALSE(e.Rollback());
  device_->init_main_result = 0;
  EXPECT_EQ(Thrown([&] { device_->EraseBootBlock(device_->Boot().data(), 1); }).ErrorCode(),
            63037u);
}

TEST_F(EraseStepsTest, BitmapBlocksOfBothListsAreErased) {
  Program(5, 0, {0x87}, 0x01);
  Program(6, 0, {0x87}, 0x02);
  Program(7, 0, {0x87}, 0x03);
  EXPECT_EQ(device_->WriteBitmapBlock(device_->Boot().data()), 1);
  EXPECT_TRUE(Erased(5, 0));
  EXPECT_TRUE(Erased(6, 0));
  EXPECT_FALSE(Erased(7, 0));
  std::array<std::uint8_t, kBootDataBytes> empty;
  empty.fill(0xFF);
  drive_->ResetCounters();
  EXPECT_EQ(device_->WriteBitmapBlock(empty.data()), 1);
  EXPECT_EQ(drive_->Counters().commands, 0u);
  EXPECT_EQ(device_->WriteBitmapBlock(nullptr), 0);
  Fault(0x11, 6);
  EXPECT_EQ(device_->WriteBitmapBlock(device_->Boot().data()), 0);
}

}  // namespace
}  // namespace qv::device
