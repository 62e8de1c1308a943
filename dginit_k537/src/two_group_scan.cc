// A flash whose plane groups differ is scanned as two groups, each with its own
// BootInfo, page tables and half of the sort-out (group 1 at + 0x8000): here
// group 1's sorting result becomes its geometry with limits of its own, both
// groups' geometry goes into the two-group record, equal page patterns are
// told, the group that can hold its system blocks with the better ECC levels
// is put first (or a group without enough blocks is dropped) and both groups'
// page tables are laid into group 0's.
#include <algorithm>
#include <array>
#include <cstring>

#include "dginit_common/capacity_rules.h"
#include "dginit_common/page_rules.h"
#include "dginit_common/two_groups.h"
#include "dginit_k537/dginit_k537.h"
#include "scan_check.h"
#include "shared/boot_info.h"
#include "shared/byte_order.h"
#include "shared/k537_sort_out.h"

namespace {

namespace so = k537_sort_out;
using dginit_common::PageList;
using dginit_common::kWordLineBits;
using dginit_k537::SetBit;

constexpr std::size_t kUserEntries = 1024;   // entry 3: 2,048 bytes
constexpr std::size_t kStrongEntries = 512;  // entry 4
constexpr std::size_t kStrongTableBytes = 2 * kStrongEntries;
// The merged tables give a group half of the room: 1,024 of the user table's 2,048 bytes, which is
// 512 two-byte entries, and 512 of the strong table's 1,024 bytes, which is 256 entries.
constexpr std::size_t kUserHalfBytes = 1024;  // of each group in the merged tables
constexpr std::size_t kStrongHalfBytes = 512;
// The area runs from its own offset up to 0x1F80 of the group's sort-out, so the copy length
// follows when kBadColumns moves.
constexpr std::size_t kBadColumnAreaBytes = 0x1F80 - so::kBadColumns;
constexpr std::size_t kSwappedWordsFrom = 0x0842;  // seven words, their bytes exchanged into BootInfo 432
constexpr std::size_t kSwappedWords = 7;
constexpr std::size_t kPlaneMapCopy = 0x0820;
constexpr std::size_t kCommonPagesCut = 256;
constexpr std::uint16_t kLinkPagesMax = 16;
constexpr std::uint8_t kTwoGroupCisBit = 0x80;  // CIS variable byte 2, CIS option byte 2

// Flash whose strong page count of 16 or more gives eight first strong pages.
constexpr std::uint8_t kEightStrongIds[2][6] = {{0x98, 0xDE, 0x94, 0x82, 0x76, 0x56},
                                                {0x45, 0xDE, 0x94, 0x82, 0x76, 0x56}};
// The flash whose CIS variable byte 2 keeps bits 0 and 1.
constexpr std::uint8_t kKeepsVar2Id[6] = {0xAD, 0x5C, 0x28, 0xBA, 0x00, 0x80};

// Compares exactly six bytes, so the caller must hand over an ID field at least that long.
bool IdIs(const std::uint8_t* id, const std::uint8_t (&want)[6]) { return std::equal(want, want + 6, id); }

}  // namespace

