// The flash tests after the scan parameter check, on real blocks through the
// vendor commands: whether the repeat-program count holds, whether every page of
// ten good blocks is strong, and the primary and backup boot blocks, found by ECC
// level, tested and recorded in BootInfo.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "dginit_common/block_bitmaps.h"
#include "dginit_common/flash_tests.h"
#include "dginit_common/page_rules.h"
#include "dginit_k537/dginit_k537.h"
#include "shared/boot_info.h"
#include "shared/byte_order.h"

namespace {

namespace k = dginit_k537;
using dginit_common::PageCheck;
using dginit_common::PageList;
using dginit_common::bitmaps::Bits;

constexpr std::size_t kUserEntries = 1024;
constexpr std::size_t kStrongEntries = 512;
constexpr std::size_t kRepeatResults = 4;
constexpr std::size_t kStrongTestBlocks = 10;
constexpr std::size_t kResultEntries = 512;  // per block of the strong page test
// Entries below this are bit-error counts. The 0xFF an entry starts with is above it, so a page
// without a result counts as failed too.
constexpr std::uint8_t kFailedEntry = 0xE0;
constexpr std::uint32_t kProgressEvery = 100;
constexpr float kProgressFraction = 0.1f;
constexpr std::uint8_t kLevelTables = 15;
constexpr std::uint8_t kBootLevels = 14;
constexpr std::uint32_t kTestsBeforeFallback = 25;
constexpr std::uint16_t kMaxBadColumns = 224;
constexpr std::uint8_t kRepeatTestMode = 0x80;
constexpr std::uint8_t kBootTestMode = 0x90;
constexpr std::uint8_t kED3AddressSpace = 0x10;
constexpr std::uint8_t kAltEraseOption = 0x10;  // CIS option byte 13
constexpr std::size_t kStatusByte = 28;         // of the spare area after an FS page's data
constexpr std::size_t kVxStatusByte = 29;       // of the area after a VX page's data
constexpr std::size_t kVxBitErrors = 31;
constexpr std::uint16_t kFirmwareStatusUncorrectable = 15;
constexpr auto kRereadPause = std::chrono::milliseconds(1000);
constexpr std::uint16_t kFixedPositionOffsets[] = {0, 64, 128, 256, 512, 1024};

// The range excludes `to` and stops at the end of the list; a start at or past the end gives no
// pages.
std::vector<std::uint16_t> PagesOf(const PageList& list, std::size_t from, std::size_t to) {
  std::vector<std::uint16_t> pages;
  for (std::size_t i = from; i < std::min(to, list.size()); ++i) pages.push_back(list.Get(i));
  return pages;
}

}  // namespace

// --- Addresses of VX blocks of the first CE -----------------------------------------------

CDgInitK537::FsBlockOf CDgInitK537::FsAddressOfVxBlock(std::uint32_t i) const {
  // The row addresses the block within its plane, and the physical number counts blocks across
  // planes. For i = 5 with four FS planes: one VX plane gives row 1, physical 5, plane 1; two give
  // row 2, physical 10, plane 2; four give row 5, physical 20, plane 0.
  const qv::K537BootInfo b = Boot();
  const std::uint32_t f = b.FSPlanes();
  const std::uint32_t v = b.VXPlanes();
  FsBlockOf r;
  r.row = i;
  r.physical = i;
  if (f == 2 && v == 1) r.row = i / 2;
  else if (f == 2 && v == 2) r.physical = 2 * i;
  else if (f == 4 && v == 1) r.row = i / 4;
  else if (f == 4 && v == 2) r.row = i / 2, r.physical = 2 * i;
  else if (f == 4 && v == 4) r.physical = 4 * i;
  // The mask follows the FS planes: the lowest bit for one or two planes, two bits otherwise.
  r.plane = static_cast<std::uint8_t>(r.physical & (f == 1 || f == 2 ? 1u : 3u));
  return r;
}

_FS_MODE_ADDRESS_K537 CDgInitK537::FsTestAddress(const FsBlockOf& block) const {
  _FS_MODE_ADDRESS_K537 a{};
  a.bBlockHigh = static_cast<std::uint8_t>(block.row >> 8);
  a.bBlockLow = static_cast<std::uint8_t>(block.row);
  a.bPlane = block.plane;
  a.bMode = static_cast<std::uint8_t>(Boot().FSEccMode());
  return a;
}

