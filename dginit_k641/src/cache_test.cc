// The cache-program test of one die and the hidden-block pop-erase test.
//
// MLC flash: each multi-level test block is written and read back by the
// controller's multi-plane cache program. 3D flash: SLC blocks are written, the
// compare code merges three of them into each multi-level block, and the cache
// read verifies the merged blocks. A failed check clears bmCacheEnable; only a
// device that no longer answers ends the test with 0.
#include <algorithm>
#include <array>
#include <vector>

#include "dginit_k641/dginit_k641.h"

namespace so = dginit_k641::sort_out;

namespace {

// Bit of m_stOnePassAttr that Finish sets after a pass and clears after a failure; the other bits
// keep their values.
constexpr std::uint8_t kCacheEnable = 0x02;
constexpr std::uint8_t kSearchLevel = 15;
// Holds four bytes read as a time after a program or merge. After a failed pattern test,
// DoCheckHiddenBlockPopErase reads its first byte as an error code, so the time has to be fetched
// straight after the write it belongs to.
constexpr std::uint16_t kMergeTimeAddress = 0x069D;
constexpr std::uint16_t kPlaneEccAddress = 0x06A1;
constexpr std::uint16_t kMergeStatusAddress = 0x06A9;
constexpr double kSecondsPerTick = 50e-9;  // the controller counts in 50 ns
constexpr std::uint8_t kMlcCacheMode = 0x80;
constexpr std::uint8_t kSlcCacheWriteMode = 0x90;
constexpr std::uint8_t kSlcMode = 0x10;
constexpr std::uint8_t kMergeCommand = 0x83;
constexpr std::uint8_t kCompareSectors = 16;
// An erase and write that keep failing are given up after this many tries.
constexpr int kWriteTries = 3;
// Both bits are set together, but kPopEraseSet tests bit 3 alone: an image with only bit 5 set is
// still tested.
constexpr std::uint8_t kPopEraseBits = 0x28;  // CIS byte 2 bits 3 and 5
constexpr std::uint8_t kPopEraseSet = 0x08;
constexpr int kPopEraseMargin = 16;
constexpr std::uint8_t kPatterns = 4;
// The search loop runs while the failures are at most this number, so it gives up after nine
// searches, in planes 0 to 8.
constexpr int kPopEraseSearchFailures = 8;

// Fills in zone and block and leaves the rest zero, so the address is that of the block's start.
_VX_MODE_ADDRESS_K641 AddressOf(const _stVxBlock_K641& b) { return _VX_MODE_ADDRESS_K641{b.bZone, b.bBlock, 0, 0, 0}; }

bool Listed(const std::vector<_stVxBlock_K641>& list, std::uint16_t block) {
  return std::any_of(list.begin(), list.end(), [&](const _stVxBlock_K641& b) { return b.wBlock == block; });
}

}  // namespace

// Reads one byte and drops its value: only whether the transfer succeeds matters. EraseAndWrite
// uses this to tell a bad block from a lost device.
bool CDgInitK641::DeviceAnswers() {
  std::uint8_t probe = 0;
  return ReadMemory(kMergeStatusAddress, 2, &probe, 1) != 0;
}

// State of one die's test. DoCheckCacheTesting builds it by aggregate initialization, so the order
// of the first five fields matters. It then fills the block lists, runs the test for the flash
// type and calls Finish; a device that is gone skips Finish.
struct CDgInitK641::CacheTest {
  // kFailed means the tries ran out but the device still answers, so the test ends with a result;
  // kGone makes the callers return 0.
  enum class Write { kDone, kFailed, kGone };

  CDgInitK641& e;
  std::uint8_t die;
  // Divisor in both block choices and in the average time; the caller checks that it isn't zero
  // before any of them runs.
  std::uint32_t planes;  // FS planes
  // The order matters: entries 3j to 3j + 2 are the sources merged into mlc[j].
  std::vector<_stVxBlock_K641> slc;
  std::vector<_stVxBlock_K641> mlc;  // the multi-level test blocks
  // Sticky: once set it stays set, while last_passed follows the latest step. Finish needs both to
  // enable the cache, so a later pass can't hide an earlier failure.
  bool failed = false;
  bool last_passed = false;
  double total_seconds = 0;

  qv::BootInfo Boot() const { return e.Boot(); }