// Fills group 1's BootInfo in numbered steps that build on each other: the plane mode first, then
// the page tables and counts, then the VX page count and link parameters computed from them. Some
// limits go through group_fails and let the check go on with group 1 marked; the others return at
// once whatever state group 0 is in.
_stDll_Status_K537 CDgInitK537::DoScanCheckParamGroup1(int keep_zone_cnt, unsigned long capacity, int) {
  const auto fail = [this](std::uint8_t code) {
    m_stStatus = {0, STEP_SORT_CHECK, code};
    return m_stStatus;
  };
  if (m_pBootInfo == nullptr || m_pBootInfoG1 == nullptr) return fail(DG_LOAD_MEMORY_ERROR);
  const qv::K537BootInfo g0 = Boot();
  const qv::K537BootInfo g1 = BootG1();
  // A failure of group 1 alone marks it unusable and the check goes on; true
  // when group 0 has failed too, which ends the check with the code.
  const auto group_fails = [&] {
    // The callers put this call to the right of &&, after the limit's own test, because calling it
    // sets the mark. Evaluated first, it would mark a good group as failed.
    if (g0.bmGroup0Failed() != 0) return true;
    g0.bmGroup1Failed(1);
    return false;
  };
  // This view already starts at group 1's half. The memcpy calls of step 13 work on m_SortOut
  // itself and therefore add the group's offset by hand.
  const qv::SortOutTable t =
      qv::SortOutTable(std::span<std::uint8_t>(m_SortOut, sizeof m_SortOut)).Group(1);
  const std::uint16_t pages = t.Be16(so::kUserPageCnt);  // P
  // Not const: the Samsung branch of step 6.4 cuts it, and step 8 then works with the cut count.
  std::uint16_t strong_n = t.Be16(so::kStrongPageCnt);   // S
  const PageList user(m_ppBootBufG1[qv::kBootEntryUserPage], kUserEntries);
  const PageList strong(m_ppBootBufG1[qv::kBootEntryStrongPage], kStrongEntries);
  std::uint8_t* const fs = g1.bFS_Card_Mode().data();
  std::uint8_t* const ext = g1.bExt_Card_Mode().data();
  // A reference into the record, like fs and ext, so a change takes effect there at once. Steps 10
  // and 11 read back what the earlier steps left: bit 3 selects the strong page count for the VX
  // block, bit 0 for the link pages, and bit 4 the short-block rules.
  std::uint8_t& vx = g1.bVX_Card_Mode()[0];
  std::uint8_t* const var0 = m_ppCISVarByte[0];
  std::uint8_t* const var2 = m_ppCISVarByte[2];
  std::uint8_t* const var3 = m_ppCISVarByte[3];
  const std::uint8_t host_flags = m_pSortInfo != nullptr ? m_pSortInfo->bFlags : 0;
  const bool ed3 = IsED3();
  // Copies the head of the strong table into the record, at most eight entries; 86 strong pages
  // give a count of 8, five give 5. It reads the table as it stands, so the table has to be built
  // before the call.
  const auto first_strong = [&](std::size_t n) {
    n = std::min<std::size_t>(n, 8);
    g1.bStrongPageCnt(static_cast<std::uint8_t>(n));
    for (std::size_t j = 0; j < n; ++j) g1.wStrongPage(j, strong.Get(j));
  };
  const auto rebuild_strong = [&] { dginit_k537::RebuildStrongTable(*this, strong, 1); };
  const auto rebuild_user = [&] { dginit_k537::RebuildUserTable(*this, user, 1); };
  // A VX block over twice the planes leaves half the zones. Going from one plane to four divides
  // twice, so 8 zones become 4 and then 2.
  const auto zones_by = [&](std::uint32_t by) {
    g1.bVX_ZonePerCEGrp(static_cast<std::uint8_t>(g1.bVX_ZonePerCEGrp() / by));
  };
  // The plane test comes first, so DoScanCheckChangePlaneMode runs for four-plane flash alone.
  const auto four_planes_allowed = [&] { return g1.FSPlanes() == 4 && DoScanCheckChangePlaneMode(capacity) == 1; };
  // Leaves bVXSectorPerPage as it was; the code after the call must set it to four times the
  // sectors of a plane page.
  const auto four_planes = [&] {
    g1.bVXType(7);
    g1.VXPlanes(4);
    g1.bVXPlane(4);
    zones_by(2);
  };

  // 1-2: the limits.
  fs[3] |= 0x40;
  g1.FSEccMode(t.Byte(so::kEccLevelIdx) & 0x07);
  g1.bAllowEccLvl(m_bAllowEccLvl);
  g1.bAllowEccLvlCopy(m_bAllowEccLvl);
  const std::uint8_t spp = t.Byte(so::kSectorPerPage);  // s
  g1.bSectorPerPage(spp);
  const bool max_ecc = m_bBadColumnMaxEcc != 0;
  // The pages a block needs depend on the page size: two at 6 or more sectors, four at 4 or 5, and
  // four at 2 or 3 unless the maximum bad-column ECC is on. With three sectors and that ECC on,
  // the page itself is too small and the last branch reports less than 2K.
  if (spp >= 6) {
    if (pages < 2 && group_fails()) return fail(DG_NOT_ENOUGH_PAGE_PER_BLOCK);
  } else if (spp >= 4 || (spp >= 2 && !max_ecc)) {
    if (pages < 4 && group_fails()) return fail(DG_NOT_ENOUGH_PAGE_PER_BLOCK);
  } else {
    const std::uint8_t code = max_ecc ? DG_PLANE_SIZE_LESS_2K : DG_PLANE_SIZE_LESS_1K;
    if (group_fails()) return fail(code);
  }

  // 3-5: card modes and the sort flags.
  const std::uint8_t sort_flags = t.Byte(so::kSortFlags);
  fs[3] |= 0x80;
  // Bit 4 records a block of fewer than four pages; step 11 picks its link page formula by it.
  SetBit(&vx, 4, pages < 4);
  if ((pages < 4 || spp != g1.bFlashSectorPerPage()) && ed3 && (sort_flags & 0x04) == 0)
    ext[1] = static_cast<std::uint8_t>((ext[1] | 0x10) & ~0x08);
  else
    ext[1] &= static_cast<std::uint8_t>(~0x18);
  // Eight sectors of 512 bytes make the 4K: four pages of two sectors just pass.
  if (std::uint32_t{pages} * spp < 8 && group_fails()) return fail(DG_BLK_SIZE_LESS_4K);
  g1.bSysBlkOnBad(0);
  g1.bSortFlags(sort_flags);

  // T of step 9: the strong pages the table steps found.
  std::uint32_t found = pages;
  if (ed3) {
    // 6: group 0's plane decision after the host's overrides.
    std::uint8_t plane_flags = m_bSortFlags;
    // The host can only take the two-plane choice back, not ask for it. Either override clears bit
    // 1, and the decision then falls to bit 4 or, without that, to a single plane.
    if ((plane_flags & 0x02) != 0) {
      if ((host_flags & 0x01) != 0) plane_flags = static_cast<std::uint8_t>((plane_flags & ~0x02) | 0x01);
      if ((host_flags & 0x02) != 0) plane_flags &= static_cast<std::uint8_t>(~0x03);
    }
    if ((plane_flags & 0x02) != 0) {
      if (g1.VXPlanes() != 2) {
        g1.bVXType(4);
        g1.VXPlanes(2);
        g1.bVXPlane(2);
        zones_by(2);
      }
      if (m_pSortInfo != nullptr && m_pSortInfo->bPlaneModeDecision == 2 && four_planes_allowed()) four_planes();
      // Multiplies by bVXPlane, so it must follow both plane changes above: 16 sectors give 32
      // with two planes and 64 with four.
      g1.bVXSectorPerPage(static_cast<std::uint8_t>(spp * g1.bVXPlane()));
      SetCISPlaneBits(true);
    } else if ((plane_flags & 0x10) != 0) {
      // Single-plane values go in first and are replaced below when the VX card mode holds two
      // planes.
      g1.bVXType(1);
      g1.bVXPlane(1);
      g1.bVXSectorPerPage(spp);
      if (var0 != nullptr) *var0 = static_cast<std::uint8_t>((*var0 | 0x19) & ~0x02);
      if (g1.VXPlanes() == 2) {
        g1.bVXType(4);
        g1.bVXPlane(2);
        g1.bVXSectorPerPage(static_cast<std::uint8_t>(2 * spp));
        // A nonzero keep_zone_cnt holds back this halving alone; four_planes still divides the
        // zones by two.
        if (keep_zone_cnt == 0) zones_by(2);
        if (four_planes_allowed()) {
          four_planes();
          g1.bVXSectorPerPage(static_cast<std::uint8_t>(4 * spp));
        }
        SetCISPlaneBits(true);
      }
    } else {
      if (g1.VXPlanes() != 1) {
        g1.bVXType(1);
        g1.VXPlanes(1);
        g1.bVXPlane(1);
        // One plane instead of two doubles the zones again, the reverse of zones_by(2).
        g1.bVX_ZonePerCEGrp(static_cast<std::uint8_t>(g1.bVX_ZonePerCEGrp() * 2));
      }
      g1.bVXSectorPerPage(static_cast<std::uint8_t>(spp * g1.bVXPlane()));
      SetCISPlaneBits(false);
    }

    if ((m_bSortFlags & 0x08) != 0) {
      // 6.4: an SLC list exists.
      g1.wPagePerBlock(pages);
      if (DoCheckSamsung19nmED3() != 0 && pages != g1.wFlashPagePerBlock()) {
        // With the strong count capped at a third of the pages, twice that count stays below the
        // page count: 258 pages give at most 86, and 172 is less than 258. The test that follows
        // therefore stops just a group with no pages.
        strong_n = std::min<std::uint16_t>(strong_n, pages / 3);
        if (2u * strong_n >= pages) return fail(DG_ED3_SLC_PAGE_NUM_UNCORRECT);
        rebuild_strong();
        g1.wSLCPagePerBlock(strong_n);
        g1.bPageTblSect(6);
        // Taken straight after the rebuild and before the word lines are flagged, so the record
        // gets the entries as the rebuild left them.
        first_strong(strong_n);
        rebuild_user();
        dginit_common::FlagWordLinesByUserPages(user, pages, strong, dginit_k537::kWordLineFirstPages);
      } else {
        // Read before wSLCPagePerBlock is overwritten: the old count is both the upper limit for
        // the new one and the test for whether word lines were lost.
        const std::uint16_t held = g1.wSLCPagePerBlock();  // W
        if (strong_n > held) return fail(DG_ED3_SLC_PAGE_NUM_UNCORRECT);
        rebuild_strong();
        g1.wSLCPagePerBlock(strong_n);
        g1.bPageTblSect(6);
        first_strong(strong_n);
        user.Fill(0xFF);
        // A strong page stands for three user entries: the one at index 2 fills entries 6, 7 and
        // 8. Entries past the last strong page keep the 0xFF fill.
        for (std::size_t j = 0; j < std::min<std::size_t>(strong_n, kStrongEntries); ++j)
          for (std::size_t r = 0; r < 3; ++r) user.Set(3 * j + r, strong.Get(j));
        if (strong_n < held) dginit_common::FlagWordLinesByCursor(strong, g1.wFlashPagePerBlock() / 3);
      }
      // Bit 0 set with bit 3 clear makes step 11 count strong pages for the link blocks, while
      // step 10 still sizes the VX block by the user pages. The other branch sets both bits, so
      // both steps use the strong count.
      vx = static_cast<std::uint8_t>((vx | 0x07) & ~0x08);
      SetBit(var3, 1, false);
    } else {
      // 6.5: every page is strong; the user table stays empty.
      g1.bmInternalCB(0);
      g1.wSLCPagePerBlock(pages);
      g1.wPagePerBlock(pages);
      user.Fill(0xFF);
      rebuild_strong();
      first_strong(pages);
      vx |= 0x0F;
      SetBit(var3, 1, true);
    }
    SetBit(m_ppCISVarByte[5], 2, g1.bmInternalCB() != 0);
    // Comes after both branches because it must win over the cleared bit 3 of the SLC list branch.
    if ((host_flags & 0x04) != 0) {
      vx |= 0x0F;
      SetBit(var3, 1, true);
    }
    found = g1.wSLCPagePerBlock();
  } else {
    // 7.1: the plane mode group 1's VX card mode holds.
    switch (g1.VXPlanes()) {
      case 1:
        g1.bVXType(1);
        g1.bVXPlane(1);
        g1.bVXSectorPerPage(spp);
        SetCISPlaneBits(false);
        break;
      case 2:
        g1.bVXType(4);
        g1.bVXPlane(2);
        g1.bVXSectorPerPage(static_cast<std::uint8_t>(2 * spp));
        if (keep_zone_cnt == 0) zones_by(2);
        SetCISPlaneBits(true);
        break;
      default:
        break;
    }
    // Follows the switch, since the upgrade starts from the two-plane values set there. With
    // keep_zone_cnt zero the zones are halved twice, and the sectors go from 2 * spp to 4 * spp.
    if (g1.VXPlanes() == 2 && g1.FSPlanes() == 4) {
      if (DoScanCheckChangePlaneMode(capacity) == 1) {
        four_planes();
        g1.bVXSectorPerPage(static_cast<std::uint8_t>(4 * spp));
      }
      SetCISPlaneBits(true);
    }
    if ((g1.bSpecialCase() & 0x60) != 0) {
      // 7.2: the dummy modes.
      DoSetDummyWriteMode(m_SortOut, 1);
    } else {
      // 7.3: the strong pages the user table holds too.
      rebuild_user();
      // Needs the user table rebuilt just before, as it looks for pages present in both lists. Its
      // result replaces the page count in found, which step 9 tests against 16.
      found = dginit_k537::TakeCommonStrongPages(g1, user, strong, pages, kCommonPagesCut, kStrongTableBytes, kLinkPagesMax, vx);
    }
  }

  // 8: MLC internal copy-back runs on the strong pages.
  if (g1.bmMLCInternalCB() != 0) {
    // Builds the strong table anew from the sort-out, replacing what step 6 or 7 put there, and
    // resets the count, the first pages and found to match it.
    rebuild_strong();
    g1.wSLCPagePerBlock(strong_n);
    first_strong(strong_n);
    vx = static_cast<std::uint8_t>((vx | 0x07) & ~0x08);
    found = strong_n;
  }

  // 9.
  const std::uint8_t* id = g1.bFlashID().data();
  // The two IDs differ in their first byte only. Clearing bits 2 and 3 has to come before step 10,
  // which reads bit 3 to choose the page count.
  if ((IdIs(id, kEightStrongIds[0]) || IdIs(id, kEightStrongIds[1])) && g1.bmDummyWritePage() == 0 && found >= 16) {
    first_strong(8);
    vx = static_cast<std::uint8_t>((vx | 0x03) & ~0x0C);
  }

  // 10.
  const bool slc_pages = (vx & 0x08) != 0;
  // The way count times the pages of one block: two ways of 128 pages give 256.
  g1.wVXPagePerBlock(static_cast<std::uint16_t>(GetVXTypeWay() * (slc_pages ? g1.wSLCPagePerBlock() : g1.wPagePerBlock())));
  g1.bRBFailFlag(t.Byte(so::kRBFailFlag));
  m_bRootFlags = 0;
  ext[0] &= static_cast<std::uint8_t>(~0xC0);
  SetBit(var0, 7, false);
  // Writes through the pointer itself and so needs its own null test.
  if (!IdIs(g0.bFlashID().data(), kKeepsVar2Id) && var2 != nullptr) *var2 |= 0x03;
  SetBit(var2, 2, false);

  // 11: the link page parameters.
  const bool strong_mode = (vx & 0x01) != 0;
  const std::uint32_t n = (IsPseudoPlane() || strong_mode) ? g1.wSLCPagePerBlock() : g1.wPagePerBlock();
  const auto link_pages = [&](std::uint32_t v) { g1.bLinkPagePerBlk(static_cast<std::uint8_t>(v)); };
  if ((vx & 0x10) != 0) {
    const bool two = spp == 2;
    const std::uint32_t low = two ? 3 : 1, high = two ? 5 : 3, full = two ? 72 : 48;
    // Ends the check directly, without group_fails, even when group 0 is good.
    if (n < low) return fail(DG_ED3_ONLY_1_STRONG_PAGE);
    if (n <= high) {
      link_pages(1);
      SetBit(var2, 4, true);
    } else {
      // Both formulas meet the cap of 16 exactly at full: 2 * 72 / 9 and 48 / 3 are both 16. Below
      // it, 36 pages give 8 with two-sector pages and 12 otherwise.
      link_pages(n >= full ? 16 : two ? 2 * n / 9 : n / 3);
    }
  } else {
    // Two thirds of the pages, held between 1 and 16: 12 pages give 8, and from 24 pages on the
    // count stays at 16.
    link_pages(n <= 2 ? 1 : n == 3 ? 2 : n >= 24 ? 16 : 2 * n / 3);
  }
  // The smaller the page, the longer the step, so that one step covers at least six sectors: one
  // page of 6, two of 4 or three of 2.
  if (spp >= 6) g1.bLinkPageStep(1);
  else if (spp >= 4) g1.bLinkPageStep(2);
  else if (spp >= 2) g1.bLinkPageStep(3);
  g1.bLinkPageStepMul(1);
  if (m_pSortInfo != nullptr && m_pSortInfo->nOption98601 != 0) {
    const std::uint32_t step = g1.bLinkPageStep();
    std::uint32_t mul = 1;
    // Takes the largest multiplier the pages allow: with a step of 3, 18 pages give 3, 12 give 2
    // and 11 give 1.
    if (step >= 1 && step <= 3) mul = n >= 6 * step ? 3 : n >= 4 * step ? 2 : 1;
    g1.bLinkPageStepMul(static_cast<std::uint8_t>(mul));
    const std::uint32_t z = step * mul;
    if (n >= 32 * z) link_pages(16);
    else if (n * z > 3) link_pages((n / z) / 2);
    else if (n == 3 * z) link_pages(2);
    else if (n == 2 * z) link_pages(1);
    else if (group_fails()) return fail(DG_ED3_ONLY_1_STRONG_PAGE);
  }

  // 12: enough pages for the link step.
  const std::uint32_t mul = g1.bLinkPageStepMul();
  // Uses the multiplier just stored, so it must follow the option above. Four-sector pages with a
  // multiplier of 3 need 12 pages, larger ones need 6.
  const std::uint32_t least = spp == 4 ? 4 * mul : spp >= 2 ? 2 * mul : 0;
  if (n < least && group_fails()) return fail(DG_NOT_ENOUGH_PAGE_PER_BLOCK);

  // 13: boot pages, fixed parameters, the bad-column area and the sort-out copies.
  g1.bBootPageKB(static_cast<std::uint8_t>(spp > 16 ? spp / 2 : spp / 2 - 1));
  fs[2] |= 0x40;
  ext[1] |= 0x80;
  fs[1] |= 0x80;
  g1.bBCTSectCnt(5);
  g1.wOption230(0x0040);
  if (std::uint8_t* area = m_ppBootBufG1[qv::kBootEntryBadColumn])
    std::memcpy(area, m_SortOut + so::kGroup1PageBitmap + so::kBadColumns, kBadColumnAreaBytes);
  std::uint8_t* const words = g1.SortOutCopy842().data();
  // The sort-out's words are big-endian: bytes 12 34 (hex) at 0x0842 are stored as 34 12.
  for (std::size_t w = 0; w < kSwappedWords; ++w) {
    words[2 * w] = t.Byte(kSwappedWordsFrom + 2 * w + 1);
    words[2 * w + 1] = t.Byte(kSwappedWordsFrom + 2 * w);
  }
  std::memcpy(g1.SortOutCopy820().data(), m_SortOut + so::kGroup1PageBitmap + kPlaneMapCopy,
              g1.SortOutCopy820().size());
  // The sense is reversed: the card mode bit is set when the sort-out flag is clear.
  SetBit(&ext[1], 6, !t.Flag(so::kCopyBackFlags, 7));

  // 14.
  if (g1.bmTwoGroup() != 0) {
    g1.bSpecialCase(g0.bSpecialCase());
    g1.bSpecialFlags2(g0.bSpecialFlags2());
  }
  // Success is also reported for a group 1 marked as failed, so the caller has to look at
  // bmGroup1Failed as well.
  m_stStatus.xResult = 1;
  return m_stStatus;
}

