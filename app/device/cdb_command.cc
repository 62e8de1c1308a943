/*
 * Turns a command value into the form the transport takes, without copying the CDB or the data.
 * Both public conversions first ask whether the command moves data: if not, they bind a null
 * buffer, otherwise they check the direction or size and let one shared helper fill in the fields.
 */
#include "device/cdb_command.h"

namespace qv::device {
namespace {

// A data direction with length 0 counts as no data, so even an empty buffer is accepted.
bool HasData(const CdbCommand& command) {
  return (command.direction == kSptiDataIn || command.direction == kSptiDataOut) &&
         command.data_length != 0;
}

SptiCommand Bind(CdbCommand& command, void* data) {
  SptiCommand spti{};
  spti.Direction = command.direction;
  spti.CdbLength = command.cdb_length;
  spti.Cdb = command.cdb.data();
  if (HasData(command)) {
    spti.DataLength = command.data_length;
    spti.Data = data;
  }
  return spti;
}

}  // namespace

std::optional<SptiCommand> ToSptiCommand(CdbCommand& command, std::span<std::uint8_t> data) {
  if (!HasData(command)) return Bind(command, nullptr);
  if (data.size() < command.data_length) return std::nullopt;
  return Bind(command, data.data());
}

std::optional<SptiCommand> ToSptiCommandOut(CdbCommand& command,
                                            std::span<const std::uint8_t> data) {
  if (!HasData(command)) return Bind(command, nullptr);
  if (command.direction == kSptiDataIn || data.size() < command.data_length) return std::nullopt;
  // The transport only reads the buffer of a data-out command.
  return Bind(command, const_cast<std::uint8_t*>(data.data()));
}

}  // namespace qv::device
