// The test of the flash's copy-back on good blocks: three source blocks are
// written in bank-main mode and read back, then every further good block of the
// plane set takes a copy-back of them and is read until the firmware status
// reports a failure. Nothing in the engine calls it; what it found per block is
// kept in m_CopyBackBlocks.
#include <algorithm>
#include <cstring>

#include "dginit_common/buffers.h"
#include "dginit_k537/dginit_k537.h"

namespace {

namespace k = dginit_k537;

constexpr std::uint8_t kMaxLevelTables = 15;
constexpr std::uint8_t kCopyBackMode = 3;
constexpr platform::Millis kCopyBackSettle{1000};
constexpr std::uint32_t kPagesPerProgress = 100;
constexpr float kProgressFraction = 0.1f;
constexpr std::uint8_t kStopAnswer = 0x84;
constexpr std::uint8_t kCopyBackFlagOption = 0x08;  // of the byte behind host flag entry 3
constexpr std::uint8_t kStatusBit1 = 0x02;

_VX_MODE_ADDRESS_K537 VxAddress(std::uint16_t block, std::uint16_t page) {
  _VX_MODE_ADDRESS_K537 a{};
  a.bBlockHigh = static_cast<std::uint8_t>(block >> 8);
  a.bBlockLow = static_cast<std::uint8_t>(block);
  a.bPageHigh = static_cast<std::uint8_t>(page >> 8);
  a.bPageLow = static_cast<std::uint8_t>(page);
  return a;
}

}  // namespace

bool CDgInitK537::ProgressStopped(float fraction) {
  if (m_pfnProgressCallback == nullptr) return false;
  std::uint8_t status = 0;
  m_pfnProgressCallback(m_bPortNum, m_bTarget, &status, fraction);
  return status == kStopAnswer;
}

// The VX ECC-level tables whose blocks make up the bin level the current good
// blocks reach: the fewest tables from level 1 whose block counts add up to the
// blocks that level needs, at most 15.
std::uint8_t CDgInitK537::CopyBackTableCount() const {
  const std::uint64_t block_sectors = std::uint64_t{Boot().wPagePerBlock()} * Boot().bVXSectorPerPage();
  if (block_sectors == 0 || m_pVXBitTbl == nullptr || m_pVXECCLevelTbl == nullptr) return kMaxLevelTables;
  const std::uint64_t good = m_pVXBitTbl->wGoodCnt;
  const auto capacity = static_cast<std::uint32_t>(good * block_sectors / 2048);
  const std::uint64_t needed = (std::uint64_t{m_dwBinLevel[DoGetCurrentBin(capacity)]} * 2048 + block_sectors - 1) /
                               block_sectors;
  std::uint64_t sum = 0;
  for (std::uint8_t level = 1; level <= kMaxLevelTables; ++level) {
    sum += m_pVXECCLevelTbl[level].wXLCCnt;
    if (sum >= needed) return level;
  }
  return kMaxLevelTables;
}

// The plane set with the most good blocks (the first of equals).
int CDgInitK537::CopyBackPlaneSet() const {
  if (m_pVXBitTbl == nullptr) return 0;
  std::uint16_t counts[4];
  std::memcpy(counts, m_pVXBitTbl->wGroupGoodCnt, sizeof counts);  // packed: no aligned access
  return static_cast<int>(std::max_element(std::begin(counts), std::end(counts)) - std::begin(counts));
}

bool CDgInitK537::TestCopyBackSource(std::uint16_t block, std::span<std::uint8_t> random,
                                     std::span<std::uint8_t> read, std::uint32_t& pages, bool& stopped) {
  const auto sectors = static_cast<std::uint8_t>(random.size() / k::cdb::kSectorBytes);
  _VX_MODE_ADDRESS_K537 a = VxAddress(block, 0);
  if (EraseVXBlock(&a, 0) == 0) return false;
  TurnOnRunBankMainMode();
  const std::uint16_t slc_pages = Boot().wSLCPagePerBlock();
  bool good = true;
  std::uint8_t status[k::kFirmwareStatusBytes];
  for (int pass = 0; pass < 2 && good && !stopped; ++pass) {
    for (std::uint16_t page = 0; page < slc_pages && good && !stopped; ++page) {
      a = VxAddress(block, page);
      if (pass == 0) {
        good = WriteVXPageData(&a, 0, random.data(), sectors) != 0;
      } else {
        good = ReadVXPageData(&a, 0, read.data(), sectors) != 0 &&
               DoCheckFWStsInfo(k::kFirmwareStatusFailByte, status) == 0;
      }
      stopped = ++pages % kPagesPerProgress == 0 && ProgressStopped(kProgressFraction);
    }
  }
  TurnOffRunBankMainMode();
  m_CopyBackBlocks.push_back({block, good ? k::kCopyBackSource : k::kCopyBackFailed, 0, 0});
  return good;
}

