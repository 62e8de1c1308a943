// The boot block reservation: the two chains of up to twelve native blocks that
// carry the boot block, chosen by ECC level and proved by a write and read of
// their boot pages in FS mode; and the marking of those chains and of the root
// locations in the native bitmap, so that no user data is given to them.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "block_bitmaps.h"
#include "dginit_common/flash_tests.h"
#include "dginit_k641/dginit_k641.h"
#include "shared/byte_order.h"

namespace bm = dginit_k641::bitmaps;

namespace {

constexpr std::size_t kChainBlocks = dginit_common::kBootChainBlocks;
constexpr std::size_t kLowChainBlocks = dginit_common::kBootChainLowBlocks;
constexpr std::uint16_t kEmptyEntry = 0xFFFF;
constexpr std::uint32_t kGroupSwitchTests = 25;
constexpr std::uint16_t kMaxBadColumns = 224;
constexpr std::uint8_t kFsReadWriteMode = 0x80;
constexpr std::uint8_t kFsBootOption = 0x10;
constexpr std::uint8_t kStatusEmpty = 0x01;          // byte 29 bit 0: plane 0 read all ones
constexpr std::uint8_t kStatusUncorrectable = 0x10;  // byte 29 bit 4: plane 0 failed to decode
constexpr platform::Millis kReReadPause{1000};
constexpr std::size_t kFirstStrongPageAt = 192;
constexpr std::size_t kZoneBlocks = 256;

}  // namespace

// One call of the reservation: sizes, flags, the two test buffers and the chain
// being filled.
struct CDgInitK641::BootReservation {
  CDgInitK641& e;
  qv::BootInfo b;
  bool three_d = false;
  bool group_search = false;
  bool slc_erase = false;
  bool write_first = false;
  std::uint8_t fs_option = 0;
  std::uint8_t group = 0;  // the current CE group
  std::uint32_t fs_planes = 0, vx_planes = 0, plane_mask = 0;
  std::uint32_t half_kb = 0;      // KB of boot data per boot page
  std::uint32_t boot_pages = 0;   // boot pages per boot block (byte 254)
  std::uint32_t tested_pages = 0;  // T
  std::uint32_t required = 0;     // G
  std::vector<std::uint8_t> data;  // the page written: header sector, then data
  std::vector<std::uint8_t> read;  // the page read: data, then the status sector
  const std::uint8_t* dummy_pages = nullptr;  // BE16 page numbers
  std::size_t dummy_entries = 0;
  std::optional<dginit_common::BootChainRecorder> chain;  // from the required count on

  BootReservation(CDgInitK641& engine, qv::BootInfo boot) : e(engine), b(boot) {}

  const std::uint8_t* raw() const { return b.bytes().data(); }
  std::uint16_t FirstStrongPage(std::uint32_t j) const { return qv::Be16(raw() + kFirstStrongPageAt + 2 * j); }

  void StartChain() {
    chain.emplace(
        required, [this](std::size_t at, std::uint16_t v) { b.wChainBlk(at, v); },
        [this](std::size_t at, std::uint16_t v) { b.wChainBlkHigh(at, v); });
  }
  std::uint32_t copy() const { return chain ? chain->copy() : 0; }

  bool IsRootLocation(std::uint32_t fs_block, std::uint32_t plane) const {
    for (const _RootBlkStatus_K641& r : e.m_stRootBlk)
      if (!r.Empty() && r.FsBlock() == fs_block && r.bPlane == plane) return true;
    return false;
  }

  // Whether plane p of FS block u (native start v) may be tested.
  bool MayTest(std::uint32_t v, std::uint32_t u, std::uint32_t p) const {
    if (IsRootLocation(u, p)) return false;
    if (copy() == 1 && (b.wChainBlk(0) & plane_mask) != p) return false;
    if (u == 0) return false;
    if (p < std::size(e.m_wBCTLengthPerPlane) && e.m_wBCTLengthPerPlane[p] > kMaxBadColumns) return false;
    if (b.bmTwoGroup() != 0 && (v & plane_mask) != group) return false;
    return true;
  }

  // One read of page `page`: good when the data equals what was written; a status
  // sector that shows an erased or undecodable plane 0 may be read once more.
  dginit_common::PageCheck ReadOnce(_FS_MODE_ADDRESS_K641 a) {
    std::fill(read.begin(), read.end(), 0);
    if (e.ReadFSPageData(&a, kFsReadWriteMode, fs_option, read.data(), static_cast<std::uint8_t>(2 * half_kb + 1)) ==
        0)
      return dginit_common::PageCheck::kBad;
    const std::size_t bytes = std::size_t{half_kb} * 1024;
    const std::uint8_t s29 = read[bytes + 29];
    if ((s29 & (kStatusEmpty | kStatusUncorrectable)) != 0) return dginit_common::PageCheck::kRetry;
    return std::memcmp(read.data(), data.data() + 512, bytes) == 0 ? dginit_common::PageCheck::kGood
                                                                   : dginit_common::PageCheck::kBad;
  }

