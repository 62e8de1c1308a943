// Names of the commands a simulated QV520 drive decodes and of the sense data it
// answers with. Vendor commands carry 0xE0 in CDB byte 0 and the operation in byte 1.
#pragma once

#include <cstdint>

namespace sim {

inline constexpr std::uint8_t kVendorOpcode = 0xE0;

namespace op {
inline constexpr std::uint8_t kReadMemory = 0x00;
inline constexpr std::uint8_t kWriteMemory = 0x01;
inline constexpr std::uint8_t kDeviceControl = 0x02;
inline constexpr std::uint8_t kExecInitCode = 0x03;  // also InitCompareCommand (b2 = 0xA0, 15 bytes)
inline constexpr std::uint8_t kCmd04 = 0x04;         // init code II
inline constexpr std::uint8_t kCmd16Byte = 0x09;     // start the loaded init main
inline constexpr std::uint8_t kResetFlash = 0x0F;
inline constexpr std::uint8_t kGetFlashId = 0x10;
inline constexpr std::uint8_t kEraseVxBlock = 0x11;
inline constexpr std::uint8_t kEraseFsBlock = 0x13;
inline constexpr std::uint8_t kReadVxPage = 0x14;
inline constexpr std::uint8_t kReadPhysicalCycle = 0x15;
inline constexpr std::uint8_t kReadFsPage = 0x16;
inline constexpr std::uint8_t kReadAbsoluteLba = 0x17;
inline constexpr std::uint8_t kWriteVxPage = 0x19;
inline constexpr std::uint8_t kWritePhysicalCycle = 0x1A;
inline constexpr std::uint8_t kWriteFsPage = 0x1B;
inline constexpr std::uint8_t kWriteLba = 0x1C;
inline constexpr std::uint8_t kGetBootInfo = 0x22;
inline constexpr std::uint8_t kSetBootInfo = 0x23;
inline constexpr std::uint8_t kReadMemoryDma = 0x26;
inline constexpr std::uint8_t kWriteMemoryDma = 0x27;
inline constexpr std::uint8_t kPreSetReadRetry = 0x28;
inline constexpr std::uint8_t kReadBadColumn = 0x29;
inline constexpr std::uint8_t kVolumeStatus = 0x30;
inline constexpr std::uint8_t kGetStatus = 0x32;
inline constexpr std::uint8_t kSecurity = 0x33;  // login (b2 0x00, b3 0x01, data out) and logout (b2 0x11)
inline constexpr std::uint8_t kReadCisInfo = 0x38;
inline constexpr std::uint8_t kSetFeature = 0x39;
inline constexpr std::uint8_t kReadRetryCmd = 0x3A;
inline constexpr std::uint8_t kHynixBootingMode = 0x42;
inline constexpr std::uint8_t kCmd43 = 0x43;
inline constexpr std::uint8_t kHardResetFdh = 0x44;
inline constexpr std::uint8_t kHynixTlcMode = 0x45;
inline constexpr std::uint8_t kMultiplaneRead = 0x74;
inline constexpr std::uint8_t kEraseVxBlockN28 = 0x75;
inline constexpr std::uint8_t kMultiplaneWrite = 0x79;
inline constexpr std::uint8_t kMultiplaneWriteRead = 0x7B;
inline constexpr std::uint8_t kReId = 0x81;
inline constexpr std::uint8_t kInitDg = 0xEE;
inline constexpr std::uint8_t kSwitchMode0 = 0xEF;
inline constexpr std::uint8_t kSwitchMode2 = 0xF1;
}  // namespace op

// Standard SCSI operation codes the drive answers.
namespace scsi {
inline constexpr std::uint8_t kTestUnitReady = 0x00;
inline constexpr std::uint8_t kInquiry = 0x12;
inline constexpr std::uint8_t kStartStopUnit = 0x1B;
inline constexpr std::uint8_t kReadCapacity10 = 0x25;
inline constexpr std::uint8_t kRead10 = 0x28;
inline constexpr std::uint8_t kWrite10 = 0x2A;
}  // namespace scsi

// Device control codes (vendor operation 0x02, CDB byte 4).
namespace control {
inline constexpr std::uint8_t kReset = 3;
inline constexpr std::uint8_t kJumpToRom = 4;
inline constexpr std::uint8_t kSuperToHighSpeed = 9;
inline constexpr std::uint8_t kJumpToRomQuickSort = 10;
}  // namespace control

struct Sense {
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  bool operator==(const Sense&) const = default;
};

namespace sense {
inline constexpr Sense kInvalidOpcode{0x05, 0x20, 0x00};
inline constexpr Sense kInvalidField{0x05, 0x24, 0x00};
inline constexpr Sense kInvalidParameterList{0x05, 0x26, 0x00};  // the code sent is not known
inline constexpr Sense kLbaOutOfRange{0x05, 0x21, 0x00};
inline constexpr Sense kCommandSequence{0x05, 0x2C, 0x00};       // wrong controller state
inline constexpr Sense kBecomingReady{0x02, 0x04, 0x01};
inline constexpr Sense kMediumNotPresent{0x02, 0x3A, 0x00};
inline constexpr Sense kWriteError{0x03, 0x0C, 0x00};
inline constexpr Sense kUnrecoveredRead{0x03, 0x11, 0x00};
inline constexpr Sense kEraseFailure{0x03, 0x51, 0x00};
inline constexpr Sense kInternalFailure{0x04, 0x44, 0x00};
inline constexpr Sense kWriteProtected{0x07, 0x27, 0x00};
}  // namespace sense

}  // namespace sim
