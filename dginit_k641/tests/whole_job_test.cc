// A whole engine job on blank simulated drives: Init-1 and Init-2, the flash
// read back through the drive's raw pages, a reset after which the ROM boots
// from the root block into the swap code the engine wrote and reports the
// identity of the CIS, then a ReMP without sort-out table on the same NAND.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "boot_reader.h"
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
  t::JobFlash flash = t::JobFlash::kMlc;
  std::string bin = "MP.bin";  // the MP image's name: the flash family
  bool ddr_only = false;       // the family runs in DDR mode only
};

std::vector<JobCase> JobCases() {
  sim::FlashProfile tiny_eight = t::TinyJobProfile();
  tiny_eight.page_sectors = 8;
  // 64 pages of 8 sectors: the stored sort-out runs past the first chain block.
  sim::FlashProfile mlc_eight = t::InitOneProfile();
  mlc_eight.page_sectors = 8;
  return {{"tiny", t::TinyJobProfile()},
          {"mlc_2_plane", t::InitOneProfile()},
          {"tiny_8_sector_pages", tiny_eight},
          {"mlc_2_plane_8_sector_pages", mlc_eight},
          {"tiny_3d_8lc", t::Tiny3DJobProfile(), t::JobFlash::k3D8LC},
          {"tiny_two_groups", t::TinyTwoGroupJobProfile(), t::JobFlash::kTwoGroup},
          // Samsung V4 flash runs in DDR mode only.
          {"tiny_ddr_only", t::TinyJobProfile(), t::JobFlash::kMlc, "MP_58201DF77.bin", true}};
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

void ExpectProducedAndBooting(Init2Rig& rig, const platform::DebugCapture& capture) {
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
    // The engine's record as it stands, but for the boot string: the root page
    // carries "VXK641", the record the drive's (a ReMP reads "BOOTDG" back).
    EXPECT_TRUE(std::equal(page.data.begin() + 1, page.data.begin() + 17, b.bytes().begin() + 1));
    EXPECT_EQ(Bytes(page.data.begin() + 17, page.data.begin() + 23), (Bytes{'V', 'X', 'K', '6', '4', '1'}));
    EXPECT_TRUE(std::equal(page.data.begin() + 23, page.data.begin() + 0x20, b.bytes().begin() + 23));
  }
  EXPECT_GE(roots, 1u) << Trace(capture);
  // The share table in the last filled location, as a station reads it back:
  // the whole table, or its short form where a page cannot hold that.
  ASSERT_GE(filled, 1u);
  const auto decoder = t::StoredTableDecoder::Load();
  ASSERT_NE(decoder, nullptr);
  const Bytes share = t::ReadRootShareTable(*rig.drive, *decoder, rig.engine->m_stRootBlk[filled - 1]);
  EXPECT_EQ(Bytes(share.begin(), share.begin() + 8), (Bytes{'V', 'U', 'D', 'A', '6', '4', '1', 0})) << Trace(capture);
  EXPECT_EQ(share.size(), b.bSectorPerPage() >= 16 ? t::kShareTableBytes : t::kShareTableShortBytes);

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

  // The drive offers the PIA's total as its user space and LUN 0 lies in it.
  const t::CisBlockContent cis =
      t::ReadCisBlock(*rig.drive, b.wCISBlk(0), b.bSectorPerPage(), b.VXPlane(), b.bmHiddenPageMode() != 0);
  ASSERT_FALSE(cis.cis_pages.empty());
  const auto image = cis.Cis();
  const t::DecodedPia pia = t::DecodePia(image);
  EXPECT_GT(pia.lun_capacity[0], 0u);
  EXPECT_LE(std::uint64_t{pia.lun_offset[0]} + pia.lun_capacity[0], pia.total);
  EXPECT_EQ(rig.drive->UserSectors(), pia.total);
}

