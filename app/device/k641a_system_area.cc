// CK641A: the CIS block writer and the measure-and-compact of a CIS block. A
// CIS block holds the bad-block information pages the flash initialisation
// wrote, then the CIS copies appended after them; an update appends K verified
// copies to each of the two blocks and compacts a full block first.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "device/cis_layout.h"
#include "device/device_exception.h"
#include "device/device_io.h"
#include "device/k641a.h"
#include "device/vendor_commands.h"
#include "platform/debug_output.h"
#include "platform/format.h"
#include "settings/didero_setting.h"

namespace qv::device {
namespace {

constexpr std::uint32_t kAllocBufferFailed = 61133;
constexpr std::uint32_t kLoadInitMainFail = 63037;
constexpr std::uint32_t kReadMemoryError = 63000;
constexpr std::uint32_t kUpdateCisFail = 63001;
constexpr int kMPTypeUpdateInfo = 3;
constexpr std::size_t kStoredHeaderBytes = 16;
constexpr std::size_t kClockBytesAt = 624;
constexpr std::size_t kBootClockBytesAt = 109;
constexpr std::size_t kUpdateActionByte = 31;

std::unique_ptr<std::uint8_t[]> TryBuffer(std::size_t bytes) {
  std::unique_ptr<std::uint8_t[]> b(new (std::nothrow) std::uint8_t[bytes == 0 ? 1 : bytes]);
  if (b) std::memset(b.get(), 0xFF, bytes);
  return b;
}

std::uint32_t PageLengthOf(BootSpan boot) {
  return (std::uint32_t{boot[58]} + 1) * kPageHeaderBytes;
}

bool NamesBlock(const _VX_MODE_ADDRESS_K641& a) { return a.Zone != 0xFF && a.Block != 0xFF; }

// How a page read back looks: `page` holds the P data bytes, then the header.
struct PageClass {
  bool written = false;
  bool bad_info = false;
};

PageClass Classify(bool read_ok, const DeviceIo& io, const std::uint8_t* page, std::uint32_t p) {
  PageClass c;
  const std::uint8_t* h = page + p;
  c.written = read_ok && IsPageReadStatusOK(io) == 1 && (h[29] & 0x01) == 0;
  c.bad_info = c.written && h[0] == CIS_BLOCK_ID && h[2] != 'C' && h[3] != 'I' && h[4] != 'S';
  return c;
}

void TraceAllocation(int port) {
  platform::OutputDebugText(
      platform::Format(u"[%02d][ReWriteCISBadInfo].Allocation Memory FAIL !!\n", port));
}

// Copies per CIS block: CIS byte 10 when byte 13 bit 7 is set and byte 10 is not 0.
std::uint32_t CopiesPerBlock(ConstCisSpan cis) {
  return (cis[13] & 0x80) != 0 && cis[10] != 0 ? cis[10] : 1;
}

// The CIS block writer's state for one update.
struct CisUpdate {
  DeviceIo io;
  NativeModeBytes modes;
  std::uint32_t length = 0;  // L
  std::uint32_t pages = 0;   // N
  std::uint32_t copies = 1;  // K
  std::unique_ptr<std::uint8_t[]> write;
  std::unique_ptr<std::uint8_t[]> read;
};

// Writes the CIS page from page `used` on until `copies` consecutive pages read
// back as verified copies; false when the block ends first.
bool AppendCopies(CisUpdate& u, _VX_MODE_ADDRESS_K641 address, std::uint32_t used) {
  const std::uint32_t p = u.length - kPageHeaderBytes;
  const auto length = static_cast<std::uint16_t>(u.length);
  std::uint32_t good = 0;
  for (std::uint32_t page = used; page < u.pages; ++page) {
    address.Page = static_cast<std::uint16_t>(page);
    address.Sector = 0;
    WriteVXPageDataLen(u.io, {u.write.get(), u.length}, address, u.modes.write, length);
    std::fill_n(u.read.get(), u.length, 0xFF);
    const bool read_ok =
        ReadVXPageDataTo(u.io, length, address, u.modes.read, {u.read.get(), u.length}) == 1;
    const PageClass c = Classify(read_ok, u.io, u.read.get(), p);
    const bool verified =
        c.written && u.read[p] == CIS_BLOCK_ID &&
        std::equal(u.read.get(), u.read.get() + p, u.write.get() + kPageHeaderBytes);
    good = verified ? good + 1 : 0;
    if (good >= u.copies) return true;
  }
  return false;
}

// One CIS block as ReWriteCISBadInfo reads and rewrites it through one page buffer.
struct CisBlockAccess {
  const DeviceIo& io;
  NativeModeBytes modes;
  std::uint32_t length;  // L
  _VX_MODE_ADDRESS_K641& address;
  std::uint8_t* page;