  void Erase(_FS_MODE_ADDRESS_K641 a, std::uint32_t p) {
    const int slc = slc_erase ? 1 : 0;
    if (e.DoCheckED3_OBP_3DType() && e.m_bED3PseudoPlane != 0 && (fs_planes == 2 || fs_planes == 4)) {
      for (const std::uint8_t q : dginit_common::PseudoPlaneHalves(fs_planes, static_cast<std::uint8_t>(p))) {
        a.bPlane = q;
        e.EraseFSBlock(&a, slc);
      }
      return;
    }
    a.bPlane = static_cast<std::uint8_t>(p);
    e.EraseFSBlock(&a, slc);
  }

  // Writes and reads the T boot pages of plane p of FS block u; the block ends erased.
  bool TestBlock(std::uint32_t u, std::uint32_t p) {
    e.DbgTcharPrint(u"[DoReserveBootBlock_ByVxBitMap] Verify boot block...\n");
    _FS_MODE_ADDRESS_K641 a{0,
                            static_cast<std::uint8_t>(u / kZoneBlocks),
                            static_cast<std::uint8_t>(u % kZoneBlocks),
                            0,
                            0,
                            static_cast<std::uint8_t>(p),
                            static_cast<std::uint8_t>(kFsBootOption + b.bmECCMode())};
    e.m_RandomBytes.Fill(data);
    const auto sectors = static_cast<std::uint8_t>(b.bSectorPerPage() + 1);
    std::vector<std::uint16_t> tested, rest;
    for (std::uint32_t j = 0; j < tested_pages; ++j) tested.push_back(FirstStrongPage(j));
    for (std::uint32_t j = tested_pages; j < boot_pages && j < dummy_entries; ++j)
      rest.push_back(qv::Be16(dummy_pages + 2 * j));
    bool first = true;
    dginit_common::BootTestOps ops;
    ops.write = [&](std::uint16_t page) {
      a.wPage = page;
      if (first) {
        first = false;
        e.DbgTcharPrint(u"FS address:\n");
        e.OutputFSAddress(&a);
      }
      e.WriteFSPageData(&a, kFsReadWriteMode, fs_option, data.data(), sectors);
    };
    ops.read = [&](std::uint16_t page) {
      a.wPage = page;
      return ReadOnce(a);
    };
    ops.pause = [&] { e.m_pClock->Sleep(kReReadPause); };
    ops.erase = [&] { Erase(a, p); };
    ops.before_rest = [&] {
      e.DbgTcharPrint(
          u"[DoReserveBootBlock_ByVxBitMap] Verify fail and start to write dummy pages and verify again!\n");
    };
    const bool ok = dginit_common::TestBootBlock({tested, rest, write_first, false}, ops);
    e.DbgTcharPrint(ok ? u"Pass!\n" : u"Fail!\n");
    return ok;
  }

  // The maps of level k: the free map and the level map of the mode.
  void Maps(std::uint32_t k, bm::Bits& free_map, bm::Bits& level_map) const {
    const _stVXBitTbl_K641& t = *e.m_pstVxBitTbl;
    const _stVxEccLevelTbl_K641& level = e.m_stVxEccLevelTbl[0][k];
    if (e.IsRandomDummy()) {
      free_map = bm::Bits(t.pbSLCOnlyTbl, e.m_nVxTblBytes);
      level_map = bm::Bits(level.pbLevel, e.m_nVxEccTblBytes);
    } else if (group_search) {
      free_map = bm::Bits(t.pbAllGoodTbl, e.m_nVxTblBytes);
      level_map = bm::Bits(level.pbSLCLevel, e.m_nVxEccTblBytes);
    } else {
      free_map = bm::Bits(t.pbTbl, e.m_nVxTblBytes);
      level_map = bm::Bits(level.pbLevel, e.m_nVxEccTblBytes);
    }
  }

  int Search() {
    StartChain();
    const std::uint32_t blocks = std::uint32_t{b.bVX_ZonePerCEGrp()} * kZoneBlocks;
    std::uint32_t tests = 0;
    for (std::uint32_t k = 1; k <= 15; ++k) {
      bm::Bits free_map(nullptr, 0), level_map(nullptr, 0);
      Maps(k, free_map, level_map);
      for (std::uint32_t n = 0; n < blocks; ++n) {
        if (tests > kGroupSwitchTests && !group_search && b.bmTwoGroup() != 0 && group == b.bGroupOrder()) {
          group = static_cast<std::uint8_t>(1 - group);
          k = 0;  // the search starts again at level 1
          break;
        }
        if (free_map.Get(n) || level_map.Get(n)) continue;
        const std::uint32_t v = n * vx_planes;
        const std::uint32_t u = v / fs_planes;
        for (std::uint32_t m = 0; m < vx_planes; ++m) {
          const std::uint32_t p = (v & plane_mask) + m;
          if (!MayTest(v, u, p)) continue;
          ++tests;
          if (!TestBlock(u, p)) continue;
          chain->Record(static_cast<std::uint16_t>(v + m));
          tests = 0;
          if (copy() == 2) return 1;
          break;
        }
      }
    }
    e.DbgTcharPrint(u"[DoReserveBootBlock_ByVxBitMap] No Boot Block Found!!\n");
    return 0;
  }
};

