/*
 * Sends one SCSI command and repeats it while the request itself fails. Each attempt opens the
 * path, executes the same prepared request and closes the device again. A failed open or any
 * answer from the device, good status or not, ends the loop at once.
 */
#include "spti.h"

#include <memory>

#include "platform/system_error.h"

namespace portsentry {

int IssueScsiCmdBySpti(const DeviceServices& services, std::u16string_view device_path,
                       const SptiCommand& command, std::uint8_t* sense, std::uint16_t timeout) {
  if (services.scsi == nullptr || !ValidSptiCommand(command)) {
    platform::SetLastError(platform::kErrorInvalidParameter);
    return 0;
  }
  auto request = std::make_unique<SptiRequest>(command, timeout);
  for (int attempt = 1;; ++attempt) {
    std::uint32_t error = platform::kErrorFileNotFound;
    std::unique_ptr<platform::ScsiDevice> device = services.scsi->Open(device_path, &error);
    if (!device) {
      platform::SetLastError(error);
      return 0;
    }
    const platform::ScsiResult result = request->Execute(*device);
    device.reset();  // every attempt closes what it opened
    if (result.outcome != platform::ScsiOutcome::kRequestFailed) {
      platform::SetLastError(platform::kErrorSuccess);
      if (result.outcome == platform::ScsiOutcome::kStatus) {
        request->CopySense(sense);
        return 0;
      }
      request->CopyDataIn();
      return 1;
    }
    // Checked before the sleep, so the last failure returns without a wait: 33 attempts have 32
    // waits of 100 ms, 3.2 seconds in all.
    if (attempt == kSptiAttempts) {
      request->CopySense(sense);
      platform::SetLastError(result.error);
      return 0;
    }
    services.clock->Sleep(kSptiRetryWait);
  }
}

}  // namespace portsentry