// DecideGroupOrder reads group 1's zones and both groups' page counts back from this record, so it
// must be written after those values are settled and before the order is decided.
void CDgInitK537::CheckGroupExtCrdMod() {
  if (m_pBootInfo == nullptr || m_pBootInfoG1 == nullptr) return;
  dginit_common::WriteTwoGroupRecord(m_pBootInfo, m_pBootInfoG1, Boot().FSEccMode(), BootG1().FSEccMode(), m_pBootBufEntry8);
}

int CDgInitK537::DoCompareTwoGroupPattern() {
  if (m_pBootInfo == nullptr) return 0;
  // Group 0's page count sets the length compared, held to the 1,024 entries a user table has.
  const std::size_t pages = std::min<std::size_t>(Boot().wPagePerBlock(), kUserEntries);
  return dginit_common::SamePagePattern(m_ppBootBuf[qv::kBootEntryUserPage], m_ppBootBufG1[qv::kBootEntryUserPage],
                                        pages);
}

namespace {

// The estimate of one group, its link blocks into its BootInfo byte 83.
std::uint16_t HiddenDataFreeQOf(std::uint8_t* info, const _stVXBitTbl_K537* t, std::uint16_t needed) {
  if (info == nullptr) return 0;
  const qv::K537BootInfo b(std::span<std::uint8_t, qv::kK537BootInfoBytes>(info, qv::kK537BootInfoBytes));
  dginit_common::HiddenFreeQInput in;
  in.special = b.bSpecialCase();
  in.vx_planes = b.VXPlanes();
  if (t != nullptr) {
    in.good = t->wGoodCnt;
    in.plane_group_good[0] = t->wGroupGoodCnt[0];
    in.plane_group_good[1] = t->wGroupGoodCnt[1];
  }
  in.link_pages = b.bLinkPagePerBlk();
  in.wide_queue_needs_copy_back = true;
  const dginit_common::HiddenFreeQ q = dginit_common::HiddenDataFreeQ(in, needed);
  // The estimate is not a pure query: it also stores the link block count, so calling it changes
  // the record of the group asked about.
  b.bLinkBlkCnt(q.link_blocks);
  return q.blocks;
}

// Reads the record without changing it; a missing bit table counts as no good blocks. Both callers
// pass the same table and bin levels, so for equal reserves the results differ only through the
// record's page count and VX page size.
std::uint16_t GroupResidualOf(std::uint8_t* info, const _stVXBitTbl_K537* t, std::uint16_t reserved,
                              const std::uint32_t (&levels)[kK537BinLevels]) {
  if (info == nullptr) return 0;
  const qv::K537BootInfo b(std::span<std::uint8_t, qv::kK537BootInfoBytes>(info, qv::kK537BootInfoBytes));
  const std::int32_t good = t != nullptr ? t->wGoodCnt : 0;
  return dginit_common::GroupResidualBlocks(b.wPagePerBlock(), good, reserved, b.bVXSectorPerPage(), levels);
}

}  // namespace

