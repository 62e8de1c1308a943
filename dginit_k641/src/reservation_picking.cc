// Picking the reserved blocks one by one from the native bitmaps: the plane and
// CE rotation, the search flag of the next pick and the picker that takes the
// lowest ECC level first, verifies candidates and marks what it takes.
#include <algorithm>
#include <cstdint>

#include "dginit_k641/dginit_k641.h"

namespace {

// Chooses where to look for the next reserved block and takes one there. A one-byte search flag
// carries state between the calls: its low two bits hold the plane, the others select the class
// order, all-plane search, verification and level filtering. DoDecideNextFreeQBlkStatus sets the
// flag and CE, using DoGetNextSelectedPlaneAndCEAndTbl for the rotation, and
// DoAssignHiddenBlock_UsingVxBitmapTbl searches with them. The rotation reads m_bPickFailCnt but
// does not update it, so the caller has to keep it current between picks.
constexpr std::uint8_t kPlaneBits = 0x03;
constexpr std::uint8_t kSlcOnlyFirst = 0x04;
constexpr std::uint8_t kHiddenBlock = 0x08;
constexpr std::uint8_t kAllPlanes = 0x10;
constexpr std::uint8_t kVerify = 0x20;
constexpr std::uint8_t kLevelOnly = 0x40;
// The progress callback writes this into its status byte to ask for a stop.
constexpr std::uint8_t kStopAnswer = 0x84;
constexpr std::uint16_t kPickerVerifyLimit = 100;

// A set bit means the block cannot be taken. A null table or a number past its end also reads as
// set, so the picker passes over such blocks instead of reading outside the table.
bool BitSet(const std::uint8_t* table, std::size_t bytes, std::uint32_t n) {
  return table == nullptr || n / 8 >= bytes || ((table[n / 8] >> (n % 8)) & 1) != 0;
}
void SetBit(std::uint8_t* table, std::size_t bytes, std::uint32_t n) {
  if (table != nullptr && n / 8 < bytes) table[n / 8] = static_cast<std::uint8_t>(table[n / 8] | (1u << (n % 8)));
}

}  // namespace

// Zones per die of 0, no CE group or no plane per way name no die: no span.
bool CDgInitK641::PickerDies(std::uint32_t& span, std::uint32_t& dies) const {
  if (m_pstBoot == nullptr) return false;
  const qv::BootInfo b = Boot();
  const std::uint32_t per_die = b.bZonePerDie();
  const std::uint32_t vx = b.VXPlane();
  if (per_die == 0 || vx == 0 || CEGroups() == 0 || b.FSPlane() / vx == 0) return false;
  // Rounded up, so a last die that is only partly filled still counts: 7 zones per CE at 4 per die
  // make 2 dies. The span is the distance between die starts in virtual blocks, with FSPlane 2 and
  // VXPlane 2 it is 2 * 4 * 256 / 2 = 1024.
  dies = (b.bFS_ZonePerCE() + per_die - 1) / per_die;
  span = b.FSPlane() * per_die * 256 / vx;
  return dies != 0 && span != 0;
}

