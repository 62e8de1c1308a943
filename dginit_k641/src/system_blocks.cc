// Where a drive's earlier system blocks lie (root, boot chain, CIS and sorting-
// table blocks), one record per flash group: filled by the MP state, kept out of
// the native bitmap while the drive is planned, given back, spared by the erases
// and finally erased once the new system area is in place.
#include <algorithm>
#include <cstring>

#include "block_bitmaps.h"
#include "dginit_k641/dginit_k641.h"
#include "dginit_k641/sort_out_table.h"
#include "shared/byte_order.h"

namespace {

namespace so = dginit_k641::sort_out;
namespace bm = dginit_k641::bitmaps;
using Root = std::array<std::uint8_t, SystemBlkInfo::kRootBytes>;

constexpr std::size_t kRootZone = 9, kRootBlock = 10, kRootPlane = 11;
constexpr std::uint16_t kNoBlock = 0xFFFF;
constexpr std::size_t kChainBlocks = 12;  // per copy
constexpr std::size_t kChainLowBlocks = 8;  // blocks 0-7 at 304, blocks 8-11 at 272
constexpr std::size_t kSortTables = 3;
constexpr std::size_t kZoneInfoBlocks = 4;
constexpr std::size_t kSwapCodeBlocks = 16;
// BootInfo bytes of the chain blocks 0-7 of both copies, copied from the source.
constexpr std::size_t kChainCopyAt = 304, kChainCopyBytes = 32;
constexpr std::size_t kRandomDummyBit = 0x40;  // bSpecialCaseFlag

// log2 of a plane count of 1, 2 or 4.
std::uint32_t PlaneShift(std::uint32_t planes) { return planes >= 4 ? 2 : planes >= 2 ? 1 : 0; }
bool RootEmpty(const Root& r) { return r[kRootZone] == 0xFF && r[kRootBlock] == 0xFF; }

// BootInfo's sorting-table block m (4 bytes) and a record's 8-byte entry: BootInfo
// holds entry bytes 0, 1, 6 and 2.
constexpr std::size_t kListedBytes[4] = {0, 1, 6, 2};
void TakeListedSortTable(qv::ConstBootInfo b, std::size_t m, std::array<std::uint8_t, 8>& entry) {
  for (std::size_t i = 0; i < 4; ++i) entry[kListedBytes[i]] = b.SortTblBlk()[4 * m + i];
}
void PutListedSortTable(qv::BootInfo b, std::size_t m, const std::uint8_t* entry) {
  for (std::size_t i = 0; i < 4; ++i) b.SortTblBlk()[4 * m + i] = entry[kListedBytes[i]];
}

// Record entry k of copy c of the chain, and BootInfo's chain entry k of copy c.
std::size_t ChainSlot(std::size_t copy, std::size_t k) { return copy * kChainBlocks + k; }
std::uint16_t BootChain(qv::ConstBootInfo b, std::size_t copy, std::size_t k) {
  return k < kChainLowBlocks ? b.wChainBlk(copy * kChainLowBlocks + k)
                             : b.wChainBlkHigh(copy * (kChainBlocks - kChainLowBlocks) + k - kChainLowBlocks);
}

// The blocks record 0 keeps out of the native bitmap, in the order of the mark:
// the chain blocks pair by pair (an empty copy-0 entry ends its pair), the roots
// up to the first empty one, the CIS blocks up to the first empty one.
enum class SysBlk { kChain, kRoot, kCis };
template <typename Visit>
void ForEachMarkedSysBlk(const CDgInitK641& e, Visit visit) {
  const SystemBlkInfo& r = e.m_stSysBlkInfo[0];
  for (std::size_t k = 0; k < kChainBlocks; ++k)
    for (std::size_t copy = 0; copy < 2; ++copy) {
      const std::uint16_t entry = r.wChainBlk[ChainSlot(copy, k)];
      if (entry == kNoBlock) break;
      visit(SysBlk::kChain, k, e.SysBlkChainNative(entry));
    }
  for (std::size_t i = 0; i < r.stRoot.size() && !RootEmpty(r.stRoot[i]); ++i)
    visit(SysBlk::kRoot, i, e.SysBlkRootNative(r.stRoot[i]));
  for (std::size_t i = 0; i < r.wCISBlk.size() && r.wCISBlk[i] != kNoBlock; ++i)
    visit(SysBlk::kCis, i, e.CisEntryToNative(r.wCISBlk[i]));
}

// A native bitmap with the class tables the sort mode keeps beside it: 8LC
// sorting on 3D flash keeps both, a random-dummy drive the SLC-only one.
struct SysBlkTables {
  bm::Bits main, slc_only, all_good;
  bool class_8lc, random_dummy;
  void Put(std::uint32_t n, bool bad) const {
    const auto put = [&](const bm::Bits& b) { bad ? b.Set(n) : b.Clear(n); };
    put(main);
    if (class_8lc) {
      put(slc_only);
      put(all_good);
    } else if (random_dummy) {
      put(slc_only);
    }
  }
};
SysBlkTables TablesOf(const CDgInitK641& e, const _stVXBitTbl_K641* t, std::size_t bytes) {
  return SysBlkTables{bm::Bits(t->pbTbl, bytes), bm::Bits(t->pbSLCOnlyTbl, bytes), bm::Bits(t->pbAllGoodTbl, bytes),
                      e.DoCheckED3_OBP_3DType() != 0 && (e.m_bSortOutAttr & so::kSortMode8LC) != 0,
                      (e.Boot().bSpecialCaseFlag() & kRandomDummyBit) != 0};
}

}  // namespace