  // 3P SLC blocks from `start`, which moves on past each block found; the plane
  // moves on after each search that leaves a whole number of merge triples.
  void ChooseSlcBlocks(std::uint32_t& start) {
    // Spreads the picks over a 256-block zone: 2 planes give a step of 32.
    const std::uint32_t step = 256 / (4 * planes);
    std::uint32_t failures = 0;
    std::uint8_t plane = 0;
    while (slc.size() < 3 * planes && failures <= planes) {
      _stVxBlock_K641 found{};
      // A start past 16 bits counts as a failure before the cast can wrap it to a low block. It
      // doesn't move after a failure, so the remaining searches fail too and the loop ends.
      if (start > 0xFFFF ||
          e.DoSearchGoodBlkUsingVxBitmapTbl(&found, static_cast<std::uint16_t>(start), kSearchLevel, 1, plane) == 0) {
        e.DbgTcharPrint(u"[DoCheckCacheTesting] Search SLC good block fail\n");
        ++failures;
      } else {
        if (!Listed(slc, found.wBlock)) {
          e.DbgTcharPrint(u"[DoCheckCacheTesting] wSLCGoodBlk[%d] = 0x%04X, EccLevel = %d\n", slc.size(), found.wBlock,
                          found.bEccLevel);
          slc.push_back(found);
        }
        start = found.wBlock + step;
      }
      // Holds the plane at 1 or 2 blocks into a triple, even after a failed search, so the three
      // sources of one merge are searched with the same plane number. At size 0 a failure does
      // move the plane.
      if (slc.size() % 3 == 0) ++plane;
    }
  }

  // P multi-level blocks from `start` over a die span of `span` blocks; a block
  // found again counts as a failed search, so the choice always ends.
  void ChooseMlcBlocks(std::uint32_t start, std::uint32_t span) {
    // Spreads the picks over the die: a span of 1024 blocks and 2 planes give a step of 128.
    const std::uint32_t step = span / (4 * planes);
    std::uint32_t failures = 0;
    std::uint8_t plane = 0;
    while (mlc.size() < planes && failures <= planes) {
      _stVxBlock_K641 found{};
      const bool hit = start <= 0xFFFF &&
                       e.DoSearchGoodBlkUsingVxBitmapTbl(&found, static_cast<std::uint16_t>(start), kSearchLevel, 0,
                                                         plane) != 0;
      // Moves on after every search, hit or miss, so each multi-level block is sought in a
      // different plane. After a duplicate, start stays and only the plane changes.
      ++plane;
      if (!hit || Listed(mlc, found.wBlock)) {
        e.DbgTcharPrint(u"[DoCheckCacheTesting] Search 8LC good block fail\n");
        ++failures;
        continue;
      }
      e.DbgTcharPrint(u"[DoCheckCacheTesting] w8LCGoodBlk[%d] = 0x%04X, EccLevel = %d\n", mlc.size(), found.wBlock,
                      found.bEccLevel);
      mlc.push_back(found);
      start = found.wBlock + step;
    }
  }

  // The die span of the multi-level search; 0 when the device data give none.
  std::uint32_t MlcSpan() const {
    if (e.m_bValidDieNum == 1) return e.m_pstVxBitTbl->wGoodVxBlkCnt;
    const qv::BootInfo b = Boot();
    const std::uint32_t per_die = b.bZonePerDie();
    const std::uint32_t vx = b.VXPlane();
    if (per_die == 0 || vx == 0) return 0;
    // Rounds up to whole dies, counts all but one as full and leaves the rest to the last. With 7
    // zones, 4 per die, there are 2 dies; 2 FS planes make the other die 2 * 4 * 256 = 2048
    // blocks; from 4096 per CE, 2048 remain, or 1024 for a VXPlane of 2.
    const std::uint32_t dies = (b.bFS_ZonePerCE() + per_die - 1) / per_die;
    const std::uint32_t others = planes * per_die * 256 * (dies > 0 ? dies - 1 : 0);
    const std::uint32_t per_ce = e.GetPhysicalBlkCntPerCE();
    // The comparison keeps the unsigned subtraction from wrapping; the 0 makes the caller finish
    // the die as not passed.
    return per_ce > others ? (per_ce - others) / vx : 0;
  }

