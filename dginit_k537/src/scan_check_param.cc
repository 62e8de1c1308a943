// The group-0 sorting result turned into the flash geometry the controller
// firmware runs with: page and sector limits, the VX plane mode, the user and
// strong page tables, the link page parameters; the page tables of the dummy
// modes; and the plane-mode answers for a ReMP and for a capacity.
#include <algorithm>
#include <array>
#include <cstring>

#include "dginit_common/page_rules.h"
#include "dginit_common/plane_groups.h"
#include "dginit_k537/dginit_k537.h"
#include "scan_check.h"
#include "shared/boot_info.h"
#include "shared/k537_sort_out.h"

namespace {

namespace so = k537_sort_out;
using dginit_common::PageList;
using dginit_common::kUnusableWordLine;
using dginit_common::kWordLineBits;
using dginit_k537::SetBit;

constexpr std::size_t kUserEntries = 1024;   // entry 3: 2,048 bytes
constexpr std::size_t kStrongEntries = 512;  // entry 4
constexpr std::size_t kUserTableBytes = 2 * kUserEntries;
constexpr std::size_t kStrongTableBytes = 2 * kStrongEntries;
constexpr std::size_t kStrongAreaBytes = qv::kBootBufferEntryBytes[qv::kBootEntryStrongPage];
constexpr std::size_t kBadColumnAreaBytes = qv::kBootBufferEntryBytes[qv::kBootEntryBadColumn];
static_assert(kStrongAreaBytes >= kUserTableBytes, "the user table is copied over the strong table's area");
// The bad-column area ends exactly where the dummy bitmap begins, so the copy of step 11 takes all
// of it and no bitmap byte. Changing the entry size stops the build here.
static_assert(kBadColumnAreaBytes == 0x1F80 - so::kBadColumns);

// Sort-out bytes of this check.
constexpr std::size_t kSpecialOptions = 0x081D;  // bit 4: coded word lines
constexpr std::size_t kDummyBitmap = 0x1F80;     // + 0x8000 x group: pages written with data
constexpr std::size_t kDummyBitmapBytes = 128;
constexpr std::size_t kDummyBitmapCopy = 0xA000;
constexpr std::size_t kBadColumnStartCopy = 0x0842;
constexpr std::size_t kPlaneMapCopy = 0x0820;

// Error codes of this check.
constexpr std::uint8_t kFewSectorsPerPage = 48;

constexpr std::uint32_t kMinMultiPlaneMB = 480;
constexpr std::uint16_t kLinkPagesMax = 16;

}  // namespace

// The member and the BootInfo byte are written together so that they agree. In this file type 1
// goes with one plane, 4 with two and 7 with four.
void CDgInitK537::SetVXTypeByte(std::uint8_t type) {
  m_bVXType = type;
  if (m_pBootInfo != nullptr) Boot().bVXType(type);
}

// Bits 0 and 1 are kept opposite: bit 1 alone means multi-plane, bit 0 alone single-plane. The
// other bits of the byte are left as they are.
void CDgInitK537::SetCISPlaneBits(bool multi) {
  SetBit(m_ppCISVarByte[0], 0, !multi);
  SetBit(m_ppCISVarByte[0], 1, multi);
}