void CDgInitK641::DoSetDefaultSystemBlkInfo() { m_stSysBlkInfo = {}; }

std::uint32_t CDgInitK641::SysBlkRootFsAddress(const Root& root) const {
  const std::uint32_t shift = m_pstBoot == nullptr ? 0 : PlaneShift(Boot().FSPlane());
  return ((root[kRootZone] * 256u + root[kRootBlock]) << shift) + root[kRootPlane];
}

std::uint32_t CDgInitK641::SysBlkRootNative(const Root& root) const {
  if (m_pstBoot == nullptr) return 0;
  // A plane count of 0 counts as one plane.
  const std::uint32_t fs = std::max<std::uint32_t>(Boot().FSPlane(), 1);
  const std::uint32_t vx = std::max<std::uint32_t>(Boot().VXPlane(), 1);
  return ((root[kRootZone] * 256u + root[kRootBlock]) * fs + root[kRootPlane]) / vx;
}

std::uint32_t CDgInitK641::SysBlkChainNative(std::uint16_t entry) const {
  const std::uint32_t vx = m_pstBoot == nullptr ? 1 : std::max<std::uint32_t>(Boot().VXPlane(), 1);
  return entry / vx;
}

void CDgInitK641::DoGetSystemBlkInfo(std::uint8_t mix) {
  if (m_pstBoot == nullptr || mix >= m_stSysBlkInfo.size()) return;
  const qv::BootInfo boot = Boot();
  SystemBlkInfo& r = m_stSysBlkInfo[mix];
  const std::uint32_t fs_planes = std::max<std::uint32_t>(boot.FSPlane(), 1);
  const std::uint32_t fs_shift = PlaneShift(fs_planes);

  // Root words up to the first 0xFFFF: FS plane in the low bits, then block and zone.
  const auto take_roots = [&](qv::ConstBootInfo src) {
    r.bRootCnt = 0;
    for (std::size_t i = 0; i < r.stRoot.size(); ++i) {
      const std::uint16_t e = src.wRootBlk(i);
      if (e == kNoBlock) break;
      const std::uint32_t s = e >> fs_shift;
      r.stRoot[i][kRootPlane] = static_cast<std::uint8_t>((e & 0xFF) & (fs_planes - 1));
      r.stRoot[i][kRootZone] = static_cast<std::uint8_t>(s >> 8);
      r.stRoot[i][kRootBlock] = static_cast<std::uint8_t>(s);
      ++r.bRootCnt;
    }
  };
  const auto take_chains = [&](qv::ConstBootInfo src) {
    for (std::size_t copy = 0; copy < 2; ++copy)
      for (std::size_t k = 0; k < kChainBlocks; ++k) r.wChainBlk[ChainSlot(copy, k)] = BootChain(src, copy, k);
  };
  const auto take_cis = [&](qv::ConstBootInfo src) {
    for (std::size_t i = 0; i < r.wCISBlk.size(); ++i) r.wCISBlk[i] = src.wCISBlk(i);
  };
  const auto take_listed_sort_tables = [&] {
    if (boot.bmSortTblListed() == 0) return;
    for (std::size_t m = 0; m < kSortTables; ++m) TakeListedSortTable(boot, m, r.bSortTbl[m]);
  };
  const auto copy_chain_bytes = [&](const std::uint8_t* src) {
    std::memmove(m_pstBoot + kChainCopyAt, src + kChainCopyAt, kChainCopyBytes);
  };
  const auto boot_at = [&](std::size_t offset) {
    return qv::ConstBootInfo(
        std::span<const std::uint8_t, qv::kBootInfoBytes>(m_bSortOutBuf + offset, qv::kBootInfoBytes));
  };
  const auto sort_out_boot = [&](std::size_t group) {
    return boot_at(group * so::kMixedSecondTable + so::kBootInfoCopy);
  };

  switch (m_enMPInitialState) {
    case 0: {
      if (m_en2MixVXMode != 0) {
        const qv::ConstBootInfo src = sort_out_boot(mix);
        take_roots(src);
        take_chains(src);
        if (mix == 0) copy_chain_bytes(src.bytes().data());
      }
      if (m_enSortingTableExist >= 1 && m_enSortingTableExist <= 3 && m_pstSortInfo != nullptr)
        for (std::size_t m = 0; m < kSortTables; ++m) {
          const std::uint8_t* host = m_pstSortInfo->bShareTblEntries + 8 * m;
          std::copy_n(host, 8, r.bSortTbl[m].begin());
          PutListedSortTable(boot, m, host);
        }
      break;
    }
    case 1:
    case 2: {
      // A table stored on the flash carries the BootInfo of the run that stored
      // it, with the boot chains and CIS blocks it reserved; its copy from
      // before sorting has none of them, and a ReMP would then give the boot
      // blocks to user data.
      const qv::ConstBootInfo src =
          so::HasStoredImageMark(m_bSortOutBuf) ? boot_at(so::kStoredBootInfo) : sort_out_boot(0);
      take_roots(src);
      take_chains(src);
      take_cis(src);
      take_listed_sort_tables();
      copy_chain_bytes(src.bytes().data());
      break;
    }
    case 3:
      take_roots(boot);
      take_chains(boot);
      take_cis(boot);
      take_listed_sort_tables();
      break;
    default:
      break;
  }
}

