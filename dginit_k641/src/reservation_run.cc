// The block reservation of Init-2: how many system, hidden and data free-queue
// blocks the firmware gets, where the counts go in BootInfo and the
// configuration record, and the loops that pick the blocks.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "dginit_k641/dginit_k641.h"
#include "dginit_k641/free_queue.h"

namespace {

// Settles how many system, hidden and data blocks to reserve, then picks them one at a time. The
// counts start from the configuration record, change with flash type, ini settings and the number
// of good blocks, and reach BootInfo before picking starts. Two loops follow, one for system
// blocks and one for free-queue entries, hidden first and data after. Both ask
// DoDecideNextFreeQBlkStatus for a position and DoAssignHiddenBlock_UsingVxBitmapTbl for a block.
// A retry repeats the sizing but picks only what the step in m_stStatus calls for.
constexpr std::uint32_t kMaxHidden = 180;
constexpr std::uint32_t kMaxData = 120;
constexpr std::uint8_t kStopAnswer = 0x84;
constexpr std::uint8_t kFirstFreeQueueFlag = 11;
constexpr std::array<std::uint8_t, 6> kFourLogFlash = {0x45, 0x48, 0x9A, 0xB3, 0x7E, 0x72};

// Link-table blocks for what is left; nothing left needs none.
std::uint32_t LinkBlocksFor(std::int64_t blocks, std::uint8_t factor) {
  // The count is signed because callers pass good minus needed blocks. Cast without this test, -3
  // would become 4294967293.
  return blocks <= 0 ? 0 : dginit_k641::LinkTableBlocks(static_cast<std::uint32_t>(blocks), factor);
}

bool IsLinkStep(std::uint8_t step) { return step >= 24 && step <= 27; }

}  // namespace

