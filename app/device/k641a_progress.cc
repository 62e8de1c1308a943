// CK641A: the port's progress and result reports to the main window, and the
// rollback of a failed MP.
#include <cstddef>
#include <cstring>
#include <memory>

#include "device/device_exception.h"
#include "device/device_trace.h"
#include "device/k641a.h"
#include "device/mp_status_code.h"
#include "device/progress_report.h"
#include "platform/window.h"
#include "settings/didero_setting.h"
#include "shared/window_messages.h"
#include "window/host_window.h"

namespace qv::device {
namespace {

// Turns a status code into a port record and sends it to the main window, along with a count
// message when the code ends a job in success or failure. NotifyMPProgress classifies the code,
// fills the record in the matching branch and hands it to SendPortRecord. SafeGetDevInfo and
// SafeBuildResultText swallow exceptions so that a drive that no longer answers can still be
// reported. BuildFinalSuccess prefers the text and device information saved earlier in the job.
// DoRollback stands apart and decides whether a failed job's boot blocks are erased.
constexpr platform::Millis kSendTimeout{2000};
constexpr int kActionQC = 3;
constexpr int kActionUpdateInfo = 1;
constexpr int kMPTypeReMP = 2;

// The message numbers come from registered names, so the receiving window has to register the same
// three names to recognise them.
struct JobMessages {
  std::uint32_t show = platform::RegisterWindowMessage(UWM_SHOW_MSG_TO_PORT_MSG_NAME);
  std::uint32_t success = platform::RegisterWindowMessage(UWM_ADD_MP_SUCCESS_COUNT_MSG_NAME);
  std::uint32_t fail = platform::RegisterWindowMessage(UWM_ADD_MP_FAIL_COUNT_MSG_NAME);
};
// Filled once during static initialisation and only read afterwards.
const JobMessages kJobMessages;

}  // namespace

platform::Hwnd CK641A::HostWindow() const { return window::GetMainWindow(); }

// Folds an exception and a return other than 1 into false. Callers in this code ignore the result
// and go on with a value-initialised record, so the report goes out even without device data.
bool CK641A::SafeGetDevInfo(_stDevInfo& info, int mode) {
  try {
    return GetDevInfo(&info, mode) == 1;
  } catch (...) {
    TraceDeviceMessage(u"[%d][ERROR][NotifyMPProgress] GetDevInfo failed\n", m_nPort);
  }
  return false;
}

// When this returns false the record may be partly written; BuildFinalSuccess therefore resets it,
// and BuildQCSuccess overwrites the fields it depends on.
bool CK641A::SafeBuildResultText(std::uint32_t code, _stShowMsgToPort& record,
                                 const _stDevInfo& info) {
  try {
    BuildResultText(code, &record, &info);
    return true;
  } catch (...) {
    TraceDeviceMessage(u"[%d][ERROR][NotifyMPProgress] BuildResultText failed (%d)\n", m_nPort,
                       static_cast<int>(code));
  }
  return false;
}

void CK641A::BuildFinalSuccess(std::uint32_t code, _stShowMsgToPort& record) {
  auto info = std::make_unique<_stDevInfo>();
  // A capacity above 0 shows that the saved record was filled. Its time text is then blanked, byte
  // by byte as the field is packed, before the record is copied; otherwise the drive is asked
  // again.
  if (m_pSavedDevInfo->qwTotalCapacity > 0) {
    std::memset(reinterpret_cast<unsigned char*>(m_pSavedDevInfo.get()) +
                    offsetof(_stDevInfo, szMPTime),
                0, sizeof(_stDevInfo::szMPTime));
    *info = *m_pSavedDevInfo;
  } else {
    SafeGetDevInfo(*info, 1);
  }
  // A saved text wins over everything prepared above. The record is sent exactly as it was saved,
  // since the early return skips the port and status assignments at the end.
  if (m_pSavedPortMessage->MainText[0] != u'\0') {
    record = *m_pSavedPortMessage;
    return;
  }
  // A result text that cannot be built still leaves the port its final record.
  if (!SafeBuildResultText(code, record, *info)) {
    record = _stShowMsgToPort{};
    record.MainColor = kPortColorGreen;
  }
  record.Port = static_cast<std::uint8_t>(m_nPort);
  record.StatusCode = static_cast<std::int32_t>(code);
}

void CK641A::BuildQCSuccess(std::uint32_t code, _stShowMsgToPort& record) {
  auto info = std::make_unique<_stDevInfo>();
  SafeGetDevInfo(*info, 0);
  SafeBuildResultText(code, record, *info);
  // Set after the result text was built so that the fixed status text, colour and layout win; they
  // also apply when building the result text failed.
  SetMainText(record, MPStatusPortText(code, m_UiLanguage));
  record.Port = static_cast<std::uint8_t>(m_nPort);
  record.MainColor = kPortColorGreen;
  record.MainLayout = 0;
  record.StatusCode = static_cast<std::int32_t>(code);
}

void CK641A::SendPortRecord(_stShowMsgToPort& record, std::uint32_t count_message,
                            std::intptr_t count_lparam, bool count_waits) {
  const platform::Hwnd hwnd = HostWindow();
  const auto port = static_cast<platform::WParam>(m_nPort);
  if (count_message != 0) {
    // SendMessage blocks this worker until the window has handled the count, with no time limit;
    // the other form gives up after 2000 ms. Either way the count goes out before the record.
    if (count_waits)
      platform::SendMessage(hwnd, count_message, port, count_lparam);
    else
      platform::SendMessageTimeout(hwnd, count_message, port, count_lparam, kSendTimeout, nullptr,
                                   m_clock);
  }
  // The record lives on this stack: a send that times out before the handler
  // starts is withdrawn, so the handler never reads it after we return.
  platform::SendMessageTimeout(hwnd, kJobMessages.show, reinterpret_cast<platform::WParam>(&record),
                               0, kSendTimeout, nullptr, m_clock);
}

void CK641A::NotifyMPProgress(std::uint32_t code, std::intptr_t) {
  TraceDeviceMessage(u"[%d][NotifyMPProgress] Status Code = %d!!\n", m_nPort,
                     static_cast<int>(code));
  _stShowMsgToPort record{};
  record.Port = static_cast<std::uint8_t>(m_nPort);
  record.StatusCode = static_cast<std::int32_t>(code);
  const std::u16string_view text = resources::LoadStringText(code, m_UiLanguage);
  const auto fail_with_info = [&](int mode) {
    auto info = std::make_unique<_stDevInfo>();
    SafeGetDevInfo(*info, mode);
    return info;
  };
  std::uint32_t count = 0;
  bool waits = false;
  // The count message carries the status code unless a branch clears it: final and QC success send
  // 0, while failures and recovery success send the code.
  std::intptr_t lparam = static_cast<std::intptr_t>(code);
  switch (ClassifyProgressCode(code)) {
    case ProgressKind::kFinalSuccess:
      BuildFinalSuccess(code, record);
      count = kJobMessages.success, waits = true, lparam = 0;
      break;
    case ProgressKind::kProgress:
      SetMainText(record, MPStatusPortText(code, m_UiLanguage));
      break;
    case ProgressKind::kQCSuccess:
      BuildQCSuccess(code, record);
      count = kJobMessages.success, lparam = 0;
      break;
    case ProgressKind::kNoFlash:
      SetMainText(record, NoFlashText(code, text, m_IDPage));
      record.MainLayout = 1, record.MainColor = kPortColorRed, count = kJobMessages.fail;
      break;
    case ProgressKind::kUserStops: {
      const auto info = fail_with_info(0);
      // The time field is packed and may be unaligned, so it is handed over as bytes with an upper
      // limit on the units read.
      const std::u16string mp_time =
          PackedText(reinterpret_cast<const unsigned char*>(info.get()) +
                         offsetof(_stDevInfo, szMPTime),
                     kMainTextUnits);
      SetMainText(record, UserStopsText(code, text, mp_time));
      record.MainLayout = 1, record.MainColor = kPortColorRed, count = kJobMessages.fail;
      break;
    }
    case ProgressKind::kPlainTimedFail:
    case ProgressKind::kPlainWaitingFail:
      SetMainText(record, text);
      record.MainColor = kPortColorRed, count = kJobMessages.fail;
      // The two plain failures differ only here: the waiting kind sends its count without a time
      // limit.
      waits = ClassifyProgressCode(code) == ProgressKind::kPlainWaitingFail;
      break;
    case ProgressKind::kRecoverySuccess:
      SetMainText(record, text);
      record.MainColor = kPortColorGreen, count = kJobMessages.success, waits = true;
      break;
    case ProgressKind::kFailure: {
      const auto info = fail_with_info(0);
      // A failure can be reported while m_pSettings is still null; the text is then built as for a
      // job that is not QC.
      const bool qc = m_pSettings && m_pSettings->DIDeroOption.ActionItem == kActionQC;
      SetMainText(record, FailureText(code, text, qc, info->wBadBlocks, info->wBlocks));
      record.MainLayout = 1, record.MainColor = kPortColorRed, count = kJobMessages.fail;
      break;
    }
    // The record still goes out with just its port and status code, and no count is sent.
    case ProgressKind::kOther:
      break;
  }
  SendPortRecord(record, count, lparam, waits);
}

void CK641A::DoRollback() {
  if (m_nMPType == kMPTypeReMP && IsRunningSwapCode() == 0) return;
  TraceDeviceMessage(u"[%d][INFO][DoRollback].MP FAIL !!\n", m_nPort);
  // Released before the checks below, so the buffer is freed even when they decide against an
  // erase.
  m_pInitWorkBuffer.reset();
  if (!m_pSettings) return;
  const auto& option = m_pSettings->DIDeroOption;
  if (option.ActionItem == kActionUpdateInfo || option.ActionItem == kActionQC) return;
  // Either option is enough to go on; with both at 0 the boot blocks stay.
  if (option.EraseBoot == 0 && option.EraseBootForFormatError == 0) return;
  if (m_BootData[304] == 0xFF || m_BootData[320] == 0xFF) return;  // no boot block to undo
  // With EraseBoot alone, the erase also needs a finished format: m_nFormatDone = 0 returns here.
  // EraseBootForFormatError lifts that condition.
  if (m_nFormatDone == 0 && option.EraseBootForFormatError == 0) return;
  // A drive whose flash is not the filter's keeps its boot blocks.
  if (m_nFilterMismatch != 0) return;
  try {
    // The reset follows the erase inside the same try, so an erase that throws also skips the
    // reset.
    EraseBootBlock(m_BootData.data(), 0);
    ResetDevice(3, 0);
  } catch (...) {
    // The rollback reports nothing; the failure being handled stays the job's.
    TraceDeviceMessage(u"[%d][ERROR][DoRollback] erase failed\n", m_nPort);
  }
}

}  // namespace qv::device
