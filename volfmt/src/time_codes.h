// Volume serial numbers and the FAT and exFAT time stamp codings.
#pragma once

#include <cstdint>

#include "env.h"

namespace volfmt {

// Low 16 bits: (month x 256 + day) + (second x 256 + milliseconds / 10); high 16 bits:
// (hour x 256 + minute) + year; each modulo 65,536.
std::uint32_t MakeVolumeSerial(const LocalTime& t);

// FAT time: hour x 2048 + minute x 32 + second / 2. FAT date: (year - 1980) x 512 +
// month x 32 + day, the year kept within the 1980..2107 the coding can hold.
std::uint16_t FatTime(const LocalTime& t);
std::uint16_t FatDate(const LocalTime& t);

// exFAT time stamp: the FAT date in the high 16 bits, the FAT time in the low 16 bits.
std::uint32_t ExFatTimestamp(const LocalTime& t);

}  // namespace volfmt
