// Little-endian fields in sector buffers.
#pragma once

#include <cstdint>
#include <cstring>

namespace volfmt {

inline void PutLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
  PutLe16(p, v);
  PutLe16(p + 2, v >> 16);
}
inline void PutLe64(std::uint8_t* p, std::uint64_t v) {
  PutLe32(p, static_cast<std::uint32_t>(v));
  PutLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
inline std::uint32_t GetLe16(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t GetLe32(const std::uint8_t* p) {
  return GetLe16(p) | (GetLe16(p + 2) << 16);
}
inline std::uint64_t GetLe64(const std::uint8_t* p) {
  return GetLe32(p) | (static_cast<std::uint64_t>(GetLe32(p + 4)) << 32);
}
inline void PutText(std::uint8_t* p, const char* text, std::size_t n) { std::memcpy(p, text, n); }

}  // namespace volfmt
