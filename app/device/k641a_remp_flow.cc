#include "device/k641a_remp_flow.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "device/device_exception.h"
#include "device/device_trace.h"
#include "device/port_commands.h"
#include "device/unified_bin.h"
#include "device/vendor_commands.h"
#include "settings/didero_setting.h"

namespace qv::device {
namespace {

using namespace remp_code;

constexpr std::uint32_t kGetBootDataFailed = 61121;
constexpr std::uint32_t kBitmapFailed = 62571;       // "Update bitmap table failed"
constexpr std::uint32_t kBootBlockFailed = 61112;    // "Generate Boot Block Failed"
constexpr std::uint32_t kOpenInitCodeI = 61106;
constexpr std::uint16_t kInitIComplete = 12471;
constexpr std::uint8_t kInitCodeIEntry = 0;
constexpr std::size_t kBitmapSectorsByte = 73;
constexpr std::size_t kTotalEccSectorsByte = 256;
constexpr std::size_t kBitmapBlocksOffset = 272;

}  // namespace

// A request for zero bytes still allocates one, so a null pointer means only that memory ran out;
// size is 0 in both cases.
bool FlowBuffer::Allocate(std::size_t n, std::uint8_t fill) {
  bytes.reset(new (std::nothrow) std::uint8_t[n == 0 ? 1 : n]);
  size = bytes ? n : 0;
  if (bytes) std::memset(bytes.get(), fill, size);
  return bytes != nullptr;
}

void CK641A::ReMPFlow::Fail(bool rollback, std::uint32_t code) {
  throw CTQDeviceException(rollback, code);
}

void CK641A::ReMPFlow::ReadBootData() {
  if (!d.GetDevBootData()) Fail(false, kGetBootDataFailed);
  bitmap_size = std::uint32_t{d.m_BootData[kBitmapSectorsByte]} * kSectorBytes;
}

void CK641A::ReMPFlow::ReadBitmap() {
  if (!bitmap.Allocate(bitmap_size, 0)) Fail(false, kBitmapFailed);
  // Rollback is false while only memory is involved and true once the read from the drive has
  // failed.
  if (d.ReadDriveBitmap(bitmap.bytes.get(), bitmap_size) == 0) Fail(true, kBitmapFailed);
}

void CK641A::ReMPFlow::JumpToRom() {
  if (!d.ResetDevice(kControlJumpToRom, 8))
    TraceDeviceMessage(u"[%d][WARNING][DoExecInitCode_ReMP].Jump to ROM Code FAIL!!\n", d.m_nPort);
}

void CK641A::ReMPFlow::PrepareTables(int ce_count, bool rollback) {
  if (d.PrepareCETable(ce_count) == 0) Fail(rollback, kBootBlockFailed);
  if (d.LoadInitBin() == 0) Fail(rollback, kRetryCodeFailed);
  d.FitECCLevelToSpare();
}

int CK641A::ReMPFlow::Upload(const FlowBuffer& buffer) {
  // The length comes from the boot data as it stands now; it never passes the
  // buffer that was allocated, and a length the command cannot carry is refused.
  const std::size_t wanted = d.m_BootData[kTotalEccSectorsByte] * std::size_t{1024};
  const std::size_t length = std::min(wanted, buffer.size);
  // The command takes a 16-bit length: 63 in byte 256 gives 64,512 and passes, 64 gives 65,536 and
  // returns 0, which the callers turn into an exception.
  if (length == 0 || length > 0xFFFF) return 0;
  return UstorSetBootInfo(d.m_clock, buffer.span(), static_cast<std::uint16_t>(length), d.m_nPort,
                          static_cast<std::uint16_t>(d.m_nScsiTimeout));
}

void CK641A::ReMPFlow::SendNewBootBuffer(std::uint8_t fill, std::uint32_t code, FlowBuffer& buffer) {
  if (!buffer.Allocate(d.m_BootData[kTotalEccSectorsByte] * std::size_t{1024}, fill))
    Fail(false, kAllocBufferFailed);
  if (d.ArrangeBootBuffer(buffer.span()) == 0 || Upload(buffer) != 1) Fail(false, code);
}

void CK641A::ReMPFlow::ResendBootBuffer() {
  // Clears the previous layout, since the same allocation is reused. If byte 256 has grown since,
  // Upload cuts the length to the old buffer size.
  std::fill(boot_buffer.span().begin(), boot_buffer.span().end(), 0xFF);
  if (d.ArrangeBootBuffer(boot_buffer.span()) == 0 || Upload(boot_buffer) != 1)
    Fail(false, kSetBootFailed);
}

void CK641A::ReMPFlow::ReadInitCodeI() {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  // A zero offset or size counts as a missing entry, and the upper bound is tested before the size
  // reaches the allocation.
  if (!d.FindInitCodeEntry(kInitCodeIEntry, &offset, &size) || offset == 0 || size == 0 ||
      size > kMaxInitImageBytes)
    Fail(false, kOpenInitCodeI);
  if (!init_code_i.Allocate(size, 0)) Fail(false, kAllocBufferFailed);
  if (ReadBinFile(static_cast<std::uint8_t>(d.m_nPort), d.ContainerPath(), offset,
                  init_code_i.span()) != 1)
    Fail(false, kInitCodeIFailed);
}

void CK641A::ReMPFlow::RunInitCodeI(std::uint8_t mode, bool with_init_entry) {
  InitCodeExecParam param{};
  param.Mode = mode;
  if (with_init_entry) d.LoadInitEntry();
  const auto sectors = static_cast<std::uint8_t>(init_code_i.size / kSectorBytes);
  const auto timeout = static_cast<std::uint32_t>(d.m_pSettings->FlashSetting.InitITimeout);
  if (d.ExecInitCodeAt0xA000(param, init_code_i.span(), sectors, timeout) != 1)
    Fail(false, kInitCodeIFailed);
}

void CK641A::ReMPFlow::AfterFirstInitCodeI() {
  d.NotifyMPProgress(kInitIComplete, 0);
  if (d.m_nStopFlag.load() != 0) Fail(true, kUserStopsCode);
  if (!d.GetDevBootData()) Fail(true, kBootDataAfterInitI);
  // Tested again because a stop may be requested while the boot data is being read.
  if (d.m_nStopFlag.load() != 0) Fail(true, kUserStopsCode);
}

void CK641A::ReMPFlow::RefreshBitmapBlocks() {
  std::copy_n(d.m_BootData.begin() + kBitmapBlocksOffset, 16, bitmap_blocks.begin());
  if (d.RewriteBitmapBlocks(bitmap.bytes.get(), bitmap_size) == 0) Fail(true, kBitmapFailed);
  std::array<std::uint8_t, 16> moved;
  std::copy_n(d.m_BootData.begin() + kBitmapBlocksOffset, 16, moved.begin());
  if (moved == bitmap_blocks) return;
  // Reading the boot data again would lose the moved entries, so they wait in the local copy and
  // are put back before the resend.
  if (!d.GetDevBootData()) Fail(true, kBootDataAfterInitI);
  std::copy(moved.begin(), moved.end(), d.m_BootData.begin() + kBitmapBlocksOffset);
  ResendBootBuffer();
}

}  // namespace qv::device