// The address is a copy, so changing its page and plane here leaves the caller's address as it
// was. On pseudo-plane flash both halves are erased only if asked for.
void CDgInitK537::EraseTestBlock(_FS_MODE_ADDRESS_K537 a, bool both_halves) {
  const int option = IsED3() ? 1 : 0;
  a.bPageHigh = a.bPageLow = 0;
  if (both_halves && IsPseudoPlane()) {
    for (const std::uint8_t plane : dginit_common::PseudoPlaneHalves(Boot().FSPlanes(), a.bPlane)) {
      a.bPlane = plane;
      EraseFSBlock(&a, option);
    }
    return;
  }
  EraseFSBlock(&a, option);
}

// One FS page of the tests: written from `data` (a header sector, then the page's
// data), read into `read` (the data, then the spare area): good when it reads back
// equal and no bit of `status_bits` of the status byte is set; a set status bit or
// a mismatch is read once more after the pause, a failed command is not.
PageCheck CDgInitK537::CheckFsPage(_FS_MODE_ADDRESS_K537 a, std::uint16_t page, std::uint8_t mode,
                                   std::span<const std::uint8_t> data, std::span<std::uint8_t> read,
                                   std::uint8_t status_bits) {
  a.bPageHigh = static_cast<std::uint8_t>(page >> 8);
  a.bPageLow = static_cast<std::uint8_t>(page);
  // Both buffers are one sector longer than the data, but at different ends: `data` starts with
  // the header sector and `read` ends with the spare area. The comparison therefore skips the
  // first sector of `data` only.
  const std::size_t bytes = data.size() - k::cdb::kSectorBytes;
  const auto sectors = static_cast<std::uint8_t>(read.size() / k::cdb::kSectorBytes);
  // Every page of a block is written with the same data, so bytes left over from the page before
  // would pass as a match.
  std::fill(read.begin(), read.end(), 0);
  if (ReadFSPageData(&a, 0, mode, read.data(), sectors) == 0) return PageCheck::kBad;
  if ((read[bytes + kStatusByte] & status_bits) != 0) return PageCheck::kRetry;
  return std::equal(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(bytes), data.begin() + k::cdb::kSectorBytes)
             ? PageCheck::kGood
             : PageCheck::kRetry;
}

void CDgInitK537::WriteFsPage(_FS_MODE_ADDRESS_K537 a, std::uint16_t page, std::uint8_t mode,
                              std::span<std::uint8_t> data) {
  a.bPageHigh = static_cast<std::uint8_t>(page >> 8);
  a.bPageLow = static_cast<std::uint8_t>(page);
  WriteFSPageData(&a, 0, mode, data.data(), static_cast<std::uint8_t>(data.size() / k::cdb::kSectorBytes), 0);
}

// --- The repeat-program count ----------------------------------------------------------