// The steps depend on their order: the plane mode settles the sectors of a VX page, the page
// tables settle the page counts and the mode bits in vx, and the link page parameters are worked
// out from those. A failing exit leaves the BootInfo fields written up to that point as they are.
_stDll_Status_K537 CDgInitK537::DoScanCheckParam(int keep_zone_cnt, unsigned long, int) {
  const auto fail = [this](std::uint8_t code) {
    m_stStatus = {0, STEP_SORT_CHECK, code};
    return m_stStatus;
  };
  if (m_pBootInfo == nullptr) return fail(DG_LOAD_MEMORY_ERROR);
  const qv::K537BootInfo b = Boot();
  const qv::SortOutTable t(std::span<std::uint8_t>(m_SortOut, sizeof m_SortOut));
  const std::uint16_t pages = t.Be16(so::kUserPageCnt);  // P
  // Not const, because the Samsung 19nm case may lower it before it is stored, and step 7 uses the
  // lowered value.
  std::uint16_t strong_n = t.Be16(so::kStrongPageCnt);   // S
  const PageList user(m_ppBootBuf[qv::kBootEntryUserPage], kUserEntries);
  const PageList strong(m_ppBootBuf[qv::kBootEntryStrongPage], kStrongEntries);
  // A reference into BootInfo, so each change below is stored at once and steps 8 to 10 read the
  // final bits.
  std::uint8_t& vx = b.bVX_Card_Mode()[0];
  std::uint8_t* const var3 = m_ppCISVarByte[3];
  const std::uint8_t host_flags = m_pSortInfo != nullptr ? m_pSortInfo->bFlags : 0;
  const bool two_group = IsTwoGroup();
  // BootInfo has room for a short list only, so at most eight leading entries are copied and the
  // stored count is the clamped one. With low_bits set, flag bits of a word-line entry are masked
  // off before it is stored as a page. The strong table must be built before this is called.
  const auto first_strong = [&](std::size_t n, bool low_bits) {
    n = std::min<std::size_t>(n, 8);
    b.bStrongPageCnt(static_cast<std::uint8_t>(n));
    for (std::size_t j = 0; j < n; ++j)
      b.wStrongPage(j, low_bits ? static_cast<std::uint16_t>(strong.Get(j) & kWordLineBits) : strong.Get(j));
  };
  const auto rebuild_strong = [&] { dginit_k537::RebuildStrongTable(*this, strong, 0); };
  const auto rebuild_user = [&] { dginit_k537::RebuildUserTable(*this, user, 0); };
  // Joining planes makes one VX block out of several, so the zone count falls by the same factor:
  // 8 zones divided by 2 leave 4. It works on the stored value, so it must run once for each
  // change of mode.
  const auto halve_zones = [&](std::uint32_t by) {
    b.bVX_ZonePerCEGrp(static_cast<std::uint8_t>(b.bVX_ZonePerCEGrp() / by));
  };

  // 1-2: the limits.
  b.bSet508(1);
  b.FSEccMode(t.Byte(so::kEccLevelIdx) & 0x07);
  b.bAllowEccLvl(m_bAllowEccLvl);
  b.bAllowEccLvlCopy(m_bAllowEccLvl);
  b.bSectorPerPage(t.Byte(so::kSectorPerPage));
  b.bSysBlkOnBad(0);
  // The limits are tested before a table or plane setting is touched.
  if (pages < 4) return fail(DG_NOT_ENOUGH_PAGE_PER_BLOCK);
  if (b.bSectorPerPage() < 6) return fail(kFewSectorsPerPage);

  // 3-4: card modes and the sort flags.
  const std::uint8_t sort_flags = t.Byte(so::kSortFlags);
  b.bFS_Card_Mode()[3] |= 0x80;
  vx &= static_cast<std::uint8_t>(~0x10);
  std::uint8_t& ext1 = b.bExt_Card_Mode()[1];
  // Bit 4 is set only for ED3 flash whose sorted page size differs from the physical one while
  // sort flag 0x04 is clear. Otherwise bits 3 and 4 are both cleared, so that nothing is left from
  // an earlier run.
  if (b.bSectorPerPage() != b.bFlashSectorPerPage() && IsED3() && (sort_flags & 0x04) == 0)
    ext1 = static_cast<std::uint8_t>((ext1 | 0x10) & ~0x08);
  else
    ext1 &= static_cast<std::uint8_t>(~0x18);
  // The member is a working copy that the host flags may change below, while BootInfo keeps the
  // flags as the sorting gave them. DoScanCheckChangePlaneMode reads both.
  m_bSortFlags = sort_flags;
  b.bSortFlags(sort_flags);

  if (IsED3()) {
    // 5.1-5.2: the plane mode.
    if ((m_bSortFlags & 0x02) != 0) {
      // Host bit 0 trades flag 0x02 for 0x01, and host bit 1 clears both. With both host bits set
      // the second wins: 0x0A becomes 0x09, then 0x08, and the single-plane branch is taken unless
      // 0x10 is set.
      if ((host_flags & 0x01) != 0) m_bSortFlags = static_cast<std::uint8_t>((m_bSortFlags & ~0x02) | 0x01);
      if ((host_flags & 0x02) != 0) m_bSortFlags &= static_cast<std::uint8_t>(~0x03);
    }
    if ((m_bSortFlags & 0x02) != 0) {
      // Nothing changes if the mode already has two planes; otherwise the zones would be halved a
      // second time.
      if (b.VXPlanes() != 2) {
        SetVXTypeByte(4);
        b.VXPlanes(2);
        b.bVXPlane(2);
        halve_zones(2);
      }
      SetCISPlaneBits(true);
    } else if ((m_bSortFlags & 0x10) != 0) {
      // Single plane is set up first and replaced if the VX card mode has two planes.
      // SetCISPlaneBits then changes only bits 0 and 1, so bits 3 and 4 set by 0x19 remain.
      SetVXTypeByte(1);
      b.bVXPlane(1);
      if (std::uint8_t* var0 = m_ppCISVarByte[0]) *var0 = static_cast<std::uint8_t>((*var0 | 0x19) & ~0x02);
      if (b.VXPlanes() == 2) {
        SetVXTypeByte(4);
        b.bVXPlane(2);
        // A nonzero keep_zone_cnt leaves the zone count alone while the rest of the mode still
        // changes.
        if (keep_zone_cnt == 0) halve_zones(2);
        SetCISPlaneBits(true);
      }
    } else {
      // The reverse of the two-plane case: going from two planes to one gives the zones back, so 4
      // become 8.
      if (b.VXPlanes() != 1) {
        SetVXTypeByte(1);
        b.VXPlanes(1);
        b.bVXPlane(1);
        b.bVX_ZonePerCEGrp(static_cast<std::uint8_t>(b.bVX_ZonePerCEGrp() * 2));
      }
      SetCISPlaneBits(false);
    }
    // Needs the final plane count: 16 sectors on two planes give 32.
    b.bVXSectorPerPage(static_cast<std::uint8_t>(b.bSectorPerPage() * b.bVXPlane()));

    if ((m_bSortFlags & 0x08) != 0) {
      // 5.3: an SLC list exists.
      if (DoCheckSamsung19nmED3() != 0 && pages != b.wFlashPagePerBlock()) {
        b.wPagePerBlock(pages);
        // The strong pages are capped at a third of the pages, rounded up: with 100 pages, 50
        // strong ones become 34. For the check that follows, 4 pages is the case that still fails,
        // since a cap of 2 is half the block.
        if (strong_n > pages / 3) strong_n = static_cast<std::uint16_t>((pages + 2) / 3);
        if (2u * strong_n >= pages) return fail(DG_ED3_SLC_PAGE_NUM_UNCORRECT);
        // The order counts: first_strong reads the strong table, and the word-line flags are set
        // last, once both tables stand.
        rebuild_strong();
        b.wSLCPagePerBlock(strong_n);
        b.bPageTblSect(6);
        first_strong(strong_n, false);
        rebuild_user();
        dginit_common::FlagWordLinesByUserPages(user, pages, strong, dginit_k537::kWordLineFirstPages);
      } else {
        b.wPagePerBlock(pages);
        // Read before the count is overwritten below; the later steps still need the old value to
        // walk the whole word-line table, not just its usable part.
        const std::uint16_t held = b.wSLCPagePerBlock();  // W
        if (strong_n > held) return fail(DG_ED3_SLC_PAGE_NUM_UNCORRECT);
        rebuild_strong();
        b.wSLCPagePerBlock(strong_n);
        b.bPageTblSect(6);
        first_strong(strong_n, true);
        // Entries the chosen case doesn't write keep the fill value.
        user.Fill(0xFF);
        if (t.Flag(kSpecialOptions, 4) && DoCheckB95Flash() != 0) {
          dginit_common::AppendB95WordLineEntries(strong, user);
        } else if (t.Flag(kSpecialOptions, 4)) {
          std::size_t n = 0;
          for (std::size_t j = 0; j < std::min<std::size_t>(held, kStrongEntries); ++j)
            if ((strong.Get(j) & kUnusableWordLine) == 0)
              for (int r = 0; r < 3; ++r) user.Set(n++, static_cast<std::uint16_t>(j));
        } else {
          const bool hynix_v3 = DoCheckHynixV3() != 0;
          if (DoCheckSamsung19nmED3() != 0 || DoCheckHynixV2() != 0) {
            DoTransformSortOut2UserPageTbl(0);
          } else {
            // Here the entry itself is repeated, not its index: strong pages 0 and 3 give 0, 0, 0,
            // 3, 3, 3.
            for (std::size_t j = 0; j < std::min<std::size_t>(strong_n, kStrongEntries); ++j)
              for (std::size_t r = 0; r < 3; ++r) user.Set(3 * j + r, strong.Get(j));
            if (hynix_v3) DoTransformSortOut2StrongPageTbl(0);
          }
          if (!hynix_v3 && strong_n < held) dginit_common::FlagWordLinesByCursor(strong, held);
        }
      }
      // Bit 0 makes the link step count by SLC pages. Bit 3 is cleared so that step 8 sizes the VX
      // block by the full page count.
      vx = static_cast<std::uint8_t>((vx | 0x07) & ~0x08);
      SetBit(var3, 1, false);
    } else {
      // 5.4: every page is strong.
      b.wSLCPagePerBlock(pages);
      b.wPagePerBlock(pages);
      user.Fill(0xFF);
      if (m_ppBootBuf[qv::kBootEntryStrongPage] != nullptr)
        std::fill_n(m_ppBootBuf[qv::kBootEntryStrongPage], kStrongAreaBytes, 0xFF);
      // The user table has to be built before it is copied, and the strong area was filled
      // beforehand so that bytes past the copied length hold no old entries.
      DoTransformSortOut2UserPageTbl(0);
      if (m_ppBootBuf[qv::kBootEntryStrongPage] != nullptr && m_ppBootBuf[qv::kBootEntryUserPage] != nullptr)
        std::memcpy(m_ppBootBuf[qv::kBootEntryStrongPage], m_ppBootBuf[qv::kBootEntryUserPage], kUserTableBytes);
      first_strong(pages, false);
      vx |= 0x0F;
      SetBit(var3, 1, true);
    }
    // 5.5.
    if ((host_flags & 0x04) != 0) {
      // Applied after both table cases, so the host's choice wins over the bits they set. The
      // tables themselves are not rebuilt, and step 7 may still clear bit 3.
      vx |= 0x0F;
      SetBit(var3, 1, true);
    }
  } else {
    // 6.1: the plane mode the VX card mode holds.
    switch (b.VXPlanes()) {
      case 1:
        SetVXTypeByte(1);
        b.bVXPlane(1);
        SetCISPlaneBits(false);
        break;
      case 2:
        SetVXTypeByte(4);
        b.bVXPlane(2);
        // Unlike the ED3 cases, this one has no test for a mode already set, so keep_zone_cnt is
        // what keeps a repeated call from dividing again.
        if (keep_zone_cnt == 0) halve_zones(2);
        SetCISPlaneBits(true);
        break;
      case 4:
        SetVXTypeByte(7);
        b.bVXPlane(4);
        if (keep_zone_cnt == 0) halve_zones(4);
        SetCISPlaneBits(true);
        break;
      default:
        break;
    }
    b.bVXSectorPerPage(static_cast<std::uint8_t>(b.bSectorPerPage() * b.bVXPlane()));
    if ((b.bSpecialCase() & 0x60) != 0) {
      // 6.2: the dummy modes.
      std::memcpy(m_SortOut + kDummyBitmapCopy, m_SortOut + kDummyBitmap, kDummyBitmapBytes);
      DoSetDummyWriteMode(m_SortOut, 0);
    } else {
      // 6.3: the strong pages the user table holds too.
      rebuild_user();
      dginit_k537::TakeCommonStrongPages(b, user, strong, pages, two_group ? 256 : kStrongEntries, kStrongTableBytes, kLinkPagesMax, vx);
    }
  }

  // 7: MLC internal copy-back runs on the strong pages.
  if (b.bmMLCInternalCB() != 0) {
    // Replaces what steps 5 and 6 chose: strong table, SLC count, first pages and mode bits are
    // set again together, because the later steps read them as one set.
    rebuild_strong();
    b.wSLCPagePerBlock(strong_n);
    first_strong(strong_n, false);
    vx = static_cast<std::uint8_t>((vx | 0x07) & ~0x08);
  }

  // 8.
  const bool slc_pages = (vx & 0x08) != 0;
  // With two ways and 128 SLC pages per block this gives 256 when bit 3 is set; otherwise the full
  // page count is multiplied.
  b.wVXPagePerBlock(static_cast<std::uint16_t>(GetVXTypeWay() * (slc_pages ? b.wSLCPagePerBlock() : b.wPagePerBlock())));
  m_bRootFlags = 0;
  b.bRBFailFlag(t.Byte(so::kRBFailFlag));

  // 9: the link page parameters.
  const bool strong_mode = (vx & 0x01) != 0;
  const std::uint32_t n = (IsPseudoPlane() || strong_mode) ? b.wSLCPagePerBlock() : b.wPagePerBlock();
  // About two thirds of the pages, kept between 1 and 16: n of 2 gives 1, 3 gives 2, 12 gives 8,
  // and 24 or more gives 16.
  b.bLinkPagePerBlk(static_cast<std::uint8_t>(n <= 2 ? 1 : n == 3 ? 2 : n >= 24 ? 16 : 2 * n / 3));
  const std::uint8_t spp = b.bSectorPerPage();
  b.bLinkPageStep(spp >= 6 ? 1 : spp >= 4 ? 2 : 3);
  b.bLinkPageStepMul(1);
  // In two-group mode group 0 is marked unusable and the check goes on.
  const auto group_goes_on = [&] {
    // Asking this also marks group 0, so it stands last in its conditions and runs only once the
    // page check has failed.
    if (!two_group) return false;
    b.bmGroup0Failed(1);
    return true;
  };
  if (m_pSortInfo != nullptr && m_pSortInfo->nOption98601 != 0) {
    // This replaces the value above. Taking a link step of 1, 12 pages give mul 3 and z 3, hence
    // (12 / 3) / 2 = 2 link pages, while 96 or more give 16. A single page fits no case and fails
    // unless the two-group mode goes on.
    const std::uint32_t mul = n >= 6 ? 3 : n >= 4 ? 2 : 1;
    b.bLinkPageStepMul(static_cast<std::uint8_t>(mul));
    const std::uint32_t z = b.bLinkPageStep() * mul;
    if (n >= 32 * z) b.bLinkPagePerBlk(16);
    else if (n * z > 3) b.bLinkPagePerBlk(static_cast<std::uint8_t>((n / z) / 2));
    else if (n == 3 * z) b.bLinkPagePerBlk(2);
    else if (n == 2 * z) b.bLinkPagePerBlk(1);
    else if (!group_goes_on()) return fail(DG_ED3_ONLY_1_STRONG_PAGE);
  }

  // 10: enough pages for the link step.
  const std::uint32_t m =
      (IsED3() && (m_bSortFlags & 0x10) == 0) || strong_mode ? b.wSLCPagePerBlock() : b.wPagePerBlock();
  // Two link steps must fit, so a multiplier of 3 needs at least 6 pages.
  if (m < 2u * b.bLinkPageStepMul() && !group_goes_on())
    return fail(DG_NOT_ENOUGH_PAGE_PER_BLOCK);

  // 11: boot pages, fixed parameters, the bad-column area.
  b.bBootPageKB(static_cast<std::uint8_t>(spp > 16 ? spp / 2 : spp / 2 - 1));
  b.bFS_Card_Mode()[2] |= 0x40;
  ext1 |= 0x80;
  b.bFS_Card_Mode()[1] |= 0x80;
  b.bBCTSectCnt(5);
  b.wOption230(0x0040);
  if (std::uint8_t* area = m_ppBootBuf[qv::kBootEntryBadColumn])
    std::memcpy(area, m_SortOut + so::kBadColumns, kBadColumnAreaBytes);
  std::memcpy(b.SortOutCopy842().data(), m_SortOut + kBadColumnStartCopy, b.SortOutCopy842().size());
  std::memcpy(b.SortOutCopy820().data(), m_SortOut + kPlaneMapCopy, b.SortOutCopy820().size());
  // The sense is inverted: a set flag in the sort-out table clears bit 6.
  SetBit(&ext1, 6, !t.Flag(so::kCopyBackFlags, 7));

  // 12.
  if (two_group && m_pBootInfoG1 != nullptr) {
    const qv::K537BootInfo g1(std::span<std::uint8_t, qv::kK537BootInfoBytes>(m_pBootInfoG1, qv::kK537BootInfoBytes));
    g1.bSpecialCase(b.bSpecialCase());
    g1.bSpecialFlags2(b.bSpecialFlags2());
  }
  m_stStatus.xResult = 1;
  return m_stStatus;
}