int CDgInitK641::DoReserveBootBlock_ByVxBitMap() {
  if (m_pstBoot == nullptr || m_pstVxBitTbl == nullptr || m_pstSortInfo == nullptr) return 0;
  BootReservation r(*this, Boot());
  const qv::BootInfo& b = r.b;
  r.three_d = Is3DClass();
  r.group_search = r.three_d && In8LCMode();
  r.slc_erase = r.three_d;
  r.fs_option = r.three_d ? 0x20 : 0;
  r.write_first = (m_pstSortInfo->bCisOption64 & 0x01) != 0 && !r.three_d;
  r.group = b.bGroupOrder();
  r.fs_planes = b.FSPlane();
  r.vx_planes = b.VXPlane();
  r.plane_mask = r.fs_planes == 0 ? 0 : r.fs_planes - 1;
  r.half_kb = b.bHalfSectorPerPage();
  r.boot_pages = b.bFirstStrongPageNum();
  const bool hidden = b.bmHiddenPageMode() != 0;
  const std::uint32_t per_block =
      (r.three_d && m_bED3PseudoPlane != 0) || hidden ? b.wStrongPageNum() : b.wUserPageNum();
  // Sizes the reservation divides by: without them there is nothing to reserve.
  if (r.half_kb == 0 || per_block == 0 || r.fs_planes == 0 || r.vx_planes == 0 || r.vx_planes > r.fs_planes)
    return 0;
  // The write and the read of a boot page each go in one transfer whose count
  // is a byte: page sizes from the drive that do not fit cannot be tested.
  if (b.bSectorPerPage() + 1 > 0xFF || 2 * r.half_kb + 1 > 0xFF) {
    DbgTcharPrint(u"[DoReserveBootBlock_ByVxBitMap] Page size out of range!\n");
    return 0;
  }
  const std::uint32_t boot = (b.TotalECCSectorNum() + r.half_kb - 1) / r.half_kb;
  const std::uint32_t pages = boot + b.bBitmapPageNum() + b.wEccLvlTblPageNum() + b.wRandomDummyPageNum() +
                              b.bBBTblPageNum();
  r.required = (pages + per_block - 1) / per_block;
  if (r.required > kChainBlocks) {
    DbgTcharPrint(u"[DoReserveBootBlock_ByVxBitMap] Too much required block(%d)!\n", r.required);
    return 0;
  }
  // A copy also holds the stored sort-out behind its tables, and its pages run
  // in native chain positions: the chain takes as many blocks as they fill, up
  // to its twelve, so that no page of a copy is left without a block.
  const std::uint32_t chain_per_block = BootChainPagesPerBlock();
  if (chain_per_block != 0) {
    const std::uint32_t filled = (BootCopyPositions() + chain_per_block - 1) / chain_per_block;
    r.required = std::max(r.required, std::min<std::uint32_t>(filled, kChainBlocks));
  }
  if (r.required == 0) return 0;
  DbgTcharPrint(u"[DoReserveBootBlock_ByVxBitMap] Start...bRequiredBlk=%d\n", r.required);
  r.tested_pages = std::min(r.boot_pages, pages);
  // The write sends a whole page from the buffer: it holds the larger of a page
  // and the boot data of one boot page.
  const std::size_t bytes =
      std::max<std::size_t>(std::size_t{r.half_kb} * 1024, std::size_t{b.bSectorPerPage()} * 512) + 512;
  try {
    r.data.assign(bytes, 0);
  } catch (...) {
    DbgTcharPrint(u"[DoReserveBootBlock_ByVxBitMap] Load memory pbFsPageData Failed!\n");
    return 0;
  }
  try {
    r.read.assign(bytes, 0);
  } catch (...) {
    DbgTcharPrint(u"[DoReserveBootBlock_ByVxBitMap] Load memory pbRead Failed!\n");
    return 0;
  }
  if ((((DoCheckV3Flash() || DoCheckV4Flash()) && (m_bCtrlRevision == 16 || m_bCtrlRevision == 17)) ||
       std::uint32_t{m_bCENum} * b.bBadColumnSectPerCE() > 8))
    TurnOnOffXdataBadColumnSetting(0, (b.bOpt_Card_Mode()[1] >> 6) & 1);
  const bool strong = DoCheckED3_OBP_3DType() != 0 || hidden;
  if ((DoCheckB27AFlash() || DoCheckB27BFlash()) && m_pstExtendedPageTbl != nullptr) {
    r.dummy_pages = reinterpret_cast<const std::uint8_t*>(strong ? m_pstExtendedPageTbl->wStrongPageTbl
                                                                 : m_pstExtendedPageTbl->wUserPageTbl);
    r.dummy_entries = strong ? 1024 : 4096;
  } else {
    r.dummy_pages = m_ppBootBufG0[strong ? qv::kBootEntryStrongPage : qv::kBootEntryUserPage];
    r.dummy_entries = strong ? 1024 : 4096;
  }
  if (r.dummy_pages == nullptr) r.dummy_entries = 0;
  return r.Search();
}

