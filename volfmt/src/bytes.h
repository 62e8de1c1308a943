// Little-endian fields in sector buffers.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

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

// True when `read` starts with `written` and holds only zeros after it (a table of
// which only the first part was written over zeros).
inline bool SameAsWritten(std::span<const std::uint8_t> read, std::span<const std::uint8_t> written) {
  if (written.size() > read.size()) return false;
  if (!written.empty() && std::memcmp(read.data(), written.data(), written.size()) != 0) return false;
  for (std::size_t i = written.size(); i < read.size(); ++i)
    if (read[i] != 0) return false;
  return true;
}

}  // namespace volfmt