// The tiny drive's PIA as the flash holds it, written out by hand: of its
// 2 x 256 blocks the reservation leaves 467 user blocks of 16 pages of 16
// sectors, 119,552 sectors (0x0001D300); one LUN of it all from sector 0, no hidden area, the password
// retry count 6 of an empty setting, flags 3 (no password; bit 1 always), and
// empty password, user and hint texts.
TEST(DgInitWholeJobTest, TheTinyDrivesPiaAndRootGeometryEqualTheBytesWrittenOutByHand) {
  platform::DebugCapture capture;
  Init2Rig rig(t::TinyJobProfile());
  const _stDll_Status_K641 s = rig.Job();
  ASSERT_EQ(s.xResult, 1) << int{s.bStep} << " " << int{s.bErrorCode} << "\n" << Trace(capture);
  const qv::BootInfo b = rig.Info();
  const t::CisBlockContent cis = t::ReadCisBlock(*rig.drive, b.wCISBlk(0), b.bSectorPerPage(), b.VXPlane());
  ASSERT_FALSE(cis.cis_pages.empty());
  const auto image = cis.Cis();
  const Bytes pia(image.begin() + 512, image.begin() + 608);
  Bytes expected(96, 0x00);
  const Bytes head = {
      0x00, 0x01, 0xD3, 0x00,  // 512 total
      0x00, 0x01, 0xD3, 0x00,  // 516 LUN 0
      0x00, 0x00, 0x00, 0x00,  // 520 LUN 1
      0x00, 0x00, 0x00, 0x00,  // 524 LUN 2
      0x00, 0x00, 0x00, 0x00,  // 528 LUN 3
      0x00, 0x00, 0x00, 0x00,  // 532 hidden
      0x00, 0x00, 0x00, 0x00,  // 536 LUN 0 offset
      0x00, 0x00, 0x00, 0x00,  // 540 LUN 1 offset
      0x00, 0x00, 0x00, 0x00,  // 544 LUN 2 offset
      0x00, 0x00, 0x00, 0x00,  // 548 LUN 3 offset
      0x00, 0x00, 0x00, 0x00,  // 552 hidden offset
      0x06, 0x03, 0x00, 0x00,  // 556 retry count, flags
  };
  std::copy(head.begin(), head.end(), expected.begin());
  EXPECT_EQ(pia, expected);

  // The root page's copy of the boot information carries the geometry the PIA
  // was computed from: 16 user pages (0x34), 16 sectors a page (0x39), 467 user
  // blocks (0x62).
  const _RootBlkStatus_K641& location = rig.engine->m_stRootBlk[0];
  const t::RootBlockPage page = t::ReadRootBlockPage(*rig.drive, t::AddressOf(location), t::kRootPageDataBytes);
  ASSERT_TRUE(page.programmed);
  ASSERT_EQ(page.data.size(), 1024u);
  EXPECT_EQ(Bytes(page.data.begin() + 0x34, page.data.begin() + 0x36), (Bytes{0x00, 0x10}));
  EXPECT_EQ(page.data[0x39], 0x10);
  EXPECT_EQ(Bytes(page.data.begin() + 0x62, page.data.begin() + 0x64), (Bytes{0x01, 0xD3}));

  // After a reset the swap code serves that total as the drive's user space.
  ResetFromFlash(*rig.drive);
  EXPECT_EQ(rig.drive->UserSectors(), 119552u);
}