  std::uint32_t data_bytes() const { return length - kPageHeaderBytes; }
  // Page `k` into the page buffer (preset to 0xFF); true when the read succeeded.
  bool Read(std::uint32_t k) const {
    address.Page = static_cast<std::uint16_t>(k);
    std::fill_n(page, length, 0xFF);
    return ReadVXPageDataTo(io, static_cast<std::uint16_t>(length), address, modes.read,
                            {page, length}) == 1;
  }
};

struct BlockScan {
  std::optional<std::uint32_t> last_written;
  std::optional<std::uint32_t> last_bad_info;
};

// From the top page down until the last written and the last bad-block
// information page are both known.
BlockScan ScanBlock(const CisBlockAccess& block, std::uint32_t pages) {
  BlockScan scan;
  for (std::uint32_t k = pages; k-- > 0 && !(scan.last_written && scan.last_bad_info);) {
    const PageClass c = Classify(block.Read(k), block.io, block.page, block.data_bytes());
    if (c.written && !scan.last_written) scan.last_written = k;
    if (c.bad_info && !scan.last_bad_info) scan.last_bad_info = k;
  }
  return scan;
}

// Keeps pages 0 .. keep - 1 (their stored header bytes and data), erases the
// block and writes them back. False before the erase when a buffer cannot be
// had or a page to keep cannot be read: the erase would lose it.
bool CompactBlock(const CisBlockAccess& block, std::uint32_t keep, int port) {
  const std::uint32_t length = block.length;
  const std::uint32_t p = block.data_bytes();
  auto kept = TryBuffer(std::size_t{keep} * length);
  if (!kept) {
    TraceAllocation(port);
    return false;
  }
  for (std::uint32_t k = 0; k < keep; ++k) {
    if (!block.Read(k) || IsPageReadStatusOK(block.io) != 1) {
      platform::OutputDebugText(platform::Format(
          u"[%02d][ReWriteCISBadInfo].Read Page(%d) FAIL, Block NOT Rewritten !!\n", port,
          static_cast<int>(k)));
      return false;
    }
    std::uint8_t* slot = kept.get() + std::size_t{k} * length;
    std::copy_n(block.page + p, kStoredHeaderBytes, slot);
    std::copy_n(block.page, p, slot + kPageHeaderBytes);
  }
  EraseVXBlock(block.io, block.address, block.modes.erase);
  for (std::uint32_t k = 0; k < keep; ++k) {
    block.address.Page = static_cast<std::uint16_t>(k);
    WriteVXPageDataLen(block.io, {kept.get() + std::size_t{k} * length, length}, block.address,
                       block.modes.write, static_cast<std::uint16_t>(length));
  }
  return true;
}

}  // namespace

int CK641A::ReWriteCISBadInfo(std::uint16_t* free_pages, _VX_MODE_ADDRESS_K641& address,
                              std::uint16_t* used_pages, int rewrite) {
  const BootSpan boot(m_BootData);
  const std::uint32_t n = PagesPerBlockBit0(boot);
  const std::uint32_t length = PageLengthOf(boot);
  // A block address the boot information leaves empty names no CIS block.
  if (!NamesBlock(address) || length > 0xFFFF) return 0;
  auto page = TryBuffer(length);
  if (!page) {
    TraceAllocation(m_nPort);
    return 0;
  }
  address.Sector = 0;
  LoadInitEntry();
  const DeviceIo io = Io();
  const CisBlockAccess block{io, ModeBytesOf(boot, m_CISInfo[2]), length, address, page.get()};
  const BlockScan scan = ScanBlock(block, n);
  auto store = [&](std::uint32_t used) {
    if (used_pages) *used_pages = static_cast<std::uint16_t>(used);
    if (free_pages) *free_pages = static_cast<std::uint16_t>(n - std::min(used, n));
  };
  store(scan.last_written ? *scan.last_written + 1 : 0);
  if (!rewrite) return 1;
  const std::uint32_t keep = scan.last_bad_info ? *scan.last_bad_info + 1 : 0;
  if (!CompactBlock(block, keep, m_nPort)) return 0;
  store(keep);
  return 1;
}

void CK641A::UpdateSystemArea() {
  const BootSpan boot(m_BootData);
  std::array<std::uint8_t, kCisImageBytes> c = AssembleCisCopy();
  CisUpdate u;
  u.modes = ModeBytesOf(boot, c[2]);
  u.copies = CopiesPerBlock(c);
  u.length = PageLengthOf(boot);
  u.pages = PagesPerBlockBit0(boot);
  LoadInitEntry();
  _VX_MODE_ADDRESS_K641 address[2]{};
  for (int i = 0; i < 2; ++i) {
    address[i].Zone = boot[kCisBlock1Offset + 2 * i];
    address[i].Block = boot[kCisBlock1Offset + 2 * i + 1];
  }
  ReadFlashID();
  std::uint16_t free_pages[2]{}, used_pages[2]{};
  int readable[2];
  for (int i = 0; i < 2; ++i)
    readable[i] = ReWriteCISBadInfo(&free_pages[i], address[i], &used_pages[i], 0);
  if (!readable[0] && !readable[1]) throw CTQDeviceException(true, kUpdateCisFail);
  u.io = Io();
  bool done[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    if (!readable[i]) continue;
    if (u.copies > free_pages[i] &&
        (!ReWriteCISBadInfo(&free_pages[i], address[i], &used_pages[i], 1) ||
         u.copies > free_pages[i]))
      continue;
    if (!u.write) {
      u.write = TryBuffer(u.length);
      u.read = TryBuffer(u.length);
      if (!u.write || !u.read) {
        const bool other_ok = i == 0 ? readable[1] != 0 : done[0];
        throw CTQDeviceException(true, other_ok ? kAllocBufferFailed : kUpdateCisFail);
      }
      BuildCisPage({u.write.get(), u.length}, c);
    }
    done[i] = AppendCopies(u, address[i], used_pages[i]);
  }
  if (!done[0] && !done[1]) throw CTQDeviceException(true, kUpdateCisFail);
}

std::array<std::uint8_t, kCisImageBytes> CK641A::AssembleCisCopy() {
  ReadFlashID();
  std::array<std::uint8_t, kCisImageBytes> c = m_CISInfo;
  if (IsRunningSwapCode()) {
    std::array<std::uint8_t, kCisImageBytes> drive;
    drive.fill(0xFF);
    if (UstorReadCISInfo(m_clock, drive, m_nPort, static_cast<std::uint32_t>(m_nScsiTimeout))) {
      // Sizes the flash cannot hold: the drive's answer is not its CIS, and
      // nothing of it is written back.
      if (!CisSizesFitBoot(drive, m_BootData)) throw CTQDeviceException(true, kUpdateCisFail);
      c = drive;
    }
    if (m_pSettings->PartitionSetting.DisableFSFormat == 0) EraseLBA(Io());
  }
  const auto& partition = m_pSettings->PartitionSetting;
  ApplyLedBytes(c, partition.LEDFrequency, partition.LEDIdle);
  BuildCISStrings();
  std::copy_n(m_CISInfo.begin() + 64, 64, c.begin() + 64);
  BuildUsbDescriptors();
  std::copy_n(m_CISInfo.begin() + 128, 479 - 128 + 1, c.begin() + 128);
  ApplyLunTypeBits(c, partition);
  UpdatePIA();
  UpdateClockBytes(c);
  std::copy_n(m_CISInfo.begin() + 512, 512, c.begin() + 512);
  return c;
}

void CK641A::UpdateClockBytes(std::span<std::uint8_t, kCisImageBytes> c) {
  if (m_nMPType != kMPTypeUpdateInfo) {
    std::copy_n(m_BootData.begin() + kBootClockBytesAt, 3, m_CISInfo.begin() + kClockBytesAt);
    return;
  }
  ResetDevice(4, 0);
  if (LoadInitMain() != 1) throw CTQDeviceException(false, kLoadInitMainFail);
  std::array<std::uint8_t, 4> b{};
  if (!ReadMemory(b, 4, Io(), 0, kMemorySpaceClock))
    throw CTQDeviceException(false, kReadMemoryError);
  std::array<std::uint8_t, 3> clock;
  if (ClockBytesFromController(b, clock))
    std::copy(clock.begin(), clock.end(), m_CISInfo.begin() + kClockBytesAt);
  std::uint8_t& action = m_CISInfo[kUpdateActionByte];
  action = static_cast<std::uint8_t>((action | 0x20) & ~0x10);
  c[kUpdateActionByte] =
      static_cast<std::uint8_t>((c[kUpdateActionByte] & ~0x30) | (action & 0x30));
}

}  // namespace qv::device
