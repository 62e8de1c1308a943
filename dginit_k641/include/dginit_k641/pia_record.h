// The partition information area (PIA, CIS bytes 512-671) and the MP record
// (CIS bytes 672-1023) as the drive's firmware and a later station read them.
// Packed and byte-exact; the PIA's 32-bit values are big-endian (read and write
// them with qv::Be32 / qv::PutBe32), capacities and offsets in 512-byte sectors.
// The MP record is stored scrambled; its fields are those of the clear record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dginit_k641::cis {

inline constexpr std::size_t kPiaOffset = 512;
inline constexpr std::size_t kMPRecordOffset = 672;
inline constexpr std::size_t kMPRecordBytes = 352;
inline constexpr std::size_t kPiaSecretBytes = 16;  // Password, Username, PwdHint: one byte a character
inline constexpr std::size_t kLuns = 4;

#pragma pack(push, 1)
struct PiaRecord {
  std::uint8_t dwTotalCapacity[4];        // user capacity including the hidden area
  std::uint8_t dwLunCapacity[kLuns][4];   // LUN3 is never written by the engine
  std::uint8_t dwHiddenCapacity[4];
  std::uint8_t dwLunLBAOffset[kLuns][4];  // LUN0 always 0
  std::uint8_t dwHiddenLBAOffset[4];
  std::uint8_t bPwdRetryTimes;
  std::uint8_t bPwdFlags;  // bit 0 no password set, bit 1 always set
  std::uint8_t bReserved46[2];
  std::uint8_t Password[kPiaSecretBytes];
  std::uint8_t Username[kPiaSecretBytes];
  std::uint8_t PwdHint[kPiaSecretBytes];
  std::uint8_t bReserved96[64];
};

// Texts hold the byte form of qv::TCHARToByte, no terminator, cut inside the field.
struct MPRecord {
  std::uint8_t ToolFileVersion[20];  // file version of the host program
  std::uint8_t MPTime[19];           // local time "%Y/%m/%d_%H:%M:%S"
  std::uint8_t bOptimizeType;
  std::uint8_t bScanMode;
  std::uint8_t bLLFCheck;
  std::uint8_t bScanLevel;
  std::uint8_t bAllowEcc;
  std::uint8_t bCapacityType;
  std::uint8_t dwCapacityMB[4];      // little-endian: LUN0..LUN3 capacities / 2048
  std::uint8_t DeviceText[50];       // the host's device text
  std::uint8_t bZero99[50];
  std::uint8_t MPBinFileName[50];    // the container's name without its folders
  std::uint8_t ToolName[50];         // the tool name text of the engine's constructor
  std::uint8_t bTestFlags;           // bits 1-2: the DDR test result
  std::uint8_t bDQSDelayU2;          // CIS byte 15
  std::uint8_t bDQSDelayU3;          // CIS byte 29
  std::uint8_t SortOutInfo[20];      // sort-out bytes 0x9F2-0xA05
  std::uint8_t bReserved272[80];
};
#pragma pack(pop)

static_assert(sizeof(PiaRecord) == kMPRecordOffset - kPiaOffset);
static_assert(offsetof(PiaRecord, dwTotalCapacity) + kPiaOffset == 512);
static_assert(offsetof(PiaRecord, dwLunCapacity) + kPiaOffset == 516);
static_assert(offsetof(PiaRecord, dwLunCapacity) + 4 + kPiaOffset == 520);
static_assert(offsetof(PiaRecord, dwLunCapacity) + 8 + kPiaOffset == 524);
static_assert(offsetof(PiaRecord, dwLunCapacity) + 12 + kPiaOffset == 528);
static_assert(offsetof(PiaRecord, dwHiddenCapacity) + kPiaOffset == 532);
static_assert(offsetof(PiaRecord, dwLunLBAOffset) + kPiaOffset == 536);
static_assert(offsetof(PiaRecord, dwLunLBAOffset) + 4 + kPiaOffset == 540);
static_assert(offsetof(PiaRecord, dwLunLBAOffset) + 8 + kPiaOffset == 544);
static_assert(offsetof(PiaRecord, dwLunLBAOffset) + 12 + kPiaOffset == 548);
static_assert(offsetof(PiaRecord, dwHiddenLBAOffset) + kPiaOffset == 552);
static_assert(offsetof(PiaRecord, bPwdRetryTimes) + kPiaOffset == 556);
static_assert(offsetof(PiaRecord, bPwdFlags) + kPiaOffset == 557);
static_assert(offsetof(PiaRecord, Password) + kPiaOffset == 560);
static_assert(offsetof(PiaRecord, Username) + kPiaOffset == 576);
static_assert(offsetof(PiaRecord, PwdHint) + kPiaOffset == 592);
static_assert(offsetof(PiaRecord, bReserved96) + kPiaOffset == 608);

static_assert(sizeof(MPRecord) == kMPRecordBytes);
static_assert(kMPRecordOffset + kMPRecordBytes == 1024);
static_assert(offsetof(MPRecord, ToolFileVersion) == 0);
static_assert(offsetof(MPRecord, MPTime) == 20);
static_assert(offsetof(MPRecord, bOptimizeType) == 39);
static_assert(offsetof(MPRecord, bScanMode) == 40);
static_assert(offsetof(MPRecord, bLLFCheck) == 41);
static_assert(offsetof(MPRecord, bScanLevel) == 42);
static_assert(offsetof(MPRecord, bAllowEcc) == 43);
static_assert(offsetof(MPRecord, bCapacityType) == 44);
static_assert(offsetof(MPRecord, dwCapacityMB) == 45);
static_assert(offsetof(MPRecord, DeviceText) == 49);
static_assert(offsetof(MPRecord, bZero99) == 99);
static_assert(offsetof(MPRecord, MPBinFileName) == 149);
static_assert(offsetof(MPRecord, ToolName) == 199);
static_assert(offsetof(MPRecord, bTestFlags) == 249);
static_assert(offsetof(MPRecord, bDQSDelayU2) == 250);
static_assert(offsetof(MPRecord, bDQSDelayU3) == 251);
static_assert(offsetof(MPRecord, SortOutInfo) == 252);
static_assert(offsetof(MPRecord, bReserved272) == 272);

}  // namespace dginit_k641::cis