// A whole job on the rig's blank drive: produced and booting, then produced
// again by a ReMP without sort-out table on the same NAND, booting again.
void ExpectProducedBootingAndProducedAgain(Init2Rig& rig) {
  platform::DebugCapture capture;
  const _stDll_Status_K641 s = rig.Job();
  ASSERT_EQ(s.xResult, 1) << int{s.bStep} << " " << int{s.bErrorCode} << "\n" << Trace(capture);
  ExpectProducedAndBooting(rig, capture);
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
  // The blocks of the earlier root locations and how often each was erased.
  std::vector<std::pair<sim::PhysBlock, std::uint32_t>> earlier_roots;
  for (const _RootBlkStatus_K641& location : rig.engine->m_stRootBlk) {
    if (location.Empty()) continue;
    const sim::PhysBlock block = t::BlockOf(*rig.drive, location);
    earlier_roots.emplace_back(block, rig.drive->WithState([&](sim::DriveState& st) { return st.nand.EraseCount(block); }));
  }
  ASSERT_FALSE(earlier_roots.empty());

  // The ReMP: the host reads the boot data back from the drive, state 3.
  rig.ReMPFromDrive();
  const _stDll_Status_K641 scan = rig.Scan();
  ASSERT_EQ(scan.xResult, 1) << int{scan.bStep} << " " << int{scan.bErrorCode} << "\n" << Trace(capture);
  // The earlier system's root blocks are no root candidates: neither the
  // erase of all blocks nor the root search erased them.
  for (const auto& [block, erases] : earlier_roots) {
    EXPECT_EQ(rig.drive->WithState([&, at = block](sim::DriveState& st) { return st.nand.EraseCount(at); }),
              erases)
        << int{block.plane} << " " << block.block;
    for (const _RootBlkStatus_K641& location : rig.engine->m_stRootBlk)
      if (!location.Empty()) {
        EXPECT_FALSE(t::BlockOf(*rig.drive, location) == block) << block.block;
      }
  }
  // Init-1 of the ReMP erased them.
  for (const std::uint16_t block : written)
    EXPECT_TRUE(rig.drive->WithState([block](sim::DriveState& st) { return sim::NativeBlockErased(st, block); }))
        << block;
  const _stDll_Status_K641 again = rig.Init2();
  ASSERT_EQ(again.xResult, 1) << int{again.bStep} << " " << int{again.bErrorCode} << "\n" << Trace(capture);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoReMPProcedure] Read bitmap\n"));
  const qv::BootInfo r = rig.Info();
  // The geometry and the native bitmap kept, one more production counted.
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 17, r.bytes().begin()));
  EXPECT_TRUE(std::equal(first.begin() + 23, first.begin() + 0x20, r.bytes().begin() + 23));
  // The boot data the drive booted from its boot pages.
  EXPECT_EQ(Bytes(r.bytes().begin() + 17, r.bytes().begin() + 23), (Bytes{'B', 'O', 'O', 'T', 'D', 'G'}));
  EXPECT_EQ(r.bMPCount(), static_cast<std::uint8_t>(first[0x3F9] + 1));
  EXPECT_EQ(r.bRootBadBefore(), root_bad);
  EXPECT_EQ(Bytes(rig.engine->m_pbHostBitmap, rig.engine->m_pbHostBitmap + kHostBitmapBytes), bitmap);
  ExpectProducedAndBooting(rig, capture);
}

TEST(DgInitWholeJobTest, ABlankDriveIsProducedBootsItsSwapCodeAndIsProducedAgainByAReMP) {
  for (const JobCase& c : JobCases()) {
    SCOPED_TRACE(c.name);
    Init2Rig rig(c.profile, c.flash, c.bin);
    ExpectProducedBootingAndProducedAgain(rig);
    // A DDR-only flash is produced and produced again in DDR mode.
    if (c.ddr_only) {
      EXPECT_EQ(rig.Info().bOnePassAttribute() & 0x20, 0x20);
    }
  }
}

// The same jobs with Init-1's sort through the stand-in sorting library that
// the engine loads from the program folder: one accepted sort per first
// production (the ReMP takes the drive's own tables), with the input record
// of the drive's geometry.
TEST(DgInitWholeJobTest, SortedThroughTheLibraryABlankDriveIsProducedBootsAndIsProducedAgain) {
  const t::StandIn library(u"BinSort_K537.dll");
  ASSERT_TRUE(library.ok());
  for (const JobCase& c : JobCases()) {
    SCOPED_TRACE(c.name);
    Init2Rig rig(c.profile, c.flash, c.bin);
    rig.SortThroughLibrary(library);
    const std::uint32_t before = library.Record().sort_calls;
    ExpectProducedBootingAndProducedAgain(rig);
    const t::StandInRecord record = library.Record();
    EXPECT_EQ(record.sort_calls, before + 1);
    EXPECT_EQ(record.refused, 0u);
    EXPECT_TRUE(record.resolved);
    const std::uint32_t blocks = std::uint32_t{c.profile.planes} * c.profile.blocks_per_plane;
    EXPECT_EQ(qv::Le16(record.input + 10), blocks);  // wMaxBlock
  }
}

}  // namespace

