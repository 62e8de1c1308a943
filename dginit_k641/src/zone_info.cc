// The tables around the link table: the zone information pages (a copy of the
// native bitmap with its set-bit counters), the bad-block table that the CIS
// writer stores, and the boot data the controller receives and the boot pages
// carry.
#include <algorithm>
#include <array>
#include <cstring>

#include "dginit_k641/dginit_k641.h"
#include "shared/byte_order.h"

namespace {

constexpr std::size_t kZonePageBytes = 1024;
constexpr std::size_t kZonePageBitmapBytes = 256;
constexpr std::size_t kSector = 512;
constexpr std::size_t kZoneGapSectionBytes = 1024;  // 256 of zone gaps, 768 of the system block list

// Zone mode by the plane ratio: 0 for 1, 2 for 2, 1 otherwise; the zone
// information entries one FS zone adds in that mode.
std::uint8_t ZoneMode(std::uint32_t ratio) { return ratio == 1 ? 0 : ratio == 2 ? 2 : 1; }
std::uint32_t SubZones(std::uint8_t mode) { return mode == 0 ? 1 : mode == 2 ? 2 : 4; }

}  // namespace

_stDll_Status_K641 CDgInitK641::DoBuildZoneInfo_ByVxBitmap(_WorkingTbl_K641* t) {
  DbgPrint1("[DoBuildZoneInfo_ByVxBitmap] Build Zone Info Table.\n");
  const qv::BootInfo b = Boot();
  b.wZoneInfoEntryNum(0);
  // An empty system block list has no last entry: the field stays as it was.
  const std::uint8_t* list = m_ppBootBufG0[qv::kBootEntryFreeQueue];
  const std::uint16_t list_end = b.wSysBlkListEnd();
  if (list != nullptr && list_end != 0 && list_end <= qv::kFreeQueueEntries)
    t->wLastSysBlk = qv::Be16(list + 2 * (list_end - 1u));
  const std::uint8_t* bitmap = m_pstVxBitTbl != nullptr ? m_pstVxBitTbl->pbTbl : nullptr;
  const std::size_t bitmap_bytes = bitmap != nullptr ? m_nVxTblBytes : 0;
  if (m_pstVxBitTbl != nullptr) t->wGoodVxBlkCnt = m_pstVxBitTbl->wGoodVxBlkCnt;

  const std::uint32_t vx_planes = b.VXPlane();
  const std::uint32_t ratio = vx_planes == 0 ? 0 : b.FSPlane() / vx_planes;
  t->bZoneMode = ZoneMode(ratio);

  const std::uint8_t* gaps = m_ppBootBufG0[qv::kBootEntryZoneGap];
  const std::size_t ces = b.CEGroupCount();
  const std::uint8_t zones = b.bFS_ZonePerCE();
  std::uint16_t block = 0;  // wraps at 16 bits like the controller's index
  std::uint16_t entries = 0;
  for (std::size_t ce = 0; ce < ces; ++ce) {
    for (std::uint32_t z = 0; z < zones; ++z) {
      const std::uint32_t gap = gaps != nullptr && z < qv::kBootBufferEntryBytes[qv::kBootEntryZoneGap] ? gaps[z] : 0;
      for (std::uint32_t step = 0; step < (256 - gap) * ratio; ++step, ++block) {
        const std::size_t byte = block / 8u;
        if (byte >= bitmap_bytes || ((bitmap[byte] >> (block % 8u)) & 1) == 0) continue;
        // A full counter passes its count to the next one.
        std::uint8_t* counter = &t->bGroupSetCnt[block / 256u];
        if (*counter == 0xFF) ++counter;
        ++*counter;
      }
      entries = static_cast<std::uint16_t>(entries + SubZones(t->bZoneMode));
    }
  }
  b.wZoneInfoEntryNum(entries);

  // Only the pages the table was allocated for are written.
  const std::size_t pages = std::min<std::size_t>(b.bVXBitmapChunkNum(), t->nZoneInfoTblBytes / kZonePageBytes);
  for (std::size_t n = 0; t->pbZoneInfoTbl != nullptr && n < pages; ++n) {
    std::uint8_t* page = t->pbZoneInfoTbl + n * kZonePageBytes;
    std::memset(page, 0, kZonePageBytes);
    const std::size_t from = n * kZonePageBitmapBytes;
    if (from < bitmap_bytes) std::memcpy(page, bitmap + from, std::min(kZonePageBitmapBytes, bitmap_bytes - from));
  }
  m_stStatus.xResult = 1;
  return m_stStatus;
}

