/*
 * Passes command blocks to the host's callback and builds the memory transfers on top. Send makes
 * the call, SendTwice adds one retry after a pause, and TransferMemory cuts long transfers into
 * pieces that each get that retry.
 */
#include "dginit_common/command_sender.h"

#include <algorithm>
#include <array>

namespace dginit_common {

int Send(const CommandLink& link, const cdb::Command& c, const void* data, int repeat) {
  if (link.callback == nullptr) return 0;
  const int times = std::max(repeat, 1);
  int result = 0;
  for (int i = 0; i < times; ++i) {
    // A fresh copy for each round, as the callback gets a writable pointer and could change the
    // block. The result returned is that of the last round.
    std::array<std::uint8_t, 16> block = c.cdb;
    SptiCommand request{c.direction, c.length, block.data(), c.data_length,
                        c.data_length == 0 ? nullptr : const_cast<void*>(data)};
    result = link.callback(link.user_data, link.target, &request, link.timeout_s, link.port);
  }
  return result;
}

int SendTwice(const CommandLink& link, const cdb::Command& c, void* data) {
  if (Send(link, c, data)) return 1;
  (link.clock != nullptr ? *link.clock : platform::SystemClock()).Sleep(kMemoryRetryPause);
  return Send(link, c, data) ? 1 : 0;
}

int TransferMemory(const CommandLink& link, std::uint8_t op, std::uint16_t address, std::uint8_t space,
                   std::uint8_t* data, std::uint16_t length) {
  if (length <= kMemoryPiece) return SendTwice(link, cdb::Memory(op, address, space, length), data);
  std::array<std::uint8_t, kMemoryPiece> stage{};
  // A 150-byte transfer in 64-byte pieces goes as 64, 64 and 22. The stage is cleared each time so
  // a short piece carries no bytes of the one before; a failed piece ends the transfer with the
  // earlier ones already done.
  for (std::size_t done = 0; done < length; done += kMemoryPiece) {
    const auto piece = static_cast<std::uint16_t>(std::min<std::size_t>(kMemoryPiece, length - done));
    stage.fill(0);
    if (op == cdb::kWriteMemory) std::copy_n(data + done, piece, stage.begin());
    const auto at = static_cast<std::uint16_t>(address + done);
    if (!SendTwice(link, cdb::Memory(op, at, space, piece), stage.data())) return 0;
    if (op == cdb::kReadMemory) std::copy_n(stage.begin(), piece, data + done);
  }
  return 1;
}

int SetBootInfo(const CommandLink& link, std::uint8_t sectors, const std::uint8_t* data) {
  const int result = Send(link, cdb::BootInfo(cdb::kSetBootInfo, sectors), data);
  static constexpr std::uint8_t kDone[2] = {0xFF, 0xFF};
  // Written whether or not the command succeeded; only the command's own result is returned.
  TransferMemory(link, cdb::kWriteMemory, kBootInfoDoneAddress, 2, const_cast<std::uint8_t*>(kDone), 2);
  return result;
}

}  // namespace dginit_common