// Fills the tables and counts of one group, and does nothing for a group above 1 or a missing
// buffer. The BootInfo, the page tables and the bitmap must all come from the same group, so each
// is chosen by it.
void CDgInitK537::DoSetDummyWriteMode(std::uint8_t* sort_out, std::uint8_t group) {
  std::uint8_t* info = group == 1 ? m_pBootInfoG1 : m_pBootInfo;
  if (info == nullptr || sort_out == nullptr || group > 1) return;
  const qv::K537BootInfo b(std::span<std::uint8_t, qv::kK537BootInfoBytes>(info, qv::kK537BootInfoBytes));
  const auto& entries = group == 1 ? m_ppBootBufG1 : m_ppBootBuf;
  const std::size_t base = group == 1 ? so::kGroup1PageBitmap : 0;
  const qv::SortOutTable t =
      qv::SortOutTable(std::span<std::uint8_t>(sort_out, so::kTableBytes)).Group(group);
  dginit_common::DummyWriteTables tables;
  tables.bitmap = std::span<const std::uint8_t>(sort_out + base + kDummyBitmap, kDummyBitmapBytes);
  // The whole physical block is walked, as the bitmap has a bit for each page: 128 bytes cover
  // 1,024 pages.
  tables.pages = b.wFlashPagePerBlock();
  tables.user = PageList(entries[qv::kBootEntryUserPage], kUserEntries);
  tables.strong = PageList(entries[qv::kBootEntryStrongPage], kStrongEntries);
  tables.copy_bytes = kStrongTableBytes;
  tables.fill_strong = true;
  const bool random = b.bmRandomDummy() != 0;
  std::uint8_t& vx = b.bVX_Card_Mode()[0];
  const std::uint16_t dummy =
      dginit_common::BuildDummyWriteTables(tables, random, [&] { DoTransformSortOut2UserPageTbl(group); }, vx);
  std::uint16_t x = 0;
  // In random mode the dummy count has a field of its own and the block keeps the sorted user and
  // strong counts. Otherwise the dummy count becomes the block's page count and the user pages
  // take the place of the SLC pages.
  if (random) {
    b.wRandomDummyPageCnt(dummy);
    b.wPagePerBlock(t.Be16(so::kUserPageCnt));
    x = t.Be16(so::kStrongPageCnt);
    b.wSLCPagePerBlock(x);
  } else {
    b.wPagePerBlock(dummy);
    x = t.Be16(so::kUserPageCnt);
    b.wSLCPagePerBlock(x);
  }
  b.bPageTblSect(6);
  const std::size_t first = std::min<std::size_t>(x, 8);
  b.bStrongPageCnt(static_cast<std::uint8_t>(first));
  for (std::size_t j = 0; j < first; ++j) b.wStrongPage(j, tables.strong.Get(j));
  // Half the pages, at most 16: 20 pages give 10, 40 give 16.
  b.bLinkPagePerBlk(static_cast<std::uint8_t>(std::min<std::uint16_t>(x / 2, kLinkPagesMax)));
}

