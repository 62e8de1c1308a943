// SCSI pass-through request blocks, and one request of a command on an open
// device.
//
// A command travels in one of two request blocks: with up to 2,048 data bytes
// the buffered block carries the data inside it (one copy each way); with more
// the direct block leaves the data in the caller's buffer. Both start with the
// 44-byte pass-through header and keep the sense bytes at offset 48.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/scsi.h"
#include "shared/spti_command.h"

namespace portsentry {

inline constexpr std::uint32_t kBufferedDataLimit = 2048;
inline constexpr std::uint8_t kSptiSenseBytes = 18;

// Values of the header's DataIn byte.
inline constexpr std::uint8_t kScsiIoctlDataOut = 0;
inline constexpr std::uint8_t kScsiIoctlDataIn = 1;
inline constexpr std::uint8_t kScsiIoctlDataUnspecified = 2;

#pragma pack(push, 1)

struct ScsiPassThroughHeader {
  std::uint16_t Length;  // 44
  std::uint8_t ScsiStatus;
  std::uint8_t PathId;
  std::uint8_t TargetId;
  std::uint8_t Lun;
  std::uint8_t CdbLength;
  std::uint8_t SenseInfoLength;  // asked for; the sense bytes returned afterwards
  std::uint8_t DataIn;
  std::uint8_t Reserved9[3];
  std::uint32_t DataTransferLength;
  std::uint32_t TimeOutValue;  // seconds
  // Buffered: offset of the data in the block (80). Direct: the 4-byte buffer
  // slot, which holds 0 here: the buffer goes beside the block, never as a cut
  // pointer.
  std::uint32_t DataBuffer;
  std::uint32_t SenseInfoOffset;  // 48
  std::uint8_t Cdb[16];
};

struct DirectRequestBlock {
  ScsiPassThroughHeader Header;
  std::uint32_t Filler;
  std::uint8_t Sense[32];
};

struct BufferedRequestBlock {
  ScsiPassThroughHeader Header;
  std::uint32_t Filler;
  std::uint8_t Sense[32];
  std::uint8_t Data[2064];
};

#pragma pack(pop)

static_assert(sizeof(ScsiPassThroughHeader) == 44);
static_assert(offsetof(ScsiPassThroughHeader, ScsiStatus) == 2);
static_assert(offsetof(ScsiPassThroughHeader, CdbLength) == 6);
static_assert(offsetof(ScsiPassThroughHeader, SenseInfoLength) == 7);
static_assert(offsetof(ScsiPassThroughHeader, DataIn) == 8);
static_assert(offsetof(ScsiPassThroughHeader, DataTransferLength) == 12);
static_assert(offsetof(ScsiPassThroughHeader, TimeOutValue) == 16);
static_assert(offsetof(ScsiPassThroughHeader, DataBuffer) == 20);
static_assert(offsetof(ScsiPassThroughHeader, SenseInfoOffset) == 24);
static_assert(offsetof(ScsiPassThroughHeader, Cdb) == 28);
static_assert(sizeof(DirectRequestBlock) == 80);
static_assert(offsetof(DirectRequestBlock, Sense) == 48);
static_assert(sizeof(BufferedRequestBlock) == 2144);
static_assert(offsetof(BufferedRequestBlock, Sense) == 48);
static_assert(offsetof(BufferedRequestBlock, Data) == 80);

// True when the command goes in the direct block.
constexpr bool UsesDirectBlock(const SptiCommand& command) {
  return command.DataLength > kBufferedDataLimit;
}

// The header for a command. The command must be valid (ValidSptiCommand).
ScsiPassThroughHeader BuildPassThroughHeader(const SptiCommand& command, std::uint16_t timeout,
                                             bool direct);
// The buffered block, with data-out bytes copied in at offset 80.
void BuildBufferedBlock(const SptiCommand& command, std::uint16_t timeout,
                        BufferedRequestBlock* block);
DirectRequestBlock BuildDirectBlock(const SptiCommand& command, std::uint16_t timeout);

// A CDB of 1 to 16 bytes, and a buffer for data in or out when there is data.
bool ValidSptiCommand(const SptiCommand& command);

// The block of one command and the request the transport executes from it. The
// command (and its buffers) must outlive the object; the block is 2,144 bytes,
// so callers keep the object on the heap. One thread at a time.
class SptiRequest {
 public:
  SptiRequest(const SptiCommand& command, std::uint16_t timeout);

  const ScsiPassThroughHeader& header() const { return block_.Header; }

  // One send on an open device. A request that completed leaves its status
  // and the sense length returned (at most 18) in the header.
  platform::ScsiResult Execute(platform::ScsiDevice& device);
  // The sense bytes the header counts, into `sense` when it is given.
  void CopySense(std::uint8_t* sense) const;
  // Data-in bytes of the buffered block back to the command's buffer (the
  // direct block's transfer went there already).
  void CopyDataIn() const;

 private:
  platform::ScsiRequest Request();

  const SptiCommand& command_;
  const bool direct_;
  BufferedRequestBlock block_{};  // the direct block is its first 80 bytes
};

}  // namespace portsentry
