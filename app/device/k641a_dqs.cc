// CK641A: the DQS-delay calibration. It tries the middle one of the delay
// candidates the controller offers in DDR mode on the first swap-code block and
// keeps it for the speed the drive runs at; the controller's delay byte is
// restored in every case.
#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include "device/cis_layout.h"
#include "device/device_io.h"
#include "device/k641a.h"
#include "device/vendor_commands.h"
#include "window/ui_device_table.h"

namespace qv::device {
namespace {

constexpr std::uint16_t kDqsDelayAddress = 0xC831;
constexpr std::uint16_t kCandidateAddress = 0x0F90;
constexpr std::size_t kCandidates = 256;
constexpr std::uint8_t kCalibrationDelay = 0xF7;
constexpr std::uint8_t kTestFill = 0x5A;
constexpr int kTestPages = 3;
constexpr int kPassed = 0;
constexpr int kCompareFailed = 1;
constexpr int kNotRun = 2;

// The set-features form of an interface kind (boot byte 32 low 3 bits).
struct FeatureForm {
  std::uint8_t address;
  std::array<std::uint8_t, 4> open;
  std::array<std::uint8_t, 4> close;
};

std::optional<FeatureForm> FeatureFormOf(int kind) {
  if (kind == 2) return FeatureForm{1, {0x25, 0, 0, 0}, {0, 0, 0, 0}};
  if (kind == 4 || kind == 5) return FeatureForm{0x80, {0, 0, 0, 0}, {1, 0, 0, 0}};
  return std::nullopt;
}

bool SuperSpeedPort(int port) {
  window::UIDeviceTable* table = window::GetUIDeviceTable();
  if (!table) return false;
  auto record = std::make_unique<UsbDeviceRecord>();
  return table->Read(port, *record) && record->ConnectionInfo.Speed == UsbSuperSpeed;
}

// How many leading candidates are usable (neither 0x00 nor 0xFF).
std::size_t UsableCandidates(const std::array<std::uint8_t, kCandidates>& c) {
  const auto end =
      std::find_if(c.begin(), c.end(), [](std::uint8_t b) { return b == 0 || b == 0xFF; });
  return static_cast<std::size_t>(end - c.begin());
}

// Erases the first swap-code block and writes, reads back and compares three
// pages of 0x5A there; the block is erased again afterwards.
int TestSwapBlock(const DeviceIo& io, BootSpan boot, std::uint32_t length) {
  _VX_MODE_ADDRESS_K641 address{};
  address.Zone = boot[kSwapTableOffset];
  address.Block = boot[kSwapTableOffset + 1];
  // An empty table entry names no block: nothing is erased.
  if (address.Zone == 0xFF || address.Block == 0xFF) return kNotRun;
  if (length <= kPageHeaderBytes || length > 0xFFFF) return kNotRun;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[length]);
  if (!buffer) return kNotRun;
  std::fill_n(buffer.get(), length, kTestFill);
  const std::uint8_t erase_mode = BootFlashKind45(boot) ? 1 : 0;
  const auto page_mode = static_cast<std::uint8_t>(boot[38] & 0x01);
  if (!EraseVXBlock(io, address, erase_mode)) return kNotRun;
  int result = kPassed;
  for (int page = 0; page < kTestPages && result == kPassed; ++page) {
    address.Page = static_cast<std::uint16_t>(page);
    std::uint8_t* read = nullptr;
    if (!WriteVXPageData(io, {buffer.get(), length}, page_mode, address) ||
        !ReadVXPageData(io, static_cast<std::uint16_t>(length), address, page_mode, &read))
      result = kNotRun;
    else if (!std::equal(read, read + (length - kPageHeaderBytes), buffer.get() + kPageHeaderBytes))
      result = kCompareFailed;
  }
  EraseVXBlock(io, address, erase_mode);
  return result;
}

}  // namespace

int CK641A::CalibrateDQSDelay(std::uint8_t* u3, std::uint8_t* u2) {
  const BootSpan boot(m_BootData);
  const int kind = boot[32] & 0x07;
  if ((!u3 && !u2) || IsRunningSwapCode() || LoadInitMain() != 1 || kind == 1) return kNotRun;
  const DeviceIo io = Io();
  std::array<std::uint8_t, 1> saved{};
  if (!ReadMemory(saved, 1, io, kDqsDelayAddress, kMemorySpaceWorking)) return kNotRun;
  const bool closing_due = (boot[36] & 0x07) != 1;
  const std::optional<FeatureForm> form = FeatureFormOf(kind);
  const bool super_speed = SuperSpeedPort(m_nPort);
  const auto timeout = static_cast<std::uint32_t>(m_nScsiTimeout);
  int result = kNotRun;
  const std::array<std::uint8_t, 1> f7{kCalibrationDelay};
  std::array<std::uint8_t, kCandidates> candidates{};
  std::size_t usable = 0;
  if (WriteMemory(f7, 1, io, kDqsDelayAddress) && form &&
      UstorSetFeature(m_clock, form->open, 1, m_nPort, form->address, super_speed ? 0x23 : 0x21,
                      timeout) &&
      ReadMemory(candidates, kCandidates, io, kCandidateAddress, kMemorySpaceWorking) &&
      (usable = UsableCandidates(candidates)) != 0 && usable != kCandidates) {
    const std::uint8_t v = candidates[(usable + 1) / 2 - 1];
    const std::array<std::uint8_t, 1> chosen{v};
    if (WriteMemory(chosen, 1, io, kDqsDelayAddress))
      result = TestSwapBlock(io, boot, m_dwPageLength);
    if (result == kPassed) {
      // The value found serves the speed the drive runs at; the other keeps the drive's.
      const std::uint8_t kept_u3 = super_speed ? v : m_bPrevDQSDelayU3;
      const std::uint8_t kept_u2 = super_speed ? m_bPrevDQSDelayU2 : v;
      if (u3 && (super_speed || kept_u3 < 0xFF)) *u3 = kept_u3;
      if (u2 && (!super_speed || kept_u2 < 0xFF)) *u2 = kept_u2;
    }
  }
  if (closing_due && form)
    UstorSetFeature(m_clock, form->close, 1, m_nPort, form->address, 0, timeout);
  if (!WriteMemory(saved, 1, io, kDqsDelayAddress)) return kNotRun;
  return result;
}

}  // namespace qv::device
