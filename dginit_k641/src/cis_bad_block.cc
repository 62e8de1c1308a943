// The bad-block information that the CIS blocks of a produced drive carry.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dginit_k641/dginit_k641.h"

namespace {

// Collects three 1 KB pages of bad-block data from the two CIS blocks named in BootInfo into the
// caller's 3072-byte buffer. Block entries first pass through CisEntryToNative, then pages 1 to 3
// are read in turn, the second block standing in wherever the first fails. When a CIS image is
// loaded, page 4 must read from one of the two blocks before that loop starts. The outcome is left
// in m_stStatus and returned.
constexpr std::uint8_t kStepReadBadBlock = 35;
constexpr std::uint8_t kStepReadCisPage = 36;
constexpr std::size_t kCisBlock0 = 336;  // BootInfo: CIS blocks 0 and 1, big-endian
constexpr std::size_t kBadInfoBytes = 3072;
constexpr std::size_t kBadInfoPageBytes = 1024;

}  // namespace

// Scales a block number by the ratio of the two plane counts. With pre 2 and vx 1, entry 100
// becomes 200; with pre 2 and vx 4 it becomes 50, fractions dropped; equal counts leave it as it
// is.
std::uint16_t CDgInitK641::CisEntryToNative(std::uint16_t entry) const {
  if (m_pstBoot == nullptr) return entry;
  // A plane count of 0 counts as one plane.
  const std::uint32_t vx = std::max<std::uint32_t>(Boot().VXPlane(), 1);
  const std::uint32_t pre = std::max<std::uint32_t>(m_bPreVXPlaneMode, 1);
  if (vx < pre) return static_cast<std::uint16_t>(entry * (pre / vx));
  return static_cast<std::uint16_t>(entry / (vx / pre));
}

_stDll_Status_K641 CDgInitK641::ReadCISBadBlock(std::uint8_t* buffer) {
  m_stStatus.xResult = 1;
  if (m_pstBoot == nullptr || buffer == nullptr) {
    m_stStatus = {0, kStepReadBadBlock, DG_LOAD_MEMORY_ERROR};
    return m_stStatus;
  }
  const qv::BootInfo b = Boot();
  const std::uint32_t spp = b.bSectorPerPage();
  // Room for the 1 KB taken from each page, whatever the page size says.
  std::vector<std::uint8_t> page;
  try {
    // One sector more than the page holds, for the status that follows the data: 32 sectors per
    // page give 33 * 512 bytes.
    page.assign((std::max<std::uint32_t>(spp, 2) + 1) * 512u, 0);
  } catch (...) {
    DbgTcharPrint(u"STEP_READ_BAD_BLOCK - Load memory pbRead FAIL!!!\n");
    m_stStatus = {0, kStepReadBadBlock, DG_LOAD_MEMORY_ERROR};
    return m_stStatus;
  }
  // Cleared after the allocation, so the failures above leave the caller's buffer untouched.
  std::fill_n(buffer, kBadInfoBytes, 0);
  const std::uint8_t* info = b.bytes().data();
  const std::uint16_t blocks[2] = {
      CisEntryToNative(static_cast<std::uint16_t>((info[kCisBlock0] << 8) | info[kCisBlock0 + 1])),
      CisEntryToNative(static_cast<std::uint16_t>((info[kCisBlock0 + 2] << 8) | info[kCisBlock0 + 3]))};
  const std::uint8_t option = b.bmHiddenPageMode();
  const auto sectors = static_cast<std::uint8_t>(std::min<std::uint32_t>(spp + 1, 255));
  const std::uint8_t* status = page.data() + spp * 512u;
  // 1 when the page read and `bad` says its status is good.
  const auto read = [&](std::uint16_t block, std::uint16_t p, bool both_bits) {
    const _VX_MODE_ADDRESS_K641 a{static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block), p, 0, 0};
    if (ReadVXPageData(&a, option, page.data(), sectors) == 0) return false;
    const bool uncorrectable = (status[160] & 1) != 0;
    const bool erased = (status[161] & 1) != 0;
    // With both_bits set, a page is refused when both flags are up; otherwise one flag is enough.
    // A status with just the erased bit passes the first test and fails the second.
    return both_bits ? !(uncorrectable && erased) : !(uncorrectable || erased);
  };
  // The && reads the second block just when the first one fails. Page 4 serves as a check: its
  // data is overwritten by the next read.
  if (m_pbCISImage != nullptr && !read(blocks[0], 4, true) && !read(blocks[1], 4, false)) {
    m_stStatus = {0, kStepReadCisPage, DG_CMD_VX_READ_FAIL};
    return m_stStatus;
  }
  for (std::uint16_t p = 1; p <= 3; ++p) {
    if (!read(blocks[0], p, false) && !read(blocks[1], p, false)) {
      m_stStatus = {0, kStepReadBadBlock, DG_CMD_VX_READ_FAIL};
      return m_stStatus;
    }
    // Page 2 lands at offset 1024. The copy must come before the next read, which reuses the same
    // page buffer.
    std::memcpy(buffer + (p - 1) * kBadInfoPageBytes, page.data(), kBadInfoPageBytes);
  }
  m_stStatus.xResult = 1;
  return m_stStatus;
}