int CDgInitK537::DoCheckRepeatProgramCnt() {
  const std::uint8_t count = m_bCmdRepeatCnt;
  if (count == 1) return 1;
  if (m_pBootInfo == nullptr) return 0;
  const qv::K537BootInfo b = Boot();
  const std::size_t bytes = std::size_t{b.bBootPageKB()} * 1024 + k::cdb::kSectorBytes;
  std::vector<std::uint8_t> data, read;
  try {
    data.resize(bytes);
    read.resize(bytes);
  } catch (...) {
    return 0;
  }
  const std::uint16_t per_block = (b.bVX_Card_Mode()[0] & 0x01) != 0 ? b.wSLCPagePerBlock() : b.wPagePerBlock();
  const std::vector<std::uint16_t> pages =
      PagesOf(PageList(m_ppBootBuf[qv::kBootEntryStrongPage], kStrongEntries), 0, per_block);
  const std::uint8_t mode = static_cast<std::uint8_t>(kRepeatTestMode | (IsED3() ? kED3AddressSpace : 0));
  const std::span<std::uint8_t> main = VXBitTblBuffer(0);
  const Bits bad(main.data(), main.size());
  // A zone is 256 blocks, so 4 zones give 1,024 blocks to look through.
  const std::uint32_t blocks = std::uint32_t{b.bVX_ZonePerCEGrp()} * 256;
  const bool second_plane = b.VXPlanes() > 1 && b.FSPlanes() > 1;

  // One pass over a block's pages: the good ones; the block ends erased.
  const auto pass = [&](const _FS_MODE_ADDRESS_K537& a, std::uint8_t repeats) {
    // The write takes no count, so it is set through the member. Both exits after the loop store
    // the final value again.
    m_bCmdRepeatCnt = repeats;
    const std::uint32_t good = dginit_common::CountGoodPages(
        pages, [&](std::uint16_t p) { WriteFsPage(a, p, mode, data); },
        [&](std::uint16_t p) { return CheckFsPage(a, p, mode, data, read, 0x03); },
        [&] { m_pClock->Sleep(kRereadPause); });
    // Erasing here gives the second pass a clean block, and leaves the block erased when the test
    // moves on.
    EraseTestBlock(a, true);
    return good;
  };
  std::vector<dginit_common::RepeatProgramResult> results;
  for (std::uint32_t i = 0; i < blocks && results.size() < kRepeatResults; ++i) {
    if (bad.Get(i)) continue;
    const FsBlockOf block = FsAddressOfVxBlock(i);
    if (IsTwoGroup() && block.plane != b.bCurGroup()) continue;
    for (int q = 0; q < (second_plane ? 2 : 1) && results.size() < kRepeatResults; ++q) {
      _FS_MODE_ADDRESS_K537 a = FsTestAddress(block);
      // With two or more VX planes the first plane is even, so setting bit 0 gives its neighbour:
      // 0 becomes 1, 2 becomes 3.
      if (q == 1) a.bPlane |= 1;
      for (auto& v : data) v = static_cast<std::uint8_t>(m_Random());
      DoGetFlashID(nullptr, 0);
      const std::uint32_t once = pass(a, 1);
      const std::uint32_t repeated = pass(a, count);
      // A block without a good page in either pass says nothing about repeated programs, so it
      // isn't counted and the search goes on.
      if (once != 0 || repeated != 0) results.push_back({once, repeated});
    }
  }
  // Without a tested block nothing shows that the flash keeps repeated programs.
  if (dginit_common::RepeatProgramHolds(results)) {
    m_bCmdRepeatCnt = count;
    return 0;
  }
  m_bCmdRepeatCnt = 1;
  return 1;
}

// --- The strong page test -----------------------------------------------------------------

