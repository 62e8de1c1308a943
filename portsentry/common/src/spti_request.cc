/*
 * Packs a SCSI command into a pass-through block and sends it to an open device. The constructor
 * picks the direct or buffered form by data length and fills the block; Execute sends it and
 * records status and sense length in the header, which CopySense and CopyDataIn rely on
 * afterwards. Check the command with ValidSptiCommand first, as nothing here does so again.
 */
#include "portsentry/common/spti_request.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

namespace portsentry {
namespace {

platform::ScsiDirection DirectionOf(const SptiCommand& command) {
  if (command.Direction == kSptiDataIn) return platform::ScsiDirection::kIn;
  if (command.Direction == kSptiDataOut) return platform::ScsiDirection::kOut;
  return platform::ScsiDirection::kNone;
}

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
  // Cdb has 16 bytes, so a longer CdbLength would write past the header.
  std::memcpy(h.Cdb, command.Cdb, command.CdbLength);
  return h;
}

// For commands of up to kBufferedDataLimit bytes; Data holds 2,064 and the length is not checked
// here.
void BuildBufferedBlock(const SptiCommand& command, std::uint16_t timeout,
                        BufferedRequestBlock* block) {
  std::memset(block, 0, sizeof *block);
  block->Header = BuildPassThroughHeader(command, timeout, false);
  // A zero length may come with a null Data, which memcpy must not be given.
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
  // A null buffer passes when no data moves: length 0, or a direction other than in or out.
  return !(moves_data && command.DataLength != 0 && command.Data == nullptr);
}

SptiRequest::SptiRequest(const SptiCommand& command, std::uint16_t timeout)
    : command_(command), direct_(UsesDirectBlock(command)) {
  if (direct_) {
    const DirectRequestBlock block = BuildDirectBlock(command, timeout);
    // Both blocks share the layout of their first 80 bytes, so header() and the sense code work
    // for either form.
    std::memcpy(&block_, &block, sizeof block);
  } else {
    BuildBufferedBlock(command, timeout, &block_);
  }
}

platform::ScsiRequest SptiRequest::Request() {
  platform::ScsiRequest r;
  r.direction = DirectionOf(command_);
  // The spans point into block_ and the command's buffer, so the request is good only while both
  // live.
  r.cdb = std::span<const std::uint8_t>(block_.Header.Cdb, block_.Header.CdbLength);
  if (r.direction != platform::ScsiDirection::kNone) {
    std::uint8_t* data = direct_ ? static_cast<std::uint8_t*>(command_.Data) : block_.Data;
    r.data = std::span<std::uint8_t>(data, command_.DataLength);
  }
  r.sense = std::span<std::uint8_t>(block_.Sense, kSptiSenseBytes);
  r.timeout_seconds = block_.Header.TimeOutValue;
  r.form = direct_ ? platform::ScsiForm::kDirect : platform::ScsiForm::kBuffered;
  return r;
}

platform::ScsiResult SptiRequest::Execute(platform::ScsiDevice& device) {
  const platform::ScsiResult result = device.Execute(Request());
  // A failed request leaves the header alone: on a first send the sense length is still the 18
  // asked for.
  if (result.outcome != platform::ScsiOutcome::kRequestFailed) {
    block_.Header.ScsiStatus = result.status;
    block_.Header.SenseInfoLength = std::min(result.sense_length, kSptiSenseBytes);
  }
  return result;
}

// `sense` needs room for 18 bytes.
void SptiRequest::CopySense(std::uint8_t* sense) const {
  if (sense != nullptr) std::memcpy(sense, block_.Sense, block_.Header.SenseInfoLength);
}

// Copies the full DataLength, however few bytes the device sent.
void SptiRequest::CopyDataIn() const {
  if (!direct_ && command_.Direction == kSptiDataIn && command_.DataLength != 0)
    std::memcpy(command_.Data, block_.Data, command_.DataLength);
}

}  // namespace portsentry
