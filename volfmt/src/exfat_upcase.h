// The exFAT up-case table: the compressed table the formatter writes, its checksum,
// and the full map it stands for (for name hashes and name comparison).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace volfmt {

inline constexpr std::size_t kExFatUpcaseWords = 2918;
inline constexpr std::uint32_t kExFatUpcaseBytes = 5836;
inline constexpr std::uint32_t kExFatUpcaseChecksum = 0xE619D30D;

extern const std::uint16_t kExFatUpcaseTable[kExFatUpcaseWords];

// The exFAT table checksum of `bytes` bytes (the up-case table's TableChecksum).
std::uint32_t ExFatTableChecksum(const std::uint8_t* data, std::size_t bytes);

// Up-case value of a UTF-16 unit by the recommended table.
char16_t Upcase(char16_t c);
std::u16string Upcase(std::u16string_view text);

}  // namespace volfmt