std::uint16_t CDgInitK537::DoDetectStrongPageTbl() {
  constexpr std::uint16_t kStopped = 0xFFFF;
  if (m_pBootInfo == nullptr) return 0;
  const qv::K537BootInfo b = Boot();
  const std::uint8_t strong_mode = b.bVX_Card_Mode()[0] & 0x01;
  const int erase_option = IsED3() && strong_mode != 0 ? 1 : 0;
  const std::uint32_t n = strong_mode != 0 ? b.wSLCPagePerBlock() : b.wPagePerBlock();
  // Results hold 512 pages per block. With more pages than that `valid` can't reach n, and the
  // answer is 0.
  const std::uint32_t tested = std::min<std::uint32_t>(n, kResultEntries);
  const std::uint32_t spp = b.bSectorPerPage();
  // One sector more than the page holds, for the area with the status and the bit errors. The
  // count is passed as a byte, hence the limit.
  const auto sectors = static_cast<std::uint8_t>(std::min<std::uint32_t>(spp + 1, 0xFF));
  std::vector<std::uint8_t> pattern, read;
  std::vector<std::array<std::uint8_t, kResultEntries>> results;
  try {
    pattern.resize(std::size_t{sectors} * k::cdb::kSectorBytes);
    read.resize(pattern.size());
    results.resize(kStrongTestBlocks);
  } catch (...) {
    return 0;
  }
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = i % 2 == 0 ? 0x55 : 0xAA;
  for (auto& r : results) r.fill(0xFF);

  // All ten blocks are found before any is touched.
  std::array<std::uint16_t, kStrongTestBlocks> blocks{};
  std::uint32_t start = 0;
  for (std::uint16_t& block : blocks) {
    _stVxBlock_K537 found{};
    // A start above 0xFFFF would wrap to a low block in the cast, so the search gives up first.
    // Each search begins one past the last block found.
    if (start > 0xFFFF || DoSearchGoodBlkUsingVxBitmapTbl(&found, static_cast<std::uint16_t>(start), kLevelTables, 0) == 0)
      return 0;
    block = static_cast<std::uint16_t>((found.bBlockHigh << 8) | found.bBlockLow);
    start = block + 1u;
  }
  const std::size_t status_at = std::size_t{sectors - 1u} * k::cdb::kSectorBytes;
  const auto address = [](std::uint16_t block, std::uint32_t page) {
    _VX_MODE_ADDRESS_K537 a{};
    a.bBlockHigh = static_cast<std::uint8_t>(block >> 8);
    a.bBlockLow = static_cast<std::uint8_t>(block);
    a.bPageHigh = static_cast<std::uint8_t>(page >> 8);
    a.bPageLow = static_cast<std::uint8_t>(page);
    return a;
  };
  // The entry a read of a written page gives.
  const auto written_entry = [&](std::uint8_t entry) {
    // With bits 0 and 4 both clear the entry is the bit-error count. Bit 0 means failure. Bit 4
    // alone isn't decisive, so the firmware status is asked, and the entry keeps its former value
    // unless that reports an uncorrectable page.
    const std::uint8_t status = read[status_at + kVxStatusByte];
    if ((status & 0x11) == 0) return read[status_at + kVxBitErrors];
    if ((status & 0x01) != 0) return kFailedEntry;
    std::array<std::uint8_t, k::kFirmwareStatusBytes> fw{};
    ReadMemory(k::kFirmwareStatusAddress, 2, fw.data(), k::kFirmwareStatusBytes);
    return (fw[kFirmwareStatusUncorrectable] & 0x01) != 0 ? kFailedEntry : entry;
  };
  // Every 100 pages of a pass the host may stop the test.
  const auto stopped = [&](std::uint32_t p) {
    // Page 0 is left out, as 0 % 100 would ask before any work was done.
    return p != 0 && p % kProgressEvery == 0 && ProgressStopped(kProgressFraction);
  };
  for (std::size_t t = 0; t < kStrongTestBlocks; ++t) {
    _VX_MODE_ADDRESS_K537 base = address(blocks[t], 0);
    EraseVXBlock(&base, static_cast<std::uint8_t>(erase_option));
    std::array<std::uint8_t, kResultEntries>& entry = results[t];
    for (std::uint32_t p = 0; p < tested; ++p) {
      if (stopped(p)) return kStopped;
      _VX_MODE_ADDRESS_K537 a = address(blocks[t], p);
      if (ReadVXPageData(&a, strong_mode, read.data(), sectors) == 0) continue;
      // Right after the erase, a set bit 0 is the expected answer of an empty page. If it is clear
      // the page is not programmed.
      if ((read[status_at + kVxStatusByte] & 0x01) == 0) {
        entry[p] = kFailedEntry;  // not erased
        continue;
      }
      WriteVXPageData(&a, strong_mode, pattern.data(), sectors);
      if (ReadVXPageData(&a, strong_mode, read.data(), sectors) != 0) entry[p] = written_entry(entry[p]);
    }
    // This round starts only after the last page of the block has been written; merged with the
    // loop above it would miss the effect of later programs on earlier pages.
    for (std::uint32_t p = 0; p < tested; ++p) {
      if (stopped(p)) return kStopped;
      _VX_MODE_ADDRESS_K537 a = address(blocks[t], p);
      if (ReadVXPageData(&a, strong_mode, read.data(), sectors) != 0) entry[p] = written_entry(entry[p]);
    }
  }
  std::uint32_t valid = 0;
  for (std::uint32_t p = 0; p < tested; ++p) {
    bool ok = true;
    // One bad block is enough to rule a page out, and the inner loop stops there.
    for (std::size_t t = 0; t < kStrongTestBlocks && ok; ++t) ok = results[t][p] < kFailedEntry;
    if (ok) ++valid;
  }
  // The pattern must not stay on the flash, so all ten blocks are erased before the result is
  // given.
  for (const std::uint16_t block : blocks) {
    _VX_MODE_ADDRESS_K537 a = address(block, 0);
    EraseVXBlock(&a, static_cast<std::uint8_t>(erase_option));
  }
  return valid == n ? static_cast<std::uint16_t>(n) : 0;
}

