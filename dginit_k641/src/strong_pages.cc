// The two write/read tests behind the page tables: which strong (or user) pages
// hold data in every one of 8 good blocks, and whether the flash keeps a page
// that is programmed several times over.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "block_bitmaps.h"
#include "dginit_common/flash_tests.h"
#include "dginit_k641/dginit_k641.h"

namespace {

namespace bm = dginit_k641::bitmaps;

// Page counts are capped at 1024, so these four codes can share the return value with a count
// without being mistaken for one.
constexpr std::uint16_t kStopped = 0xFFFF;
constexpr std::uint16_t kEraseOrWriteFailed = 0xFFFE;
constexpr std::uint16_t kReadFailed = 0xFFFD;
constexpr std::uint16_t kNotAllValid = 0xFFFC;
constexpr std::size_t kTestBlocks = 8;
constexpr std::size_t kMaxPages = 1024;
constexpr std::uint8_t kEccFailed = 0xE0;  // a page result above 0xDF is a failure
// Lies above 0xDF, so a page never written counts as failed, and being the largest byte value it
// also survives the std::max of the second reading.
constexpr std::uint8_t kUntested = 0xFF;
constexpr std::uint32_t kProgressEvery = 30;
constexpr std::size_t kUserEntries = 4096;
constexpr std::size_t kStrongEntries = 1024;
constexpr std::size_t kRepeatTestBlocks = 4;
constexpr auto kRereadPause = std::chrono::milliseconds(1000);

// Table words are stored high byte first: bytes 0x01 0x2C read as 0x012C.
std::uint16_t Be16(const std::uint8_t* t, std::size_t i) {
  return static_cast<std::uint16_t>((t[2 * i] << 8) | t[2 * i + 1]);
}

}  // namespace