std::uint16_t CDgInitK537::DoCalculateHiddenDataFreeQ(std::uint16_t needed) {
  return HiddenDataFreeQOf(m_pBootInfo, m_pVXBitTbl, needed);
}

std::uint16_t CDgInitK537::DoCalculateHiddenDataFreeQG1(std::uint16_t needed) {
  return HiddenDataFreeQOf(m_pBootInfoG1, m_pVXBitTbl, needed);
}

std::uint16_t CDgInitK537::DoCalculateGroupResidualBlk(std::uint16_t reserved) {
  return GroupResidualOf(m_pBootInfo, m_pVXBitTbl, reserved, m_dwBinLevel);
}

std::uint16_t CDgInitK537::DoCalculateGroupResidualBlkG1(std::uint16_t reserved) {
  return GroupResidualOf(m_pBootInfoG1, m_pVXBitTbl, reserved, m_dwBinLevel);
}

// Returns 1 once the order is settled and the tables are merged, else 0. A 0 does not mean
// untouched records: unless a pointer was missing at the start, the block estimates have already
// stored their counts.
int CDgInitK537::DecideGroupOrder() {
  std::uint8_t* record = m_pBootBufEntry8;
  if (m_pBootInfo == nullptr || m_pBootInfoG1 == nullptr || record == nullptr || m_pVXBitTbl == nullptr) return 0;
  const qv::K537BootInfo g0 = Boot();
  const qv::K537BootInfo g1 = BootG1();
  const std::int64_t ces = CeCount();
  const auto tables = [](const qv::K537BootInfo& b) {
    return std::int64_t{b.bECCTableBlkCnt()} + b.bBBTableBlkCnt() + b.bBitmapBlkCnt() + b.bBootBlkCnt();
  };
  // 1: the page counts follow group 0's VX card mode for both groups.
  const bool strong_pages = (g0.bVX_Card_Mode()[0] & 0x01) != 0;
  dginit_common::GroupOrderInput in;
  // Counting the swap code blocks also stores its page, block and copy numbers in the record,
  // which WriteIsp needs later.
  in.need0 = dginit_common::SystemAreaBlocks(tables(g0), DoCalculateISPUseBlkCnt(), g0.bVX_ZonePerCEGrp(), ces,
                                             strong_pages ? g0.wSLCPagePerBlock() : g0.wPagePerBlock());
  // The need so far goes into the estimate, and the result is added on top. A negative need is
  // raised to 0 first, since -1 would become 65,535 in 16 bits.
  in.need0 += DoCalculateHiddenDataFreeQ(static_cast<std::uint16_t>(std::max<std::int64_t>(in.need0, 0)));
  in.need1 = dginit_common::SystemAreaBlocks(
      tables(g1), DoCalculateISPUseBlkCntG1(), record[dginit_common::kTwoGroupG1Zones], ces,
      qv::Be16(record + (strong_pages ? dginit_common::kTwoGroupG1StrongPages : dginit_common::kTwoGroupG1UserPages)));
  in.need1 += DoCalculateHiddenDataFreeQG1(static_cast<std::uint16_t>(std::max<std::int64_t>(in.need1, 0)));
  // 2-3.
  in.good0 = m_pVXBitTbl->wGroupGoodCnt[0];
  in.good1 = m_pVXBitTbl->wGroupGoodCnt[1];
  // Level 0 is left out of the comparison, and a missing level table counts as zero blocks.
  for (std::size_t level = 1; level < 16; ++level) {
    const std::int64_t all = m_pVXECCLevelTbl != nullptr ? m_pVXECCLevelTbl[level].wXLCCnt : 0;
    in.level_g1[level] = m_pVXECCLevelTblG1 != nullptr ? m_pVXECCLevelTblG1[level].wXLCCnt : 0;
    in.level_all[level] = all;
  }
  in.level_cap = 16;
  in.pages0 = qv::Be16(record + (strong_pages ? dginit_common::kTwoGroupG0StrongPages : dginit_common::kTwoGroupG0UserPages));
  in.pages1 = qv::Be16(record + (strong_pages ? dginit_common::kTwoGroupG1StrongPages : dginit_common::kTwoGroupG1UserPages));
  const dginit_common::GroupOrder order = dginit_common::DecideGroupOrder(in);
  if (!order.done) return 0;
  // 4-6.
  g0.bCurGroup(order.exchange ? 1 : 0);
  g1.bCurGroup(order.exchange ? 1 : 0);
  if (order.exchange) dginit_common::SwapTwoGroupRecord(record);
  if (!order.two_group) {
    g0.bmTwoGroup(0);
    g1.bmTwoGroup(0);
  }
  // 7.
  if (g0.bmTwoGroup() != 0) {
    SetBit(m_ppCISVarByte[2], 7, true);
  } else {
    if (m_pCISOption != nullptr) m_pCISOption[2] &= static_cast<std::uint8_t>(~kTwoGroupCisBit);
    g0.bSeedTblSectCnt(0);
    g1.bSeedTblSectCnt(0);
  }
  if (m_pSortInfo != nullptr && m_pSortInfo->nOption69 != 0 && g0.FSFlashMode() != 4) g0.bmTwinLog(1);
  // 8.
  DoMergeUserPageTable();
  return 1;
}

