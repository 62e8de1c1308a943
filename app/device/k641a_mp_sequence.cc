// CK641A: the station's own MP sequence once the job entry chose the MP type:
// the init flow by card mode, the firmware write and reconnection, the tests
// and the format, the information update and the re-identification step.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "device/cis_layout.h"
#include "device/device_exception.h"
#include "device/device_trace.h"
#include "device/flash_geometry.h"
#include "device/k641a.h"
#include "device/mp_status_code.h"
#include "device/port_commands.h"
#include "settings/didero_setting.h"

namespace qv::device {
namespace {

// Runs an MP job as a straight chain: DoMP checks the drive, runs the init code that m_nMPType
// selects, writes the firmware, reconnects, tests, formats and finally reads the CIS back. A step
// that fails throws CTQDeviceException with a status code, so a later step runs only when the
// earlier ones did not throw. The steps share m_BootData, m_nMPType and the settings.
// DoUpdateISPAndCIS and DoReIDStep are shorter sequences of their own; the first reuses the check,
// reconnect and format steps.
constexpr std::uint32_t kOpenInitCodeIFailed = 61106;  // "Open init code I Failed"
constexpr std::uint32_t kExecuteInitIFail = 61102;     // "UFD_EXECUTE_INIT_I_FAIL"
constexpr std::uint32_t kRunSwapCodeError = 61108;     // "Run Swap Code Error"
constexpr std::uint32_t kGetBootDataFailed = 61121;    // "Get Boot Data Failed"
constexpr std::uint32_t kAllocBufferFailed = 61133;    // "Alloc Buffer Failed"
constexpr std::uint32_t kFlashModelUnsupported = 62570;  // "Can't support the Flash Model"
constexpr std::uint32_t kLoadInitMainFail = 63037;       // "Load InitMain Fail."
constexpr std::uint32_t kCardModeNotFound = 63047;       // "Card Mode Not Found"
constexpr std::uint32_t kEraseBitmapBlockFail = 63064;   // "Erase BitMap Block Fail"
constexpr std::uint32_t kIssueReIDFail = 63078;          // "Issue ReID Cmd Fail."
constexpr std::uint32_t kCisReadBackFailed = 62517;      // "Write CIS - Read VXData Error"

constexpr int kMPTypeMP = 0;
constexpr int kMPTypeErase = 1;
constexpr int kMPTypeReMP = 2;
constexpr int kReconnectTries = 3;
constexpr int kPresenceProbes = 3;
constexpr int kSelfTestScanLevel = 6;
constexpr std::uint8_t kSelfTestInitSectors = 16;

// The elapsed-time text of a device information record; the packed record's
// field is read byte-wise (it is not aligned).
std::u16string ElapsedTimeText(const _stDevInfo& info) {
  constexpr std::size_t kUnits = sizeof(info.szMPTime) / sizeof(char16_t);
  std::u16string text(kUnits, u'\0');
  const auto* field =
      reinterpret_cast<const unsigned char*>(&info) + offsetof(_stDevInfo, szMPTime);
  std::memcpy(text.data(), field, sizeof(info.szMPTime));
  // A field filled to its last unit has no terminator: find then returns npos, and min keeps the
  // full length instead of asking resize for a huge one.
  text.resize(std::min(text.find(u'\0'), text.size()));
  return text;
}

bool BootByte36Bit3(const std::array<std::uint8_t, kBootDataBytes>& boot) {
  return (boot[36] & 0x08) != 0;
}

}  // namespace

void CK641A::DoMP() {
  CheckBeforeMP();
  DoMPByMode(m_nCardMode);
  // An erase job ends with the init step, so nothing below writes, tests or formats the drive.
  if (m_nMPType == kMPTypeErase) return;
  WriteISPAndCIS();
  ReconnectDevice();
  // Taken once, after the reconnect, and used for both decisions below: a set bit skips the
  // open/short test and the self-test path alike.
  const bool engine_built = GetBootData35Bit6(m_BootData) != 0;
  if ((m_nMPType == kMPTypeMP || m_nMPType == kMPTypeReMP) && IsRunningSwapCode() == 1 &&
      !engine_built) {
    // DoOpenShortTestSwap throws when the drive is not running swap code; the condition above
    // turns that case into a skipped test instead of a failed job.
    NotifyMPProgress(kMPCopyTestStart, 0);
    DoOpenShortTestSwap();
    if (m_pSettings->DIDeroOption.DoCopyTestByVXMode == 1) CopyTestByVXMode();
  }
  CopyTest();
  DoFileSystemFormat();
  if (!engine_built && m_pSettings->FlashSetting.ScanLevel == kSelfTestScanLevel) {
    // This path leaves before the CIS read-back. PrepareSelfTest stores its result text in
    // m_pSavedPortMessage, and the final success report sends that text instead of building a new
    // one.
    PrepareSelfTest();
    return;
  }
  ProbePresence();
  // The reconnect also throws on a pending stop request, so a stopped job does not get as far as
  // the read-back.
  ReconnectDevice();
  // The result of the job is read from the drive's CIS: a drive whose CIS
  // does not read back as one is not made.
  if (CheckCisReadBack() != 1) throw CTQDeviceException(true, kCisReadBackFailed);
}

int CK641A::CheckCisReadBack() {
  // The read has to come first because the parse looks at m_CISInfo; a read that succeeds but
  // yields bytes that do not parse still counts as a failure.
  if (K641A_GetCISBlockData() == 1 && CisInfoParses(m_CISInfo)) return 1;
  TraceDeviceMessage(u"[%d][ERROR][DoMP].CIS Info Not Read Back !!\n", m_nPort);
  return 0;
}

void CK641A::ProbePresence() {
  const std::u16string path = PortDevicePath();
  // The results are ignored, so a failed probe does not end the job; the reconnect that DoMP does
  // next is the step that can.
  for (int i = 0; i < kPresenceProbes; ++i) UstorTestUnitReady(path.c_str());
}

void CK641A::PrepareSelfTest() {
  // Saved before the init code, the erase and the reset below touch the drive; BuildFinalSuccess
  // falls back on this record when no result text was saved.
  GetDevInfo(m_pSavedDevInfo.get(), 0);
  NotifyMPProgress(kMPInitIStart, 0);
  if (m_pSettings->DIDeroOption.CheckSelfTestDevice == 1) {
    DoExecInitCode_MP_ST();
    // The boot data is read again after the init code ran, because the erase and the bitmap write
    // below both work from these bytes.
    if (GetDevBootData() == 0) throw CTQDeviceException(false, kGetBootDataFailed);
    EraseBootBlock(m_BootData.data(), 1);
    if (WriteBitmapBlock(m_BootData.data()) == 0)
      throw CTQDeviceException(false, kEraseBitmapBlockFail);
  } else {
    PrepareSelfTestInitCode();
  }
  ResetDevice(3, 0);
  auto info = std::make_unique<_stDevInfo>();
  // Read a second time, after the reset, so that the elapsed time and the result text come from
  // the drive's present state and not from the record saved at the top.
  GetDevInfo(info.get(), 0);
  m_strSavedElapsedTime = ElapsedTimeText(*info);
  BuildResultText(kMPSuccess, m_pSavedPortMessage.get(), info.get());
}

void CK641A::PrepareSelfTestInitCode() {
  // The nothrow form returns null when memory runs out, which lets the failure leave as a
  // CTQDeviceException with its own code rather than as std::bad_alloc.
  std::unique_ptr<std::array<std::uint8_t, kInitCodeIBytes>> buffer(
      new (std::nothrow) std::array<std::uint8_t, kInitCodeIBytes>{});
  if (!buffer) throw CTQDeviceException(false, kAllocBufferFailed);
  if (ReadCardModeEntry(*buffer) == 0) throw CTQDeviceException(false, kOpenInitCodeIFailed);
  InitCodeExecParam param{};
  // Boot byte 36 = 0x0C has bit 3 set and gives mode 4; 0x04 has it clear and gives mode 6.
  param.Mode = BootByte36Bit3(m_BootData) ? 4 : 6;
  LoadInitEntry();
  const auto timeout = static_cast<std::uint16_t>(m_pSettings->FlashSetting.InitITimeout);
  if (ExecInitCodeAt0xA000(param, *buffer, kSelfTestInitSectors, timeout) != 1)
    throw CTQDeviceException(false, kExecuteInitIFail);
}

void CK641A::DoMPByMode(int card_mode) {
  if (card_mode < 1 || card_mode > 15 || CheckFlashID(card_mode) != 1)
    throw CTQDeviceException(false, kCardModeNotFound);
  // Re-MP passes 255, an erase at scan level 2 takes the same routine without an argument, and the
  // remaining cases, other erase jobs included, go through DoInitEntry.
  if (m_nMPType == kMPTypeReMP)
    DoExecInitCode_ReMP(255);
  else if (m_nMPType == kMPTypeErase && m_pSettings->FlashSetting.ScanLevel == 2)
    DoExecInitCode_ReMP();
  else
    DoInitEntry();
}

void CK641A::ReconnectDevice() {
  if (m_nMPType == kMPTypeErase) return;
  int result = 0;
  // Makes up to three resets and stops at the first that returns 1. Only a 0 from the last try is
  // fatal here; another value goes on to the checks below.
  for (int i = 0; i < kReconnectTries; ++i) {
    result = ResetDevice(3, 0);
    if (result == 1) break;
  }
  if (result == 0) throw CTQDeviceException(true, kRunSwapCodeError);
  // A reset that reports success is not enough: the flash ID must be readable and the drive must
  // be running swap code. Both cases share one status code with the failed reset.
  if (ReadFlashID() == 0 || IsRunningSwapCode() != 1)
    throw CTQDeviceException(true, kRunSwapCodeError);
  if (m_nStopFlag.load() != 0) throw CTQDeviceException(true, kUserStopsCode);
}

void CK641A::DoUpdateISPAndCIS() {
  CheckBeforeMP();
  if (CheckFlashID(m_nCardMode) != 1) throw CTQDeviceException(false, kCardModeNotFound);
  if (GetDevBootData() == 0) throw CTQDeviceException(false, kGetBootDataFailed);
  NotifyMPProgress(kMPIspCisWriting, 0);
  UpdateSystemArea();
  ReconnectDevice();
  // Set only after the reconnect, so a write or a reconnect that throws leaves the flag as it was.
  m_nISPAndCISWritten = 1;
  NotifyMPProgress(kMPIspCisWritten, 0);
  if (m_nStopFlag.load() != 0) throw CTQDeviceException(true, kUserStopsCode);
  DoFileSystemFormat();
  ResetDevice(3, 0);
}

void CK641A::DoReIDStep() {
  ResetDevice(4, 0);
  // The qualified calls run this class's own versions whatever a derived class overrides, and the
  // check is made against card mode 1, not m_nCardMode.
  if (CK641A::CheckFlashID(1) != 1) throw CTQDeviceException(false, kFlashModelUnsupported);
  if (CK641A::LoadInitMain() != 1) throw CTQDeviceException(false, kLoadInitMainFail);
  IssueReIDCommands();
}

void CK641A::IssueReIDCommands() {
  const _stDIDeroOption& o = m_pSettings->DIDeroOption;
  const std::array<std::uint8_t, 4> bytes{o.bReID_Cmd, o.bReID_Addr, o.bReID_DieParam_01,
                                          o.bReID_DieParam_02};
  // The same four bytes are sent twice and both sends must return 1; if the first fails, the
  // second is not sent.
  for (int i = 0; i < 2; ++i)
    if (UstorReID(m_clock, bytes, m_nPort) != 1) throw CTQDeviceException(false, kIssueReIDFail);
}

}  // namespace qv::device