  // Erase and multi-plane write, tried up to three times.
  Write EraseAndWrite(const _stVxBlock_K641& block, std::uint8_t slc_erase, std::uint8_t mode, std::uint16_t count) {
    const _VX_MODE_ADDRESS_K641 a = AddressOf(block);
    // Each try starts with a new erase, and a failed erase skips the write. The device is probed
    // only after the third failure.
    for (int i = 0; i < kWriteTries; ++i)
      if (e.EraseVXBlock(&a, slc_erase) != 0 && e.VxMultiplaneWriteBlockCommand(&a, mode, 0, count) != 0)
        return Write::kDone;
    return e.DeviceAnswers() ? Write::kFailed : Write::kGone;
  }

  // Joins the four bytes with the highest first: 00 00 4E 20 is 20000 ticks, or 1 ms. A failed
  // read returns 0 and so adds no time.
  std::uint32_t ReadTicks() {
    std::array<std::uint8_t, 4> t{};
    if (e.ReadMemory(kMergeTimeAddress, 2, t.data(), 4) == 0) return 0;
    return (std::uint32_t{t[0]} << 24) | (std::uint32_t{t[1]} << 16) | (std::uint32_t{t[2]} << 8) | t[3];
  }

  // The flag separates a status of 0 from a read that failed, which also returns 0.
  std::uint8_t ReadMergeStatus(bool* answered) {
    std::uint8_t status = 0;
    *answered = e.ReadMemory(kMergeStatusAddress, 2, &status, 1) != 0;
    return status;
  }

  // The MLC cache program: write and read back each block, one retry in the test;
  // then the drop by the average program time. 0 when the device is gone.
  int MlcCacheTest() {
    // MlcBlocks also returns 1 when a check failed, so the bin drop below runs with whatever time
    // was added up until then.
    if (MlcBlocks() == 0) return 0;
    if (Boot().VXPlane() > 1) e.DropBinLevelByIntCBRbTime(total_seconds / planes, 0);
    return 1;
  }

  int MlcBlocks() {
    const std::uint16_t pages = Boot().wUserPageNum();
    // Shared by all blocks: the first failed read-back is retried with a new erase and write, the
    // next one ends the test even if it is in another block.
    bool retried = false;
    for (const _stVxBlock_K641& block : mlc) {
      const _VX_MODE_ADDRESS_K641 a = AddressOf(block);
      for (;;) {
        const Write w = EraseAndWrite(block, 0, kMlcCacheMode, pages);
        if (w == Write::kGone) return 0;
        if (w == Write::kFailed) {
          failed = true;
          last_passed = false;
          return 1;
        }
        const std::uint32_t ticks = ReadTicks();
        total_seconds += ticks * kSecondsPerTick;
        e.DbgTcharPrint(u"[DoCheckCacheTesting] MLC Cache program tooks 0x%02X (%f sec)\n", ticks,
                        ticks * kSecondsPerTick);
        if (e.VxMultiplaneReadBlockCommand(&a, kMlcCacheMode, 0, pages) != 0) {
          e.DbgTcharPrint(u"[DoCheckCacheTesting] MLC Cache Test Pass!!\n");
          last_passed = true;
          break;
        }
        last_passed = false;
        // Leaves failed unset; last_passed is already 0 here, which is enough for Finish to clear
        // the cache bit and report a stop.
        if (retried) {
          e.DbgTcharPrint(u"[DoCheckCacheTesting] MLC Cache Read Fail");
          return 1;
        }
        retried = true;
        e.DbgTcharPrint(u"[DoCheckCacheTesting] MLC Cache Read Fail, Do Retry for block 0x%04X", block.wBlock);
      }
    }
    return 1;
  }

  // On these flash types the first failed SLC block or merge ends the test; on others the loops go
  // on with failed set.
  bool EndsAtFirstFailure() const {
    return e.DoCheckB27AFlash() || e.DoCheckB27BFlash() || e.DoCheckN18Flash() || e.DoCheckN28Flash();
  }