int CDgInitK641::DoCheckSysBlkInfoBlkByFsAddr(std::uint8_t mix, std::uint16_t fs_address) {
  if (m_pstBoot == nullptr || mix >= m_stSysBlkInfo.size()) return 0;
  const qv::BootInfo b = Boot();
  SystemBlkInfo& r = m_stSysBlkInfo[mix];
  const std::uint32_t vx_shift = PlaneShift(b.VXPlane()), fs_shift = PlaneShift(b.FSPlane());
  const std::uint32_t f = fs_address >> vx_shift;
  const bool halve = DoCheckED3_OBP_3DType() != 0 && m_bED3PseudoPlane != 0;
  const auto halved = [halve](std::uint32_t v) { return halve ? v / 2 : v; };
  const auto sort_table_hit = [&](const std::array<std::uint8_t, 8>& e) {
    if (e[1] == 0xFF && e[2] == 0xFF) return false;
    const std::uint32_t address = (((e[1] * 256u + e[2]) << fs_shift) + e[6]) & 0xFFFF;
    if (halved(address) != fs_address) return false;
    DbgTcharPrint(u"[Skip Sorting Table Block] bMixIdx=0x%02X, FSZone=0x%02x, FSBlock=0x%02X, FSPlane=0x%02x\r\n", mix,
                  e[1], e[2], e[6]);
    return true;
  };

  if (m_enMPInitialState != 0 || m_en2MixVXMode != 0) {
    for (std::size_t i = 0; i < std::min<std::size_t>(r.bRootCnt, r.stRoot.size()); ++i) {
      const Root& root = r.stRoot[i];
      if (RootEmpty(root)) continue;
      if ((halved(SysBlkRootFsAddress(root)) >> vx_shift) != f) continue;
      DbgTcharPrint(u"[Skip Root Block] bMixIdx=0x%02X, FsZone=0x%02x, FsBlock=0x%02X, FsPlane=0x%02X\n", mix,
                    root[kRootZone], root[kRootBlock], root[kRootPlane]);
      return 1;
    }
    for (const std::uint16_t chain : r.wChainBlk) {
      if (chain == kNoBlock || (halved(chain) >> vx_shift) != f) continue;
      DbgTcharPrint(u"[Skip Boot/BitMap Block] bMixIdx=0x%02X, Phy Zone=0x%02x, Phy Block=0x%02X\n", mix, chain >> 8,
                    chain & 0xFF);
      return 1;
    }
  }
  if (m_enMPInitialState != 0) {
    for (const std::uint16_t cis : r.wCISBlk) {
      if (cis == kNoBlock) break;
      const std::uint16_t native = CisEntryToNative(cis);
      if (native != f) continue;
      DbgTcharPrint(u"[Skip CIS Block] bMixIdx=0x%02X, VxZone=0x%02x, VxBlock=0x%02X\n", mix, native >> 8,
                    native & 0xFF);
      return 1;
    }
    if (b.bmSortTblListed() != 0)
      for (std::size_t m = 0; m < kSortTables; ++m) {
        TakeListedSortTable(b, m, r.bSortTbl[m]);
        if (sort_table_hit(r.bSortTbl[m])) return 1;
      }
    return 0;
  }
  if (m_enSortingTableExist >= 1 && m_enSortingTableExist <= 3)
    for (std::size_t m = 0; m < kSortTables; ++m)
      if (sort_table_hit(r.bSortTbl[m])) return 1;
  return 0;
}

