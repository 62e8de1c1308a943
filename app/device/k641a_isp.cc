// CK641A: the ISP and CIS job step and the swap-code writer. The swap code (the
// firmware image of the card mode, with the CIS in its last 1,024 bytes) goes
// page by page into two native-mode blocks; every page of both copies is read
// back and compared, and the rest of each block is filled with dummy pages.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "device/cis_layout.h"
#include "device/device_exception.h"
#include "device/device_io.h"
#include "device/device_trace.h"
#include "device/k641a.h"
#include "device/mp_status_code.h"
#include "device/unified_bin.h"
#include "platform/debug_output.h"
#include "platform/format.h"

namespace qv::device {
namespace {

// Prepares the CIS and USB descriptor data and stores the firmware image twice in flash.
// WriteISPAndCIS runs the build steps and then WriteISP, which loads the image, puts m_CISInfo
// into its tail and lets PlanSwapCode check the layout held in m_BootData. After that the table's
// blocks are erased, and each page is written to both copies and compared before the next page
// follows. FillSwapCodeBlocks closes the remaining pages. Failed writes, reads and compares of
// image pages end the job through Fail.
constexpr std::uint32_t kSwapCodeNotFound = 63043;
constexpr std::uint32_t kAllocBufferFailed = 61133;
constexpr std::uint32_t kIspEraseError = 62509;
constexpr std::uint32_t kIspWriteError = 62510;
constexpr std::uint32_t kIspReadError = 62511;
constexpr std::uint32_t kIspCompareError = 62512;
// ChooseMPSubMode gives this type for scan levels 1 to 3, and the whole step is then skipped,
// progress messages included.
constexpr int kMPTypeNoIsp = 1;

[[noreturn]] void Fail(std::uint32_t code) { throw CTQDeviceException(false, code); }

std::unique_ptr<std::uint8_t[]> Buffer(std::size_t bytes, std::uint8_t fill) {
  std::unique_ptr<std::uint8_t[]> b(new (std::nothrow) std::uint8_t[bytes == 0 ? 1 : bytes]);
  if (!b) Fail(kAllocBufferFailed);
  std::memset(b.get(), fill, bytes);
  return b;
}

// Where and how the two copies go, from the boot information; checked before
// anything on the drive changes.
struct SwapPlan {
  std::uint32_t data_bytes = 0;   // P
  // One header unit longer than the data: with boot byte 58 at 16, the data takes 16 units and the
  // full page 17.
  std::uint32_t page_length = 0;  // L
  std::uint32_t planes = 1;       // VXPlane
  std::uint32_t pages_per_block = 0;
  std::uint8_t sectors_per_page = 0;  // boot byte 58
  _VX_MODE_ADDRESS_K641 copy[2]{};
};

// An entry is a zone byte followed by a block byte, so entry 3 lies at offsets 6 and 7 of the
// table. 0xFF in either byte marks it as unused. The range check matters because the second copy's
// index comes from a boot byte.
bool TableEntry(BootSpan boot, std::size_t index, _VX_MODE_ADDRESS_K641& out) {
  if (index >= kSwapTableEntries) return false;
  out = {};
  out.Zone = boot[kSwapTableOffset + 2 * index];
  out.Block = boot[kSwapTableOffset + 2 * index + 1];
  return out.Zone != 0xFF && out.Block != 0xFF;
}

// False, with a trace, when the boot information names no usable copy blocks
// or the image does not fit into one block per copy.
bool PlanSwapCode(BootSpan boot, std::size_t image_bytes, int port, SwapPlan& plan) {
  plan.sectors_per_page = boot[58];
  plan.data_bytes = std::uint32_t{boot[58]} * kPageHeaderBytes;
  plan.page_length = plan.data_bytes + kPageHeaderBytes;
  // Bits 2 to 4 of byte 39 hold the plane count: 0x08 gives 2. A field of 0 is taken as 1, since
  // the count is used as a divisor.
  plan.planes = std::max(1u, (boot[39] >> 2) & 0x07u);
  plan.pages_per_block = PagesPerBlockBit0(boot);
  const char16_t* problem = nullptr;
  // This test has to come first, because the image-size test further down divides by data_bytes.
  // The limit of 0xFFFF exists because page lengths are passed on as 16-bit values.
  if (plan.data_bytes == 0 || plan.page_length > 0xFFFF || plan.pages_per_block == 0)
    problem = u"Page Geometry";
  else if (!TableEntry(boot, 0, plan.copy[0]) ||
           !TableEntry(boot, boot[kSwapSecondCopyIndex], plan.copy[1]))
    problem = u"Block Table";
  else if ((image_bytes + plan.data_bytes - 1) / plan.data_bytes >
           std::uint64_t{plan.pages_per_block} * plan.planes)
    problem = u"Image Size";
  if (!problem) return true;
  TraceDeviceMessage(u"[%02d][ERROR][WriteISP].Swap Code %s INVALID !!\n", port,
                     std::u16string(problem));
  return false;
}

// Consecutive image pages go across the planes before the page number rises. With 2 planes and 16
// sectors per page, i = 5 gives page 2 and sector 16, which is the second plane.
void SetPageOf(SwapPlan& plan, std::uint32_t i) {
  for (auto& a : plan.copy) {
    a.Page = static_cast<std::uint16_t>((i / plan.planes) % plan.pages_per_block);
    a.Sector = static_cast<std::uint8_t>((i % plan.planes) * plan.sectors_per_page);
  }
}

}  // namespace

void CK641A::WriteISPAndCIS() {
  if (m_nMPType == kMPTypeNoIsp) return;
  NotifyMPProgress(kMPIspCisWriting, 0);
  // The build calls come before WriteISP because it copies m_CISInfo into the image; a CIS change
  // made later would not reach the flash.
  BuildCISData();
  BuildCISStrings();
  BuildUsbDescriptors();
  UpdatePIA();
  WriteISP();
  UpdateSystemArea();
  m_nCISBlockRead = 1;
  NotifyMPProgress(kMPIspCisWritten, 0);
  // A stop request takes effect after both copies are complete, so this check never leaves a
  // half-written swap code.
  if (m_nStopFlag.load() != 0) throw CTQDeviceException(true, kUserStopsCode);
}

// Returns 1 without writing when the card mode names no firmware bin. Otherwise the lookup, the
// read and the layout check all come before the first erase, so a bad image leaves the existing
// copies in place.
int CK641A::WriteISP() {
  const std::u16string bin =
      CardModeTableName(*m_pCardModeTable, offsetof(CardModeTable, FirmwareBinName));
  if (bin.empty()) return 1;
  const std::u16string path = ContainerPath();
  std::uint32_t offset = 0, size = 0;
  // Entry types count from 0 and card modes from 1: card mode 1 uses type 0.
  if (GetBinInfoInUnifiedBin(&offset, &size, path, bin,
                             static_cast<std::uint8_t>(m_nCardMode - 1)) != 1)
    Fail(kSwapCodeNotFound);
  // The CIS takes the image's last 1,024 bytes: a shorter image has no room for it.
  if (size < kCisImageBytes) Fail(kSwapCodeNotFound);
  auto image = Buffer(size, 0xFF);
  if (ReadBinFile(static_cast<std::uint8_t>(m_nPort), path, offset, {image.get(), size}) != 1)
    Fail(kSwapCodeNotFound);
  std::copy(m_CISInfo.begin(), m_CISInfo.end(), image.get() + size - kCisImageBytes);
  const BootSpan boot(m_BootData);
  SwapPlan plan;
  if (!PlanSwapCode(boot, size, m_nPort, plan)) Fail(kIspWriteError);
  const NativeModeBytes modes = ModeBytesOf(boot, m_CISInfo[2]);
  EraseSwapCodeTable(modes.erase);
  auto write = Buffer(plan.page_length, 0xFF);
  auto read = Buffer(plan.page_length, 0xFF);
  LoadInitEntry();
  const DeviceIo io = Io();
  const std::span<std::uint8_t> page(write.get(), plan.page_length);
  // The product is formed in 64 bits so that it cannot wrap near the end of a large image. With
  // 8,192 data bytes and a size of 20,000 the loop runs for i = 0, 1 and 2, and the last page
  // carries 3,616 bytes.
  for (std::uint32_t i = 0; std::uint64_t{plan.data_bytes} * i < size; ++i) {
    const std::size_t at = std::size_t{plan.data_bytes} * i;
    const std::size_t n = std::min<std::size_t>(plan.data_bytes, size - at);
    // The block number works out as 0 throughout, because PlanSwapCode has limited the image to
    // one block per copy.
    BuildSwapCodePage(page, i, static_cast<std::uint8_t>((i / plan.planes) / plan.pages_per_block),
                      {image.get() + at, n});
    SetPageOf(plan, i);
    for (const auto& address : plan.copy) {
      if (WriteVXPageDataLen(io, page, address, modes.write,
                             static_cast<std::uint16_t>(plan.page_length)))
        continue;
      // After a failed write the block is erased, and the outcome picks the status code: write
      // error if the erase works, erase error if it does not. The job ends in both cases.
      Fail(EraseVXBlock(io, address, modes.erase) ? kIspWriteError : kIspEraseError);
    }
    for (const auto& address : plan.copy) {
      // Clears what the previous copy left in the buffer, so stale data cannot pass the
      // comparison.
      std::fill_n(read.get(), plan.page_length, 0xFF);
      if (!ReadVXPageDataTo(io, static_cast<std::uint16_t>(plan.page_length), address, modes.read,
                            {read.get(), plan.page_length}))
        Fail(kIspReadError);
      // The header comes first in the written page, while the data comes first in the page read
      // back; hence the offset on one side. The header itself is not compared.
      if (!std::equal(read.get(), read.get() + plan.data_bytes, write.get() + kPageHeaderBytes))
        Fail(kIspCompareError);
    }
  }
  FillSwapCodeBlocks(plan.copy[0], plan.copy[1], modes.write);
  return 1;
}

// Goes through the whole table, not just the two blocks about to be written. Unused entries are
// skipped and the first failed erase ends the job.
void CK641A::EraseSwapCodeTable(std::uint8_t erase_mode) {
  const BootSpan boot(m_BootData);
  const DeviceIo io = Io();
  for (std::size_t entry = 0; entry < kSwapTableEntries; ++entry) {
    _VX_MODE_ADDRESS_K641 address;
    if (TableEntry(boot, entry, address) && !EraseVXBlock(io, address, erase_mode))
      Fail(kIspEraseError);
  }
}

void CK641A::FillSwapCodeBlocks(_VX_MODE_ADDRESS_K641 copy0, _VX_MODE_ADDRESS_K641 copy1,
                                std::uint8_t write_mode) {
  const BootSpan boot(m_BootData);
  const std::uint32_t n = PagesPerBlockBit0(boot);
  const std::uint32_t total = BootBe16(boot, 404);
  if (total == 0) {
    TraceDeviceMessage(u"[%02d][ERROR][WriteISP].Total Swap Code Sector is ZERO!!\n", m_nPort);
    return;
  }
  // Without the sectors of a swap-code page there is no first free page to start from.
  if (boot[76] == 0 || boot[58] == 0) return;
  // The first page number wholly free of swap code, rounded up. With total 100, byte 76 at 32 and
  // byte 58 at 16, first is 4 and pages is 7.
  const std::uint32_t first = (total + boot[76] - 1) / boot[76];
  const auto pages = static_cast<std::uint8_t>((total + boot[58] - 1) / boot[58]);
  const int planes = std::max(1, GetPlaneCount(m_nCardMode));
  const int rest = pages % planes;
  const std::uint32_t length = (std::uint32_t{boot[58]} + 1) * kPageHeaderBytes;
  auto dummy = Buffer(length, 0xA5);
  BuildDummyPage({dummy.get(), length});
  const DeviceIo io = Io();
  // Writes the dummy page at the same page and plane in both copies. The loop works on copies of
  // the addresses, so the captured ones keep their values.
  auto put = [&](std::uint32_t page, int plane) {
    for (_VX_MODE_ADDRESS_K641 a : {copy0, copy1}) {
      a.Page = static_cast<std::uint16_t>(page);
      a.Sector = static_cast<std::uint8_t>(plane * boot[58]);
      WriteVXPageDataLen(io, {dummy.get(), length}, a, write_mode,
                         static_cast<std::uint16_t>(length));
    }
  };
  // The last swap-code page may cover only some planes. Continuing the example with 2 planes, 7
  // pages leave a rest of 1, so plane 1 of page 3 is filled here before the loop below starts at
  // page 4.
  if (planes > 1 && rest > 0)
    for (int j = rest; j < planes; ++j) put(first - 1, j);
  for (int j = 0; j < planes; ++j)
    for (std::uint32_t k = first; k < n; ++k) put(k, j);
}

}  // namespace qv::device