// --- The boot block reservation ---------------------------------------------------------

int CDgInitK537::DoReserveBootBlock_ByVxBitMap(int retry) {
  if (m_pBootInfo == nullptr) return 0;
  const qv::K537BootInfo b = Boot();
  const std::uint8_t* raw = m_pBootInfo;
  const std::uint32_t kb = b.bBootPageKB();
  const std::uint32_t spp = b.bSectorPerPage();
  const bool strong_mode = (b.bVX_Card_Mode()[0] & 0x01) != 0;
  const std::uint32_t block_pages = IsPseudoPlane() || strong_mode ? b.wSLCPagePerBlock() : b.wPagePerBlock();
  const std::uint32_t written_pages = strong_mode ? b.wSLCPagePerBlock() : b.wPagePerBlock();
  // Sizes from the drive the reservation divides by: nothing is touched without them.
  if (kb == 0 || spp == 0 || block_pages == 0 || written_pages == 0) return 0;
  // 1-2: the blocks needed and the pages tested.
  const std::uint32_t tables = (std::uint32_t{raw[256]} + kb - 1) / kb + raw[289] + qv::Be16(raw + 497) + raw[495] +
                               qv::Be16(raw + 109);
  const std::uint32_t sort_out_pages = static_cast<std::uint32_t>(k::kSortOutBytes / (spp * 256));
  const bool with_sort_out = b.wSLCPagePerBlock() > 20;
  // With m_bReMP set the sort-out pages don't count towards the blocks needed, but they are still
  // among the pages tested below.
  const std::uint32_t needed = tables + (m_bReMP == 0 && with_sort_out ? sort_out_pages : 0);
  // Rounded up: 150 pages at 64 per block need 3 blocks. A result of 0, or more than the chain can
  // hold, ends the search before a block is touched.
  const std::uint32_t required = (needed + block_pages - 1) / block_pages;  // K
  if (required > dginit_common::kBootChainBlocks || required == 0) return 0;
  const std::uint32_t tested = std::min(tables + (with_sort_out ? sort_out_pages : 0), written_pages);  // W
  // 3.
  const std::size_t bytes = std::size_t{kb} * 1024 + k::cdb::kSectorBytes;
  std::vector<std::uint8_t> data, read;
  try {
    data.resize(bytes);
    read.resize(bytes);
  } catch (...) {
    return 0;
  }
  const PageList list(m_ppBootBuf[strong_mode ? qv::kBootEntryStrongPage : qv::kBootEntryUserPage],
                      strong_mode ? kStrongEntries : kUserEntries);
  const std::vector<std::uint16_t> tested_pages = PagesOf(list, 0, tested);
  // The rest begins where the tested pages end. On ED3 flash it comes from the strong table
  // whatever the mode, so the two lists may have different sources.
  const PageList rest_list = IsED3() ? PageList(m_ppBootBuf[qv::kBootEntryStrongPage], kStrongEntries) : list;
  const std::vector<std::uint16_t> rest_pages = PagesOf(rest_list, tested, written_pages);
  const std::uint8_t mode = static_cast<std::uint8_t>(kBootTestMode | (IsED3() ? kED3AddressSpace : 0));
  const bool deferred = m_bDeferVerify != 0 && m_bDisableDeferVerify == 0 && !IsED3();

  // 4: the maps of the search.
  const bool two_table = IsED3TwoTable();
  const std::uint8_t slc_levels = m_pSortInfo != nullptr ? m_pSortInfo->bOption98626 : 0;
  // With two tables the SLC maps are searched first, provided the host gave them levels.
  bool slc_pass = two_table && slc_levels != 0;
  bool untested = false;
  bool own_plane = true;
  std::uint8_t group_plane = b.bCurGroup();
  const auto bad_map = [&] {
    // Depends on slc_pass, which changes during the search, so the map is fetched anew for each
    // level.
    const int which = IsRandomDummy() || (two_table && slc_pass) ? 2 : two_table ? 1 : 0;
    const std::span<std::uint8_t> m = VXBitTblBuffer(which);
    return Bits(m.data(), m.size());
  };
  const auto level_map = [&](std::uint8_t level) {
    bool slc = false;
    // In the SLC pass all levels use the SLC map, except level 1 once blocks go untested. Outside
    // it only level 1 does, and only while blocks are tested.
    if (two_table) slc = slc_pass ? !(untested && level == 1) : level == 1 && !untested;
    const std::span<std::uint8_t> m = VXEccLevelBuffer(level, slc);
    return Bits(m.data(), m.size());
  };

  // 5: the blocks no boot block may be.
  const std::size_t records = CurrentSysBlkCount();
  const auto row_of = [](std::uint8_t high, std::uint8_t low) { return std::uint32_t{high} << 8 | low; };
  const auto system_block = [&](const FsBlockOf& blk) {
    for (std::size_t r = 0; r < records; ++r) {
      const _RootBlkStatus_K537& s = m_SysBlkInfo[r];
      if (row_of(s.bBlockHigh, s.bBlockLow) == blk.row && s.bPlane == blk.plane) return true;
      // Only the first two records have their cycle block compared; for the others the block
      // itself is enough.
      if (r < 2 && row_of(s.bCycleBlockHigh, s.bCycleBlockLow) == blk.row && s.bCyclePlane == blk.plane)
        return true;
    }
    return false;
  };
  // The shift that turns a page number into a block number, rounded up to a power of two: 192 and
  // 256 pages both give 8. ED3 flash stays at 8 whatever its page count.
  std::uint32_t page_bits = 8;
  if (!IsED3()) {
    page_bits = 0;
    while (page_bits < 16 && (1u << page_bits) < b.wFlashPagePerBlock()) ++page_bits;
  }
  // With a shift of 8, the base 2,048 rules out blocks 8, 9, 10 and 12: offsets 0, 64 and 128 fall
  // in 8, while 256, 512 and 1,024 fall in 9, 10 and 12.
  const auto fixed_position = [&](std::uint32_t physical) {
    for (std::uint32_t a = 0; a < 16; ++a)
      for (const std::uint16_t v : kFixedPositionOffsets)
        if (((a * 2048 + v) >> page_bits) == physical) return true;
    return false;
  };

  // Blocks reach BootInfo as they are recorded, so a search that ends with 0 may leave some
  // entries written.
  dginit_common::BootChainRecorder chain(
      required, [&](std::size_t at, std::uint16_t v) { b.wBootBlk(at, v); },
      [&](std::size_t at, std::uint16_t v) { b.wBootBlkExt(at, v); });
  bool have_first = false;
  std::uint8_t first_plane = 0;
  const auto test = [&](const FsBlockOf& blk) {
    const _FS_MODE_ADDRESS_K537 a = FsTestAddress(blk);
    // New data for each block, so content left by an earlier test can't be taken for a good write.
    for (auto& v : data) v = static_cast<std::uint8_t>(m_Random());
    DoGetFlashID(nullptr, 0);
    dginit_common::BootTestPlan plan{tested_pages, rest_pages, deferred, true};
    dginit_common::BootTestOps ops;
    ops.write = [&](std::uint16_t p) { WriteFsPage(a, p, mode, data); };
    // Only status bit 1 asks for another read here; the repeat-program test also looks at bit 0.
    ops.read = [&](std::uint16_t p) { return CheckFsPage(a, p, mode, data, read, 0x02); };
    ops.pause = [&] { m_pClock->Sleep(kRereadPause); };
    ops.erase = [&] { EraseTestBlock(a, true); };
    return dginit_common::TestBootBlock(plan, ops);
  };
  // A failed block of ED3 flash may pass once more after the alternate erase.
  const auto test_with_retry = [&](const FsBlockOf& blk) {
    const bool alt_before = m_bAltErase != 0;
    if (test(blk)) return true;
    // If the alternate erase was already on, the failed test has used it and another try would
    // show nothing new.
    if (!IsED3() || m_bAltEraseRetry == 0 || alt_before) return false;
    m_bAltErase = 1;
    if (m_pCISOption != nullptr) m_pCISOption[13] |= kAltEraseOption;
    // The block is erased again in the new way before the second test. If that passes, the
    // alternate erase stays on for the blocks that follow; if not, the member and the CIS option
    // bit are both put back, as they must agree.
    EraseTestBlock(FsTestAddress(blk), (m_bSortFlags & 0x10) == 0);
    if (test(blk)) return true;
    m_bAltErase = 0;
    if (m_pCISOption != nullptr) m_pCISOption[13] &= static_cast<std::uint8_t>(~kAltEraseOption);
    return false;
  };

  const std::uint32_t blocks = std::uint32_t{b.bVX_ZonePerCEGrp()} * 256;
  std::uint32_t attempts = 0;
  bool restart = true;
  while (restart) {
    restart = false;
    attempts = 0;
    // Without SLC levels a fallback that asks for the SLC pass is turned back into a normal one
    // here.
    if (slc_levels == 0) slc_pass = false;
    for (std::uint8_t level = 1; level <= kBootLevels && !restart; ++level) {
      // The SLC pass covers only the levels the host gave. Past them the search starts over at
      // level 1 with the normal maps.
      if (two_table && slc_pass && level > slc_levels) {
        slc_pass = false;
        restart = true;
        break;
      }
      const Bits bad = bad_map();
      const Bits in_level = level_map(level);
      for (std::uint32_t i = 0; i < blocks; ++i) {
        // Reached after 26 failed tests in a row, counted across levels. Two-table flash leaves
        // the SLC pass, then repeats both passes once; two-group flash changes to the other plane;
        // other flash starts over once. When these are used up, `untested` is set without a
        // restart, so the loop carries on from this same block and records blocks without testing
        // them.
        if (!untested && attempts > kTestsBeforeFallback) {
          if (two_table) {
            if (slc_pass) slc_pass = false, restart = true;
            else if (retry == 0) retry = 1, slc_pass = true, restart = true;
            else untested = true;
          } else if (IsTwoGroup() && own_plane) {
            own_plane = false;
            group_plane = static_cast<std::uint8_t>(group_plane == 0 ? 1 : 0);
            restart = true;
          } else if (retry == 0) {
            retry = 1;
            restart = true;
          } else {
            untested = true;
          }
          if (restart) break;
        }
        // A set bit excludes the block in both maps, so a block is tried at this level only if its
        // level bit is clear.
        if (bad.Get(i) || in_level.Get(i)) continue;
        const FsBlockOf blk = FsAddressOfVxBlock(i);
        if (IsTwoGroup() && blk.plane != group_plane) continue;
        if (system_block(blk)) continue;
        // The plane of the first recorded block binds all later ones, also after a restart.
        if (have_first && blk.plane != first_plane) continue;
        if (blk.physical == 0 || fixed_position(blk.physical)) continue;
        // A plane with more than 224 bad columns is passed over, unless m_enSortingTableExist is
        // 2. The index check keeps the read inside the array.
        if (m_enSortingTableExist != 2 && blk.plane < std::size(m_wBadColumnLen) &&
            m_wBadColumnLen[blk.plane] > kMaxBadColumns)
          continue;
        if (!untested) {
          ++attempts;
          if (!test_with_retry(blk)) continue;
        }
        chain.Record(static_cast<std::uint16_t>(blk.physical));
        if (!have_first) have_first = true, first_plane = blk.plane;
        if (slc_pass) b.wSLCBootBlkCnt(static_cast<std::uint16_t>(b.wSLCBootBlkCnt() + 1));
        // A success starts the count again, so the limit applies to failures in a row and not to
        // the whole search.
        attempts = 0;
        if (chain.copy() == 2) return 1;
      }
    }
    if (restart) continue;
    // After level 14.
    if (two_table && slc_pass) {
      // The end of the levels is handled in stages: the SLC pass gives way to the normal one, then
      // both run again without tests. Once the untested normal pass is through, neither case
      // applies, restart stays false and the loop ends.
      slc_pass = false;
      restart = true;
    } else if (!untested) {
      untested = true;
      slc_pass = two_table;
      restart = true;
    }
  }
  return 0;
}
