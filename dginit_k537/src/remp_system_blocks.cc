// The system blocks an earlier production of the drive used (ReMP, or a drive of
// two flash kinds) or an outside sorting table names, one record per group: filled
// from BootInfo or the host record, asked by FS block, marked bad in a native-mode
// bitmap and good again, and the old blocks this run does not use again erased.
//
// Boot-type entries hold an FS block and its plane; the lists hold block numbers
// as BootInfo keeps them.
#include <algorithm>
#include <array>
#include <cstring>

#include "dginit_common/block_bitmaps.h"
#include "dginit_k537/dginit_k537.h"
#include "shared/k537_sort_out.h"
#include "shared/sort_out_table.h"

namespace {

namespace so = k537_sort_out;
using dginit_common::bitmaps::Bits;

constexpr std::size_t kRootWords = 6;        // BootInfo 464-475
constexpr std::size_t kFirstListAt = 304;    // two rows of eight byte pairs
constexpr std::size_t kSecondListAt = 336;
constexpr std::size_t kThirdListAt = 340;
constexpr std::size_t kOrcaSysBlock = 236;   // of the ORCA sorting table: a block number
constexpr std::uint8_t kEmpty = 0xFF;

std::uint16_t Pair(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// An entry's block number, or nothing when its first byte says empty.
bool Filled(const std::uint8_t* pair) { return pair[0] != kEmpty; }

// The pairs of a BootInfo list into `out` up to its first empty one.
void CopyList(const std::uint8_t* from, std::uint8_t (*out)[2], std::size_t count, std::uint8_t high_offset) {
  for (std::size_t j = 0; j < count && Filled(from + 2 * j); ++j) {
    out[j][0] = static_cast<std::uint8_t>(from[2 * j] + high_offset);
    out[j][1] = from[2 * j + 1];
  }
}

// The record's lists as (pairs, count, kind).
struct ListView {
  const std::uint8_t (*pairs)[2];
  std::size_t count;
  eSysBlkType kind;
};

std::array<ListView, 3> ListsOf(const _stReMPSysBlkInfo_K537& r) {
  return {ListView{&r.bFirstList[0][0], 16, SYS_BLK_FIRST_LIST}, ListView{r.bSecondList, 2, SYS_BLK_SECOND_LIST},
          ListView{r.bThirdList, 32, SYS_BLK_THIRD_LIST}};
}

// The boot-type entries and the lists count in a ReMP and with two flash kinds;
// otherwise only the sorting-table entries.
bool FromBootInfo(const CDgInitK537& e) { return e.m_bReMP != 0 || e.m_bFlash2Mix != 0; }

}  // namespace

void CDgInitK537::DoSetDefaultReMPSystemBlkInfo() {
  for (_stReMPSysBlkInfo_K537& r : m_ReMPSysBlkInfo) {
    if (FromBootInfo(*this)) {
      r.bBootTypeCnt = 0;
      for (_RootBlkStatus_K537& e : r.BootType) {
        std::memset(&e, 0, sizeof e);
        e.bErrorCount = m_bRootNotFound;
        e.bEmpty = m_bRootNotFound;
        e.bBlockHigh = kEmpty;
        e.bBlockLow = kEmpty;
        e.wPage = 255;
        e.bColumnLow = 255;
      }
      std::memset(r.bFirstList, kEmpty, sizeof r.bFirstList);
      std::memset(r.bSecondList, kEmpty, sizeof r.bSecondList);
      std::memset(r.bThirdList, kEmpty, sizeof r.bThirdList);
      continue;
    }
    // Entries not copied stay empty: zeros would name block 0.
    std::memset(r.bSortTblEntry, kEmpty, sizeof r.bSortTblEntry);
    if (m_pSortInfo == nullptr) continue;
    if (m_enSortingTableExist == 1)
      std::memcpy(r.bSortTblEntry, m_pSortInfo->bSysBlkEntries, sizeof r.bSortTblEntry);
    else if (m_enSortingTableExist == 2)
      std::memcpy(r.bSortTblEntry[0], m_pSortInfo->bSysBlkEntries[0], sizeof r.bSortTblEntry[0]);
  }
}

void CDgInitK537::DoGetReMPSystemBlkInfo(std::uint8_t group) {
  if (group > 1) return;
  _stReMPSysBlkInfo_K537& r = m_ReMPSysBlkInfo[group];
  if (FromBootInfo(*this)) {
    std::uint8_t* info = group == 0 ? m_pBootInfo : m_pBootInfoG1;
    if (info == nullptr) return;
    const qv::K537BootInfo b(std::span<std::uint8_t, qv::kK537BootInfoBytes>(info, qv::kK537BootInfoBytes));
    // Group 1's blocks follow group 0's zones.
    const auto zone_offset = static_cast<std::uint8_t>(b.bFS_ZonePerCE_1P() * group);
    const std::uint8_t fs = b.FSPlanes();
    r.bBootTypeCnt = 0;
    for (std::size_t i = 0; i < kRootWords; ++i) {
      const std::uint16_t value = b.wRootBlk(i);
      if (value == 0 || value == 0xFFFF) break;
      std::uint32_t v = value + zone_offset * 256u;
      std::uint8_t plane = 0;
      if (fs == 2) {
        plane = static_cast<std::uint8_t>(v & 1);
        v /= 2;
      } else if (fs == 4) {
        plane = static_cast<std::uint8_t>(v & 3);
        v /= 4;
      }
      _RootBlkStatus_K537& e = r.BootType[r.bBootTypeCnt++];
      e.bBlockHigh = static_cast<std::uint8_t>(v >> 8);
      e.bBlockLow = static_cast<std::uint8_t>(v);
      e.bPlane = plane;
    }
    const std::uint8_t* raw = b.bytes().data();
    CopyList(raw + kFirstListAt, r.bFirstList[0], 8, zone_offset);
    CopyList(raw + kFirstListAt + 16, r.bFirstList[1], 8, zone_offset);
    CopyList(raw + kSecondListAt, r.bSecondList, 2, zone_offset);
    CopyList(raw + kThirdListAt, r.bThirdList, 32, zone_offset);
    return;
  }
  if (m_pSortInfo == nullptr) return;
  if (m_enSortingTableExist == 1) {
    std::memcpy(r.bSortTblEntry, m_pSortInfo->bSysBlkEntries, sizeof r.bSortTblEntry);
  } else if (m_enSortingTableExist == 2 && m_pORCASortTbl != nullptr) {
    const std::uint16_t block = Pair(m_pORCASortTbl + kOrcaSysBlock);
    // The entry names the block by its row and plane: without a plane count there is none.
    const std::uint8_t planes = m_pBootInfo != nullptr ? Boot().bFSPlaneCnt() : 0;
    if (planes != 0) {
      std::uint8_t* e = m_pSortInfo->bSysBlkEntries[0];
      std::memset(e, 0, 8);
      e[1] = static_cast<std::uint8_t>(block / planes / 256);
      e[2] = static_cast<std::uint8_t>(block / planes);
      e[6] = static_cast<std::uint8_t>(block % planes);
      std::memcpy(r.bSortTblEntry[0], e, sizeof r.bSortTblEntry[0]);
    }
    qv::SortOutTable(std::span<std::uint8_t>(m_SortOut, sizeof m_SortOut)).SetBit(so::kBlockBitmap, block, true);
  }
}

int CDgInitK537::DoCheckReMPInfoBlkByFsAddr(std::uint16_t block) {
  const std::uint32_t fs = m_pBootInfo != nullptr ? Boot().FSPlanes() : 1;
  const bool halve = DoCheckED3_OBP() != 0 && m_bED3PseudoPlane != 0;
  for (const _stReMPSysBlkInfo_K537& r : m_ReMPSysBlkInfo) {
    if (!FromBootInfo(*this)) {
      for (const auto& e : r.bSortTblEntry)
        if (Filled(e + 1) && Pair(e + 1) == block) return 1;
      continue;
    }
    for (std::size_t i = 0; i < std::min<std::size_t>(r.bBootTypeCnt, dginit_k537::kSysBlkRecords); ++i) {
      const _RootBlkStatus_K537& e = r.BootType[i];
      if (e.bBlockHigh == kEmpty) continue;
      std::uint32_t v = (std::uint32_t{e.bBlockHigh} << 8) | e.bBlockLow;
      if (fs == 2 || fs == 4) v = fs * v + e.bPlane;
      if (halve) v /= 2;
      if (v == block) return 1;
    }
    for (const ListView& list : ListsOf(r))
      for (std::size_t j = 0; j < list.count; ++j) {
        if (!Filled(list.pairs[j])) continue;
        const std::uint32_t v = Pair(list.pairs[j]);
        if ((list.kind == SYS_BLK_FIRST_LIST && halve ? v / 2 : v) == block) return 1;
      }
  }
  return 0;
}

std::uint32_t CDgInitK537::NativeOfBootType(const _RootBlkStatus_K537& e) const {
  VxShape s;
  if (!VxGeometry(s)) return 0xFFFFFFFFu;
  const std::uint32_t block = (std::uint32_t{e.bBlockHigh} << 8) | e.bBlockLow;
  return (e.bPlane + s.fs * block) / s.vx;
}

// A list block counts in VX blocks of the plane count the drive was made with
// (kept by a ReMP; without one, the card mode's), turned into the card mode's.
std::uint32_t CDgInitK537::NativeOfListBlock(std::uint32_t block) const {
  VxShape s;
  if (!VxGeometry(s)) return 0xFFFFFFFFu;
  const std::uint32_t kept = m_bReMPVXPlane;
  if (kept != 1 && kept != 2 && kept != 4) return block / s.vx;
  const std::uint32_t native = block / kept;
  return kept >= s.vx ? native * (kept / s.vx) : native / (s.vx / kept);
}

template <class Each>
void CDgInitK537::ForEachRecordedBlock(Each&& each) const {
  if (!FromBootInfo(*this)) return;
  for (const _stReMPSysBlkInfo_K537& r : m_ReMPSysBlkInfo) {
    for (std::size_t i = 0; i < std::min<std::size_t>(r.bBootTypeCnt, dginit_k537::kSysBlkRecords); ++i)
      if (r.BootType[i].bBlockHigh != kEmpty) each(NativeOfBootType(r.BootType[i]), SYS_BLK_BOOT_TYPE, i);
    for (const ListView& list : ListsOf(r))
      for (std::size_t j = 0; j < list.count; ++j)
        if (Filled(list.pairs[j])) each(NativeOfListBlock(Pair(list.pairs[j])), list.kind, j);
  }
}

void CDgInitK537::DoMarkBadReMPInfoBlkToVxBitmap(_stVXBitTbl_K537* table) {
  if (table == nullptr) return;
  const std::span<std::uint8_t> bytes = TableBitmap(*table, 0);
  const Bits main(bytes.data(), bytes.size());
  ForEachRecordedBlock([&](std::uint32_t native, eSysBlkType, std::size_t) { main.Set(native); });
}

void CDgInitK537::DoRecoverReMPInfoBlkToVxBitmap() {
  if (m_pVXBitTbl == nullptr || m_pBootInfo == nullptr) return;
  const auto bits = [this](int which) {
    const std::span<std::uint8_t> b = VXBitTblBuffer(which);
    return Bits(b.data(), b.size());
  };
  const Bits main = bits(0), combined = bits(1), slc = bits(2);
  const bool companions = IsED3TwoTable() || IsRandomDummy();
  // Boot-type entry i of an earlier production that lay on a marked block stays bad.
  const std::uint8_t kept_bad = Boot().bSysBlkOnBadKept();
  ForEachRecordedBlock([&](std::uint32_t native, eSysBlkType kind, std::size_t i) {
    if (kind == SYS_BLK_BOOT_TYPE && ((kept_bad >> i) & 1) != 0) return;
    main.Clear(native);
    if (companions && (kind == SYS_BLK_SECOND_LIST || kind == SYS_BLK_THIRD_LIST)) {
      slc.Clear(native);
      combined.Clear(native);
    }
  });
}

std::size_t CDgInitK537::CurrentSysBlkCount() const {
  std::size_t n = 0;
  for (const _RootBlkStatus_K537& r : m_SysBlkInfo) {
    if (r.bErrorCount == m_bRootNotFound || (r.bBlockHigh == kEmpty && r.bBlockLow == kEmpty)) break;
    ++n;
  }
  return n;
}

int CDgInitK537::DoCheckSameInfoBlk(eSysBlkType kind, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  if (kind == SYS_BLK_BOOT_TYPE) {
    for (std::size_t k = 0; k < CurrentSysBlkCount(); ++k) {
      const _RootBlkStatus_K537& r = m_SysBlkInfo[k];
      if (r.bBlockHigh == a && r.bBlockLow == b && r.bPlane == c) return 1;
    }
    return 0;
  }
  if (m_pBootInfo == nullptr) return 0;
  std::size_t at = kFirstListAt, count = 16;
  if (kind == SYS_BLK_SECOND_LIST) {
    at = kSecondListAt;
    count = 2;
  } else if (kind == SYS_BLK_THIRD_LIST) {
    at = kThirdListAt;
    count = 32;
  } else if (kind != SYS_BLK_FIRST_LIST) {
    return 0;
  }
  for (std::size_t j = 0; j < count; ++j) {
    const std::uint8_t* pair = m_pBootInfo + at + 2 * j;
    if (Filled(pair) && pair[0] == a && pair[1] == b) return 1;
  }
  return 0;
}

void CDgInitK537::DoEraseOrigReMPInfoBlk() {
  const auto erase = [this](std::uint32_t native) {
    _VX_MODE_ADDRESS_K537 a{};
    a.bBlockHigh = static_cast<std::uint8_t>(native >> 8);
    a.bBlockLow = static_cast<std::uint8_t>(native);
    EraseVXBlock(&a, 0);
  };
  VxShape s;
  if (!FromBootInfo(*this) || !VxGeometry(s)) return;
  for (const _stReMPSysBlkInfo_K537& r : m_ReMPSysBlkInfo) {
    for (std::size_t i = 0; i < std::min<std::size_t>(r.bBootTypeCnt, dginit_k537::kSysBlkRecords); ++i) {
      const _RootBlkStatus_K537& e = r.BootType[i];
      if (e.bBlockHigh == kEmpty || DoCheckSameInfoBlk(SYS_BLK_BOOT_TYPE, e.bBlockHigh, e.bBlockLow, e.bPlane) != 0)
        continue;
      erase(NativeOfBootType(e));
    }
    for (const auto& row : r.bFirstList)
      for (const auto& pair : row)
        if (Filled(pair) && DoCheckSameInfoBlk(SYS_BLK_FIRST_LIST, pair[0], pair[1], 0) == 0)
          erase(NativeOfListBlock(Pair(pair)));
  }
}