namespace {

// The link order of the tiny drive's free blocks as the builder's interleaved
// walk gives it with one CE group and every block of one ECC level: the lowest
// free block of residue 0, 1, 2, 3 (mod 4) in turn while the residue due has
// one; once it has none the pass ends and the fallback pass takes the rest in
// ascending order.
std::vector<std::uint16_t> InterleavedOrder(const std::vector<bool>& used) {
  std::vector<std::uint16_t> order;
  std::vector<bool> taken = used;
  for (unsigned p = 0;; p = (p + 1) % 4) {
    std::size_t g = p;
    while (g < taken.size() && taken[g]) g += 4;
    if (g >= taken.size()) break;
    taken[g] = true;
    order.push_back(static_cast<std::uint16_t>(g));
  }
  for (std::size_t g = 0; g < taken.size(); ++g)
    if (!taken[g]) order.push_back(static_cast<std::uint16_t>(g));
  return order;
}

// A link page's three columns for `entries` (zone, block, flag 0) padded with 0xFF.
Bytes LinkColumns(std::span<const std::uint16_t> entries, std::size_t bytes) {
  Bytes page(bytes, 0xFF);
  for (std::size_t e = 0; e < entries.size(); ++e) {
    page[e] = static_cast<std::uint8_t>(entries[e] >> 8);
    page[256 + e] = static_cast<std::uint8_t>(entries[e]);
    page[512 + e] = 0x00;
  }
  return page;
}

// The tiny drive's system block list, link pages and last link table read back
// from flash against the bytes written out by hand. Its 512 VX blocks (1-plane
// block b of plane p is 2b + p): the boot information on flash names 2 link-table
// blocks (byte 85), 16 link pages a block (86), one copy (87), the free runs
// ending at list entries 8 (82) and 32 (80), 24 upper free entries (84). Blocks
// 0x00-0x25 all serve the system or are bad (0x0B), like the odd blocks
// 0x27-0x2D of the list; the root search took 0x83 and 0x102; 0xC8 is bad from
// the factory. That leaves 467 blocks for the link table: a full link page and a
// last link page of 211 entries.
TEST(DgInitWholeJobTest, TheTinyDrivesLinkTablesEqualTheBytesWrittenOutByHand) {
  platform::DebugCapture capture;
  Init2Rig rig(t::TinyJobProfile());
  const _stDll_Status_K641 s = rig.Job();
  ASSERT_EQ(s.xResult, 1) << int{s.bStep} << " " << int{s.bErrorCode} << "\n" << Trace(capture);
  const t::BootCopyRead boot = t::ReadBootCopy(*rig.drive, rig.Info(), 0);
  ASSERT_GE(boot.data.size(), 2048u);
  const qv::ConstBootInfo info(std::span<const std::uint8_t, qv::kBootInfoBytes>(boot.data.data(), qv::kBootInfoBytes));
  // The link-table counts, the good-block count 467 (98) and the last list entry (100).
  EXPECT_EQ(Bytes(boot.data.begin() + 80, boot.data.begin() + 88), (Bytes{0x00, 0x20, 0x00, 0x08, 0x18, 0x02, 0x10, 0x01}));
  EXPECT_EQ(Bytes(boot.data.begin() + 98, boot.data.begin() + 102), (Bytes{0x01, 0xD3, 0x00, 0x24}));
  // The system block list behind the zone-gap table: 0x0F, 0x06, 0x11, 0x08, ... 0x2D, 0x24.
  const Bytes list(boot.data.begin() + 1280, boot.data.begin() + 1280 + 64);
  EXPECT_EQ(list, (Bytes{0x00, 0x0F, 0x00, 0x06, 0x00, 0x11, 0x00, 0x08, 0x00, 0x13, 0x00, 0x0A, 0x00, 0x15, 0x00, 0x0C,
                         0x00, 0x17, 0x00, 0x0E, 0x00, 0x19, 0x00, 0x10, 0x00, 0x1B, 0x00, 0x12, 0x00, 0x1D, 0x00, 0x14,
                         0x00, 0x1F, 0x00, 0x16, 0x00, 0x21, 0x00, 0x18, 0x00, 0x23, 0x00, 0x1A, 0x00, 0x25, 0x00, 0x1C,
                         0x00, 0x27, 0x00, 0x1E, 0x00, 0x29, 0x00, 0x20, 0x00, 0x2B, 0x00, 0x22, 0x00, 0x2D, 0x00, 0x24}));

  const t::LinkGeometry geometry = t::LinkGeometryOf(info, boot.data.data() + 1280);
  EXPECT_EQ(geometry.blocks, (std::vector<std::uint16_t>{0x000F, 0x0006}));
  const t::LinkTableBlocks read = t::ReadLinkTableBlocks(*rig.drive, geometry);

  std::vector<bool> used(512, false);
  for (std::size_t g = 0; g <= 0x25; ++g) used[g] = true;
  for (const std::size_t g : {0x27, 0x29, 0x2B, 0x2D, 0x83, 0x102, 0xC8}) used[g] = true;
  const std::vector<std::uint16_t> order = InterleavedOrder(used);
  ASSERT_EQ(order.size(), 467u);
  Bytes link = LinkColumns(std::span(order).first(256), 1024);

  // The last link table: the last link page's columns, then the fixed areas.
  Bytes last = LinkColumns(std::span(order).subspan(256), 0x300);
  last.resize(0xC00, 0xFF);
  const auto put = [&last](std::size_t at, Bytes bytes) { std::copy(bytes.begin(), bytes.end(), last.begin() + at); };
  // Power-cycle entry 0: the blocks of copies 0 and 1, two link pages of one page each.
  put(0x300, {0x00, 0x0F, 0x00, 0x00, 0x06, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01});
  put(0x580, {0x00, 0x00, 0x00, 0x02});  // link pages with the last one
  put(0x596, {0x00, 0x00});
  put(0x5F2, {0x00, 0xFF, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A});
  put(0x600, Bytes(10, 0x00));
  put(0x710, {0x00});
  put(0x720, {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  put(0x730, {0x01, 0xD2, 0x01, 0xD2, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  put(0x740, Bytes(32, 0x00));
  // The free-block table: 6 lower entries (list entries 7 down to 2 at indexes
  // 0-5), 24 upper ones (list entries 8-31 at indexes 332 down to 309).
  put(0x780, {0x00, 0x06, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x01, 0x35, 0x00, 0x06});
  put(0x780 + 16, Bytes(6, 0x00));
  put(0x780 + 349, {0x0C, 0x15, 0x0A, 0x13, 0x08, 0x11});
  put(0x780 + 682, Bytes(6, 0x00));
  put(0x780 + 16 + 309, Bytes(24, 0x00));
  put(0x780 + 349 + 309, {0x24, 0x2D, 0x22, 0x2B, 0x20, 0x29, 0x1E, 0x27, 0x1C, 0x25, 0x1A, 0x23,
                          0x18, 0x21, 0x16, 0x1F, 0x14, 0x1D, 0x12, 0x1B, 0x10, 0x19, 0x0E, 0x17});
  put(0x780 + 682 + 309, Bytes(24, 0x00));

  for (const t::LinkTableCopy& copy : read.copies) {
    EXPECT_TRUE(copy.consistent);
    EXPECT_EQ(copy.link_pages, 1u);
    EXPECT_EQ(copy.link, link);
    ASSERT_EQ(copy.last.size(), last.size());
    for (std::size_t i = 0; i < last.size(); ++i) EXPECT_EQ(copy.last[i], last[i]) << "last link table byte " << i;
  }
}

}  // namespace

namespace {

// The physical pages of `block` (from the drive's own map) that hold data.
std::set<std::uint16_t> ProgrammedPages(sim::DriveState& s, const sim::PhysBlock& block) {
  std::set<std::uint16_t> pages;
  for (std::uint16_t p = 0; p < s.config.profile.pages_per_block; ++p)
    if (s.nand.IsProgrammed(sim::PhysPage{block, p})) pages.insert(p);
  return pages;
}

// 3D flash sorted in 8LC mode keeps its system in SLC mode: the boot
// information names 48 user pages and 16 strong (SLC) pages with the hidden
// page mode on, and the system blocks hold only the first page of each word
// line, 0, 3, 6, ... 45: a boot block copy all of them (3 boot pages, the
// tables, filler), the CIS and link-table blocks some of them.
TEST(DgInitWholeJobTest, The3DDrivesSystemBlocksHoldOnlyTheirSLCPages) {
  platform::DebugCapture capture;
  Init2Rig rig(t::Tiny3DJobProfile(), t::JobFlash::k3D8LC);
  const _stDll_Status_K641 s = rig.Job();
  ASSERT_EQ(s.xResult, 1) << int{s.bStep} << " " << int{s.bErrorCode} << "\n" << Trace(capture);
  const qv::BootInfo b = rig.Info();
  EXPECT_EQ(Bytes(b.bytes().begin() + 52, b.bytes().begin() + 56), (Bytes{0x00, 0x30, 0x00, 0x10}));
  EXPECT_EQ(b.bVX_Card_Mode()[0] & 0x0F, 0x07);
  std::set<std::uint16_t> slc;
  for (std::uint16_t p = 0; p < 48; p += 3) slc.insert(p);

  std::vector<std::uint16_t> native = t::LinkGeometryOf(b, rig.record->boot->group0[qv::kBootEntryFreeQueue]).blocks;
  native.push_back(b.wCISBlk(0));
  rig.drive->WithState([&](sim::DriveState& st) {
    for (int copy = 0; copy < 2; ++copy) {
      const std::uint16_t e = b.wChainBlk(8 * copy);  // FS block with its plane in bit 0
      EXPECT_EQ(ProgrammedPages(st, sim::PhysBlock{0, static_cast<std::uint8_t>(e & 1), static_cast<std::uint16_t>(e >> 1)}),
                slc)
          << "boot copy " << copy;
    }
    for (const std::uint16_t n : native)
      for (const sim::PhysBlock& part : sim::CurrentMap(st).NativeBlockParts(n)) {
        const std::set<std::uint16_t> pages = ProgrammedPages(st, part);
        EXPECT_FALSE(pages.empty()) << n;
        EXPECT_TRUE(std::includes(slc.begin(), slc.end(), pages.begin(), pages.end())) << n;
      }
  });
}

}  // namespace

namespace {

// A 3D drive whose blocks hold in 8LC mode but, from block 40 on, fail in SLC
// mode, as the library sorted it: Init-1 plans on the 8LC capacity and passes;
// Init-2 finds too few blocks good in both modes for the system, the hidden and
// the data free queue and ends with step 9, error 7 before it picks a block.
TEST(DgInitWholeJobTest, SortedThroughTheLibraryTooFewBlocksGoodInSLCModeEndInit2WithError7) {
  const t::StandIn library(u"BinSort_K537.dll");
  ASSERT_TRUE(library.ok());
  platform::DebugCapture capture;
  Init2Rig rig(t::Tiny3DJobProfile(), t::JobFlash::k3D8LC);
  rig.SortThroughLibrary(library);
  rig.edit_sort_out = [](Bytes& sort_out) {
    // The SLC-mode bitmap follows the 64 bytes of the first (512 blocks).
    std::fill(sort_out.begin() + 0x2040 + 40 / 8, sort_out.begin() + 0x2080, 0xFF);
  };
  const _stDll_Status_K641 scan = rig.Scan();
  ASSERT_EQ(scan.xResult, 1) << int{scan.bStep} << " " << int{scan.bErrorCode} << "\n" << Trace(capture);
  EXPECT_EQ(library.Record().sort_calls, 1u);
  const _stDll_Status_K641 s = rig.Init2();
  EXPECT_EQ(s.xResult, 0);
  EXPECT_EQ(s.bStep, STEP_FUNCTION_CONFIG);
  EXPECT_EQ(s.bErrorCode, DG_NO_ENOUGH_GOOD_BLOCK);
  // Needed: 24 data, 36 hidden and 4 system blocks; good in both modes: what the
  // factory-bad, root and boot blocks leave of blocks 0-39.
  EXPECT_TRUE(capture.Contains(u"[3]: [DoReservedHiddenBlock_UsingVxBitmapTbl] No enough good block "
                               u"(wNeedBlkCnt=64,wGoodVxBlkCnt=503,wAllGoodVxBlkCnt=35)\n"))
      << Trace(capture);
  EXPECT_TRUE(capture.Contains(u"[3]: [fnDgInitConfigure] No enough good blocks!\n"));
  EXPECT_FALSE(capture.Contains(u"[3]: [fnDgInitConfigure] Start To Build Zone Info Table.\n"));
}

// A flash sorted as two groups, group 1 keeping the last two pages of a block
// out: plane 1 has one good block more, so group 0 goes to plane 1 and the
// merged tables list group 1 (plane 0) first. The flash is produced in
// two-group mode, the root page carries it, and a ReMP keeps it.
TEST(DgInitWholeJobTest, AFlashOfTwoGroupsIsProducedWithBothGroupsAndAReMPKeepsThem) {
  platform::DebugCapture capture;
  Init2Rig rig(t::TinyTwoGroupJobProfile(), t::JobFlash::kTwoGroup);
  const _stDll_Status_K641 scan = rig.Scan();
  ASSERT_EQ(scan.xResult, 1) << int{scan.bStep} << " " << int{scan.bErrorCode} << "\n" << Trace(capture);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoMPProcedure] Build group 1 Boot block table Done.\n"));
  EXPECT_TRUE(capture.Contains(u"[3]: [DoMPProcedure] Group 0 at plane 1.\n"));
  EXPECT_FALSE(capture.Contains(u"[3]: Change back to 1-Group.\n"));
  EXPECT_FALSE(capture.Contains(u"[3]: Change back to 1-Group mode. \n"));
  const qv::BootInfo b = rig.Info();
  EXPECT_EQ(b.bmTwoGroup(), 1);
  EXPECT_EQ(b.bGroupOrder(), 1);
  EXPECT_EQ(b.wUserPageNum(), 30);  // group 1's, now on plane 0
  EXPECT_EQ(rig.engine->m_pbCISImage[2] & 0x80, 0x80);
  // The card-mode record, its halves swapped: the plane-0 group first.
  const std::uint8_t* record = rig.record->boot->group0[qv::kBootEntryExtCrdMod];
  EXPECT_EQ(qv::Be16(record + dginit_k641::kExtCrdModG0UserPages), 30);
  EXPECT_EQ(qv::Be16(record + dginit_k641::kExtCrdModG1UserPages), 32);
  // The merged user page table: group 1's 30 pages, then from entry 2,048 group 0's 32.
  const std::uint8_t* user = rig.record->boot->group0[qv::kBootEntryUserPage];
  const auto entry = [user](std::size_t i) { return qv::Be16(user + 2 * i); };
  EXPECT_EQ(entry(29), 29);
  EXPECT_EQ(entry(30), 0xFFFF);
  EXPECT_EQ(entry(2048 + 31), 31);
  const Bytes merged(user, user + 8192);

  const _stDll_Status_K641 s = rig.Init2();
  ASSERT_EQ(s.xResult, 1) << int{s.bStep} << " " << int{s.bErrorCode} << "\n" << Trace(capture);
  // The root page's copy of the boot information carries both groups.
  const t::RootBlockPage page =
      t::ReadRootBlockPage(*rig.drive, t::AddressOf(rig.engine->m_stRootBlk[0]), t::kRootPageDataBytes);
  ASSERT_TRUE(page.programmed);
  ASSERT_EQ(page.data.size(), 1024u);
  EXPECT_EQ(page.data[qv::boot_info_offset::bSpecialCaseFlag] & 0x10, 0x10);
  EXPECT_EQ(page.data[qv::boot_info_offset::bGroupOrder], 1);
  ExpectProducedAndBooting(rig, capture);
  // The user space: the blocks of 30 pages the link table took first, the
  // rest of 32 pages, 16 sectors a page.
  const std::uint32_t first = rig.Info().wFirstGroupLinkedBlk(), users = rig.Info().wUserBlkNum();
  EXPECT_GT(first, 0u);
  EXPECT_LT(first, users);
  EXPECT_EQ(rig.drive->UserSectors(), 16 * (30 * first + 32 * (users - first)));

  // The ReMP from the drive's own boot data keeps the two groups and their tables.
  rig.ReMPFromDrive();
  const _stDll_Status_K641 again = rig.Job();
  ASSERT_EQ(again.xResult, 1) << int{again.bStep} << " " << int{again.bErrorCode} << "\n" << Trace(capture);
  const qv::BootInfo r = rig.Info();
  EXPECT_EQ(r.bmTwoGroup(), 1);
  EXPECT_EQ(r.bGroupOrder(), 1);
  EXPECT_EQ(r.wUserPageNum(), 30);
  const std::uint8_t* kept = rig.record->boot->group0[qv::kBootEntryUserPage];
  EXPECT_EQ(Bytes(kept, kept + 8192), merged);
  ExpectProducedAndBooting(rig, capture);
}

}  // namespace