void CDgInitK641::DoMarkRootBootBlkBadInVXBitmap() {
  if (m_pstBoot == nullptr || m_pstVxBitTbl == nullptr) return;
  const qv::BootInfo b = Boot();
  _stVXBitTbl_K641& t = *m_pstVxBitTbl;
  DbgTcharPrint(u"[DoMarkRootBootBlkBadInVXBitmap] GoodVxBlkCnt before mark bad  = %d !!\n", t.wGoodVxBlkCnt);
  const std::uint32_t fs_planes = b.FSPlane();
  const std::uint32_t vx_planes = b.VXPlane();
  if (fs_planes == 0 || vx_planes == 0 || vx_planes > fs_planes) return;  // device data it cannot divide by
  const std::uint32_t f = fs_planes / vx_planes;
  const std::uint32_t span = std::uint32_t{b.bVX_ZonePerCEGrp()} * kZoneBlocks;
  const bm::Bits tbl(t.pbTbl, m_nVxTblBytes);
  const auto mark = [&](std::uint32_t n) {
    if (!tbl.Get(n)) {
      --t.wGoodVxBlkCnt;
      ++t.wBadVxBlkCnt;
      // Per-plane counts are kept per CE group: entry k + f x g.
      const std::uint32_t g = span == 0 ? 0 : n / span;
      const std::uint32_t k = n % f + f * g;
      if (k < std::size(t.GoodBlkCntPerPlane)) --t.GoodBlkCntPerPlane[k];
    }
    tbl.Set(n);
    MarkVxClassTables(n);  // the SLC and all-good tables of the 3D family's 8LC mode or random dummy mode
  };
  for (std::size_t k = 0; k < kLowChainBlocks; ++k)
    for (std::size_t c = 0; c < 2; ++c) {
      const std::uint16_t entry = b.wChainBlk(c * 8 + k);
      if (entry == kEmptyEntry) break;
      mark(entry / vx_planes);
    }
  for (std::size_t k = kLowChainBlocks; k < kChainBlocks; ++k) {
    const std::uint16_t first = b.wChainBlkHigh(k - kLowChainBlocks);
    const std::uint16_t second = b.wChainBlkHigh(4 + k - kLowChainBlocks);
    if (first == kEmptyEntry || second == kEmptyEntry) break;
    mark(first / vx_planes);
    mark(second / vx_planes);
  }
  for (std::size_t r = 0; r < dginit_k641::kRootLocations; ++r) {
    const _RootBlkStatus_K641& root = m_stRootBlk[r];
    if (root.Empty()) break;
    const std::uint32_t n = (root.bPlane + fs_planes * std::uint32_t{root.FsBlock()}) / vx_planes;
    if (tbl.Get(n)) {
      b.bRootBadMask(static_cast<std::uint8_t>(b.bRootBadMask() | (1u << r)));
      DbgTcharPrint(
          u"[DoMarkRootBootBlkBadInVXBitmap] Root block #%d(zone=%d,block=%d,plane=%d) is original bad block\r\n",
          static_cast<int>(r), root.bBlockHigh, root.bBlockLow, root.bPlane);
    }
    mark(n);
  }
  DbgTcharPrint(
      u"[DoMarkRootBootBlkBadInVXBitmap]VX...wGoodVxBlkCnt=%d,wSLCOnlyVxBlockCnt=%d,wGoodSLCOnlyVxBlkCnt=%d,"
      u"wAllGoodVxBlkCnt=%d\r\n",
      t.wGoodVxBlkCnt, t.wSLCOnlyVxBlockCnt, t.wGoodSLCOnlyVxBlkCnt, t.wAllGoodVxBlkCnt);
  for (int k = 0; k < 16; ++k)
    DbgTcharPrint(u"[DoMarkRootBootBlkBadInVXBitmap]VX GoodBlkCntPerPlane[%d]=%d \n", k, t.GoodBlkCntPerPlane[k]);
}
