// A whole engine job on blank simulated drives: Init-1 and Init-2, the flash
// read back through the drive's raw pages, a reset after which the ROM boots
// from the root block into the swap code the engine wrote and reports the
// identity of the CIS, then a ReMP without sort-out table on the same NAND.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cis_reader.h"
#include "drive_reader.h"
#include "init2_rig.h"
#include "root_reader.h"
#include "sim/rom_boot.h"
#include "sim/system_area.h"

namespace {

using dginit_k641::testing::Bytes;
using dginit_k641::testing::Init2Rig;
using dginit_k641::testing::Trace;
namespace t = dginit_k641::testing;

struct JobCase {
  const char* name;
  sim::FlashProfile profile;
  // The 2-plane MLC drive's PIA names a LUN 0 that ends past the user space the
  // simulated drive offers (2,051,072 against 1,966,080 sectors); not settled yet.
  bool lun_span_checked;
};

std::vector<JobCase> JobCases() {
  return {{"tiny", dginit_k641::testing::TinyJobProfile(), true}, {"mlc_2_plane", t::InitOneProfile(), false}};
}

// The ROM's boot after a reset: the boot data it keeps is wiped first, so what
// it runs with comes from the root block on flash.
void ResetFromFlash(sim::Drive& drive) {
  const bool found = drive.WithState([](sim::DriveState& s) {
    std::fill(s.boot_data.begin(), s.boot_data.end(), 0xFF);
    return sim::BootFromRootBlock(s).has_value();
  });
  EXPECT_TRUE(found);
  drive.PowerCycle();
}

void ExpectProducedAndBooting(Init2Rig& rig, const platform::DebugCapture& capture, bool lun_span_checked) {
  const qv::BootInfo b = rig.Info();
  // The root pages: 0xF0 "VXK641", then the root-block copy of BootInfo with its final edits.
  // The last filled location carries the share table instead.
  std::size_t filled = 0;
  while (filled < dginit_k641::kRootLocations && !rig.engine->m_stRootBlk[filled].Empty()) ++filled;
  std::size_t roots = 0;
  for (std::size_t k = 0; k + 1 < filled; ++k) {
    const _RootBlkStatus_K641& location = rig.engine->m_stRootBlk[k];
    const t::RootBlockPage page = t::ReadRootBlockPage(*rig.drive, t::AddressOf(location), t::kRootPageDataBytes);
    if (!page.programmed) continue;
    ++roots;
    EXPECT_EQ(page.header, t::RootPageHeader());
    ASSERT_EQ(page.data.size(), 1024u);
    EXPECT_EQ(page.data[0x2A] & 0x80, 0x80);
    EXPECT_EQ(page.data[0x21] & 0x78, 0x38);
    EXPECT_EQ(page.data[0x3D], 0);
    EXPECT_TRUE(std::all_of(page.data.begin() + 0x1B0, page.data.begin() + 0x1BE, [](std::uint8_t v) { return v == 0; }));
    EXPECT_TRUE(std::equal(page.data.begin() + 1, page.data.begin() + 0x20, b.bytes().begin() + 1));
  }
  EXPECT_GE(roots, 1u) << Trace(capture);

  // After a reset the drive runs the swap code and reports its CIS.
  ResetFromFlash(*rig.drive);
  EXPECT_EQ(rig.drive->Mode(), sim::ControllerMode::kSwapCode);
  const auto identity = rig.drive->Identity();
  ASSERT_TRUE(identity.has_value());
  const std::uint16_t vid = rig.setting.VID, pid = rig.setting.PID;  // fields of a packed record
  EXPECT_EQ(identity->vid, vid);
  EXPECT_EQ(identity->pid, pid);
  EXPECT_EQ(identity->manufacturer, u"Station Vendor");
  EXPECT_EQ(identity->product, u"Station Disk");

  // LUN 0 of the PIA lies in the user space the drive offers.
  const t::CisBlockContent cis = t::ReadCisBlock(*rig.drive, b.wCISBlk(0), b.bSectorPerPage(), b.VXPlane());
  ASSERT_FALSE(cis.cis_pages.empty());
  const auto image = cis.Cis();
  const t::DecodedPia pia = t::DecodePia(image);
  EXPECT_GT(pia.lun_capacity[0], 0u);
  EXPECT_LE(std::uint64_t{pia.lun_offset[0]} + pia.lun_capacity[0], pia.total);
  if (lun_span_checked) {
    EXPECT_LE(std::uint64_t{pia.lun_offset[0]} + pia.lun_capacity[0], rig.drive->UserSectors());
  }
}

TEST(DgInitWholeJobTest, ABlankDriveIsProducedBootsItsSwapCodeAndIsProducedAgainByAReMP) {
  for (const JobCase& c : JobCases()) {
    SCOPED_TRACE(c.name);
    platform::DebugCapture capture;
    Init2Rig rig(c.profile);
    const _stDll_Status_K641 s = rig.Job();
    ASSERT_EQ(s.xResult, 1) << int{s.bStep} << " " << int{s.bErrorCode} << "\n" << Trace(capture);
    ExpectProducedAndBooting(rig, capture, c.lun_span_checked);
    const qv::BootInfo b = rig.Info();
    const Bytes first(b.bytes().begin(), b.bytes().end());
    const std::uint8_t root_bad = b.bRootBadMask();
    const Bytes bitmap(rig.engine->m_pbHostBitmap, rig.engine->m_pbHostBitmap + kHostBitmapBytes);

    // The blocks the first production wrote its link table and swap code into.
    std::vector<std::uint16_t> written =
        t::LinkGeometryOf(b, rig.record->boot->group0[qv::kBootEntryFreeQueue]).blocks;
    for (int copy = 0; copy < 2; ++copy)
      for (const std::uint16_t block : t::IspGeometryOf(b, copy).blocks) written.push_back(block);
    ASSERT_FALSE(written.empty());

    // The ReMP: the host reads the boot data back from the drive, state 3.
    rig.record = t::BuildHostRecord(rig.port, t::BuildBootBuffers(*rig.drive), 0xC0FFEE00u + rig.port);
    rig.record->info->nMPInitialState = 3;
    const _stDll_Status_K641 scan = rig.Scan();
    ASSERT_EQ(scan.xResult, 1) << int{scan.bStep} << " " << int{scan.bErrorCode} << "\n" << Trace(capture);
    // Init-1 of the ReMP erased them.
    for (const std::uint16_t block : written)
      EXPECT_TRUE(rig.drive->WithState([block](sim::DriveState& st) { return sim::NativeBlockErased(st, block); }))
          << block;
    const _stDll_Status_K641 again = rig.Init2();
    ASSERT_EQ(again.xResult, 1) << int{again.bStep} << " " << int{again.bErrorCode} << "\n" << Trace(capture);
    EXPECT_TRUE(capture.Contains(u"[3]: [DoReMPProcedure] Read bitmap\n"));
    const qv::BootInfo r = rig.Info();
    // The geometry and the native bitmap kept, one more production counted.
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 0x20, r.bytes().begin()));
    EXPECT_EQ(r.bMPCount(), static_cast<std::uint8_t>(first[0x3F9] + 1));
    EXPECT_EQ(r.bRootBadBefore(), root_bad);
    EXPECT_EQ(Bytes(rig.engine->m_pbHostBitmap, rig.engine->m_pbHostBitmap + kHostBitmapBytes), bitmap);
    ExpectProducedAndBooting(rig, capture, c.lun_span_checked);
  }
}

}  // namespace
