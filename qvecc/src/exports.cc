// The twelve C exports of QVEcc. None can throw: the codec allocates nothing.
#include "framing.h"
#include "qvecc/qvecc.h"

using qvecc::kLowBlocks;
using qvecc::kNormalBlocks;
using std::int32_t;
using std::uint32_t;
using std::uint8_t;

extern "C" {

// The header codeword is part of the result: 126 bytes give (1 + 1) * 255 = 510. An empty payload
// gives 0, without even a header.
uint32_t enCalcCodeLen(uint32_t n) { return qvecc::Saturate32(qvecc::HeadedCodeLength(n, kNormalBlocks)); }

uint32_t enCalcCodeLen_low(uint32_t n) { return qvecc::Saturate32(qvecc::HeadedCodeLength(n, kLowBlocks)); }

uint32_t enCalcCodeLen_noHeader(uint32_t n) { return qvecc::Saturate32(qvecc::HeaderlessCodeLength(n)); }

// Dividing first drops a partial codeword and keeps the product within 32 bits: the largest len
// gives 16843009 * 126 = 2122219134. The result counts the zero fill too, so 4335 gives 2142 even
// if 2048 bytes were encoded.
uint32_t deCalcDataLen_noHeader(uint32_t len) {
  return len / qvecc::kCodewordSize * qvecc::kNormalBlockSize;
}

int32_t enEncode_ecc(const uint8_t* data, uint32_t n, uint8_t* out, uint32_t out_size) {
  return qvecc::EncodeHeaded(data, n, out, out_size, kNormalBlocks, qvecc::kModeNormal);
}

int32_t enEncode_ecc_low(const uint8_t* data, uint32_t n, uint8_t* out, uint32_t out_size) {
  // Block code and mode byte must agree, because the decoder picks its block code from that byte
  // alone.
  return qvecc::EncodeHeaded(data, n, out, out_size, kLowBlocks, qvecc::kModeLow);
}

int32_t enEncode_ecc_noHeader(const uint8_t* data, uint32_t n, uint8_t* out, uint32_t out_size) {
  return qvecc::EncodeHeaderless(data, n, out, out_size);
}

int32_t deCheckEccTable(const uint8_t* code, uint32_t len) { return qvecc::ReadHeader(code, len).result; }

uint32_t deCalcCodeLen(const uint8_t* code, uint32_t len) {
  const qvecc::Header h = qvecc::ReadHeader(code, len);
  // The count comes from the header and is not compared with len. Widening it before the
  // multiplication matters: 16843010 * 255 passes 32 bits and must saturate, not wrap.
  return h.result == qvecc::kEccOk ? qvecc::Saturate32(uint64_t{h.count} * qvecc::kCodewordSize) : 0;
}

uint32_t deCalcDataLen(const uint8_t* code, uint32_t len) {
  const qvecc::Header h = qvecc::ReadHeader(code, len);
  return h.result == qvecc::kEccOk ? h.length : 0;
}

int32_t deDecode_ecc(const uint8_t* code, uint32_t len, uint8_t* out, uint32_t out_size) {
  return qvecc::DecodeHeaded(code, len, out, out_size);
}

int32_t deDecode_ecc_noHeader(const uint8_t* code, uint32_t len, uint8_t* out, uint32_t out_size) {
  return qvecc::DecodeHeaderless(code, len, out, out_size);
}

}  // extern "C"
