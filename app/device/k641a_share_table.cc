// CK641A: reading back the share table that the flash initialisation engine
// stores on the drive. The ECC codec and the encryption library are loaded by
// name from the program folder for each read and released when it ends.
#include <vector>

#include "device/k641a.h"
#include "device/device_trace.h"
#include "device/port_commands.h"
#include "device/stored_table_codec.h"

namespace qv::device {
namespace {

constexpr std::uint8_t kShareTableByte2 = 0x60;
constexpr std::size_t kShareTableReadBytes = 6144;

int ClampedCount(std::int32_t value, std::int32_t low, std::int32_t high, std::int32_t fallback) {
  return value < low || value > high ? fallback : value;
}

}  // namespace

std::unique_ptr<StoredTableCodec> CK641A::LoadStoredTableCodec() const {
  return StoredTableCodec::Load(qvecc::kLibraryName, encryption::kLibraryName);
}

int CK641A::ReadShareTableFromFlash(std::span<std::uint8_t, kShareTableBytes> out) {
  const std::unique_ptr<StoredTableCodec> codec = LoadStoredTableCodec();
  if (!codec) {
    TraceDeviceMessage(u"[%d][ERROR][ReadShareTableFromFlash].Load library FAIL !!\n", m_nPort);
    return 0;
  }
  if (LoadPartCodeInitMain() != 1) return 0;
  const std::uint8_t retry = ShareTableRetryByte(m_BootData[32]);
  const int scans = ClampedCount(ReadDIDeroIniInt(u"SCNT", 1), 1, 4, 4);
  const int addresses = ClampedCount(ReadDIDeroIniInt(u"ACNT", 75), 30, 150, 150);
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < scans; ++i)
      for (int j = 0; j < addresses; ++j)
        if (ShareTableScanHit(*codec, pass, i, j, retry, out)) return 1;
  return 0;
}

bool CK641A::ShareTableScanHit(StoredTableCodec& codec, int pass, int i, int j, std::uint8_t retry,
                               std::span<std::uint8_t, kShareTableBytes> out) {
  const auto cycles = ShareTableCycles(pass, i, j, m_BootData[32]);
  _st5Cycle_K641 address{};
  std::copy(cycles.begin(), cycles.end(), address.Cycle);
  std::vector<std::uint8_t> raw(kShareTableReadBytes, 0);
  if (UstorReadPhysicalCycleAddressData(m_clock, address, raw, m_nPort, kShareTableByte2, retry,
                                        static_cast<std::uint32_t>(m_nScsiTimeout)) != 1)
    return false;
  return codec.DecodeShareTable(raw, out);
}

}  // namespace qv::device