  // SLC writes of the merge sources; `list` receives them big-endian. 0: device gone.
  int SlcStep(std::vector<std::uint8_t>& list, bool* ended) {
    const std::uint16_t strong = Boot().wStrongPageNum();
    bool retried = false;
    for (const _stVxBlock_K641& block : slc) {
      // Two bytes for each source, so the three sources of one merge take six bytes, the stride
      // MergeStep uses.
      list.push_back(block.bZone);
      list.push_back(block.bBlock);
      const _VX_MODE_ADDRESS_K641 a = AddressOf(block);
      // Each block starts with the cache write; the one retry allowed over all blocks switches to
      // the plain SLC mode.
      std::uint8_t mode = kSlcCacheWriteMode;
      for (;;) {
        const Write w = EraseAndWrite(block, 1, mode, strong);
        if (w == Write::kGone) return 0;
        if (w == Write::kDone && e.VxMultiplaneReadBlockCommand(&a, kSlcMode, 0, strong) != 0) {
          e.DbgTcharPrint(u"[DoCheckCacheTesting] SLC Read Pass!!\n");
          last_passed = true;
          break;
        }
        last_passed = false;
        // Only a failed read-back earns the retry, since a failed write has already had its tries
        // in EraseAndWrite.
        if (w == Write::kDone && !retried) {
          retried = true;
          mode = kSlcMode;
          e.DbgTcharPrint(u"[DoCheckCacheTesting] SLC Read Fail, Do Retry for block 0x%04X", block.wBlock);
          continue;
        }
        if (w == Write::kDone) e.DbgTcharPrint(u"[DoCheckCacheTesting] SLC Read Fail");
        failed = true;
        // A failed write ends the test on any flash, a failed read-back only on the types above.
        // Otherwise the next block follows, and its pass may set last_passed again while failed
        // stays.
        if (EndsAtFirstFailure() || w == Write::kFailed) {
          *ended = true;
          return 1;
        }
        break;
      }
    }
    return 1;
  }

  // The merge of three SLC blocks into each multi-level block. 0: device gone.
  int MergeStep(std::vector<std::uint8_t>& list, bool* ended) {
    // Cuts off sources that have no target: 6 SLC blocks but one multi-level block leave 6 of 12
    // bytes. The caller makes sure there are at least three sources for each target.
    list.resize(6 * mlc.size(), 0xFF);
    for (std::size_t j = 0; j < mlc.size(); ++j) {
      const _stVxBlock_K641& block = mlc[j];
      const _VX_MODE_ADDRESS_K641 a = AddressOf(block);
      bool erased = false;
      for (int i = 0; i < kWriteTries && !erased; ++i) erased = e.EraseVXBlock(&a, 0) != 0;
      // A block that could not be erased is never merged and goes to the failure path below.
      const bool merged = erased && e.InitCompareCommand(kMergeCommand, block.bZone, block.bBlock,
                                                         e.m_bInitCompareCode, kCompareSectors, &list[6 * j]) != 0;
      bool answered = false;
      if (merged) {
        const std::uint32_t ticks = ReadTicks();
        total_seconds += ticks * kSecondsPerTick;
        const std::uint8_t status = ReadMergeStatus(&answered);
        e.DbgTcharPrint(u"[DoCheckCacheTesting] 8LC Write Pass (0x%02X), Merge time = 0x%02X (%f sec)\n", status, ticks,
                        ticks * kSecondsPerTick);
        last_passed = true;
        continue;
      }
      // The status read tells a failed merge from a device that is gone.
      const std::uint8_t status = ReadMergeStatus(&answered);
      if (!answered) return 0;
      e.DbgTcharPrint(u"[DoCheckCacheTesting] 8LC Write Fail (0x%02X)\n", status);
      failed = true;
      last_passed = false;
      // Reloads the main code before a possible early end, because Cache3DTest then returns
      // without reaching its own reload.
      e.Load_InitMain();
      if (EndsAtFirstFailure()) {
        *ended = true;
        return 1;
      }
      total_seconds += ReadTicks() * kSecondsPerTick;
    }
    return 1;
  }

  // The single retry, shared by all blocks, only reads again: the merged data isn't written anew,
  // unlike in the MLC test.
  void CacheRead() {
    const std::uint16_t pages = Boot().wUserPageNum();
    bool retried = false;
    for (const _stVxBlock_K641& block : mlc) {
      const _VX_MODE_ADDRESS_K641 a = AddressOf(block);
      for (;;) {
        if (e.VxMultiplaneReadBlockCommand(&a, kMlcCacheMode, 0, pages) != 0) {
          e.DbgTcharPrint(u"[DoCheckCacheTesting] 8LC Cache Read Pass\n");
          last_passed = true;
          break;
        }
        last_passed = false;
        if (retried) {
          e.DbgTcharPrint(u"[DoCheckCacheTesting] 8LC Cache Read Fail\n");
          failed = true;
          return;
        }
        retried = true;
        e.DbgTcharPrint(u"[DoCheckCacheTesting] 8LC Cache Read Fail, Do Retry for block 0x%04X", block.wBlock);
      }
    }
  }