// Returns 1 when the picks are done, 0 on failure or stop. A retry needs the failed step still in
// m_stStatus.bStep, because that step selects what is picked again.
int CDgInitK641::DoReservedHiddenBlock_UsingVxBitmapTbl(int retry) {
  if (m_pstBoot == nullptr || m_pstConfigTbl == nullptr || m_pstVxBitTbl == nullptr) {
    m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_RESERVED_HIDDEN_FAIL};
    return 0;
  }
  const qv::BootInfo b = Boot();
  _stConfigTbl_K641& c = *m_pstConfigTbl;
  _stVXBitTbl_K641& t = *m_pstVxBitTbl;
  const auto fail = [this](std::uint8_t error) {
    m_stStatus = {0, STEP_FUNCTION_CONFIG, error};
    return 0;
  };
  // 1.
  const bool eight_lc = Is3D8LC();
  const bool refill = bRefillFreeQ != 0;
  const bool two_groups = IsTwoGroup();
  // 2.
  DbgTcharPrint(u"[DoReservedHiddenBlock_UsingVxBitmapTbl] MaxLogCnt = %d, MaxZone0Log = %d, x8LCMode = %d, "
                u"bSpecialCaseFlag = 0x%02X\n",
                std::uint32_t{c.MaxLogCnt}, std::uint32_t{c.MaxZone0Log}, eight_lc ? 1 : 0, b.bSpecialCaseFlag());
  // 3.
  const int isp = DoCalculateISPUseBlkCnt();
  if (isp == 0 || isp == 0xFF) return 0;
  // Zones per die, CE groups and planes per way are drive data: without them no
  // die can be searched, so nothing is picked.
  std::uint32_t span = 0, dies = 0;
  if (!PickerDies(span, dies)) return fail(DG_RESERVED_HIDDEN_FAIL);
  const std::uint32_t p = b.FSPlane() / b.VXPlane();
  const std::uint32_t ways = CEGroups();
  // 4.
  b.bReservationClear(0);
  const auto fail_limit = static_cast<std::uint8_t>((p + 1) * ways);
  m_xSwapCodeRsvOK = 1;
  // Two CIS blocks come first, at indexes 0 and 1, then the swap code blocks: isp = 4 gives 6
  // system blocks.
  const auto sys = static_cast<std::uint16_t>(isp + 2);
  // 5.
  if (c.MaxLogCnt <= 4) c.MaxLogCnt = 3;
  // Order decides here, since a later match overwrites an earlier one: a B27A drive with several
  // CEs gets 4, then 6, then 4 again if the kFourLogFlash bytes match. A nonzero ini value comes
  // last and wins.
  if (DoCheckB27AFlash() || DoCheckB27BFlash()) c.MaxLogCnt = 4;
  if (DoCheckB27AFlash() && m_bCENum > 1) c.MaxLogCnt = 6;
  if (std::equal(kFourLogFlash.begin(), kFourLogFlash.end(), m_pstBoot + 1)) c.MaxLogCnt = 4;
  if (DoCheckN28Flash()) c.MaxLogCnt = 2;
  if (c.MaxZone0Log <= 2) c.MaxZone0Log = 2;
  CheckAddMaxLogCnt(sys);
  const auto log_setting = static_cast<std::uint8_t>(GetIniFileInt(u"DIDero", u"LogNum", 0));
  if (log_setting != 0) c.MaxLogCnt = log_setting;
  const auto hidden_setting = static_cast<std::uint8_t>(GetIniFileInt(u"DIDero", u"HiddenQ", 0));
  // The override holds to the hidden queue's limit too.
  if (hidden_setting != 0) c.nHiddenFreeQBlkNum = std::min<std::uint32_t>(hidden_setting, kMaxHidden);
  // Kept aside because the refill below can raise hidden, while step 15 measures the slots against
  // the count before the refill.
  const std::uint32_t settled_hidden = c.nHiddenFreeQBlkNum;
  std::uint32_t hidden = c.nHiddenFreeQBlkNum;
  std::uint32_t data = c.nDataFreeQBlkNum;
  std::int64_t need = 0;
  const std::uint32_t good = t.wGoodVxBlkCnt;
  // 6. and 7.
  if (eight_lc) {
    DbgTcharPrint(u"[DoReservedHiddenBlock_UsingVxBitmapTbl] 8LC mode on, Desired DataFreeQNum = %d, Desired "
                  u"HiddenFreeQNum = %d\r\n",
                  data, hidden);
    need = GetTotalReservedSystemBlkCnt(sys);
    if (good < need || t.wAllGoodVxBlkCnt < need) {
      DbgTcharPrint(u"[DoReservedHiddenBlock_UsingVxBitmapTbl] No enough good block (wNeedBlkCnt=%d,wGoodVxBlkCnt=%d,"
                    u"wAllGoodVxBlkCnt=%d)\n",
                    need, good, t.wAllGoodVxBlkCnt);
      return fail(DG_NO_ENOUGH_GOOD_BLOCK);
    }
    b.bLinkTblBlkNum(static_cast<std::uint8_t>(LinkBlocksFor(good - need, b.bLinkPagePerBlk())));
    const std::uint32_t n =
        DoDecideED3Copyback(sys, DoCalculateResidualBlkCnt(static_cast<std::uint16_t>(need), 0, 1));
    if (refill && n != 0) {
      // Three fifths of the spare blocks go to hidden and the remainder to data, so rounding loses
      // none: n = 12 gives 7 and 5. What a cap cuts off is not moved to the other queue.
      hidden = std::min(hidden + 3 * n / 5, kMaxHidden);
      data = std::min(data + n - 3 * n / 5, kMaxData);
      const std::uint32_t slc_only = t.wGoodSLCOnlyVxBlkCnt;
      // SLC-only blocks pay for system and hidden first. With sys 6, hidden 40, data 60 and 30
      // SLC-only blocks, the need is 60 + 40 + 6 - 30 = 76; from 46 SLC-only blocks on it is just
      // the 60 for data.
      need = slc_only >= sys + hidden ? data : std::int64_t{data} + hidden + sys - slc_only;
    }
    m_bGroup1DFQBlkNum = 0;
    m_bGroup1HFQBlkNum = 0;
  } else {
    DbgTcharPrint(u"[DoReservedHiddenBlock_UsingVxBitmapTbl] Non-8LC mode on, Desired DataFreeQNum = %d, Desired "
                  u"HiddenFreeQNum = %d\r\n",
                  data, hidden);
    m_bGroup1DFQBlkNum = static_cast<std::uint8_t>(two_groups ? data : 0);
    m_bGroup1HFQBlkNum = 0;
    need = std::int64_t{hidden} + data + sys;
    if (good < need) return fail(DG_NO_ENOUGH_GOOD_BLOCK);
    if ((m_bCapacityType == 2 || m_bCapacityType == 3) && refill && (b.bSpecialCaseFlag() & 0x01) == 0) {
      b.bLinkTblBlkNum(static_cast<std::uint8_t>(LinkBlocksFor(good - need, b.bLinkPagePerBlk())));
      const std::uint32_t extra =
          DoCalculateResidualBlkCnt(static_cast<std::uint16_t>(need), m_bGroup1DFQBlkNum, 1);
      // Outside 8LC mode hidden gets a fifth and data the rest: extra = 12 gives 2 and 10.
      hidden = std::min(hidden + extra / 5, kMaxHidden);
      data = std::min(data + extra - extra / 5, kMaxData);
      need = std::int64_t{hidden} + data + sys;
    }
    if (two_groups) {
      const std::uint32_t named = b.bGroupOrder() % 2;
      std::int64_t g[2] = {t.GoodBlkCntPerPlane[0], t.GoodBlkCntPerPlane[1]};
      // The group chosen by the parity of bGroupOrder pays for the hidden and system blocks; the
      // floor of 0 prevents a negative share.
      g[named] = std::max<std::int64_t>(g[named] - hidden - sys, 0);
      DbgTcharPrint(u"[DoReservedHiddenBlock_UsingVxBitmapTbl] wGroup0ResidualBlock  = 0x%02X !!\n", g[0]);
      DbgTcharPrint(u"[DoReservedHiddenBlock_UsingVxBitmapTbl] wGroup1ResidualBlock  = 0x%02X !!\n", g[1]);
      const std::int64_t both = g[0] + g[1];
      // Data is shared in proportion to what the groups have left. With 54 and 90 left and data =
      // 60, group 0 gets 60 * 54 / 144 = 22 and group 1 the other 38. If neither has blocks left,
      // the division is skipped and group 1 carries the whole count.
      m_bGroup0DFQBlkNum = static_cast<std::uint8_t>(both == 0 ? 0 : data * g[0] / both);
      m_bGroup1DFQBlkNum = static_cast<std::uint8_t>(data - m_bGroup0DFQBlkNum);
    }
  }
  // 8.
  m_bGroup0HFQBlkNum = static_cast<std::uint8_t>(hidden);
  std::uint32_t total = 0;
  std::int64_t left = 0;
  if (two_groups && !eight_lc) {
    const std::uint32_t group1 = m_bGroup1HFQBlkNum + m_bGroup1DFQBlkNum;
    total = hidden + m_bGroup0DFQBlkNum + group1;
    left = std::int64_t{good} - group1 - need;
  } else {
    m_bGroup0DFQBlkNum = static_cast<std::uint8_t>(data);
    total = hidden + data;
    left = std::int64_t{good} - need;
  }
  b.bLinkTblBlkNum(static_cast<std::uint8_t>(LinkBlocksFor(left, b.bLinkPagePerBlk())));
  // Hidden entries take the table indexes below hidden_all, and data entries run from there to
  // total: 40 hidden and 60 data put the boundary at 40 and the end at 100.
  const std::uint32_t hidden_all = hidden + m_bGroup1HFQBlkNum;
  const std::uint32_t data_all = total - hidden_all;
  c.nHiddenFreeQBlkNum = hidden;
  c.nDataFreeQBlkNum = data;
  // 9.
  DoDecideFreeQCntPerPlane(static_cast<std::uint16_t>(total), static_cast<std::uint16_t>(hidden_all));
  DbgTcharPrint(u"[DoReservedHiddenBlock_UsingVxBitmapTbl] wNeedBlkCnt=%d, wFreeQBlkNum=%d, bGroup0_HFQBlkNum=%d, "
                u"bGroup0_DFQBlkNum=%d, bGroup1_TotalFreeQBlkNum=%d\n",
                need, total, m_bGroup0HFQBlkNum, m_bGroup0DFQBlkNum, m_bGroup1HFQBlkNum + m_bGroup1DFQBlkNum);
  DbgTcharPrint(u"[DoReservedHiddenBlock_UsingVxBitmapTbl] wGoodVxBlkCnt=%d, wEstMaxVxBlk=%d\n", good, left);
  // 10.
  b.wFirstFreeRunEnd(static_cast<std::uint16_t>(hidden_all));
  b.bDataFreeQueueBlkNum(static_cast<std::uint8_t>(data_all));
  b.wSysBlkListEnd(static_cast<std::uint16_t>(total));
  // 11. and 12.
  m_bReduceHiddenBlkTest = SortOut().Flag(dginit_k641::sort_out::kSortMode, 2) || DoCheckReduceHiddenBlkTest(0) ? 1 : 0;
  m_bFixPlaneMode = DoCheckFixPlaneModeForSystemAndFreeQBlk();

  const std::uint32_t verify_limit = ways * 100;
  // One failed pick: counted; too many verify failures end the loop unless the
  // 3D special case starts another round.
  const auto after_failed_pick = [&](std::uint8_t flag) {
    ++m_bPickFailCnt;
    if (m_wVerifyFailCnt <= verify_limit) return true;
    // Zeroing the verify count allows another 100 failures per way; a false return ends the loop
    // that called.
    if (DoCheckED3_OBP_3DType() && In8LCMode() && (flag & 0x04) != 0) {
      m_wVerifyFailCnt = 0;
      m_bPickFailCnt = fail_limit;
      return true;
    }
    return false;
  };
  const auto stopped = [this](float fraction) {
    std::uint8_t status = 0;
    if (m_pfnDgProgressCallback != nullptr) m_pfnDgProgressCallback(m_bPort, 0, &status, fraction);
    if (status != kStopAnswer) return false;
    if (m_pstConfigInfo != nullptr) m_pstConfigInfo->xStop = 1;
    return true;
  };

  // 13. and 14.
  const std::uint8_t step = m_stStatus.bStep;
  std::vector<std::uint32_t> system;
  if (retry == 0) {
    DbgTcharPrint(u"[DoReservedHiddenBlock_UsingVxBitmapTbl] Start to pick ZoneInfo/CIS/SwapCode "
                  u"block...bReserveHiddenFlag=0x%02X\r\n",
                  0);
    for (std::uint32_t i = 0; i < sys; ++i) system.push_back(i);
  } else {
    DbgTcharPrint(u"[DoReservedHiddenBlock_UsingVxBitmapTbl] start retry to pick ZoneInfo/CIS/SwapCode "
                  u"block...m_stStatus.bStep=0x%02X\r\n",
                  step);
    // Steps 37 and 38 repeat the swap code blocks, 39 and 40 the two CIS blocks. Other steps leave
    // the list empty, so the loop below does nothing.
    if (step == 37 || step == 38)
      for (std::uint32_t i = 2; i < sys; ++i) system.push_back(i);
    else if (step == 39 || step == 40)
      system = {0, 1};
  }
  std::uint8_t flag = 0, ce = 0;
  m_bPickFailCnt = 0;
  bool last_failed = false;
  // The header has no increment: s moves on after a successful pick, so a failed one asks for a
  // position again for the same index.
  for (std::size_t s = 0; s < system.size();) {
    const std::uint32_t index = system[s];
    if (stopped(0.7f)) return 0;
    _stVxBlock_K641 block{};
    if (DoDecideNextFreeQBlkStatus(last_failed ? 1 : 0, &flag, &ce, 0, s == 0 ? 1 : 0) == 0)
      return fail(DG_RESERVED_HIDDEN_FAIL);
    const int picked = DoAssignHiddenBlock_UsingVxBitmapTbl(&block, flag, 0, ce, 0);
    DbgTcharPrint(u"[DoReservedHiddenBlock_UsingVxBitmapTbl] wSystemBlkIndex=0x%04X, bReserveHiddenFlag=0x%02X, "
                  u"bCEIndex=0x%02X, VxBlock: bZone=0x%02X,bBlock=0x%02X,bECCLevel=0x%02X,wVxBlkIndex=0x%04X\r\n",
                  index, flag, ce, block.bZone, block.bBlock, block.bEccLevel, block.wBlock);
    if (m_pstConfigInfo != nullptr && m_pstConfigInfo->xStop != 0) return 0;
    if (picked == 0) {
      last_failed = true;
      if (!after_failed_pick(flag)) return fail(DG_RESERVED_HIDDEN_FAIL);
      continue;
    }
    last_failed = false;
    m_bPickFailCnt = 0;
    if (index < 2) {
      DbgTcharPrint(u"CISBad block is at VX Zone = 0x%02X, block = 0x%02X \r\n", block.bZone, block.bBlock);
      b.wCISBlk(index, block.wBlock);
    } else {
      DbgTcharPrint(u"Swap Code block is at VX Zone = 0x%02X, block = 0x%02X \r\n", block.bZone, block.bBlock);
      // Swap code indexes start at 2, so index 5 goes to slot 3. The bound keeps writes within the
      // slots BootInfo has.
      if (index - 2 < qv::BootInfo::wISPBlkCount) b.wISPBlk(index - 2, block.wBlock);
    }
    ++s;
  }

  // 15.
  if (DoCheckB27BFlash()) {
    const std::uint8_t name = b.bOnePassBinName();
    if (m_bCENum > 1) {
      // A settled count of 57 gives a floor of (57 - 17) / 4 = 10, and one slot under it clears
      // m_xSwapCodeRsvOK. Below 17 the subtraction would wrap, so the floor is 0.
      const std::uint32_t floor = settled_hidden >= 17 ? (settled_hidden - 17) / 4 : 0;
      bool short_slot = false;
      for (std::uint32_t k = 0; k < p * m_bCENum && k < 16; ++k) short_slot = short_slot || m_wHiddenFreeQPerPlane[k] < floor;
      if (short_slot) {
        m_xSwapCodeRsvOK = 0;
        if (name == 1 || name == 2) b.bOnePassBinName(3);
      }
    } else if (p >= 2) {
      const std::uint32_t last_even = (p - 1) & ~1u, last_odd = (p - 1) | 1u;
      const float a = m_wHiddenFreeQPerPlane[last_even], z = m_wHiddenFreeQPerPlane[std::min(last_odd, 15u)];
      const float small = std::min(a, z), large = std::max(a, z);
      // Slots of 16 and 20 give 80 percent and change the name; 18 and 20 give 90 and leave it.
      // Testing large first avoids dividing by zero.
      if (large > 0 && small / large * 100.0f < 85.0f && c.MaxLogCnt == 4 && (name == 1 || name == 2))
        b.bOnePassBinName(4);
    }
  }

  // 16.
  m_wVerifyFailCnt = 0;
  m_bPickFailCnt = 0;
  m_wFreeQBlkIndex = 0;
  ce = 0;
  std::uint8_t die = 0;
  flag = kFirstFreeQueueFlag;
  DbgTcharPrint(u"[DoReservedHiddenBlock_UsingVxBitmapTbl] Start to pick hidden/data free "
                u"block...bReserveHiddenFlag=0x%02X,bSpecialCaseFlag=0x%02X,xRetryFlag=%d,m_stStatus.bStep=0x%02X\r\n",
                flag, b.bSpecialCaseFlag(), retry, step);
  if (retry != 0 && !IsLinkStep(step)) return 1;

  // 17.
  std::uint8_t* table = m_ppBootBufG0[qv::kBootEntryFreeQueue];
  // If total exceeds the table, the loop ends at the table's capacity and the block after it
  // lowers the counts in BootInfo.
  const std::uint32_t entries = std::min<std::uint32_t>(total, qv::kFreeQueueEntries);
  bool data_block = false;
  last_failed = false;
  std::uint32_t first_index = 0;
  while (m_wFreeQBlkIndex < entries) {
    if (stopped(0.8f)) return 0;
    // A retry replaces just the first bLinkTblBlkNum entries and leaves the later ones as they
    // are.
    if (retry != 0 && m_wFreeQBlkIndex >= b.bLinkTblBlkNum()) return 1;
    // The data_block test makes this switch happen once, although failed picks can hold the index
    // at the boundary. With no hidden blocks it happens at index 0.
    if (!data_block && m_wFreeQBlkIndex == hidden_all) {
      DbgTcharPrint(u"[DoReservedHiddenBlock_UsingVxBitmapTbl] Start to search data freeQ block...\r\n");
      data_block = true;
      ce = 0;
      die = 0;
      m_bPickFailCnt = 0;
      first_index = m_wFreeQBlkIndex;
    }
    const bool first = m_wFreeQBlkIndex == 0 || m_wFreeQBlkIndex == first_index;
    if (DoDecideNextFreeQBlkStatus(last_failed ? 1 : 0, &flag, &ce, data_block ? 1 : 0, first && !last_failed ? 1 : 0) ==
        0) {
      // On N28 flash, running out of positions ends the search with the blocks found so far; on
      // other flash it is an error.
      if (!DoCheckN28Flash()) return fail(DG_RESERVED_HIDDEN_FAIL);
      break;
    }
    // Moves on from the current die of this CE: with 4 dies, index 3 wraps to 0.
    die = m_wFreeQBlkIndex == 0 ? 0 : static_cast<std::uint8_t>((m_bCurrentDieIdx[ce % 16] + 1) % dies);
    _stVxBlock_K641 block{};
    const int picked = DoAssignHiddenBlock_UsingVxBitmapTbl(&block, flag, data_block ? 1 : 0, ce, die);
    DbgTcharPrint(u"[DoReservedHiddenBlock_UsingVxBitmapTbl] wFreeQBlkIndex=0x%04X, bReserveHiddenFlag=0x%02X, "
                  u"bCEIndex=0x%02X, bDieIndex=0x%02X, VxBlock: bZone=0x%02X,bBlock=0x%02X,bECCLevel=0x%02X,"
                  u"wVxBlkIndex=0x%04X\r\n",
                  m_wFreeQBlkIndex, flag, ce, die, block.bZone, block.bBlock, block.bEccLevel, block.wBlock);
    if (m_pstConfigInfo != nullptr && m_pstConfigInfo->xStop != 0) return 0;
    if (picked == 0) {
      last_failed = true;
      if (after_failed_pick(flag)) continue;
      if (!DoCheckN28Flash()) return fail(DG_RESERVED_HIDDEN_FAIL);
      break;
    }
    last_failed = false;
    m_bPickFailCnt = 0;
    if (table != nullptr) {
      // Entries are two bytes, high byte first: block 0x0123 at index 5 puts 0x01 in byte 10 and
      // 0x23 in byte 11.
      table[2 * m_wFreeQBlkIndex] = static_cast<std::uint8_t>(block.wBlock >> 8);
      table[2 * m_wFreeQBlkIndex + 1] = static_cast<std::uint8_t>(block.wBlock);
    }
    ++m_wFreeQBlkIndex;
    // The low two bits of flag select the plane: p = 4, CE 1 and flag 0x0B give slot 4 + 3 = 7.
    // The test for zero below keeps the unsigned target from wrapping.
    const std::uint32_t slot = std::uint32_t{ce} * p + (flag & 0x03);
    std::uint16_t* targets = data_block ? m_wDataFreeQPerPlane : m_wHiddenFreeQPerPlane;
    if (slot < 16 && targets[slot] > 0) --targets[slot];
  }
  if (m_wFreeQBlkIndex < total) {
    // N28 flash keeps what it found: the counts name only the blocks picked,
    // so no stale table entry reaches the firmware as a free block.
    const std::uint32_t picked = m_wFreeQBlkIndex;
    // With 40 hidden entries wanted, stopping at 70 stores 70, 40 and 30 data; stopping at 30
    // stores 30, 30 and 0.
    b.wSysBlkListEnd(static_cast<std::uint16_t>(picked));
    b.wFirstFreeRunEnd(static_cast<std::uint16_t>(std::min(picked, hidden_all)));
    b.bDataFreeQueueBlkNum(static_cast<std::uint8_t>(picked > hidden_all ? picked - hidden_all : 0));
  }
  return 1;
}