// Must come after bCurGroup is settled. Group 0's tables are both a source and the destination, so
// a second run would take the merged tables for group 0's own.
void CDgInitK537::DoMergeUserPageTable() {
  if (m_pBootInfo == nullptr || m_pBootInfoG1 == nullptr) return;
  dginit_common::GroupPageTables tables;
  tables.user0 = m_ppBootBuf[qv::kBootEntryUserPage];
  tables.user1 = m_ppBootBufG1[qv::kBootEntryUserPage];
  tables.strong0 = m_ppBootBuf[qv::kBootEntryStrongPage];
  tables.strong1 = m_ppBootBufG1[qv::kBootEntryStrongPage];
  tables.user_half = kUserHalfBytes;
  tables.strong_half = kStrongHalfBytes;
  // Kept in a local because the exchange below overwrites the record it comes from.
  const bool exchanged = Boot().bCurGroup() != 0;
  if (exchanged) {
    // Plane group 1 comes first: both BootInfo records become group 1's, with
    // what group 0 carries for the drive kept (the sort-out copies, the extended
    // card mode, the debug bytes, bytes 506 and 508, the flash operation bytes).
    static constexpr dginit_common::BootBytes kKept[] = {{448, 16}, {432, 14}, {36, 2}, {477, 2}, {506, 1},
                                                         {508, 1},  {12, 2},   {9, 1}};
    // The pairs are offset and length; 432 with 14 bytes is the seven exchanged words of the
    // sort-out copy.
    dginit_common::TakeGroupBootInfo(m_pBootInfo, m_pBootInfoG1, qv::kK537BootInfoBytes, kKept);
    // Copied back after the kept bytes are in place, so that both records end up identical over
    // their full length.
    std::memcpy(m_pBootInfoG1, m_pBootInfo, qv::kK537BootInfoBytes);
  }
  dginit_common::MergeGroupPageTables(tables, exchanged);
}