  // 0: device gone.
  int Cache3DTest() {
    std::vector<std::uint8_t> list;
    bool ended = false;
    if (SlcStep(list, &ended) == 0) return 0;
    if (ended) return 1;
    // The merge runs on the compare code, so it is loaded after the SLC step and replaced by the
    // main code before CacheRead.
    e.Load_InitEntry();
    e.Load_InitCompare();
    if (MergeStep(list, &ended) == 0) return 0;
    if (ended) return 1;
    if (Boot().VXPlane() > 1) e.DropBinLevelByIntCBRbTime(total_seconds / planes, failed ? 0 : 1);
    e.Load_InitMain();
    CacheRead();
    return 1;
  }

  void Finish(int* stop) {
    // If an SLC block fails but later steps pass, the cache bit is cleared and yet *stop becomes
    // 0, as that looks at last_passed alone. When no test ran, last_passed is still false: bit
    // cleared, stop 1.
    const bool pass = last_passed && !failed;
    e.m_stOnePassAttr = static_cast<std::uint8_t>(pass ? e.m_stOnePassAttr | kCacheEnable
                                                       : e.m_stOnePassAttr & ~kCacheEnable);
    // Erases every chosen block, also those the test never reached, with the erase mode of its
    // list; the results are ignored.
    for (const _stVxBlock_K641& b : slc) {
      const _VX_MODE_ADDRESS_K641 a = AddressOf(b);
      e.EraseVXBlock(&a, 1);
    }
    for (const _stVxBlock_K641& b : mlc) {
      const _VX_MODE_ADDRESS_K641 a = AddressOf(b);
      e.EraseVXBlock(&a, 0);
    }
    *stop = last_passed ? 0 : 1;
  }
};

// Returns 0 only when the device is gone, and then *stop and the cache bit stay as they were and
// the test blocks aren't erased. The early returns for missing tables or an unsuitable mode set
// *stop but leave the cache bit alone.
int CDgInitK641::DoCheckCacheTesting(std::uint8_t die, int* stop) {
  int ignored = 0;
  if (stop == nullptr) stop = &ignored;
  if (m_pstBoot == nullptr || m_pstVxBitTbl == nullptr) {
    *stop = 1;
    return 1;
  }
  const qv::BootInfo b = Boot();
  CacheTest t{*this, die, b.FSPlane(), {}, {}};
  DbgTcharPrint(u"[DoCheckCacheTesting] Start test Mix index %d", die);
  if (m_bVXExtIntMode != 2 &&
      (b.bSectorPerPage() != b.bFS_SectorPerPlane() || b.wUserPageNum() != b.wPagePerBlock())) {
    DbgTcharPrint(u"[DoCheckCacheTesting] Non-block mode do not check cache function");
    *stop = 1;
    return 1;
  }
  if (m_pfnDgProgressCallback != nullptr) {
    // Only reports progress; the host's answer is not looked at here.
    std::uint8_t answer = 0;
    m_pfnDgProgressCallback(m_bPort, 0, &answer, 0.11f);
  }
  if (m_bVXExtIntMode == 2) {
    DbgTcharPrint(u"[DoCheckCacheTesting] Interleaved mode do not check cache function");
    *stop = 1;
    return 1;
  }
  // FS planes and the die span are device data the block choice divides by: a
  // zero ends this die's test as not passed.
  const std::uint32_t span = t.planes == 0 ? 0 : t.MlcSpan();
  if (span == 0) {
    // Both lists are still empty, so this only clears the cache bit and sets *stop to 1.
    t.Finish(stop);
    return 1;
  }
  // The multi-level search goes on from where the SLC search ended.
  std::uint32_t start = std::uint32_t{b.bVX_ZonePerCEGrp()} * die * 256;
  const bool three_d = Is3DClass();
  // Moves start by reference; on MLC flash the next search begins at the die's first block
  // instead, such as 4 * 1 * 256 = 1024 for die 1 with 4 zones.
  if (three_d) t.ChooseSlcBlocks(start);
  t.ChooseMlcBlocks(start, span);
  DbgTcharPrint(u"[DoCheckCacheTesting] SLC test block count = %d, 8LC test block count = %d\n", t.slc.size(),
                t.mlc.size());
  // A skipped test, whether by this flag or for want of blocks, still reaches Finish and counts as
  // not passed.
  if (SortOut().Flag(so::kSpecialCase, 0)) {
    DbgTcharPrint(u"[DoCheckCacheTesting] Force EXTCB mode do not check cache function");
  } else if (!t.mlc.empty() && (!three_d || t.slc.size() >= 3 * t.mlc.size())) {
    if ((three_d ? t.Cache3DTest() : t.MlcCacheTest()) == 0) return 0;
  }
  t.Finish(stop);
  return 1;
}

