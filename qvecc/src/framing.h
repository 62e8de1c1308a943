// Framing of payloads into streams of 255-byte codewords: 126- or 222-byte blocks
// with a checksum byte, and the optional "EINF" header codeword. Pure functions over
// caller buffers; the exports in exports.cc are thin wrappers around them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvecc {

// The codeword code of a block size: 126 payload bytes in RS(255,127) (normal) or
// 222 in RS(255,223) (low).
struct BlockCode {
  std::uint32_t payload;  // block bytes before the checksum byte
  void (*encode)(const std::uint8_t* data, std::uint8_t* codeword);
  bool (*decode)(const std::uint8_t* codeword, std::uint8_t* data);
};
extern const BlockCode kNormalBlocks;
extern const BlockCode kLowBlocks;

// Header mode bytes.
inline constexpr std::uint8_t kModeLow = 1;
inline constexpr std::uint8_t kModeNormal = 2;

// The byte that makes the `n` bytes before it and itself add up to 0 modulo 256.
std::uint8_t BlockChecksum(const std::uint8_t* bytes, std::size_t n);

// Exact stream lengths in bytes (64-bit: they can pass 32 bits).
std::uint64_t HeaderlessCodeLength(std::uint32_t n);
std::uint64_t HeadedCodeLength(std::uint32_t n, const BlockCode& blocks);
// A length as the 32-bit exports return it: 0xFFFFFFFF when it does not fit.
std::uint32_t Saturate32(std::uint64_t length);

std::int32_t EncodeHeaderless(const std::uint8_t* data, std::uint32_t n, std::uint8_t* out,
                              std::uint32_t out_size);
std::int32_t EncodeHeaded(const std::uint8_t* data, std::uint32_t n, std::uint8_t* out,
                          std::uint32_t out_size, const BlockCode& blocks, std::uint8_t mode);

// The header codeword at the start of `code`, decoded and checked.
struct Header {
  std::int32_t result = 0;  // 1 valid, 0 not a valid header, -1 null or len < 255
  std::uint8_t mode = 0;
  std::uint32_t count = 0;   // codewords including the header
  std::uint32_t length = 0;  // payload bytes
};
Header ReadHeader(const std::uint8_t* code, std::uint32_t len);

std::int32_t DecodeHeaded(const std::uint8_t* code, std::uint32_t len, std::uint8_t* out,
                          std::uint32_t out_size);
std::int32_t DecodeHeaderless(const std::uint8_t* code, std::uint32_t len, std::uint8_t* out,
                              std::uint32_t out_size);

}  // namespace qvecc