// Finds 8 good blocks, then erases, writes and reads back each tested one, and erases them again
// at the end. Their contents are lost. A return through a stop or a failed access skips that last
// erase.
std::uint16_t CDgInitK641::DoDetectStrongPageTbl() {
  DbgTcharPrint(u"[DoDetectStrongPageTbl] Start testing...\n");
  if (m_pstBoot == nullptr) return kNotAllValid;
  const qv::BootInfo b = Boot();
  const std::uint8_t hidden = b.bmHiddenPageMode();
  const std::uint8_t erase_mode = Is3DClass() ? hidden : 0;
  const std::uint32_t spp = b.bSectorPerPage();
  // One sector more than the page's data is transferred, for the status that follows it. With 32
  // sectors per page that is 33 sectors, 16896 bytes, and the status begins at byte 16384.
  const auto sectors = static_cast<std::uint8_t>(std::min<std::uint32_t>(spp + 1, 255));
  std::vector<std::uint8_t> data, read;
  try {
    data.resize((spp + 1) * 512u);
    read.resize((spp + 1) * 512u);
  } catch (...) {
    return kNotAllValid;
  }
  if (std::uint32_t{b.bBadColumnSectPerCE()} * m_bCENum > 8)
    TurnOnOffXdataBadColumnSetting(0, b.bmExtBadColumn());

  // The cap matches the row length of results, which is indexed by page below.
  const std::uint32_t pages = std::min<std::uint32_t>(hidden ? b.wStrongPageNum() : b.wUserPageNum(), kMaxPages);
  std::vector<std::array<std::uint8_t, kMaxPages>> results(kTestBlocks);
  for (auto& r : results) r.fill(kUntested);

  std::array<_stVxBlock_K641, kTestBlocks> blocks{};
  std::uint32_t start = 0;
  for (std::size_t i = 0; i < kTestBlocks; ++i) {
    // start is kept in 32 bits so that going past the last 16-bit block is noticed before the
    // cast: block 0xFFF8 gives 0x10008, which would otherwise wrap to 8 and search from the
    // beginning again.
    if (start > 0xFFFF ||
        DoSearchGoodBlkUsingVxBitmapTbl(&blocks[i], static_cast<std::uint16_t>(start), 15, 1,
                                        static_cast<std::uint8_t>(i)) == 0)
      return kNotAllValid;
    start = blocks[i].wBlock + 16u;
  }
  DbgTcharPrint(u"[DoDetectStrongPageTbl] 1st round testing...\n");

  // An ext-int mode of 0 is device data the block count cannot divide by.
  const std::size_t tested = kTestBlocks / std::max<std::uint8_t>(m_bVXExtIntMode, 1);
  const auto address = [&](std::size_t t, std::uint32_t page) {
    return _VX_MODE_ADDRESS_K641{blocks[t].bZone, blocks[t].bBlock, static_cast<std::uint16_t>(page), 0, 0};
  };
  // Points into the read buffer, so it describes the latest read only; each result must be taken
  // before the next page is read.
  const std::uint8_t* status = read.data() + spp * 512u;
  // Every 30 pages the host may ask to stop.
  const auto stop_requested = [&](std::uint32_t k) {
    // The first question comes at page 0 of each pass. The answer starts at 0, so a callback that
    // writes nothing lets the test go on.
    if (k % kProgressEvery != 0 || m_pfnDgProgressCallback == nullptr) return false;
    std::uint8_t answer = 0;
    m_pfnDgProgressCallback(m_bPort, 0, &answer, 0.1f);
    return answer == kStopStatus;
  };
  // The page's result from the status sector: 0xE0 for a failed ECC decode or an
  // erased page, else its highest bit-error count.
  const auto page_result = [&](std::uint32_t k, const char16_t* failure, bool& failed) {
    // Sets failed but never clears it, so one bad page marks the whole block whatever the later
    // pages give.
    const std::uint8_t decode = status[160] & 1, erased = status[161] & 1;
    if (decode != 0 || erased != 0) {
      DbgTcharPrint(failure, k, decode != 0 ? decode : erased);
      failed = true;
      return kEccFailed;
    }
    return VXPageReadStatusInfo_GetMaxBitErrorCount(status);
  };

  for (std::size_t t = 0; t < tested; ++t) {
    const _VX_MODE_ADDRESS_K641 base = address(t, 0);
    if (EraseVXBlock(&base, erase_mode) == 0) return kEraseOrWriteFailed;
    DbgTcharPrint(u"[DoDetectStrongPageTbl] BlockIdx=%d\n", static_cast<int>(t));
    OutputVXAddress(&base);
    DbgTcharPrint(u"Case 1...Start R/W/R test\n");
    bool failed = false;
    for (std::uint32_t k = 0; k < pages; ++k) {
      if (stop_requested(k)) return kStopped;
      const _VX_MODE_ADDRESS_K641 a = address(t, k);
      if (ReadVXPageData(&a, hidden, read.data(), sectors) == 0) return kReadFailed;
      // After the erase the page should still report itself erased. If it does not, it is skipped
      // without a write and its result stays untested, which fails the page.
      if ((status[161] & 1) == 0) {
        DbgTcharPrint(u"Case 1: Non-0xFF page at idx %d when read(EccStatus=0x%02X)\n", k, 0);
        failed = true;
        continue;
      }
      m_RandomBytes.Fill(data);
      if (WriteVXPageData(&a, hidden, data.data(), sectors) == 0) return kEraseOrWriteFailed;
      if (ReadVXPageData(&a, hidden, read.data(), sectors) == 0) return kReadFailed;
      // The page is judged by the ECC status of the read; the bytes are not compared with what was
      // written.
      results[t][k] = page_result(k, u"Case 1: Ecc failed page at idx %d when w/r(EccStatus=0x%02X)\n", failed);
    }
    DbgTcharPrint(u"Case 2...Start to read all pages after writing all pages.\n");
    // A second reading with the whole block programmed catches pages that were good right after
    // their own write but suffered from the writes that followed.
    for (std::uint32_t k = 0; k < pages; ++k) {
      if (stop_requested(k)) return kStopped;
      const _VX_MODE_ADDRESS_K641 a = address(t, k);
      if (ReadVXPageData(&a, hidden, read.data(), sectors) == 0) return kReadFailed;
      // The worse of the two readings stands; a page left unwritten stays untested.
      const std::uint8_t r = page_result(k, u"Case 2: Ecc failed page at idx %d when read(EccStatus=0x%02X)\n", failed);
      results[t][k] = std::max(results[t][k], r);
    }
    // The blocks after a failing one stay untested, which fails their pages in the count below.
    // The function therefore ends in kNotAllValid, unless the final erase fails first.
    if (failed) break;
  }

  std::uint32_t valid = 0;
  for (std::uint32_t k = 0; k < pages; ++k) {
    bool ok = true;
    // A page counts only if each tested block read it well: a bit-error count of 12 in seven
    // blocks and 0xE0 in the eighth still rejects it.
    for (std::size_t t = 0; t < tested && ok; ++t) ok = results[t][k] <= 0xDF;
    if (ok) ++valid;
  }
  DbgTcharPrint(u"[DoDetectStrongPageTbl] wValidPageCnt=%d, wVerifyCount=%d\n", valid, pages);
  for (std::size_t t = 0; t < tested; ++t) {
    const _VX_MODE_ADDRESS_K641 base = address(t, 0);
    if (EraseVXBlock(&base, erase_mode) == 0) return kEraseOrWriteFailed;
  }
  // A partial count is not reported to the caller; one rejected page turns the result into
  // kNotAllValid.
  return valid == pages ? static_cast<std::uint16_t>(valid) : kNotAllValid;
}