// Sets the final plane mode for a capacity. In every case the plane count is stored before
// sectors() multiplies by it, and allowed() comes last in its conditions because it counts the
// bad-block table and may record a refusal.
void CDgInitK537::DoUpdateMultiPlaneParam(unsigned long capacity) {
  if (m_pBootInfo == nullptr) return;
  const qv::K537BootInfo b = Boot();
  const bool four_fs = b.FSPlanes() == 4;
  const auto sectors = [&] { b.bVXSectorPerPage(static_cast<std::uint8_t>(b.bSectorPerPage() * b.bVXPlane())); };
  const auto four_planes = [&] {
    SetVXTypeByte(7);
    b.VXPlanes(4);
    b.bVXPlane(4);
  };
  const auto zones_by = [&](std::uint32_t by) {
    b.bVX_ZonePerCEGrp(static_cast<std::uint8_t>(b.bVX_ZonePerCEGrp() / by));
  };
  const auto allowed = [&] { return DoScanCheckChangePlaneMode(capacity) != 0; };
  if (IsED3()) {
    if ((m_bSortFlags & 0x02) != 0) {
      if (m_pSortInfo != nullptr && m_pSortInfo->bPlaneModeDecision == 2 && four_fs && allowed()) {
        four_planes();
        zones_by(2);
      }
      sectors();
      SetCISPlaneBits(true);
    } else if ((m_bSortFlags & 0x10) != 0) {
      if (b.VXPlanes() == 2) {
        if (four_fs && allowed()) {
          four_planes();
          // Two planes and four planes are reached here in one step, so the division is by 4 at
          // once; the path for other flash divides by 2 twice. Either way 8 zones become 2.
          zones_by(4);
        } else {
          SetVXTypeByte(4);
          b.bVXPlane(2);
          zones_by(2);
        }
        sectors();
        SetCISPlaneBits(true);
      }
    } else {
      if (b.VXPlanes() != 1) {
        SetVXTypeByte(1);
        b.VXPlanes(1);
        b.bVXPlane(1);
      }
      sectors();
      SetCISPlaneBits(false);
    }
    return;
  }
  if (b.VXPlanes() == 2) {
    SetVXTypeByte(4);
    b.bVXPlane(2);
    sectors();
    zones_by(2);
    SetCISPlaneBits(true);
  }
  // Must follow the two-plane step: allowed() takes the current plane count as its start and
  // judges the next wider mode.
  if (four_fs && b.VXPlanes() == 2 && allowed()) {
    four_planes();
    sectors();
    zones_by(2);
  }
}