void CDgInitK641::DoMarkBadSysInfoBlkToVxBitmap(_stVXBitTbl_K641* t) {
  if (t == nullptr || m_pstBoot == nullptr) return;
  const SysBlkTables tables =
      TablesOf(*this, t, t == m_pstAllGoodVxBitTbl ? m_nAllGoodVxTblBytes : m_nVxTblBytes);
  ForEachMarkedSysBlk(*this, [&](SysBlk, std::size_t, std::uint32_t n) { tables.Put(n, true); });
}

void CDgInitK641::DoRecoverSysInfoBlkToVxBitmap() {
  if (m_pstVxBitTbl == nullptr || m_pstBoot == nullptr) return;
  const SysBlkTables tables = TablesOf(*this, m_pstVxBitTbl, m_nVxTblBytes);
  // Roots the drive had bad from the factory stay out of use.
  const std::uint8_t factory_bad = Boot().bRootBadBefore();
  ForEachMarkedSysBlk(*this, [&](SysBlk kind, std::size_t i, std::uint32_t n) {
    if (kind == SysBlk::kRoot && factory_bad != 0xFF && ((factory_bad >> i) & 1) != 0) {
      DbgTcharPrint(u"[DoRecoverSysInfoBlkToVxBitmap] Root block #%d is original bad block.Do not recover!\r\n",
                    static_cast<int>(i));
      return;
    }
    tables.Put(n, false);
  });
}

