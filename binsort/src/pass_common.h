// Small context tests and block-number bytes shared by the pass steps.
#pragma once

#include <cstdint>

#include "binsort/context.h"

namespace binsort::pass {

// Result bytes of the list reads and the byte offsets of a block list's header.
inline constexpr std::uint8_t kUncorrectable = 0xCC;
inline constexpr std::uint8_t kBlank = 0xFE;
inline constexpr std::uint8_t kAllFF = 0xFF;
inline constexpr std::uint8_t kNoValue = 0xEE;  // no result seen yet
inline constexpr std::uint16_t kListIndex = 0x1FC, kListFlags = 0x1FE, kListCount = 0x1FF;

inline bool DfsMode(const sThrd& t) { return (t.bSortScanType & 0x40) != 0; }
inline bool Ed3(const sThrd& t) { return t.bFlashType == 2; }
// The scramble bits of the program and read modes.
inline std::uint8_t ModeBits(const sThrd& t) {
  return static_cast<std::uint8_t>(t.bModeBits | t.mode_bytes[0] | t.mode_bytes[1]);
}
// The ED3 access byte in both its forms: the flag the scans test (bit 2 SLC access,
// bit 3 TLC page list) and the cell-mode byte the commands carry.
inline void SetEd3Access(sThrd& t, std::uint8_t v) {
  t.bEd3Flag = v;
  t.bEd3Mode = v;
}
inline std::uint8_t Hi(std::uint32_t b) { return static_cast<std::uint8_t>(b >> 8); }
inline std::uint8_t Lo(std::uint32_t b) { return static_cast<std::uint8_t>(b); }

}  // namespace binsort::pass
