// Operations of CK641A whose flows (init code, ISP and CIS, detection and
// checks, card-mode and image lookups, copy test, QC, reporting) are not in
// this build yet. Each traces that it is missing and fails the way its callers
// expect a failure: job steps throw the generic failure, queries return 0.
#include <string>

#include "device/device_exception.h"
#include "device/device_trace.h"
#include "device/k641a.h"

namespace qv::device {

void CK641A::FailPending(const char16_t* operation) const {
  ReturnPending(operation);
  throw CTQDeviceException(false, kPendingStepFailure);
}

int CK641A::ReturnPending(const char16_t* operation) const {
  TraceDeviceMessage(u"[%d][ERROR][%s] not available in this build\n", m_nPort,
                     std::u16string(operation));
  return 0;
}

void CK641A::DoRollback() {
  m_pInitWorkBuffer.reset();
  ReturnPending(u"DoRollback");
}

void CK641A::NotifyMPProgress(std::uint32_t code, std::intptr_t) {
  TraceDeviceMessage(u"[%d][ERROR][NotifyMPProgress] not available in this build (%d)\n", m_nPort,
                     static_cast<int>(code));
}

void CK641A::DoMPByMode(int) { FailPending(u"DoMPByMode"); }

void CK641A::DoExecInitCode_MP_ST() { FailPending(u"DoExecInitCode_MP_ST"); }

void CK641A::DoInitEntry() { FailPending(u"DoInitEntry"); }

void CK641A::DoExecInitCode_MP_ST(int, int) { FailPending(u"DoExecInitCode_MP_ST"); }

void CK641A::DoExecInitCode_MP_ST(std::uint8_t*, int) { FailPending(u"DoExecInitCode_MP_ST"); }

void CK641A::DoExecInitCode_ReMP(int) { FailPending(u"DoExecInitCode_ReMP"); }

void CK641A::DoExecInitCode_ReMP() { FailPending(u"DoExecInitCode_ReMP"); }

void CK641A::ReconnectDevice() { FailPending(u"ReconnectDevice"); }

void CK641A::GetTargetCapacityBlocks() { FailPending(u"GetTargetCapacityBlocks"); }

void CK641A::CopyTest() { FailPending(u"CopyTest"); }

void CK641A::DoMP() { FailPending(u"DoMP"); }

void CK641A::DoUpdateISPAndCIS() { FailPending(u"DoUpdateISPAndCIS"); }

void CK641A::DoEraseSwapCodeAfterMP() { FailPending(u"DoEraseSwapCodeAfterMP"); }

void CK641A::DoQCJobs() { FailPending(u"DoQCJobs"); }

void CK641A::BuildResultText(std::uint32_t, _stShowMsgToPort*, const _stDevInfo*) {
  FailPending(u"BuildResultText");
}

void CK641A::DoMPJobs() { FailPending(u"DoMPJobs"); }

std::u16string CK641A::GenerateSerialNumber() { FailPending(u"GenerateSerialNumber"); }

int CK641A::ExecuteInitOne() { return ReturnPending(u"ExecuteInitOne"); }

int CK641A::ExecuteInitTwo() { return ReturnPending(u"ExecuteInitTwo"); }

int CK641A::ExecuteBootBuffer(int, int) { return ReturnPending(u"ExecuteBootBuffer"); }

int CK641A::CopyTestByVXMode() { return ReturnPending(u"CopyTestByVXMode"); }

int CK641A::NTFSFormat(std::u16string_view, char16_t, std::u16string_view) {
  return ReturnPending(u"NTFSFormat");
}


int CK641A::ReadISPData(std::uint8_t*, std::uint8_t*, std::int32_t*, std::int32_t*) {
  return ReturnPending(u"ReadISPData");
}

}  // namespace qv::device