int CDgInitK641::DoCheckMatchCurrentSysBlk(std::uint32_t block) {
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const auto match = [&](std::uint16_t entry, const char16_t* what) {
    if (entry != block) return false;
    DbgTcharPrint(u"[DoCheckMatchCurrentSysBlk] Match current %s block(0x%04X)\n", what, block);
    return true;
  };
  const std::uint8_t* zone_info = b.ZoneInfoBlk().data();
  for (std::size_t i = 0; i < kZoneInfoBlocks; ++i)
    if (match(qv::Be16(zone_info + 2 * i), u"ZoneInfo")) return 1;
  for (std::size_t i = 0; i < qv::BootInfo::wCISBlkCount; ++i)
    if (match(b.wCISBlk(i), u"CISBad")) return 1;
  for (std::size_t j = 0; j < kSwapCodeBlocks; ++j)
    if (match(b.wISPBlk(j), u"SwapCode")) return 1;
  const std::uint8_t* list = m_ppBootBufG0[qv::kBootEntryFreeQueue];
  if (list != nullptr) {
    const std::size_t n = std::min<std::size_t>(b.bLinkTblBlkNum(), qv::kFreeQueueEntries);
    for (std::size_t i = 0; i < n; ++i)
      if (match(qv::Be16(list + 2 * i), u"link table")) return 1;
  }
  return 0;
}

void CDgInitK641::DoEraseOrigSysInfoBlk() {
  if (m_pstBoot == nullptr) return;
  const qv::BootInfo b = Boot();
  const std::uint8_t zones = b.bVX_ZonePerCEGrp();
  const std::uint8_t slc = Is3DClass() ? 1 : 0;
  // The recorded zone must lie in the CE group, and so must the native block it
  // gives in the current plane modes: drive data never names a block past it.
  const auto erase = [&](std::uint16_t entry, std::uint32_t native, bool spare_current) {
    if (entry == kNoBlock || (entry >> 8) >= zones || (native >> 8) >= zones) return;
    if (spare_current && DoCheckMatchCurrentSysBlk(native) != 0) return;
    _VX_MODE_ADDRESS_K641 a{};
    a.bZone = static_cast<std::uint8_t>(native >> 8);
    a.bBlock = static_cast<std::uint8_t>(native);
    EraseVXBlock(&a, slc);
  };
  const auto erase_roots = [&](const SystemBlkInfo& r, bool spare_current) {
    for (const Root& root : r.stRoot)
      erase(static_cast<std::uint16_t>(root[kRootZone] << 8 | root[kRootBlock]), SysBlkRootNative(root),
            spare_current);
  };
  const auto erase_chains = [&](const SystemBlkInfo& r, bool spare_current) {
    for (std::size_t k = 0; k < kChainBlocks; ++k)
      for (std::size_t copy = 0; copy < 2; ++copy) {
        const std::uint16_t entry = r.wChainBlk[ChainSlot(copy, k)];
        erase(entry, SysBlkChainNative(entry), spare_current);
      }
  };
  const auto erase_cis = [&](const SystemBlkInfo& r, bool spare_current) {
    for (const std::uint16_t entry : r.wCISBlk) erase(entry, CisEntryToNative(entry), spare_current);
  };

  m_bSpecialEraseMode = m_bWorkAroundEraseFlag != 0 ? 1 : 0;
  switch (m_enMPInitialState) {
    case 0:
      if (m_en2MixVXMode != 0) {
        erase_roots(m_stSysBlkInfo[1], true);
        erase_chains(m_stSysBlkInfo[1], true);
      }
      break;
    case 1:
    case 2:
      erase_cis(m_stSysBlkInfo[0], true);
      break;
    case 3:
      erase_roots(m_stSysBlkInfo[0], false);
      erase_chains(m_stSysBlkInfo[0], false);
      erase_cis(m_stSysBlkInfo[0], false);
      break;
    default:
      break;
  }
  m_bSpecialEraseMode = 0;
}

int CDgInitK641::DoCheckBitmapFormatInBoot() const { return DoCheckB27AFlash() || DoCheckB27BFlash() ? 1 : 0; }
