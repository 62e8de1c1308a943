// CK641A: detecting the drive's flash and bringing the controller into its init
// main code, and the boot work area that the init code needs for that flash.
#include <algorithm>
#include <cstring>
#include <vector>

#include "device/ce_table_area.h"
#include "device/device_exception.h"
#include "device/device_trace.h"
#include "device/k641a.h"
#include "device/port_commands.h"

namespace qv::device {
namespace {

// Identifies the flash in the drive and gets the controller running its init main code.
// DetectFlash leads: it reads the ID page, remembers the first non-empty CE entry, checks that the
// flash is supported, and has PrepareCETable fill the boot work area before the boot buffer is
// uploaded. The steps share m_IDPage, m_BootData and m_pBootWorkArea, so their order matters. At
// the end the ID page is read again and must show the same CE and ID as at the start. A step that
// fails in DetectFlash ends it with a CTQDeviceException carrying one of the codes below.
constexpr std::uint32_t kOpenShortFailed = 62575;  // "Do open short testing failed."
constexpr std::uint32_t kRBPinFailed = 62555;      // "RB Pin doesn't work"
constexpr std::uint32_t kNoFlash = 61128;
constexpr std::uint32_t kFlashNotSupported = 62570;  // "Can't support the Flash Model"
constexpr std::uint32_t kCISOptionFailed = 61126;
constexpr std::uint32_t kBootBlockFailed = 61112;    // "Generate Boot Block Failed"
constexpr std::uint32_t kRetryCodeFailed = 61113;    // "Load Retry code Failed"
constexpr std::uint32_t kInitMainFailed = 63037;     // "Load InitMain Fail."
constexpr std::uint32_t kReadMemoryError = 63000;
constexpr std::uint32_t kWrongVoltage = 61136;
constexpr std::uint16_t kVoltageAddress = 0xC015;
constexpr std::size_t kNoEntry = 4;
constexpr platform::Millis kInitMainStart{5000};

// Index (0..3, 4 for none) and first 6 ID bytes of the first non-empty CE entry.
struct FirstEntry {
  std::size_t index = kNoEntry;
  std::array<std::uint8_t, kFlashIdLength> id{};
};

FirstEntry FirstNonEmpty(const std::array<std::uint8_t, kIdPageBytes>& page) {
  FirstEntry first;
  for (std::size_t ce = 0; ce < kNoEntry; ++ce) {
    const std::uint8_t maker = page[ce * kIdEntryBytes];
    // Both values mark an entry as empty. With maker bytes FF, 00, 98, 98 the result is index 2
    // and the ID bytes of that entry.
    if (maker == 0x00 || maker == 0xFF) continue;
    first.index = ce;
    std::copy_n(page.begin() + ce * kIdEntryBytes, kFlashIdLength, first.id.begin());
    break;
  }
  return first;
}

}  // namespace

void CK641A::CheckFlashVoltage() {
  // Only 0 and 1 can match the single bit tested below, so a larger value skips the check. With 1
  // expected, a byte of 0x08 passes and 0x10 throws.
  if (m_bExpectedVoltage >= 2) return;
  std::array<std::uint8_t, 1> value{};
  if (ReadMemory(value, 1, Io(), kVoltageAddress, kMemorySpaceWorking) != 1)
    throw CTQDeviceException(false, kReadMemoryError);
  if (((value[0] >> 3) & 1) != m_bExpectedVoltage) throw CTQDeviceException(false, kWrongVoltage);
}

// Reports a failed step as 0, which DetectFlash turns into kBootBlockFailed; the work area may
// then be partly filled.
int CK641A::PrepareCETable(int) {
  std::uint8_t bitmap = 0;
  GetCEBitmap(&bitmap);
  if (CheckVXCETable(m_nCardMode, bitmap) == 0) return 0;
  if (CheckFlashID(m_nCardMode) != 1) return 0;
  std::array<std::uint8_t, kCETableBytes> ce_table;
  std::copy_n(m_pBootWorkArea->begin() + kBootDataBytes, kCETableBytes, ce_table.begin());
  BuildCETableArea(m_BootData, ce_table, *m_pCardModeTable, *m_pBootWorkArea);
  if (m_BootData[32] & 0x08) {
    ResetDevice(4, 0);
    std::vector<std::uint8_t> columns(kBadColumnBytes, 0);
    if (!UstorReadBadColumn(m_clock, 5, columns, m_nPort, static_cast<std::uint16_t>(m_nScsiTimeout)))
      return 0;
    std::copy(columns.begin(), columns.end(), m_pBootWorkArea->begin() + kBadColumnOffset);
    m_BootData[262] = 5;
  }
  if ((*m_pBootWorkArea)[268] != 0) {
    // The init-0 results go to the end of the work area: 4,096 or 2,048 bytes.
    constexpr std::size_t kInit0ResultOffset = 19456;
    const std::size_t bytes = (*m_pBootWorkArea)[269] != 0 ? 4096 : 2048;
    static_assert(kInit0ResultOffset + 4096 <= kBootWorkAreaBytes);
    if (LoadInit0(std::span<std::uint8_t>(m_pBootWorkArea->data() + kInit0ResultOffset, bytes)) != 1)
      return 0;
  }
  m_pPageBuffer.reset();
  // The boot byte holds the count less one: 31 gives 32 sectors.
  m_dwPageLength = (std::uint32_t{m_BootData[58]} + 1) * kSectorBytes;
  m_pPageBuffer = std::make_unique<std::uint8_t[]>(m_dwPageLength);
  m_BootData[37] &= static_cast<std::uint8_t>(~0x02);
  // Comes last so that the work area also carries the changes made to bytes 37 and 262 above.
  std::copy(m_BootData.begin(), m_BootData.end(), m_pBootWorkArea->begin());
  return 1;
}

int CK641A::DetectFlash(int, int, int) {
  const int found = ReadFlashID();
  if (found == 0) throw CTQDeviceException(false, kOpenShortFailed);
  // One bit per CE, looked at only for the CEs found: with two found, 0x02 throws and 0x04 passes.
  for (int ce = 0; ce < found && ce < 8; ++ce)
    if ((m_IDPage[kIdPageOpenShort] >> ce) & 1) throw CTQDeviceException(false, kRBPinFailed);
  const FirstEntry before = FirstNonEmpty(m_IDPage);
  if (CountCEsWithFirstID(m_IDPage) == 0) throw CTQDeviceException(true, kNoFlash);
  if (CheckFlashID(m_nCardMode) != 1) throw CTQDeviceException(true, kFlashNotSupported);
  m_CISInfo.fill(0);
  if (BuildCISPartNo() == 0) throw CTQDeviceException(true, kCISOptionFailed);
  CheckFlashVoltage();
  const int card_mode = m_nCardMode;
  // PrepareCETable hands m_nCardMode to its checks, so it runs under mode 1 and the former mode is
  // put back afterwards.
  m_nCardMode = 1;
  const int prepared = PrepareCETable(CountCEsWithFirstID(m_IDPage));
  m_nCardMode = card_mode;
  if (prepared == 0) throw CTQDeviceException(true, kBootBlockFailed);
  if (LoadInitBin() == 0) throw CTQDeviceException(true, kRetryCodeFailed);
  m_BootData[35] &= static_cast<std::uint8_t>(~0x01);
  // Bytes that ArrangeBootBuffer does not write are uploaded as 0xFF.
  m_pBootBuffer->fill(0xFF);
  const auto timeout = static_cast<std::uint16_t>(m_nScsiTimeout);
  // The upload length comes from the boot data: it must lie inside the buffer.
  const std::size_t length = m_BootData[256] * std::size_t{1024};
  // The buffer is arranged first, and the upload runs only with a length from 1 to the buffer
  // size. A value of 16 in boot byte 256 means 16,384 bytes.
  if (ArrangeBootBuffer(*m_pBootBuffer) == 0 || length == 0 || length > m_pBootBuffer->size() ||
      UstorSetBootInfo(m_clock, *m_pBootBuffer, static_cast<std::uint16_t>(length), m_nPort,
                       timeout) != 1)
    throw CTQDeviceException(true, kOpenShortFailed);
  if (LoadInitMain() != 1) throw CTQDeviceException(false, kInitMainFailed);
  if (UstorCmd16Byte(m_clock, m_nPort, timeout) != 1) throw CTQDeviceException(true, kOpenShortFailed);
  m_clock.Sleep(kInitMainStart);
  // Overwrites m_IDPage, which is why the entry from before the upload was kept as a copy.
  ReadFlashID();
  const FirstEntry after = FirstNonEmpty(m_IDPage);
  if (before.index >= kNoEntry || after.index != before.index || after.id != before.id)
    throw CTQDeviceException(true, kOpenShortFailed);
  return 0;
}

}  // namespace qv::device
