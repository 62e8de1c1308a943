// The tables around the link table: the zone information pages (a copy of the
// native bitmap with its set-bit counters), the bad-block table that the CIS
// writer stores, and the boot data the controller receives and the boot pages
// carry.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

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

namespace {

constexpr std::uint8_t kZoneInfoTag = 0x96;
constexpr std::size_t kZoneInfoBlocks = 4;
constexpr std::size_t kHeaderCompareBytes = 8;
constexpr std::uint8_t kStopAnswer = 0x84;
constexpr platform::Millis kReReadPause{1000};

enum class ZoneCheck { kEqual, kMismatch, kReadFailed };

}  // namespace

_stDll_Status_K641 CDgInitK641::WriteZoneInfoBlock(_WorkingTbl_K641* t) {
  const qv::BootInfo b = Boot();
  m_stStatus.xResult = 1;
  const std::uint32_t sectors = b.bSectorPerPage();
  // A page and its status sector go in one transfer whose count is a byte: a
  // page size from the drive that does not fit is refused before any buffer is
  // sized by it.
  if (sectors + 1 > 0xFF) {
    DbgPrint1("[WriteZoneInfoBlock] Sectors per page out of range: %d\n", static_cast<int>(sectors));
    m_stStatus = {0, STEP_WRITE_ZONEINFO_BLOCK, DG_CMD_VX_WRITE_FAIL};
    return m_stStatus;
  }
  const auto transfer = static_cast<std::uint8_t>(sectors + 1);
  const std::uint32_t planes = std::max<std::uint32_t>(1, b.VXPlane());
  const bool hidden = (b.bVX_Card_Mode()[0] & 0x01) != 0;
  const std::uint32_t per_block =
      (Is3DClass() && (m_bSortOutAttr & 0x10) == 0) || hidden ? b.wStrongPageNum() : b.wUserPageNum();
  const std::size_t pages =
      t->pbZoneInfoTbl == nullptr ? 0
                                  : std::min<std::size_t>(b.bVXBitmapChunkNum(), t->nZoneInfoTblBytes / kZonePageBytes);
  std::vector<std::uint8_t> page, back;
  try {
    page.assign(std::size_t{transfer} * kSector, 0);
  } catch (const std::bad_alloc&) {
    DbgPrint1("[WriteZoneInfoBlock] Load memory pbPageData Failed!\n");
    m_stStatus = {0, STEP_WRITE_ZONEINFO_BLOCK, DG_LOAD_MEMORY_ERROR};
    return m_stStatus;
  }
  try {
    back.assign(std::size_t{transfer} * kSector, 0);
  } catch (const std::bad_alloc&) {
    DbgPrint1("[WriteZoneInfoBlock] Load memory pbRead Failed!\n");
    m_stStatus = {0, STEP_WRITE_ZONEINFO_BLOCK, DG_LOAD_MEMORY_ERROR};
    return m_stStatus;
  }

  std::size_t listed = 0;
  while (listed < kZoneInfoBlocks && b.ZoneInfoBlk()[2 * listed] != 0xFF) ++listed;
  // The address of page p of block entry `entry`, plane q; false past the list.
  auto address = [&](std::size_t entry, std::uint32_t p, std::uint32_t q, _VX_MODE_ADDRESS_K641& a) {
    if (entry >= listed) return false;
    a = {b.ZoneInfoBlk()[2 * entry], b.ZoneInfoBlk()[2 * entry + 1], static_cast<std::uint16_t>(p), 0,
         static_cast<std::uint8_t>(q * sectors)};
    return true;
  };
  auto erase = [&] {
    const std::uint8_t slc = Is3DClass() ? 1 : 0;
    for (std::size_t i = 0; i < listed; ++i) {
      _VX_MODE_ADDRESS_K641 a{};
      address(i, 0, 0, a);
      EraseVXBlock(&a, slc);
    }
  };
  auto build = [&](std::size_t n) {
    std::fill(page.begin(), page.end(), 0xFF);
    std::fill_n(page.begin(), kSector, 0);
    page[0] = kZoneInfoTag;
    std::memcpy(page.data() + kSector, t->pbZoneInfoTbl + n * kZonePageBytes,
                std::min(kZonePageBytes, page.size() - kSector));
  };
  std::uint32_t counter = 0;
  auto keep_going = [&] {
    const bool ask = counter++ % 30 == 0 && m_pfnDgProgressCallback != nullptr;
    if (!ask) return true;
    std::uint8_t status = 0;
    m_pfnDgProgressCallback(m_bPort, 0, &status, 0.9f);
    return status != kStopAnswer;
  };
  auto write_pages = [&] {
    for (std::size_t n = 0; n < pages; ++n) {
      if (!keep_going()) return false;
      build(n);
      for (std::uint32_t q = 0; q < planes; ++q) {
        _VX_MODE_ADDRESS_K641 a{};
        if (per_block != 0 && address(n / per_block, static_cast<std::uint32_t>(n % per_block), q, a))
          WriteVXPageData(&a, hidden ? 1 : 0, page.data(), transfer);
      }
    }
    return true;
  };
  auto verify = [&](std::size_t n, std::uint32_t q, bool headers) {
    _VX_MODE_ADDRESS_K641 a{};
    if (per_block == 0 || !address(n / per_block, static_cast<std::uint32_t>(n % per_block), q, a))
      return ZoneCheck::kReadFailed;
    build(n);
    const std::size_t data = std::size_t{sectors} * kSector;
    for (int read = 0; read < 2; ++read) {
      if (read == 1) m_pClock->Sleep(kReReadPause);
      if (ReadVXPageData(&a, hidden ? 1 : 0, back.data(), transfer) == 0) return ZoneCheck::kReadFailed;
      const bool equal =
          std::equal(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(data), page.begin() + kSector) &&
          (!headers || std::equal(page.begin(), page.begin() + kHeaderCompareBytes,
                                  back.begin() + static_cast<std::ptrdiff_t>(data)));
      if (equal) return ZoneCheck::kEqual;
    }
    return ZoneCheck::kMismatch;
  };
  auto report = [&](ZoneCheck r) {
    if (r == ZoneCheck::kReadFailed) {
      DbgPrint1("[WriteZoneInfoBlock] VX Read Failed!\n");
      m_stStatus.bErrorCode = DG_CMD_VX_READ_FAIL;
    } else {
      DbgPrint1("[WriteZoneInfoBlock] Compare Failed!\n");
      m_stStatus.bErrorCode = DG_READ_WRITE_COMPARE_FAIL;
    }
  };
  auto stopped = [&] {
    m_stStatus = {0, STEP_WRITE_ZONEINFO_BLOCK, DG_USER_STOP};
    return m_stStatus;
  };

  // Dummy-page mode: every page of a block is programmed once, in order. Zone
  // page i sits in block entry i / S at the user position of strong entry
  // i mod S; the other positions get random bytes. Each block that holds zone
  // pages is filled, so a table of more than S pages spans several blocks.
  const std::uint32_t user = b.wUserPageNum();
  const std::uint32_t strong = b.wStrongPageNum();
  auto dummy_position = [&](std::size_t i) {
    return strong == 0 ? user : DoCalculateDummyPageIndex(static_cast<std::uint16_t>(i % strong), 0);
  };
  auto write_dummy = [&] {
    const std::size_t blocks = strong == 0 ? 1 : std::max<std::size_t>(1, (pages + strong - 1) / strong);
    std::vector<std::size_t> slot(user);
    for (std::size_t entry = 0; entry < blocks && entry < listed; ++entry) {
      constexpr std::size_t kNone = ~std::size_t{0};
      std::fill(slot.begin(), slot.end(), kNone);
      for (std::size_t k = 0; strong != 0 && k < strong; ++k) {
        const std::size_t i = entry * strong + k;
        const std::uint32_t j = dummy_position(i);
        if (i < pages && j < user && slot[j] == kNone) slot[j] = i;
      }
      for (std::uint32_t j = 0; j < user; ++j) {
        if (!keep_going()) return false;
        if (slot[j] != kNone) {
          build(slot[j]);
        } else {
          for (auto& byte : page) byte = static_cast<std::uint8_t>(m_Random());
        }
        for (std::uint32_t q = 0; q < planes; ++q) {
          _VX_MODE_ADDRESS_K641 a{};
          if (address(entry, j, q, a)) WriteVXPageData(&a, 0, page.data(), transfer);
        }
      }
    }
    return true;
  };
  // Each zone page is read back where and as it was written; the first failure
  // ends the attempt.
  auto verify_dummy = [&] {
    const std::size_t data = std::size_t{sectors} * kSector;
    for (std::size_t i = 0; i < pages; ++i) {
      const std::uint32_t j = dummy_position(i);
      build(i);
      for (std::uint32_t q = 0; q < planes; ++q) {
        _VX_MODE_ADDRESS_K641 a{};
        ZoneCheck r = ZoneCheck::kReadFailed;
        if (j < user && address(i / strong, j, q, a)) {
          r = ZoneCheck::kMismatch;
          for (int read = 0; read < 2 && r == ZoneCheck::kMismatch; ++read) {
            if (read == 1) m_pClock->Sleep(kReReadPause);
            if (ReadVXPageData(&a, 0, back.data(), transfer) == 0) {
              r = ZoneCheck::kReadFailed;
            } else if (std::equal(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(data),
                                  page.begin() + kSector)) {
              r = ZoneCheck::kEqual;
            }
          }
        }
        if (r != ZoneCheck::kEqual) {
          report(r);
          return false;
        }
      }
    }
    return true;
  };
  if (b.bmDummyWritePage() != 0) {
    erase();
    DbgPrint1("[WriteZoneInfoBlock] Mode 0.\n");
    DbgPrint1("[WriteZoneInfoBlock] Mode 0 - Dummy Mode Write.\n");
    if (!write_dummy()) return stopped();
    if (verify_dummy()) return m_stStatus;
    erase();
    DbgPrint1("[WriteZoneInfoBlock] Mode 1.\n");
    DbgPrint1("[WriteZoneInfoBlock] Mode 1 - Dummy Mode Write.\n");
    if (!write_dummy()) return stopped();
    if (verify_dummy()) return m_stStatus;
    // Both attempts failed: the blocks are left erased.
    erase();
    DbgPrint1("[WriteZoneInfoBlock] Failed! Unexpected Mode.\n");
    m_stStatus.xResult = 0;
    return m_stStatus;
  }

  erase();
  DbgPrint1("[WriteZoneInfoBlock] Mode 0.\n");
  if (!write_pages()) return stopped();
  // Random filler behind the last zone page up to the end of its block.
  if (pages != 0 && per_block != 0) {
    const std::size_t entry = (pages - 1) / per_block;
    for (std::uint32_t p = static_cast<std::uint32_t>((pages - 1) % per_block + 1); p < per_block; ++p) {
      for (auto& byte : page) byte = static_cast<std::uint8_t>(m_Random());
      for (std::uint32_t q = 0; q < planes; ++q) {
        _VX_MODE_ADDRESS_K641 a{};
        if (address(entry, p, q, a)) WriteVXPageData(&a, hidden ? 1 : 0, page.data(), transfer);
      }
    }
  }
  bool good = true;
  for (std::size_t n = 0; good && n < pages; ++n) {
    for (std::uint32_t q = 0; good && q < planes; ++q) {
      if (const ZoneCheck r = verify(n, q, false); r != ZoneCheck::kEqual) report(r), good = false;
    }
  }
  if (good) return m_stStatus;

  // Second attempt: without the filler, headers compared too; every page is
  // verified, and any failure fails the call.
  erase();
  DbgPrint1("[WriteZoneInfoBlock] Mode 1.\n");
  if (!write_pages()) return stopped();
  good = true;
  for (std::size_t n = 0; n < pages; ++n) {
    for (std::uint32_t q = 0; q < planes; ++q) {
      if (const ZoneCheck r = verify(n, q, true); r != ZoneCheck::kEqual) report(r), good = false;
    }
  }
  if (!good) m_stStatus.xResult = 0;
  return m_stStatus;
}
