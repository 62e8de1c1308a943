// CK641A: the open/short test. A 0x5A pattern is programmed into a free block
// of the drive's hidden free queue and read back while the drive runs its
// swap code; a second free block is tried when the first fails.
#include <algorithm>
#include <vector>

#include "device/device_exception.h"
#include "device/device_trace.h"
#include "device/k641a.h"
#include "jobs/copy_test_plan.h"

namespace qv::device {
namespace {

// Writes and compares a pattern page by page to decide whether the flash can be used.
// DoOpenShortTestSwap first turns away drives it cannot test, then takes the page count, compare
// length and modes from m_BootData, and only then touches the flash. A candidate block is erased
// before its pages are written and again afterwards, so the pattern does not stay in a block of
// the free queue. A normal return means that one block passed; the failures it detects leave as
// exceptions.
constexpr std::uint32_t kOpenShortFailed = 62575;
constexpr std::uint32_t kReadMemoryError = 63000;
constexpr std::uint16_t kFreeQueueAddress = 0xF80;
constexpr std::uint8_t kPattern = 0x5A;

// Joins two bytes, high byte first: 0x01 followed by 0x80 gives 0x0180, or 384. The caller must
// keep at + 1 inside the array, since the index is not checked.
std::uint16_t BootBe16(const std::array<std::uint8_t, kBootDataBytes>& boot, std::size_t at) {
  return static_cast<std::uint16_t>((boot[at] << 8) | boot[at + 1]);
}

[[noreturn]] void Fail() { throw CTQDeviceException(false, kOpenShortFailed); }

}  // namespace

void CK641A::DoOpenShortTestSwap() {
  // A drive in ROM code cannot run the test: never a pass.
  if (IsRunningSwapCode() != 1) {
    TraceDeviceMessage(u"[%d][ERROR][CK641A::DoOpenShortTestSwap].Device not RUN in SWAP CODE !!\n",
                       m_nPort);
    Fail();
  }
  if (m_dwPageLength == 0) {
    TraceDeviceMessage(
        u"[%d][ERROR][CK641A::DoOpenShortTestSwap].Allocate Memory pWriteBuffer FAIL !!\n",
        m_nPort);
    Fail();
  }
  const std::vector<std::uint8_t> pattern(m_dwPageLength, kPattern);
  const DeviceIo io = Io();
  std::vector<std::uint8_t> raw(jobs::kFreeQueueBytes, 0xFF);
  if (ReadMemory(raw, jobs::kFreeQueueBytes, io, kFreeQueueAddress, kMemorySpaceWorking) != 1)
    throw CTQDeviceException(false, kReadMemoryError);
  const jobs::FreeQueue queue = jobs::ParseFreeQueue(raw);
  const auto entries = jobs::OpenShortEntries(queue);
  if (!entries) {
    TraceDeviceMessage(
        u"[%d][ERROR][CK641A::DoOpenShortTestSwap].HiddenFreeQ.wDataStartPoint is ZERO !!\n",
        m_nPort);
    Fail();
  }
  // Bit 0 of boot byte 38 selects the pair that holds the page count: bytes 54 and 55 when set, 52
  // and 53 when clear.
  const std::uint16_t pages =
      (m_BootData[38] & 0x01) ? BootBe16(m_BootData, 54) : BootBe16(m_BootData, 52);
  // Capped at the page length, which is also the length asked of the read, so the comparison stays
  // within the bytes requested.
  const std::size_t compare_bytes =
      std::min<std::size_t>(std::size_t{m_BootData[58]} * kSectorBytes, m_dwPageLength);
  if (pages == 0 || compare_bytes == 0) Fail();  // nothing would be tested
  const std::uint8_t family = m_BootData[32] >> 4;
  const std::uint8_t mode = (family == 4 || family == 5) ? 1 : 0;
  // The Ustor erase calls take this value, the other calls take mode. Byte 32 = 0x52 has high
  // nibble 5, so mode is 1; with bit 6 of byte 35 set, raw_mode becomes 0x09.
  const std::uint8_t raw_mode = mode | ((m_BootData[35] & 0x40) ? 0x08 : 0x00);
  const auto timeout = static_cast<std::uint32_t>(m_nScsiTimeout);

  // Stops at the first page that fails to write, read or compare. The block must already be erased
  // when this is called.
  const auto pages_pass = [&](const jobs::ZoneBlock& block) {
    for (std::uint16_t p = 0; p < pages; ++p) {
      _VX_MODE_ADDRESS_K641 address{};
      address.Zone = block.zone;
      address.Block = block.block;
      address.Page = p;
      std::uint8_t* back = nullptr;
      if (!WriteVXPageData(io, pattern, mode, address)) return false;
      if (!ReadVXPageData(io, static_cast<std::uint16_t>(m_dwPageLength), address, mode, &back) ||
          !back)
        return false;
      if (!std::all_of(back, back + compare_bytes, [](std::uint8_t b) { return b == kPattern; }))
        return false;
    }
    return true;
  };
  const auto address_of = [](const jobs::ZoneBlock& block) {
    _VX_MODE_ADDRESS_K641 address{};
    address.Zone = block.zone;
    address.Block = block.block;
    return address;
  };

  const jobs::ZoneBlock first = queue.entries[(*entries)[0]];
  if (!EraseVXBlock(io, address_of(first), mode)) Fail();
  LoadInitEntry();
  // The result is held back because the block has to be erased again whether or not it passed.
  const bool first_passed = pages_pass(first);
  if (!UstorEraseVXBlock(m_clock, address_of(first), m_nPort, raw_mode, timeout)) Fail();
  if (first_passed) return;

  const jobs::ZoneBlock second = queue.entries[(*entries)[1]];
  if (!UstorEraseVXBlock(m_clock, address_of(second), m_nPort, raw_mode, timeout)) Fail();
  const bool second_passed = pages_pass(second);
  // The erase stands left of the ||, so it is carried out even when the second block failed the
  // comparison.
  if (!EraseVXBlock(io, address_of(second), mode) || !second_passed) Fail();
}

}  // namespace qv::device
