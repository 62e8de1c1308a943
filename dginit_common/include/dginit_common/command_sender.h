// The sender both engines' vendor commands go through: the host's command callback
// with the values an engine keeps from its record and the time-out of its
// generation, the repeats of program and erase commands, controller memory in
// 64-byte staged pieces with one resend, and the boot data with its done mark.
#pragma once

#include <cstdint>

#include "dginit_common/vendor_commands.h"
#include "platform/clock.h"
#include "shared/dg_callbacks.h"

namespace dginit_common {

struct CommandLink {
  DgCmdCallback callback = nullptr;
  std::uint32_t user_data = 0;
  std::uint8_t target = 0;
  std::uint8_t port = 0;
  int timeout_s = 0;                 // handed to the callback with every command
  platform::Clock* clock = nullptr;  // the pause before a memory piece is sent again
};

inline constexpr std::size_t kMemoryPiece = 64;
inline constexpr platform::Millis kMemoryRetryPause{3000};
inline constexpr std::uint16_t kBootInfoDoneAddress = 0xC8A2;  // memory space 2

// Sends `c` `repeat` times in a row (at least once: nothing is reported done that
// did not reach the drive); the result of the last send, 0 without a callback.
int Send(const CommandLink& link, const cdb::Command& c, const void* data, int repeat = 1);
// Sends `c`; after a failure pauses and sends it once more.
int SendTwice(const CommandLink& link, const cdb::Command& c, void* data);
// Controller memory (`op` cdb::kReadMemory or cdb::kWriteMemory): up to 64 bytes
// in one command from the caller's buffer, more in 64-byte pieces staged through a
// cleared buffer, each sent twice at most; 0 at the first piece that fails twice.
int TransferMemory(const CommandLink& link, std::uint8_t op, std::uint16_t address, std::uint8_t space,
                   std::uint8_t* data, std::uint16_t length);
// The boot data, then FF FF to kBootInfoDoneAddress whatever the boot data gave;
// the boot data's result.
int SetBootInfo(const CommandLink& link, std::uint8_t sectors, const std::uint8_t* data);

}  // namespace dginit_common
