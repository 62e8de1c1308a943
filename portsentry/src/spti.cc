#include "spti.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "platform/system_error.h"

namespace portsentry {
namespace {

platform::ScsiDirection DirectionOf(const SptiCommand& command) {
  if (command.Direction == kSptiDataIn) return platform::ScsiDirection::kIn;
  if (command.Direction == kSptiDataOut) return platform::ScsiDirection::kOut;
  return platform::ScsiDirection::kNone;
}

// The block a command travels in, and the request that the transport executes
// from it.
class RequestBlock {
 public:
  RequestBlock(const SptiCommand& command, std::uint16_t timeout)
      : command_(command), direct_(UsesDirectBlock(command)) {
    if (direct_) {
      const DirectRequestBlock block = BuildDirectBlock(command, timeout);
      std::memcpy(&block_, &block, sizeof block);
    } else {
      BuildBufferedBlock(command, timeout, &block_);
    }
  }

  ScsiPassThroughHeader& header() { return block_.Header; }

  platform::ScsiRequest Request() {
    platform::ScsiRequest r;
    r.direction = DirectionOf(command_);
    r.cdb = std::span<const std::uint8_t>(block_.Header.Cdb, block_.Header.CdbLength);
    if (r.direction != platform::ScsiDirection::kNone) {
      std::uint8_t* data = direct_ ? static_cast<std::uint8_t*>(command_.Data) : block_.Data;
      r.data = std::span<std::uint8_t>(data, command_.DataLength);
    }
    r.sense = std::span<std::uint8_t>(block_.Sense, block_.Header.SenseInfoLength);
    r.timeout_seconds = block_.Header.TimeOutValue;
    r.form = direct_ ? platform::ScsiForm::kDirect : platform::ScsiForm::kBuffered;
    return r;
  }

  // What the request left in the block: status and the sense length returned.
  void Record(const platform::ScsiResult& result) {
    block_.Header.ScsiStatus = result.status;
    block_.Header.SenseInfoLength = std::min(result.sense_length, kSptiSenseBytes);
  }

  void CopySense(std::uint8_t* sense) const {
    if (sense != nullptr) std::memcpy(sense, block_.Sense, block_.Header.SenseInfoLength);
  }

  // Data-in bytes of the buffered block back to the caller (the direct block's
  // transfer went to the caller's buffer already).
  void CopyDataIn() const {
    if (!direct_ && command_.Direction == kSptiDataIn && command_.DataLength != 0)
      std::memcpy(command_.Data, block_.Data, command_.DataLength);
  }

 private:
  const SptiCommand& command_;
  const bool direct_;
  BufferedRequestBlock block_{};  // the direct block is its first 80 bytes
};

}  // namespace

ScsiPassThroughHeader BuildPassThroughHeader(const SptiCommand& command, std::uint16_t timeout,
                                             bool direct) {
  ScsiPassThroughHeader h{};
  h.Length = sizeof(ScsiPassThroughHeader);
  h.CdbLength = command.CdbLength;
  h.SenseInfoLength = kSptiSenseBytes;
  h.DataIn = command.Direction == kSptiDataIn    ? kScsiIoctlDataIn
             : command.Direction == kSptiDataOut ? kScsiIoctlDataOut
                                                 : kScsiIoctlDataUnspecified;
  h.DataTransferLength = command.DataLength;
  h.TimeOutValue = timeout;
  h.DataBuffer = direct ? 0 : offsetof(BufferedRequestBlock, Data);
  h.SenseInfoOffset = offsetof(BufferedRequestBlock, Sense);
  std::memcpy(h.Cdb, command.Cdb, command.CdbLength);
  return h;
}

void BuildBufferedBlock(const SptiCommand& command, std::uint16_t timeout,
                        BufferedRequestBlock* block) {
  std::memset(block, 0, sizeof *block);
  block->Header = BuildPassThroughHeader(command, timeout, false);
  if (command.Direction == kSptiDataOut && command.DataLength != 0)
    std::memcpy(block->Data, command.Data, command.DataLength);
}

DirectRequestBlock BuildDirectBlock(const SptiCommand& command, std::uint16_t timeout) {
  DirectRequestBlock block{};
  block.Header = BuildPassThroughHeader(command, timeout, true);
  return block;
}

bool ValidSptiCommand(const SptiCommand& command) {
  if (command.Cdb == nullptr || command.CdbLength == 0 || command.CdbLength > 16) return false;
  const bool moves_data = command.Direction == kSptiDataIn || command.Direction == kSptiDataOut;
  return !(moves_data && command.DataLength != 0 && command.Data == nullptr);
}

int IssueScsiCmdBySpti(const DeviceServices& services, std::u16string_view device_path,
                       const SptiCommand& command, std::uint8_t* sense, std::uint16_t timeout) {
  if (services.scsi == nullptr || !ValidSptiCommand(command)) {
    platform::SetLastError(platform::kErrorInvalidParameter);
    return 0;
  }
  auto block = std::make_unique<RequestBlock>(command, timeout);
  for (int attempt = 1;; ++attempt) {
    std::uint32_t error = platform::kErrorFileNotFound;
    std::unique_ptr<platform::ScsiDevice> device = services.scsi->Open(device_path, &error);
    if (!device) {
      platform::SetLastError(error);
      return 0;
    }
    const platform::ScsiResult result = device->Execute(block->Request());
    device.reset();  // every attempt closes what it opened
    if (result.outcome != platform::ScsiOutcome::kRequestFailed) {
      block->Record(result);
      platform::SetLastError(platform::kErrorSuccess);
      if (result.outcome == platform::ScsiOutcome::kStatus) {
        block->CopySense(sense);
        return 0;
      }
      block->CopyDataIn();
      return 1;
    }
    if (attempt == kSptiAttempts) {
      block->CopySense(sense);
      platform::SetLastError(result.error);
      return 0;
    }
    services.clock->Sleep(kSptiRetryWait);
  }
}

}  // namespace portsentry