// Compares the ECC counts of four patterns on one SLC block and records the outcome in byte 2 of
// the CIS image. The return value is 1 on every path, so it tells the caller nothing about the
// result.
int CDgInitK641::DoCheckHiddenBlockPopErase(std::uint8_t die) {
  DbgTcharPrint(u"[DoCheckHiddenBlockPopErase] Start test Mix index %d", die);
  if (m_pbCISImage == nullptr || m_pstBoot == nullptr || (m_pbCISImage[2] & kPopEraseSet) != 0) return 1;
  const qv::BootInfo b = Boot();
  _stVxBlock_K641 block{};
  int found = 0;
  const std::uint32_t start = std::uint32_t{b.bVX_ZonePerCEGrp()} * die * 256;
  // Only the plane changes between searches; start is fixed, so a start past 16 bits fails all of
  // them.
  for (int failures = 0, plane = 0; found == 0 && failures <= kPopEraseSearchFailures; ++plane) {
    found = start <= 0xFFFF ? DoSearchGoodBlkUsingVxBitmapTbl(&block, static_cast<std::uint16_t>(start), kSearchLevel,
                                                             1, static_cast<std::uint8_t>(plane))
                            : 0;
    if (found != 0) {
      DbgTcharPrint(u"[DoCheckHiddenBlockPopErase] wSLCGoodBlk[%d] = 0x%04X , EccLevel = %d\n", 0, block.wBlock,
                    block.bEccLevel);
    } else {
      DbgTcharPrint(u"[DoCheckHiddenBlockPopErase] Search SLC good block fail in plane %d\n", plane);
      ++failures;
    }
  }
  DbgTcharPrint(u"[DoCheckHiddenBlockPopErase] Zone per CE = %d, Test block count = 0x%02X\n", b.bVX_ZonePerCEGrp(),
                found);
  if (found == 0) return 1;
  const _VX_MODE_ADDRESS_K641 a = AddressOf(block);
  EraseVXBlock(&a, 1);
  std::array<std::uint8_t, kPatterns> most{};
  for (std::uint8_t i = 0; i < kPatterns; ++i) {
    // The pattern number is added to the SLC mode, giving modes 0x10 to 0x13.
    if (VxMultiplaneWriteReadTestCommand(&a, static_cast<std::uint8_t>(kSlcMode + i), 0, b.wStrongPageNum()) != 0) {
      std::array<std::uint8_t, 4> p{};
      ReadMemory(kPlaneEccAddress, 2, p.data(), 4);
      // Keeps the worst of the four planes. A failed test leaves its entry at 0, so that pattern
      // can't trigger the check below.
      most[i] = std::max({most[i], p[0], p[1], p[2], p[3]});
      DbgTcharPrint(
          u"[DoCheckHiddenBlockPopErase] Max Ecc P0~P3 (0x%02X, 0x%02X, 0x%02X, 0x%02X), bMaxEccForEachPattern[%d] = 0x%02X\n",
          p[0], p[1], p[2], p[3], i, most[i]);
    } else {
      std::uint8_t code = 0;
      ReadMemory(kMergeTimeAddress, 2, &code, 1);
      DbgTcharPrint(u"[DoCheckHiddenBlockPopErase] ECC Fail & Err code = 0x%02X\n", code);
    }
    // Pattern 0 is the baseline and the comparison is strict: with a baseline of 10, a count of 26
    // changes nothing and 27 sets the bits.
    if (i > 0 && most[0] + kPopEraseMargin < most[i]) {
      DbgTcharPrint(u"[DoCheckHiddenBlockPopErase] Force enable Hidden/Data pop erase for better H2\n");
      // Changes only the image in memory. Bit 3 is now set, so a later call on the same image
      // returns at once, and the remaining patterns could add nothing.
      m_pbCISImage[2] = static_cast<std::uint8_t>(m_pbCISImage[2] | kPopEraseBits);
      break;
    }
  }
  return 1;
}