std::uint16_t CDgInitK641::FullAddrToZoneBlk(std::uint32_t address) const {
  return static_cast<std::uint16_t>(address >> (bPageBitNumber % 32u));
}

void CDgInitK641::DoBuildBadBlockTbl(_WorkingTbl_K641* t) {
  DbgPrint1("[DoBuildBadBlockTbl] Start\n");
  const qv::BootInfo b = Boot();

  // Sub-zone gaps: each FS zone's gap on its first sub-zone, 0xFF on the others
  // of a zone that misses blocks.
  const std::uint32_t per_zone = SubZones(t->bZoneMode);
  const std::size_t n = std::min<std::size_t>(std::size_t{t->wZoneCnt} * per_zone, sizeof t->bSubZoneGap);
  const std::uint32_t v = b.bVX_ZonePerCEGrp();
  const std::uint8_t* gaps = m_ppBootBufG0[qv::kBootEntryZoneGap];
  for (std::size_t i = 0; gaps != nullptr && v != 0 && i < n; ++i) {
    const std::uint8_t gap = gaps[(i % v) / per_zone];
    t->bSubZoneGap[i] = (i % per_zone != 0 && gap != 0) ? 0xFF : gap;
  }

  // M: set bits of the zone information pages below the last system block.
  const std::uint32_t last = qv::Be16(b.bLastSysBlk().data());
  const std::size_t pages = std::min<std::size_t>(b.bVXBitmapChunkNum(), t->nZoneInfoTblBytes / kZonePageBytes);
  std::uint32_t below = 0;
  for (std::uint32_t block = 0; t->pbZoneInfoTbl != nullptr && block < last && block / 2048u < pages; ++block) {
    const std::uint8_t* page = t->pbZoneInfoTbl + (block / 2048u) * kZonePageBytes;
    below += (page[(block % 2048u) / 8u] >> (block % 8u)) & 1u;
  }

  // S: the first wZoneCnt counters, a full one counting 256.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(t->wZoneCnt, sizeof t->bGroupSetCnt); ++i)
    sum += t->bGroupSetCnt[i] == 0xFF ? 256u : t->bGroupSetCnt[i];

  t->wBadBlkCnt[0] = t->wBadBlkCnt[1] = t->wBadBlkCnt[2] = 0;
  t->wBadBlkCnt[3] = static_cast<std::uint16_t>(sum);
  t->wBadBlkCnt[4] = static_cast<std::uint16_t>(sum - below);
  t->wBadBlkCnt[5] = static_cast<std::uint16_t>(below);
  DbgPrint1("[DoBuildBadBlockTbl] End\n");
}

