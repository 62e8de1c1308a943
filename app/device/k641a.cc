// CK641A: construction, open, close, run, stop, reset, device string, and the
// flash ID and boot data reads of the device object.
#include "device/k641a.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/cis_layout.h"
#include "device/device_trace.h"
#include "device/port_commands.h"
#include "device/vendor_commands.h"
#include "jobs/port_globals.h"
#include "platform/paths.h"
#include "settings/didero_setting.h"
#include "settings/qc_globals.h"

namespace qv::device {
namespace {

constexpr platform::Millis kResetSettle{1000};
constexpr std::size_t kQCEmptyLunEntry = 19;
constexpr int kIdVariantAttempts = 3;

// Guards the per-port flag array, whose size is the board's port count.
bool BoardPort(int port) { return port >= 0 && port < jobs::kBoardPorts; }

}  // namespace

CK641A::CK641A(int port, _stDIDeroSetting* settings, platform::Clock& clock)
    : m_strProgramFolder(platform::ProgramFolder()),
      m_pBootWorkArea(std::make_unique<std::array<std::uint8_t, kBootWorkAreaBytes>>()),
      m_pCardModeTable(std::make_unique<CardModeTable>()),
      m_pBootBuffer(std::make_unique<std::array<std::uint8_t, kBootBufferBytes>>()),
      m_nPort(port),
      m_pSettings(settings),
      m_clock(clock) {
  m_pBootWorkArea->fill(0xFF);
  m_pBootBuffer->fill(0xFF);
  std::memset(m_pCardModeTable.get(), 0xFF, sizeof(CardModeTable));
  // Without settings the check flag, bin capacities and bin count stay 0. The count stops at the
  // first capacity that is not positive: 64, 32, 0, 16 gives 2.
  if (settings) {
    m_nQCEmptyLunCheck = settings::DeriveQCCheckFlags(settings->QCSetting)[kQCEmptyLunEntry];
    // The bin capacities and the number of leading positive ones.
    std::copy_n(settings->CapacitySetting.BinCapacity, kBinLevels, m_BinCapacity.begin());
    while (m_nBinCount < kBinLevels && m_BinCapacity[m_nBinCount] > 0) ++m_nBinCount;
  }
  jobs::ClearDgStatus(port);
}

CK641A::~CK641A() = default;

// A snapshot of the current state. The page buffer is lent, not owned, so take a new one after
// OpenDevice replaces the buffer; earlier copies would point to freed memory.
DeviceIo CK641A::Io() const {
  DeviceIo io;
  io.clock = &m_clock;
  io.port = m_nPort;
  io.timeout_s = static_cast<std::uint16_t>(m_nScsiTimeout);
  io.page_buffer = m_pPageBuffer.get();
  io.page_length = m_pPageBuffer ? m_dwPageLength : 0;
  io.boot35_bit6 = GetBootData35Bit6(m_BootData) != 0;
  io.cis_block_read = m_nCISBlockRead != 0;
  io.fs_erase_repeat = m_CISInfo[63];
  return io;
}

// The order matters: the ID page feeds the CE map test and the swap code test of the CIS read, and
// the boot data gives the card mode, the page length and the limits the CIS sizes are checked
// against.
int CK641A::OpenDevice() {
  ReadFlashID();
  std::uint8_t bitmap = 0;
  GetCEBitmap(&bitmap);
  // A CE map that differs from the ID page is still accepted for a flash that the Micron test
  // recognizes.
  m_nCEMapMatch = bitmap == m_IDPage[kIdPageCeMap] ? 1 : IsMicronFlashOfDevice();
  if (!GetDevBootData()) {
    // After a failed read the boot data is all 0xFF, so values from an earlier open cannot be
    // taken for this drive's.
    m_BootData.fill(0xFF);
    return 0;
  }
  m_nCardMode = m_BootData[0];
  // One sector more than boot byte 58 states: 32 there gives a buffer of 33 sectors.
  m_dwPageLength = (std::uint32_t{m_BootData[58]} + 1) * kSectorBytes;
  m_pPageBuffer = std::make_unique<std::uint8_t[]>(m_dwPageLength);
  m_nCISBlockRead = K641A_GetCISBlockData();
  return m_nCISBlockRead;
}

std::u16string CK641A::SetDeviceString(std::u16string_view text) {
  m_strDeviceString = text;
  return m_strDeviceString;
}

std::u16string CK641A::GetDeviceString() const { return m_strDeviceString; }

// Frees the init work buffer alone; the page buffer and the data read from the drive stay readable
// after the close.
void CK641A::CloseDevice() { m_pInitWorkBuffer.reset(); }

void CK641A::AllocateInitWorkBuffer(std::size_t bytes) {
  m_pInitWorkBuffer = std::make_unique<std::uint8_t[]>(bytes);
}

// Clears the device's own stop flag before the jobs start, so the object can run again after a
// stop. The port's abort flag is not reset here.
void CK641A::Run() {
  m_nStopFlag.store(0);
  DoMPJobs();
}

// Sets flags and returns without waiting, since it may come from another thread while the worker
// runs. The job ends when its code next looks at a flag.
void CK641A::Stop() {
  m_nStopFlag.store(1);
  if (BoardPort(m_nPort)) jobs::g_PortAbortFlag[m_nPort].store(1);
}

// Saves the port tag before the control command and puts it back after the second wait. The ID
// page is read again because it also tells which code the controller runs. The result is that of
// the control command alone, whatever the tag or ID reads gave.
int CK641A::ResetDevice(int code, int argument) {
  std::array<std::uint8_t, kPortTagBytes> tag{};
  const DeviceIo io = Io();
  const bool tag_read =
      ReadMemory(tag, kPortTagBytes, io, kPortTagAddress, kMemorySpaceWorking) == 1;
  m_clock.Sleep(kResetSettle);
  const int result = UstorDeviceControl(m_clock, m_nPort, static_cast<std::uint8_t>(code),
                                        static_cast<std::uint8_t>(argument), io.timeout_s);
  m_clock.Sleep(kResetSettle);
  // Only a tag that was read goes back: writing the unread buffer would wipe it.
  if (tag_read) WriteMemory(tag, kPortTagBytes, io, kPortTagAddress);
  ReadFlashID();
  return result;
}

// Reads go into a local page that is taken over on success, so a failed first read leaves 0xFF and
// a failed second read keeps the first page.
int CK641A::ReadFlashID() {
  m_IDPage.fill(0xFF);
  std::array<std::uint8_t, kIdPageBytes> page;
  page.fill(0xFF);
  const auto timeout = static_cast<std::uint16_t>(m_nScsiTimeout);
  if (UstorGetFlashID(m_clock, page, m_nPort, false, timeout)) m_IDPage = page;
  if (IdPageNeedsSecondRead(m_IDPage)) {
    page.fill(0xFF);
    if (UstorGetFlashID(m_clock, page, m_nPort, true, timeout)) m_IDPage = page;
  }
  return CountCEsWithFirstID(m_IDPage);
}

// Makes at most 2 x 3 x 3 = 18 reads, ending at the first whose ID has a card-mode bin. If none
// has, the page of the last read stays and its count is returned.
int CK641A::ReadFlashIDWithVariants() {
  IsRunningSwapCode();  // asked first; the answer is not used
  if (LoadReadFlashIDBin() != 1) return CountCEsWithFirstID(m_IDPage);
  const DeviceIo io = Io();
  for (bool second_pass : {false, true}) {
    for (FlashIdVariant variant : {FlashIdVariant::k1, FlashIdVariant::k2, FlashIdVariant::k3}) {
      for (int attempt = 0; attempt < kIdVariantAttempts; ++attempt) {
        const int count = ReadFlashIDVariant(io, variant, second_pass, m_IDPage);
        // An all-0xFF ID means no flash answered, so the remaining variants are not tried.
        if (std::all_of(m_IDPage.begin(), m_IDPage.begin() + kFlashIdLength,
                        [](std::uint8_t b) { return b == 0xFF; }))
          return 0;
        if (FindCardModeBinByFlashID(1) == 1) return count;
      }
    }
  }
  return CountCEsWithFirstID(m_IDPage);
}

void CK641A::GetFlashIDOfCE(int ce, std::uint8_t* out, std::uint8_t length) {
  if (!out) return;
  CopyFlashIDOfCE(m_IDPage, ce, {out, length});
}

void CK641A::GetCEBitmap(std::uint8_t* out) {
  if (out) *out = CEBitmapOf(m_IDPage);
}

int CK641A::CountValidCENibbles() { return qv::device::CountValidCENibbles(m_BootData); }

int CK641A::IsMicronFlashOfDevice() const { return IsMicronFlashID(m_IDPage) ? 1 : 0; }

// Looks at the ID page already held and sends nothing to the drive, so the answer is as old as the
// last ID read.
int CK641A::IsRunningSwapCode() { return m_IDPage[kIdPageRunningCode] == kRunningSwapCode ? 1 : 0; }

int CK641A::GetFittingVXType() {
  std::uint8_t bitmap = 0;
  GetCEBitmap(&bitmap);
  // The low three bits of boot byte 33 select together with the number of CEs in the bitmap; a
  // result of 0 means no type fits and falls back to 1.
  const int type = qv::device::GetFittingVXType(CountCEBitmapBits(bitmap), m_BootData[33] & 0x07);
  if (type != 0) return type;
  TraceDeviceMessage(u"[%d][INFO][GetFittingVXType] Set default VXType !!\n", m_nPort);
  return 1;
}

int CK641A::GetDevBootData() { return ReadDevBootData(BootDataForm::kStation); }

// Reads and arranges in temporary buffers and takes the result over once both steps succeed, so on
// failure the boot data, work area, parameters and hidden queue keep their earlier, matching
// contents.
int CK641A::ReadDevBootData(BootDataForm form) {
  std::vector<std::uint8_t> raw(kBootWorkAreaBytes, 0xFF);
  if (!UstorGetBootInfo(m_clock, raw, static_cast<std::uint16_t>(kBootWorkAreaBytes), m_nPort,
                        static_cast<std::uint16_t>(m_nScsiTimeout)))
    return 0;
  auto copy = std::make_unique<BootDataCopy>();
  if (!ArrangeBootData(raw, *copy, form)) return 0;
  m_BootData = copy->boot;
  *m_pBootWorkArea = copy->work;
  m_BootParams = copy->params;
  // The queue is bytes 1,280 to 2,047 of the arranged work area, copied so that it stays in step
  // with the boot data.
  std::copy_n(copy->work.begin() + kHiddenQueueAreaOffset, kHiddenQueueBytes,
              m_HiddenFreeQueue.begin());
  return 1;
}

std::size_t CK641A::ArrangeBootBuffer(std::span<std::uint8_t> destination) {
  return qv::device::ArrangeBootBuffer(m_BootData, *m_pBootWorkArea, destination);
}

// Needs a current ID page and boot data. It leaves m_nCISBlockRead to the caller, and m_CISInfo
// changes only after the reply has passed the size check.
int CK641A::K641A_GetCISBlockData() {
  if (!IsRunningSwapCode()) {
    TraceDeviceMessage(u"[%d][ERROR][K641A_GetCISBlockData].Device not RUN in SWAP CODE !!\n",
                       m_nPort);
    return 0;
  }
  std::array<std::uint8_t, kCisInfoCopyBytes> cis;
  cis.fill(0xFF);
  if (!UstorReadCISInfo(m_clock, cis, m_nPort, static_cast<std::uint16_t>(m_nScsiTimeout)))
    return 0;
  // A reply whose sizes the drive's flash cannot hold is not its CIS.
  if (!CisSizesFitBoot(cis, m_BootData)) {
    TraceDeviceMessage(u"[%d][ERROR][K641A_GetCISBlockData].CIS Info Sizes Beyond The Flash !!\n",
                       m_nPort);
    return 0;
  }
  m_CISInfo = cis;
  return 1;
}

}  // namespace qv::device