// Programs the same pages once with a count of 1 and once with the configured count, and lets
// RepeatProgramHolds judge the pairs. Returns 1 when the count is or becomes 1, and 0 when a
// higher count stands. A missing BootInfo or a failed allocation also gives 0 and leaves the count
// alone.
int CDgInitK641::DoCheckRepeatProgramCnt() {
  if (m_bProgramCnt == 1) return 1;
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const std::uint32_t half = b.bHalfSectorPerPage();
  const std::size_t bytes = half * 1024u + 512u;
  std::vector<std::uint8_t> data, read;
  try {
    data.resize(bytes);
  } catch (...) {
    DbgTcharPrint(u"[DoCheckRepeatProgramCnt] Load memory pbFsPageData FAIL!!!\n");
    return 0;
  }
  try {
    read.resize(bytes);
  } catch (...) {
    DbgTcharPrint(u"[DoCheckRepeatProgramCnt] Load memory pbRead FAIL!!!\n");
    return 0;
  }
  DbgTcharPrint(u"[DoCheckRepeatProgramCnt] Test repeat program count...\n");

  // The pages of the test: strong pages (their page number without the flag
  // bits) for the 3D family or in hidden page mode, else user pages; the count
  // is the device's, the walk stays inside the table.
  const bool hidden = b.bmHiddenPageMode() != 0;
  const bool strong = Is3DClass() || hidden;
  const bool extended = (DoCheckB27AFlash() || DoCheckB27BFlash()) && m_pstExtendedPageTbl != nullptr;
  const std::uint8_t* list = nullptr;
  std::size_t entries = 0;
  if (extended) {
    list = reinterpret_cast<const std::uint8_t*>(strong ? m_pstExtendedPageTbl->wStrongPageTbl
                                                        : m_pstExtendedPageTbl->wUserPageTbl);
    entries = strong ? 2 * kStrongEntries : 2 * kUserEntries;
  } else {
    list = m_ppBootBufG0[strong ? qv::kBootEntryStrongPage : qv::kBootEntryUserPage];
    entries = strong ? kStrongEntries : kUserEntries;
  }
  std::vector<std::uint16_t> pages;
  if (list != nullptr) {
    const std::size_t count = std::min<std::size_t>(hidden ? b.wStrongPageNum() : b.wUserPageNum(), entries);
    // The mask strips the flag bits, so a strong-page entry of 0x8123 names page 0x0123; user
    // entries are taken whole.
    for (std::size_t i = 0; i < count; ++i) pages.push_back(strong ? Be16(list, i) & 0x03FF : Be16(list, i));
  }

  const std::uint32_t fs_planes = b.FSPlane();
  const std::uint32_t vx_planes = b.VXPlane();
  const bool is3d = Is3DClass();
  const std::uint8_t option = is3d ? 0x20 : 0;
  const auto sectors = static_cast<std::uint8_t>(std::min<std::uint32_t>(half * 2 + 1, 255));
  // Kept aside because the test switches m_bProgramCnt between 1 and this value.
  const std::uint8_t configured = m_bProgramCnt;

  // One pass over one plane of an FS block: the pages that read back equal.
  const auto pass = [&](_FS_MODE_ADDRESS_K641 a) {
    m_RandomBytes.Fill(data);
    DbgTcharPrint(u"FS address:\n");
    OutputFSAddress(&a);
    // The write buffer has one 512-byte sector in front of the page data and the read buffer does
    // not. With half = 16, read bytes 0 to 16383 are compared with data bytes 512 to 16895.
    const auto equal = [&] { return std::equal(read.begin(), read.begin() + half * 1024u, data.begin() + 512); };
    // Any failed read-back is read once more after the pause.
    const std::uint32_t good = dginit_common::CountGoodPages(
        pages,
        [&](std::uint16_t p) {
          a.wPage = p;
          WriteFSPageData(&a, 0x80, option, data.data(), sectors);
        },
        [&](std::uint16_t p) {
          a.wPage = p;
          // A failed read and a mismatch are treated alike: both ask for another try.
          return ReadFSPageData(&a, 0x80, option, read.data(), sectors) != 0 && equal() ? dginit_common::PageCheck::kGood
                                                                                      : dginit_common::PageCheck::kRetry;
        },
        [&] { m_pClock->Sleep(kRereadPause); });
    DbgTcharPrint(u"[DoCheckRepeatProgramCnt] Good page count = 0x%04X\n", good);
    // The block is erased after the pages are checked, so the next pass over it programs erased
    // pages. In pseudo-plane mode this takes an erase for each plane that PseudoPlaneHalves
    // returns.
    a.wPage = 0;
    if (is3d && m_bED3PseudoPlane != 0) {
      for (const std::uint8_t plane : dginit_common::PseudoPlaneHalves(fs_planes, a.bPlane)) {
        a.bPlane = plane;
        EraseFSBlock(&a, 1);
      }
    } else {
      EraseFSBlock(&a, is3d ? 1 : 0);
    }
    return good;
  };

  std::vector<dginit_common::RepeatProgramResult> results;
  std::size_t tested = 0;
  // The plane conditions protect the arithmetic below: a VXPlane of 0 would divide by zero here,
  // and one above FSPlane would make f 0 and break n / f and n % f.
  if (fs_planes != 0 && vx_planes != 0 && vx_planes <= fs_planes && m_pstVxBitTbl != nullptr) {
    const bm::Bits bad(m_pstVxBitTbl->pbTbl, m_nVxTblBytes);
    const std::uint32_t f = fs_planes / vx_planes;
    const std::uint32_t end = std::uint32_t{b.bVX_ZonePerCEGrp()} * 256;
    for (std::uint32_t n = 0; n < end && tested < kRepeatTestBlocks; ++n) {
      if (bad.Get(n)) continue;
      // With two groups, only blocks whose slot matches this group's order are used: for f = 2,
      // block 5 has slot 1 and is skipped unless bGroupOrder is 1.
      if (IsTwoGroup() && (n % 8) % f != b.bGroupOrder()) continue;
      // Native block n of the first CE group: FS row n / f, planes from
      // (n mod f) x VXPlane; a multi-plane block has its second plane tested too.
      const std::uint32_t row = n / f;
      // With 4 FS planes and 2 VX planes, f is 2, so native block 5 lies in row 2 from plane 2,
      // and the loop below tests planes 2 and 3.
      const auto first_plane = static_cast<std::uint8_t>((n % f) * vx_planes);
      bool block_tested = false;
      for (std::uint32_t q = 0; q < std::min<std::uint32_t>(vx_planes, 2); ++q) {
        _FS_MODE_ADDRESS_K641 a{};
        a.bZone = static_cast<std::uint8_t>(row >> 8);
        a.bBlock = static_cast<std::uint8_t>(row);
        a.bPlane = static_cast<std::uint8_t>(first_plane + q);
        m_bProgramCnt = 1;
        // The single-program pass is the baseline that shows what this plane can hold without
        // repeats.
        const std::uint32_t once = pass(a);
        m_bProgramCnt = configured;
        DbgTcharPrint(u"[DoCheckRepeatProgramCnt] Test program count = %02X\n", configured);
        const std::uint32_t repeated = pass(a);
        // Nothing good in either pass says nothing about repeats, so the pair is dropped. A block
        // with no usable plane does not use up one of the 4 test places.
        if (once == 0 && repeated == 0) continue;
        block_tested = true;
        results.push_back({once, repeated});
      }
      if (block_tested) ++tested;
    }
  }
  // Without a tested block nothing shows that the flash keeps repeated programs.
  if (!dginit_common::RepeatProgramHolds(results)) m_bProgramCnt = 1;
  DbgTcharPrint(u"[DoCheckRepeatProgramCnt] Program count = %02X\n", m_bProgramCnt);
  return m_bProgramCnt == 1 ? 1 : 0;
}
