// IssueScsiCmdBySpti: one SCSI command through a device path, with retries.
// The request blocks are shared with the notifier.
#pragma once

#include <cstdint>
#include <string_view>

#include "device_services.h"
#include "portsentry/common/spti_request.h"

namespace portsentry {

inline constexpr int kSptiAttempts = 33;
inline constexpr platform::Millis kSptiRetryWait{100};

// One SCSI command with retries. 1 when it completed with status good (data-in
// bytes are then in the command's buffer); 0 otherwise, with the thread's last
// error set: the open's error when the path cannot be opened (no retry), the
// request's error after 33 failed attempts 100 ms apart, kErrorSuccess after a
// status other than good (the sense bytes, up to 18, are then in `sense` when it
// is given), kErrorInvalidParameter for a bad command. Each attempt opens and
// closes the path. Any thread.
int IssueScsiCmdBySpti(const DeviceServices& services, std::u16string_view device_path,
                       const SptiCommand& command, std::uint8_t* sense, std::uint16_t timeout);

}  // namespace portsentry