// Returns 1 if the next wider plane mode still leaves enough capacity. It counts groups of
// neighbouring blocks that are good together, takes off the blocks the system keeps and compares
// the size with the target.
int CDgInitK537::DoScanCheckChangePlaneMode(unsigned long capacity) {
  if (m_pBootInfo == nullptr) return 0;
  const qv::K537BootInfo b = Boot();
  const std::int32_t group_mode = m_pSortInfo != nullptr ? m_pSortInfo->nGroupMode : 0;
  // 1.
  if (group_mode == 2 && (m_bSortFlags & 0x02) == 0) return (b.bSortFlags() & 0x04) != 0 ? 0 : 1;
  // 2: the blocks the system keeps.
  const std::uint8_t isp = DoCalculateISPUseBlkCnt();
  // The extra depends on the flash mode: 4 ISP blocks with an SLC list reserve 4 + 52 = 56. A
  // count of 0 or 0xFF leaves the reserve at zero, which ends the check only if a load error was
  // recorded.
  std::uint32_t reserve = 0;
  if (isp != 0 && isp != 0xFF)
    reserve = isp + ((m_bSortFlags & 0x08) != 0 ? 52u : (b.bSpecialCase() & 0x04) != 0 ? 56u : 44u);
  if (reserve == 0 && m_stStatus.bErrorCode == DG_LOAD_BIN_FILE_ERROR) return 0;
  // 3.
  const std::uint32_t target = DoGetTargetBinLevelSize(static_cast<std::uint32_t>(capacity));
  // 4: blocks of one multi-plane group.
  std::uint32_t width = 0;
  const std::uint8_t planes = b.bVXPlane();
  // The group is as wide as the mode being asked about, halved for pseudo-plane flash. Four planes
  // leave the width at 0, so there is nothing wider to allow.
  if (planes == 1) width = IsPseudoPlane() ? 1 : 2;
  else if (planes == 2) width = IsPseudoPlane() ? 2 : 4;
  const std::uint32_t ces = CeCount();
  if (width == 0 || ces == 0 || m_pBBTable == nullptr) return 0;
  // 5: good groups of the bad-block bitmap; the first CE must hold the reserve.
  const std::uint32_t blocks = std::uint32_t{GetPhysicalBlkCntPerCE()} * ces;
  // Rounded up to whole bytes and held to the table's size: 4,090 blocks are read as 4,096 bits.
  const std::uint32_t bits = static_cast<std::uint32_t>(std::min<std::size_t>((blocks + 7) / 8, kK537BBTableBytes) * 8);
  const dginit_common::GoodGroupCount groups =
      dginit_common::CountGoodGroups(m_pBBTable, bits, width, ces > 1 ? blocks / ces : 0, reserve);
  if (groups.first_short) return 0;
  // 6-7.
  const std::uint64_t usable = groups.good > reserve ? groups.good - reserve : groups.good;
  const std::uint64_t per_block = (b.bVX_Card_Mode()[0] & 0x08) != 0 ? b.wSLCPagePerBlock() : b.wPagePerBlock();
  // In 64 bits, so the product doesn't overflow. 1,000 groups of 256 pages, 16 sectors and 4
  // planes give 8,000 MB, as 2,048 sectors make one MB.
  const std::uint64_t size = usable * per_block * b.bSectorPerPage() * (planes == 1 ? 2 : 4) / 2048;
  if (size >= target && size >= kMinMultiPlaneMB) return 1;
  if (m_bChangeOptMode != 0 && group_mode != 0) b.bmMultiPlaneRefused(1);
  return 0;
}