// Returns the plane for the next pick and moves the CE along, or 0xFF when the failures have used
// up the rounds. After a failure it steps to the neighbouring slot and may widen the search; after
// a success it looks for the next slot that has a target.
std::uint8_t CDgInitK641::DoGetNextSelectedPlaneAndCEAndTbl(int last_failed, std::uint8_t* flag, int data,
                                                            std::uint8_t plane, std::uint8_t* ce) {
  if (m_pstBoot == nullptr || flag == nullptr || ce == nullptr) return 0xFF;
  const std::uint32_t vx = std::max<std::uint32_t>(Boot().VXPlane(), 1);
  const std::uint32_t p = Boot().FSPlane() / vx;
  const std::uint32_t c = CEGroups();
  const std::uint32_t f = c * p;
  if (f == 0) return 0xFF;
  // Slots count planes first and CE groups second. With 2 planes and 2 groups, CE 0 plane 1 is
  // slot 1, and the next slot 2 is CE 1 plane 0.
  const std::uint32_t g = (p * *ce + plane) % f;
  std::uint32_t h = (g + 1) % f;
  const std::uint32_t rounds = Is3D8LC() ? 2 : 1;
  // A round is one try for each plane slot plus one all-plane try for each CE group. With 2 planes
  // and 2 groups that is 6 tries, and 3D 8LC flash gets two rounds, so 12 failures end the search.
  const std::uint32_t o = c * (p + 1);
  if (last_failed != 0 && m_bPickFailCnt > 0 && m_bPickFailCnt < rounds * o) {
    if ((*flag & kAllPlanes) != 0) *ce = static_cast<std::uint8_t>((*ce + 1) % c);
    else *ce = static_cast<std::uint8_t>((h / p) % c);
    bool restart = false;
    if (data == 0 && Is3D8LC()) {
      // In the same example the hidden search goes over to all planes at failure 4. At failure 6
      // it drops the SLC-only preference and starts again with single planes, and at failure 10 it
      // widens once more.
      if (m_bPickFailCnt % o == 0) {
        *flag = static_cast<std::uint8_t>(*flag & ~(kSlcOnlyFirst | kAllPlanes));
        restart = true;
      } else if (m_bPickFailCnt % o == c * p) {
        *flag = static_cast<std::uint8_t>(*flag | kAllPlanes);
      }
    }
    if (restart || (*flag & kAllPlanes) != 0) return 0;
    return static_cast<std::uint8_t>(h % p);
  }
  if (m_bPickFailCnt >= rounds * o) return 0xFF;
  // Slots with a target of 0 are passed over, so a plane gets no pick it was not given by
  // DoDecideFreeQCntPerPlane. The walk ends at the current slot if the others have none. In
  // all-plane mode the CE is left alone.
  const std::uint16_t* targets = data != 0 ? m_wDataFreeQPerPlane : m_wHiddenFreeQPerPlane;
  while (h != g && h < 16 && targets[h] == 0) h = (h + 1) % f;
  if ((*flag & kAllPlanes) == 0) *ce = static_cast<std::uint8_t>((h / p) % c);
  return static_cast<std::uint8_t>(h % p);
}

// Prepares flag and CE for the next search and returns 0 when the rotation has no place left.
// Two-group layouts derive the plane from the running block index instead of the rotation.
int CDgInitK641::DoDecideNextFreeQBlkStatus(int last_failed, std::uint8_t* flag, std::uint8_t* ce, int data,
                                            int first) {
  if (m_pstBoot == nullptr || flag == nullptr || ce == nullptr) return 0;
  const qv::BootInfo b = Boot();
  std::uint8_t& f = *flag;
  if (IsTwoGroup()) {
    if (data != 0) {
      f = static_cast<std::uint8_t>((f & ~(kSlcOnlyFirst | kVerify)) | kLevelOnly);
      return 1;
    }
    const std::uint8_t named = b.bGroupOrder() % 2;
    const auto other = static_cast<std::uint8_t>((named + 1) % 2);
    std::uint8_t plane = named;
    if ((f & kHiddenBlock) != 0) {
      const std::uint32_t i = m_wFreeQBlkIndex, lt = b.bLinkTblBlkNum();
      // The index ranges follow each other: link tables and hidden blocks of the named group,
      // hidden blocks of the other, then data blocks in the same order. With 2 link blocks, 10
      // hidden blocks each and 6 data blocks, indexes 0 to 11 and 22 to 27 go to the named plane,
      // 12 to 21 and 28 onwards to the other.
      const std::uint32_t g0 = lt + m_bGroup0HFQBlkNum, g1 = g0 + m_bGroup1HFQBlkNum, d0 = g1 + m_bGroup0DFQBlkNum;
      plane = i < g0 ? named : i < g1 ? other : i < d0 ? named : other;
    }
    f = static_cast<std::uint8_t>((f & ~(kPlaneBits | kAllPlanes)) | plane);
    return 1;
  }
  if (first == 0 || m_bPickFailCnt != 0) {
    const std::uint8_t plane = DoGetNextSelectedPlaneAndCEAndTbl(last_failed, flag, data, f & kPlaneBits, ce);
    if (plane == 0xFF) return 0;
    // The rotation may already have changed other bits of the same byte through the pointer, so
    // only the plane bits are replaced here.
    f = static_cast<std::uint8_t>((f & ~kPlaneBits) | (plane & kPlaneBits));
    return 1;
  }
  // The flag still holds the state in which the hidden picks ended. All planes without the
  // SLC-only preference means the second round had to widen its search. This has to be tested
  // before the all-plane bit is cleared further down.
  if (data != 0 && Is3D8LC() && (f & kAllPlanes) != 0 && (f & kSlcOnlyFirst) == 0) {
    // The hidden blocks did not fit the selected plane mode.
    if (DoCheckB27BFlash() && m_bCENum > 1) {
      b.bmInternalCB(1);
      TurnOnOffCISExternalCB(0);
      TurnOnOffCISInternalCB(1);
      DbgTcharPrint(u"[DoDecideNextFreeQBlkStatus] B27Bx2 Force internal CB");
    } else if (Force_InternalCopy == 0) {
      b.bmInternalCB(0);
      TurnOnOffCISExternalCB(1);
      TurnOnOffCISInternalCB(0);
      DbgTcharPrint(u"[DoDecideNextFreeQBlkStatus] Can not find enough hidden block in select plane mode , force "
                    u"external copyback");
    }
  }
  const std::uint32_t vx = std::max<std::uint32_t>(b.VXPlane(), 1);
  const std::uint32_t p = std::max<std::uint32_t>(b.FSPlane() / vx, 1);
  const std::uint32_t best = m_pstVxBitTbl != nullptr ? m_pstVxBitTbl->bMaxGoodPlaneIdx : 0;
  // The best plane index counts slots over the CE groups, so the remainder gives the plane within
  // one group. The CE stays as the caller passed it.
  f = static_cast<std::uint8_t>((f & ~(kPlaneBits | kAllPlanes)) | ((best % p) & kPlaneBits));
  if (data != 0) {
    // Data blocks are taken by level without verification, while system and hidden blocks are
    // verified and on 3D 8LC flash come from the SLC-only class first.
    f = static_cast<std::uint8_t>((f & ~(kSlcOnlyFirst | kVerify)) | kLevelOnly);
  } else {
    if (Is3D8LC()) f = static_cast<std::uint8_t>(f | kSlcOnlyFirst);
    f = static_cast<std::uint8_t>(f | kVerify | kLevelOnly);
  }
  return 1;
}

