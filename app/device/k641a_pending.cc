// Operations of CK641A whose flows (init code, ISP and CIS, detection and
// checks, card-mode and image lookups, copy test, reporting) are not in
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

}  // namespace qv::device