bool CDgInitK537::CopyBackOnto(std::uint16_t target, const std::uint16_t (&sources)[3], std::span<std::uint8_t> read,
                               std::uint32_t& pages, bool& stopped) {
  const auto sectors = static_cast<std::uint8_t>(read.size() / k::cdb::kSectorBytes);
  _VX_MODE_ADDRESS_K537 a = VxAddress(target, 0);
  if (EraseVXBlock(&a, 0) == 0) return false;
  const std::uint8_t* option = m_ppCISVarByte[3];
  const auto flag = static_cast<std::uint8_t>(
      (option != nullptr && (*option & kCopyBackFlagOption) != 0 ? 0x01 : 0x00) |
      (Boot().wFlashPagePerBlock() != Boot().wPagePerBlock() ? 0x02 : 0x00));
  if (DoJumpED3CopyBackCmd(kCopyBackMode, k::kCopyBackEntry, flag, sources[0], sources[1], sources[2], target) == 0)
    return false;
  m_pClock->Sleep(kCopyBackSettle);
  TurnOnRunBankMainMode();
  k::CopyBackBlock result{target, k::kCopyBackTarget, 0, 0};
  std::uint8_t status[k::kFirmwareStatusBytes];
  for (std::uint16_t page = 0; page < Boot().wPagePerBlock() && !stopped; ++page) {
    a = VxAddress(target, page);
    const bool read_ok = ReadVXPageData(&a, 0, read.data(), sectors) != 0;
    const std::uint8_t fail = DoCheckFWStsInfo(k::kFirmwareStatusFailByte, status);
    stopped = ++pages % kPagesPerProgress == 0 && ProgressStopped(kProgressFraction);
    if (read_ok && fail == 0) continue;
    ++result.failures;
    if ((fail & kStatusBit1) != 0) ++result.bit1_failures;
    break;
  }
  TurnOffRunBankMainMode();
  m_CopyBackBlocks.push_back(result);
  return true;
}

std::uint8_t CDgInitK537::DoCheckED3CopyBack() {
  m_CopyBackBlocks.clear();
  if (m_pBootInfo == nullptr) return k::kCopyBackFailedTest;
  const qv::K537BootInfo b = Boot();
  const std::size_t page_bytes = (b.bVXSectorPerPage() + 1u) * std::size_t{k::cdb::kSectorBytes};
  std::vector<std::uint8_t> random;
  std::vector<std::uint8_t> read;
  if (!dginit_common::AllocateZeroed(random, page_bytes) || !dginit_common::AllocateZeroed(read, page_bytes))
    return k::kCopyBackNoMemory;
  for (std::uint8_t& v : random) v = static_cast<std::uint8_t>(m_Random());
  const std::uint8_t tables = CopyBackTableCount();
  const auto plane_set = static_cast<std::uint32_t>(CopyBackPlaneSet());
  const std::uint32_t groups = std::max(1, b.FSPlanes() / std::max<int>(b.VXPlanes(), 1));

  const bool otp = b.ED3_TYPE() == 3 || b.ED3_TYPE() == 4;
  if (LoadBankMain0() == 0 || LoadBankMain2() == 0 || LoadBankMain3() == 0) return k::kCopyBackFailedTest;
  if ((otp ? Load19NMOTPBin() : LoadED3CopyBackBin()) == 0) return k::kCopyBackFailedTest;

  // The first bitmap, or the third when the first has no good block at all.
  _stVxBlock_K537 found{};
  const int second = DoSearchGoodBlkUsingVxBitmapTbl(&found, 0, tables, 0) != 0 ? 0 : 1;
  const auto next_good = [&](std::uint32_t from, std::uint16_t& block) {
    while (from <= 0xFFFF &&
           DoSearchGoodBlkUsingVxBitmapTbl(&found, static_cast<std::uint16_t>(from), tables, second) != 0) {
      block = static_cast<std::uint16_t>((found.bBlockHigh << 8) | found.bBlockLow);
      if (block % groups == plane_set) return true;
      from = block + 1u;
    }
    return false;
  };

  std::uint32_t pages = 0;
  bool stopped = false;
  std::uint16_t sources[3] = {};
  std::size_t taken = 0;
  std::uint32_t from = 0;
  std::uint16_t block = 0;
  // A source whose pages do not read back is dropped and the next good block tried.
  while (taken < 3) {
    if (!next_good(from, block)) return k::kCopyBackFailedTest;
    from = block + 1u;
    if (TestCopyBackSource(block, random, read, pages, stopped)) sources[taken++] = block;
    if (stopped) return k::kCopyBackStopped;
  }
  // Zone by zone, every further good block of the plane set.
  const std::uint32_t blocks = std::uint32_t{b.bVX_ZonePerCEGrp()} * 256;
  while (next_good(from, block) && block < blocks) {
    from = block + 1u;
    if (!CopyBackOnto(block, sources, read, pages, stopped)) return k::kCopyBackFailedTest;
    if (stopped) return k::kCopyBackStopped;
  }
  return k::kCopyBackDone;
}