// Searches class by class, then die by die, then from the lowest level up. A higher level on the
// starting die therefore wins over a lower one on the next die. Returns 1 with the output filled
// and the block marked as taken, or 0 if nothing fits, the user stops or too many verifications
// failed.
int CDgInitK641::DoAssignHiddenBlock_UsingVxBitmapTbl(_stVxBlock_K641* out, std::uint8_t flag, int data,
                                                      std::uint8_t ce, std::uint8_t die) {
  std::uint32_t span = 0, dies = 0;
  if (out == nullptr || m_pstVxBitTbl == nullptr || !PickerDies(span, dies)) return 0;
  const qv::BootInfo b = Boot();
  _stVXBitTbl_K641& t = *m_pstVxBitTbl;
  const std::size_t bytes = m_nVxTblBytes;
  const std::uint32_t vx = b.VXPlane();
  // PickerDies has already ruled out a null boot pointer and zero values for VXPlane and planes
  // per way, so the divisions here and below have a nonzero divisor.
  const std::uint32_t p = b.FSPlane() / vx;
  const std::uint32_t top = DoCheckV3Flash() || DoCheckV4Flash() ? 8 : 15;
  const bool random_dummy = IsRandomDummy();
  const bool eight_lc = Is3D8LC();
  std::uint8_t* cis = CIS();
  // The passes: the class table, whether the second level bitmaps are used, the top level.
  struct Pass {
    std::uint8_t* table;
    bool second;
    std::uint32_t top;
  };
  Pass passes[2] = {};
  int pass_count = 1;
  if (random_dummy) {
    passes[0] = {t.pbSLCOnlyTbl, false, top};
    passes[1] = {t.pbAllGoodTbl, true, top};
    pass_count = 2;
  } else if ((flag & kSlcOnlyFirst) != 0) {
    // The SLC-only class has its own level limit, so its weaker blocks are left aside and the
    // all-good class is tried instead.
    passes[0] = {t.pbSLCOnlyTbl, true, std::min<std::uint32_t>(bSLCOnlyMaxECCForHiddenFreeQ, top)};
    passes[1] = {t.pbAllGoodTbl, true, top};
    pass_count = 2;
  } else if (eight_lc) {
    passes[0] = {t.pbAllGoodTbl, true, top};
  } else {
    passes[0] = {t.pbTbl, false, top};
  }
  const std::uint32_t dies_minus = dies - 1;
  const std::uint32_t per_ce = GetPhysicalBlkCntPerCE();
  const std::uint32_t used = b.bZonePerDie() * dies_minus * b.FSPlane() * 256;
  // The length of the last die, which can be shorter than the span, bounds the search on each die.
  // With 4 zones per die, 2 dies, FSPlane 2, VXPlane 2 and 4000 physical blocks per CE it is (4000
  // - 2048) / 2 = 976 blocks.
  const std::uint32_t length = (per_ce > used ? per_ce - used : 0) / vx;
  const std::uint32_t group_blocks = b.bVX_ZonePerCEGrp() * 256u;
  const std::uint32_t plane = flag & kPlaneBits;
  const bool all_planes = (flag & kAllPlanes) != 0;
  const char16_t* kind = data != 0 ? u"Data freeQ block" : (flag & kHiddenBlock) != 0 ? u"Hidden freeQ block"
                                                                                         : u"System block";
  const int deferred = Is3DClass() || cis == nullptr ? 0 : cis[64] & 1;
  for (int pass = 0; pass < pass_count; ++pass) {
    std::uint8_t* table = passes[pass].table;
    if (table == nullptr) continue;
    for (std::uint32_t d = 0; d < dies; ++d) {
      // The search begins at the die the caller names and wraps round. With 2048 blocks per CE
      // group and a span of 1024, CE 1 and die 1 start at block 3072.
      const std::uint32_t m = (die + d) % dies;
      const std::uint32_t start = ce * group_blocks + m * span;
      for (std::uint32_t k = 1; k <= passes[pass].top; ++k) {
        const _stVxEccLevelTbl_K641& level = m_stVxEccLevelTbl[0][k];
        const std::uint8_t* level_bits = passes[pass].second ? level.pbSLCLevel : level.pbLevel;
        DbgTcharPrint(u"[DoAssignHiddenBlock_UsingVxBitmapTbl] wVxBlkIndex=0x%02X bSearchFlag=0x%02X xDataFreeBlock=%d "
                      u"bCEIndex=%d m_stStatus.bStep=%d\n",
                      start, flag, data, ce, m_stStatus.bStep);
        for (std::uint32_t n = start; n < start + length; ++n) {
          // Checked for each block, so a long run of failed verifications ends the whole search,
          // not just the current level.
          if (m_wVerifyFailCnt > kPickerVerifyLimit) return 0;
          // A clear bit in the level bitmap means the block belongs to level k. Without the level
          // filter the first free block is taken and reported with the level being searched.
          if ((flag & kLevelOnly) != 0 && BitSet(level_bits, m_nVxEccTblBytes, n)) continue;
          if (!all_planes && (n % 8) % p != plane) continue;
          // Applies to system and hidden picks only, and only while the CIS bit is set;
          // DoDecideED3Copyback clears that bit when it finds usable SLC-only blocks that need a
          // retry.
          if (data == 0 && cis != nullptr && (cis[13] & 0x04) != 0 && t.pbSLCRetryTbl != nullptr &&
              BitSet(t.pbSLCRetryTbl, bytes, n))
            continue;
          if (BitSet(table, bytes, n)) continue;
          if ((flag & kVerify) != 0) {
            DbgTcharPrint(u"%s: Verify......\n", kind);
            int tries = 0;
            bool good = false;
            // Up to three tries per block. The callback runs after each failed one, so a stop
            // request takes effect between tries and not only between blocks.
            while (tries < 3 && !good) {
              good = DoVerifySystemBlock(static_cast<std::uint16_t>(n), deferred) != 0;
              ++tries;
              if (good) break;
              std::uint8_t status = 0;
              if (m_pfnDgProgressCallback != nullptr) m_pfnDgProgressCallback(m_bPort, 0, &status, 0.8f);
              if (status == kStopAnswer) {
                if (m_pstConfigInfo != nullptr) m_pstConfigInfo->xStop = 1;
                return 0;
              }
              if (m_xToggle8LCErase != 0 && eight_lc) {
                // The erase mode flips after each failed try, so the next try uses the other one.
                // It is not put back afterwards: the next block starts in the mode the last try
                // left.
                m_bED38LCErase = m_bED38LCErase != 0 ? 0 : 1;
                DbgTcharPrint(m_bED38LCErase == 0
                                  ? u"------Disable m_bED38LCErase.Change to use SLC erase mode!------\n"
                                  : u"------Enable m_bED38LCErase.Change to use 8LC erase mode!------\n");
              }
            }
            if (!good) {
              // Marked in the class table being searched, so later levels and later calls do not
              // verify the same block there again.
              SetBit(table, bytes, n);
              continue;
            }
          } else {
            DbgTcharPrint(data != 0 ? u"%s: Do not Verify......\n" : u"%s: Do not verify!\n", kind);
          }
          // The block number is split into zone and block within the zone: 0x0312 becomes zone 3,
          // block 0x12.
          out->bZone = static_cast<std::uint8_t>(n >> 8);
          out->bBlock = static_cast<std::uint8_t>(n);
          out->bEccLevel = static_cast<std::uint8_t>(k);
          out->wBlock = static_cast<std::uint16_t>(n);
          if (ce < 16) {
            // The die is counted within the CE group: block 3072 with 2048 blocks per group and a
            // span of 1024 is on die 1.
            m_bCurrentDieIdx[ce] = static_cast<std::uint8_t>((group_blocks == 0 ? 0 : n % group_blocks) / span);
            DbgTcharPrint(u"[DoAssignHiddenBlock_UsingVxBitmapTbl] m_bCurrentDieIdx[%d] = 0x%02X\n", ce,
                          m_bCurrentDieIdx[ce]);
          }
          // GetTotalReservedSystemBlkCnt subtracts this count from the reserve, so each SLC-only
          // block taken here raises later results on 3D 8LC flash until the count no longer covers
          // the demand.
          if ((flag & kSlcOnlyFirst) != 0 && pass == 0 && t.wGoodSLCOnlyVxBlkCnt > 0) --t.wGoodSLCOnlyVxBlkCnt;
          // The counters move only if the block was still free in the main table, so a block is
          // not counted twice. The test has to come before the bits are set below, and so does the
          // one for the all-good count.
          if (!BitSet(t.pbTbl, bytes, n)) {
            --t.wGoodVxBlkCnt;
            ++t.wBadVxBlkCnt;
            // The counter of the block's sub-block in its own CE group.
            const std::uint32_t slot = n % p + p * (group_blocks == 0 ? 0 : n / group_blocks);
            if (slot < 16 && t.GoodBlkCntPerPlane[slot] > 0) --t.GoodBlkCntPerPlane[slot];
          }
          if (eight_lc && !BitSet(t.pbAllGoodTbl, bytes, n) && t.wAllGoodVxBlkCnt > 0) --t.wAllGoodVxBlkCnt;
          SetBit(t.pbTbl, bytes, n);
          // Taken for good in the class it was found in too: the next search of
          // that class must not hand the same block out again.
          SetBit(table, bytes, n);
          // With this boot bit set a block is withdrawn from both class tables, so it cannot be
          // found again through the other class.
          if ((eight_lc || DoCheckHynixMLC_3DNAND()) && (m_pstBoot[493] & 0x08) != 0) {
            SetBit(t.pbSLCOnlyTbl, bytes, n);
            SetBit(t.pbAllGoodTbl, bytes, n);
          }
          // Random dummy searches use both classes, so a block found in the all-good pass has to
          // leave the SLC-only table too.
          if (random_dummy) SetBit(t.pbSLCOnlyTbl, bytes, n);
          return 1;
        }
        // Nothing was taken at this level. Only the log text differs below; the search goes on
        // with the next level, die or class.
        if (k < passes[pass].top) {
          if (all_planes)
            DbgTcharPrint(u"CE %d die %d: can not find the candidate block with all plane mode in current ecc "
                          u"level(%d).\n",
                          ce, m, k);
          else
            DbgTcharPrint(u"CE %d die %d: can not find the candidate block with selected plane(%d) mode in current "
                          u"ecc level(%d).\n",
                          ce, m, plane, k);
        } else if (all_planes) {
          DbgTcharPrint(u"CE %d die %d: can not find the candidate block with all plane mode in all ecc level.\n", ce,
                        m);
        } else {
          DbgTcharPrint(u"CE %d die %d: can not find the candidate block with selected plane(%d) mode in all ecc "
                        u"level.\n",
                        ce, m, plane);
        }
      }
    }
  }
  return 0;
}