int CDgInitK641::DoBuildBootData(std::uint8_t* buffer) {
  std::fill_n(buffer, qv::kBootBufferBytes, 0xFF);
  const qv::BootInfo b = Boot();
  DbgPrint1(
      "[DoBuildBootData] Table size in sector: TotalECCSectorNum=%d,InitBoot=%d,ZoneGap=%d,UserPageTbl=%d,"
      "StrongPageTbl=%d,BCT=%d,RTCode=%d,RTTbl=%d,SeedTbl=%d,RemapTbl=%d\n",
      int{b.TotalECCSectorNum()}, int{m_pstBoot[0x102]}, int{m_pstBoot[0x103]}, int{m_pstBoot[0x104]},
      int{m_pstBoot[0x105]}, int{m_pstBoot[0x106]}, int{m_pstBoot[0x107]}, int{m_pstBoot[0x108]},
      int{m_pstBoot[0x109]}, int{m_pstBoot[0x10A]});
  DbgPrint1(
      "[DoBuildBootData] ModeScramble Field Value: ModeConv(b0~2)=%d,SizeFrame(b3)=%d,ConvType(b4~5)=%d,"
      "ExtBiCSSeed(b6)=%d,ExtBiCSRemap(b7)=%d\n",
      int{b.ModeConv()}, int{b.SizeFrame()}, int{b.ConvType()}, int{b.ExtBiCSSeed()}, int{b.ExtBiCSRemap()});

  // The boot-buffer entry of each section in order; the zone-gap section is
  // built from two entries.
  constexpr std::array<std::size_t, qv::kBootSectionSizeCount> kEntry = {
      qv::kBootEntryBootInfo,    qv::kBootEntryZoneGap,     qv::kBootEntryUserPage,    qv::kBootEntryStrongPage,
      qv::kBootEntryBadColumn,   qv::kBootEntryRetryCode,   qv::kBootEntryRetryTable,  qv::kBootEntrySeedTable,
      qv::kBootEntryRemapTable,  qv::kBootEntryExtCrdMod,   qv::kBootEntryDieRetry0,   qv::kBootEntryDieRetry1};
  // The most sectors the host arranges for each section in its boot buffer (the
  // bad-column section has room for five sectors beyond the engine's area).
  constexpr std::array<std::size_t, qv::kBootSectionSizeCount> kMaxSectors = {2, 2, 16, 4, 5, 2, 1, 1, 4, 1, 4, 4};
  auto source = [&](std::size_t e) -> const std::uint8_t* {
    return e == qv::kBootEntryExtCrdMod ? m_pbExtCrdMod : m_ppBootBufG0[e];
  };

  // The sizes come from the drive: every section must lie within the room the
  // host gave it and all of them within the buffer before anything is copied.
  std::size_t total = 0;
  for (std::size_t i = 0; i < kEntry.size(); ++i) {
    const std::size_t sectors = b.SectionSectors(i);
    if (sectors == 0) continue;
    const std::size_t e = kEntry[i];
    const bool zone_gap = e == qv::kBootEntryZoneGap;
    const std::size_t bytes = zone_gap ? kZoneGapSectionBytes : sectors * kSector;
    const bool present = zone_gap ? (m_ppBootBufG0[e] != nullptr && m_ppBootBufG0[qv::kBootEntryFreeQueue] != nullptr)
                                  : source(e) != nullptr;
    if (!present || (!zone_gap && sectors > kMaxSectors[i]) || total + bytes > qv::kBootBufferBytes) {
      DbgPrint1("[DoBuildBootData] Table size out of range: section %d, %d sectors\n", static_cast<int>(i),
                static_cast<int>(sectors));
      return 0;
    }
    total += bytes;
  }

  std::size_t at = 0;
  for (std::size_t i = 0; i < kEntry.size(); ++i) {
    const std::size_t sectors = b.SectionSectors(i);
    if (sectors == 0) continue;
    const std::size_t e = kEntry[i];
    if (e == qv::kBootEntryZoneGap) {
      std::memcpy(buffer + at, m_ppBootBufG0[e], 256);
      std::memcpy(buffer + at + 256, m_ppBootBufG0[qv::kBootEntryFreeQueue], 768);
      at += kZoneGapSectionBytes;
    } else {
      std::memcpy(buffer + at, source(e), sectors * kSector);
      at += sectors * kSector;
    }
  }
  if (at / 1024 != b.TotalECCSectorNum())
    DbgPrint1("[DoBuildBootData] bBootTotalECCSectorNum is uncorrect = 0x%02X\n", int{b.TotalECCSectorNum()});
  return 1;
}
