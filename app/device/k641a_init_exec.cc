// CK641A: running init code in the controller. The port tag at 0x7E0 is saved
// around every execute command, because the code may use that memory.
#include <algorithm>
#include <array>
#include <vector>

#include "device/k641a.h"
#include "device/port_commands.h"
#include "device/vendor_commands.h"

namespace qv::device {
namespace {

// `data` copied into whole sectors (`sectors` of them), zero-padded.
std::vector<std::uint8_t> SectorImage(std::span<const std::uint8_t> data, std::size_t sectors) {
  std::vector<std::uint8_t> image(sectors * kSectorBytes, 0);
  std::copy_n(data.begin(), std::min(data.size(), image.size()), image.begin());
  return image;
}

}  // namespace

int CK641A::ExecInitCodeI(std::span<const std::uint8_t> code, std::int32_t code_length,
                          std::uint16_t address, std::uint8_t mode,
                          std::span<const std::uint8_t> exec_data, std::uint8_t exec_sectors,
                          std::uint16_t param_a, std::uint16_t param_b, std::uint32_t timeout_s) {
  if (code_length > 0) {
    const auto length = static_cast<std::uint16_t>(code_length);
    if (length == 0 || code.size() < length) return 0;
    const std::size_t sectors = (std::size_t{length} + kSectorBytes - 1) / kSectorBytes;
    const std::vector<std::uint8_t> upload = SectorImage(code.first(length), sectors);
    if (!UstorSetBootInfo(m_clock, upload, length, m_nPort, timeout_s)) return 0;
  }
  InitCodeExecParam param{};
  param.Mode = mode;
  param.ParamA = param_a;
  param.ParamB = param_b;
  return ExecuteKeepingPortTag(address, param, exec_data, exec_sectors, timeout_s);
}

int CK641A::ExecInitCodeAt0xA000(const InitCodeExecParam& param,
                                 std::span<const std::uint8_t> exec_data,
                                 std::uint8_t exec_sectors, std::uint32_t timeout_s) {
  ForgetReadBitmap();  // the init codes run here scan and store a bitmap
  return ExecuteKeepingPortTag(kInitCodeAddressA000, param, exec_data, exec_sectors, timeout_s);
}

int CK641A::ExecuteKeepingPortTag(std::uint16_t address, const InitCodeExecParam& param,
                                  std::span<const std::uint8_t> exec_data,
                                  std::uint8_t exec_sectors, std::uint32_t timeout_s) {
  const DeviceIo io = Io();
  std::array<std::uint8_t, kPortTagBytes> tag{};
  const bool tag_read =
      ReadMemory(tag, kPortTagBytes, io, kPortTagAddress, kMemorySpaceWorking) == 1;
  const std::vector<std::uint8_t> data = SectorImage(exec_data, SectorsForCount(exec_sectors));
  const int result =
      UstorExecInitCode(m_clock, param, address, m_nPort, data, exec_sectors, timeout_s) ? 1 : 0;
  // A tag that could not be read is not written: zeros would wipe the drive's tag.
  if (tag_read) WriteMemory(tag, kPortTagBytes, io, kPortTagAddress);
  return result;
}

int CK641A::RunImageAt9000(std::span<const std::uint8_t> image) {
  if (image.size() > kMaxInitImageBytes) return 0;
  const std::size_t sectors = (image.size() + kSectorBytes - 1) / kSectorBytes;
  return ExecInitCodeI({}, 0, kInitCodeAddress9000, 0, image, static_cast<std::uint8_t>(sectors),
                       0, 0, static_cast<std::uint16_t>(m_nScsiTimeout));
}

}  // namespace qv::device
