// CK641A: the job entry. Stamps the job, records the port's topology, writes
// the port tag, clears the job's records and sends the job to its flow.
#include <array>
#include <chrono>
#include <memory>

#include "device/device_exception.h"
#include "device/device_trace.h"
#include "device/k641a.h"
#include "device/port_tag.h"
#include "device/vendor_commands.h"
#include "jobs/port_globals.h"
#include "jobs/port_topology.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "window/ui_device_table.h"

namespace qv::device {
namespace {

// Starts a job for one port and decides which flow runs it. DoMPJobs takes the port's record from
// the main window's table, passes on its topology, writes the port tag and clears saved results.
// The configured action then leads to the QC flow or sets m_nMPType, which selects open-short,
// update or MP work here and is tested again by the later steps. Failures leave as
// CTQDeviceException, in which case the finish trace is not written.
constexpr std::uint32_t kCantUpdateInRomCode = 62547;  // "Can't update info as running rom code"
constexpr std::uint32_t kCardModeNotFound = 63047;     // "Card Mode Not Found"
constexpr std::uint32_t kWriteMemoryError = 62560;     // "Write Memory Error"

constexpr int kActionUpdateInfo = 1;
constexpr int kActionOpenShort = 2;
constexpr int kActionQC = 3;
constexpr std::uint8_t kSpeedHigh = 2;
constexpr std::uint8_t kSpeedSuper = 3;
// Positions in m_CISInfo, not values; the bytes found there are kept for SetPreviousDQSDelay.
constexpr std::size_t kKeptCisDqsU3 = 29;
constexpr std::size_t kKeptCisDqsU2 = 15;

// The port's entry of the main window's table; null without table or drive
// record (the caller then works with an empty record).
std::unique_ptr<UsbDeviceRecord> PortRecord(int port) {
  auto record = std::make_unique<UsbDeviceRecord>();
  const window::UIDeviceTable* table = window::GetUIDeviceTable();
  if (!table || !table->Read(port, *record)) return nullptr;
  return record;
}

// One path field of the port's entry; empty without a table or entry.
std::u16string PortText(int port, window::UIDeviceTable::PathField field) {
  const window::UIDeviceTable* table = window::GetUIDeviceTable();
  std::array<char16_t, kPathChars> text{};
  if (!table || !table->ReadPath(port, field, text.data())) return {};
  return std::u16string(platform::FieldText(text.data(), text.size()));
}

}  // namespace

std::int64_t CK641A::CurrentJobTime() const { return m_clock.Now().count(); }

std::unique_ptr<UsbDeviceRecord> CK641A::PortDeviceRecord() const { return PortRecord(m_nPort); }

std::u16string CK641A::PortDevicePath() const { return PortText(m_nPort, &UsbDeviceRecord::DeviceHandle); }

// The topology is looked up again on each call. It is empty when the port has no entry, and the
// tag is still built and written.
void CK641A::WritePortTag(char16_t state) {
  const std::u16string topology = PortText(m_nPort, &UsbDeviceRecord::TopologyPath);
  const auto tag = BuildPortTag(u"520", m_nPort, state, topology);
  if (WriteMemory(tag, kPortTagBytes, Io(), kPortTagAddress) != 1)
    throw CTQDeviceException(false, kWriteMemoryError);
}

// The order of the tests decides: OptimizeType 2 wins over the scan settings, and a non-zero
// ScanMode wins over ScanLevel. Levels 1 to 3 give 1, and level 4 falls through to 0.
int CK641A::ChooseMPSubMode() {
  const _stFlashSetting& flash = m_pSettings->FlashSetting;
  if (flash.OptimizeType == 2) return 2;
  if (flash.ScanMode != 0) return 0;
  // Level 0 asks the drive itself: readable boot data gives 2, otherwise 0. This makes the choice
  // depend on a device access and not on settings alone.
  if (flash.ScanLevel == 0) return GetDevBootData() == 1 ? 2 : 0;
  if (flash.ScanLevel >= 1 && flash.ScanLevel <= 3) return 1;
  return 0;
}

void CK641A::DoMPJobs() {
  if (!m_pSettings) throw CTQDeviceException(false, kPendingStepFailure);
  m_llMPStartTime = CurrentJobTime();
  // The record must stay alive until SetPortTopology has returned, because topology is a view and
  // not a copy.
  const auto record = PortRecord(m_nPort);
  std::u16string_view topology;
  std::uint8_t speed = 0;
  if (record) {
    topology = platform::FieldText(record->TopologyPath);
    speed = record->ConnectionInfo.Speed;
  }
  // The topology goes into one slot at most: speed 2 fills the first, speed 3 the second. At other
  // speeds, or without a record, both are empty.
  jobs::SetPortTopology(m_nPort, speed == kSpeedHigh ? topology : std::u16string_view{},
                        speed == kSpeedSuper ? topology : std::u16string_view{});
  WritePortTag(u'I');
  *m_pSavedPortMessage = _stShowMsgToPort{};
  *m_pSavedDevInfo = _stDevInfo{};
  m_strSavedElapsedTime.clear();
  ForgetReadBitmap();

  const int action = m_pSettings->DIDeroOption.ActionItem;
  // QC leaves before the port's job state is reset and before m_nMPType is set. The tag is written
  // and the saved records are cleared by then.
  if (action == kActionQC) {
    DoQCJobs();
    return;
  }
  jobs::ResetPortJobState(m_nPort);
  TraceDeviceMessage(u"[%d][INFO][DoMPJobs].======= Start MP ======= !!\n", m_nPort);
  if (action == kActionUpdateInfo) {
    m_nMPType = 3;
    // Updating needs the firmware on the drive to be running, so a drive in ROM code is refused
    // here before anything is rewritten.
    if (IsRunningSwapCode() != 1) throw CTQDeviceException(true, kCantUpdateInRomCode);
  } else if (action == kActionOpenShort) {
    m_nMPType = 4;
  } else {
    m_nMPType = ChooseMPSubMode();
  }

  if (m_nMPType == 4) {
    // In ROM code the test goes through DetectFlash. With swap code running, the flash ID must
    // first match the current card mode, otherwise the job ends before the test.
    if (IsRunningSwapCode() != 1) {
      DetectFlash(1, 0, 0);
    } else {
      if (CheckFlashID(m_nCardMode) != 1) throw CTQDeviceException(false, kCardModeNotFound);
      DoOpenShortTestSwap();
    }
  } else {
    // 0xFF stays in place when the CIS block cannot be read, and is then handed to
    // SetPreviousDQSDelay like a real value. Element 0 keeps 0xFF either way.
    m_KeptCISBytes = {0xFF, 0xFF, 0xFF};
    if (K641A_GetCISBlockData() == 1) {
      m_KeptCISBytes[1] = m_CISInfo[kKeptCisDqsU3];
      m_KeptCISBytes[2] = m_CISInfo[kKeptCisDqsU2];
    }
    SetPreviousDQSDelay(m_KeptCISBytes[1], m_KeptCISBytes[2]);
    if (m_nMPType == 3) {
      DoUpdateISPAndCIS();
    } else {
      // The re-ID step comes before DoMP and belongs to this branch alone; an update job ignores
      // the option.
      if (m_pSettings->DIDeroOption.bDoReID == 1) DoReIDStep();
      DoMP();
    }
    // Applies after update and MP jobs alike, but not after the open-short test. An exception from
    // the flow skips it.
    if (m_pSettings->FlashSetting.ScanMode == 1) SwitchMode(Io(), 2);
  }
  TraceDeviceMessage(u"[%d][INFO][DoMPJobs].======= Finish MP ======= !!\n", m_nPort);
}

}  // namespace qv::device
