/*
 * Turns payloads into streams of 255-byte codewords and back. Encoding cuts the payload into
 * blocks, zero-fills the last one, appends a checksum byte and hands each block to the
 * Reed-Solomon encoder; a headed stream starts with one more codeword that describes the rest.
 * Decoding a headed stream reads that codeword first and lets its mode byte choose the block code,
 * while headerless streams use the normal code throughout. Buffer sizes are checked before
 * anything is written, but a decode that fails midway leaves the earlier blocks in the output.
 */
#include "framing.h"

#include <algorithm>
#include <cstring>

#include "qvecc/qvecc.h"
#include "reed_solomon.h"

namespace qvecc {
namespace {

using std::uint32_t;
using std::uint64_t;
using std::uint8_t;

constexpr uint32_t kCw = kCodewordSize;
constexpr uint8_t kMagic[4] = {'E', 'I', 'N', 'F'};
constexpr uint8_t kHeaderVersion = 0x02;  // byte 13
constexpr uint8_t kHeaderFiller = 0x5A;   // bytes 14 .. 125
// 223 bytes, so one stack buffer fits the data part of either code: 126 + 1 or 222 + 1.
constexpr int kMaxData = LowCode::kData;  // largest data part of a codeword

// Rounds up: 127 bytes in blocks of 126 give 252 / 126 = 2, and 0 bytes give 0. The 64-bit sum
// cannot wrap for n near 2^32.
uint64_t Blocks(uint32_t n, uint32_t block) { return (uint64_t{n} + block - 1) / block; }

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t GetBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// One block: `take` bytes of `src`, zero-filled to the block size, checksum, codeword.
void EncodeBlock(const BlockCode& blocks, const uint8_t* src, uint32_t take, uint8_t* codeword) {
  uint8_t work[kMaxData] = {};
  std::memcpy(work, src, take);
  // The checksum covers the zero fill as well, so it must come after the copy and before the
  // parity is computed.
  work[blocks.payload] = BlockChecksum(work, blocks.payload);
  blocks.encode(work, codeword);
}

// Writes the payload blocks of `n` bytes as consecutive codewords from `out` on.
void EncodeBlocks(const BlockCode& blocks, const uint8_t* data, uint32_t n, uint8_t* out) {
  // 300 bytes in normal blocks are taken as 126, 126 and 48. Callers have already refused payloads
  // whose stream passes 32 bits, which keeps n far enough below 2^32 that pos cannot wrap.
  for (uint32_t pos = 0; pos < n; pos += blocks.payload, out += kCw)
    EncodeBlock(blocks, data + pos, std::min(blocks.payload, n - pos), out);
}

// Only headerless decoding tells the two failures apart; the other callers treat both as an error.
enum class BlockStatus { kValid, kBadChecksum, kUndecodable };

// Decodes one codeword into `work` (block plus checksum byte).
BlockStatus DecodeBlock(const BlockCode& blocks, const uint8_t* codeword, uint8_t* work) {
  if (!blocks.decode(codeword, work)) return BlockStatus::kUndecodable;
  return BlockChecksum(work, blocks.payload) == work[blocks.payload] ? BlockStatus::kValid
                                                                     : BlockStatus::kBadChecksum;
}

void BuildHeader(uint8_t mode, uint32_t count, uint32_t n, uint8_t* part) {
  std::memcpy(part, kMagic, sizeof kMagic);
  part[4] = mode;
  PutBe32(part + 5, count);
  PutBe32(part + 9, n);
  part[13] = kHeaderVersion;
  std::memset(part + 14, kHeaderFiller, kNormalBlockSize - 14);
  part[kNormalBlockSize] = BlockChecksum(part, kNormalBlockSize);
}

}  // namespace

const BlockCode kNormalBlocks{kNormalBlockSize, &NormalCode::Encode, &NormalCode::Decode};
const BlockCode kLowBlocks{kLowBlockSize, &LowCode::Encode, &LowCode::Decode};

uint8_t BlockChecksum(const uint8_t* bytes, std::size_t n) {
  uint8_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  // The bytes of "abc" add up to 294, which is 38 modulo 256, so the checksum is 218 (0xDA). A sum
  // of 0 gives 0.
  return static_cast<uint8_t>(0u - sum);
}

uint64_t HeaderlessCodeLength(uint32_t n) { return Blocks(n, kNormalBlockSize) * kCw; }

uint64_t HeadedCodeLength(uint32_t n, const BlockCode& blocks) {
  return n == 0 ? 0 : (Blocks(n, blocks.payload) + 1) * kCw;
}

uint32_t Saturate32(uint64_t length) {
  return length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
}

std::int32_t EncodeHeaderless(const uint8_t* data, uint32_t n, uint8_t* out, uint32_t out_size) {
  if (data == nullptr || out == nullptr) return kEccBadArgument;
  if (HeaderlessCodeLength(n) > out_size) return kEccBadArgument;
  EncodeBlocks(kNormalBlocks, data, n, out);
  return kEccOk;
}

std::int32_t EncodeHeaded(const uint8_t* data, uint32_t n, uint8_t* out, uint32_t out_size,
                          const BlockCode& blocks, uint8_t mode) {
  if (data == nullptr || out == nullptr) return kEccBadArgument;
  const uint64_t code_len = HeadedCodeLength(n, blocks);
  if (code_len > out_size) return kEccBadArgument;
  // Without this return, an empty payload would write a 255-byte header into a buffer that may
  // have size 0.
  if (n == 0) return kEccOk;
  uint8_t header[NormalCode::kData];
  // The cast loses nothing, since code_len is at most out_size here. The count includes the
  // header: 300 normal bytes give 1020 / 255 = 4.
  BuildHeader(mode, static_cast<uint32_t>(code_len / kCw), n, header);
  // The header uses the normal code in both modes, so a reader can decode it before it knows the
  // mode.
  kNormalBlocks.encode(header, out);
  EncodeBlocks(blocks, data, n, out + kCw);
  return kEccOk;
}

Header ReadHeader(const uint8_t* code, uint32_t len) {
  Header h;
  if (code == nullptr || len < kCw) {
    h.result = kEccBadArgument;
    return h;
  }
  uint8_t part[NormalCode::kData];
  // The magic is needed besides the checksum: 255 zero bytes are a valid codeword with a matching
  // checksum, and only the comparison rejects them.
  if (DecodeBlock(kNormalBlocks, code, part) != BlockStatus::kValid ||
      std::memcmp(part, kMagic, sizeof kMagic) != 0) {
    h.result = kEccFailure;
    return h;
  }
  h.result = kEccOk;
  h.mode = part[4];
  h.count = GetBe32(part + 5);
  h.length = GetBe32(part + 9);
  return h;
}

std::int32_t DecodeHeaded(const uint8_t* code, uint32_t len, uint8_t* out, uint32_t out_size) {
  if (code == nullptr || out == nullptr) return kEccBadArgument;
  const Header h = ReadHeader(code, len);
  if (h.result != kEccOk) return h.result;
  if (uint64_t{h.count} * kCw > len || h.length > out_size) return kEccBadArgument;
  // An unknown mode counts as success and leaves the output untouched.
  if (h.mode != kModeLow && h.mode != kModeNormal) return kEccOk;
  const BlockCode& blocks = h.mode == kModeLow ? kLowBlocks : kNormalBlocks;
  uint8_t work[kMaxData];
  uint32_t written = 0;
  // A count of 0 (which cannot even cover the header) carries no data codeword.
  for (uint32_t i = 1; i < h.count; ++i) {
    if (DecodeBlock(blocks, code + uint64_t{i} * kCw, work) != BlockStatus::kValid) return kEccFailure;
    // written never passes h.length, so the subtraction cannot wrap. Once the payload is complete
    // take is 0, yet further codewords are still decoded and can still fail the call.
    const uint32_t take = std::min(blocks.payload, h.length - written);
    std::memcpy(out + written, work, take);
    written += take;
  }
  return kEccOk;
}

std::int32_t DecodeHeaderless(const uint8_t* code, uint32_t len, uint8_t* out, uint32_t out_size) {
  if (code == nullptr || out == nullptr) return kEccBadArgument;
  // Trailing bytes short of a codeword are ignored: 610 bytes hold 2 codewords.
  const uint32_t count = len / kCw;
  // Without a header the payload length is unknown, so the output needs room for whole blocks,
  // zero fill included.
  if (uint64_t{count} * kNormalBlockSize > out_size) return kEccBadArgument;
  uint8_t work[NormalCode::kData];
  for (uint32_t i = 0; i < count; ++i) {
    const BlockStatus status = DecodeBlock(kNormalBlocks, code + uint64_t{i} * kCw, work);
    const bool last = i + 1 == count;
    // The last codeword may fail: undecodable, its output stays as it was; only a
    // wrong checksum, its decoded bytes are delivered anyway.
    if (status == BlockStatus::kUndecodable && last) break;
    if (status != BlockStatus::kValid && !last) return kEccFailure;
    std::memcpy(out + uint64_t{i} * kNormalBlockSize, work, kNormalBlockSize);
  }
  return kEccOk;
}

}  // namespace qvecc
