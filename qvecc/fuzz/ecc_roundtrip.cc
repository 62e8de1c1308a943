// Encode, then up to the correctable number of byte errors in every codeword, then
// decode: the decoder must return the payload exactly, in each of the three
// framings.
//
// Input: framing byte (0 headerless, 1 headed normal, 2 headed low), payload
// length (16 bits, at most 1,500), the payload, then per codeword an error count
// byte and (position, xor value) byte pairs.
#include <cstring>
#include <span>
#include <vector>

#include "framing.h"
#include "fuzz_input.h"
#include "fuzz_target.h"
#include "qvecc/qvecc.h"

namespace {

constexpr std::uint32_t kMaxPayload = 1500;

// Adds at most `correctable` byte errors to each codeword of `code`.
void AddErrors(qv_fuzz::FuzzInput& in, std::vector<std::uint8_t>& code, int correctable) {
  for (std::size_t cw = 0; cw + qvecc::kCodewordSize <= code.size(); cw += qvecc::kCodewordSize) {
    const int errors = in.Byte() % (correctable + 1);
    for (int e = 0; e < errors; ++e) {
      const std::uint8_t pos = in.Byte() % qvecc::kCodewordSize;
      code[cw + pos] ^= static_cast<std::uint8_t>(in.Byte() | 1);
    }
  }
}

}  // namespace

QV_FUZZ_TARGET(ecc_roundtrip) {
  qv_fuzz::FuzzInput in(data, size);
  const int framing = in.Byte() % 3;
  const std::uint32_t n = in.U16() % (kMaxPayload + 1);
  // One byte more than used everywhere, so that no pointer is null and a write
  // past the given size shows.
  std::vector<std::uint8_t> payload(n + 1);
  in.Fill(std::span(payload).first(n));

  std::uint64_t length = 0;
  int correctable = 64;
  const bool low = framing == 2;
  const qvecc::BlockCode& blocks = low ? qvecc::kLowBlocks : qvecc::kNormalBlocks;
  if (framing == 0) {
    length = qvecc::HeaderlessCodeLength(n);
  } else {
    length = qvecc::HeadedCodeLength(n, blocks);
    if (low) correctable = 16;  // the header codeword corrects 64, the rest 16
  }
  std::vector<std::uint8_t> code(length + 1, 0xEE);
  const std::uint32_t code_size = static_cast<std::uint32_t>(length);
  const std::int32_t encoded =
      framing == 0 ? qvecc::EncodeHeaderless(payload.data(), n, code.data(), code_size)
                   : qvecc::EncodeHeaded(payload.data(), n, code.data(), code_size, blocks,
                                         low ? qvecc::kModeLow : qvecc::kModeNormal);
  QV_FUZZ_CHECK(encoded == qvecc::kEccOk);
  QV_FUZZ_CHECK(code[length] == 0xEE);
  code.pop_back();
  if (code.empty()) return 0;  // an empty payload has no stream
  AddErrors(in, code, correctable);

  if (framing == 0) {
    std::vector<std::uint8_t> out(code.size() / qvecc::kCodewordSize * qvecc::kNormalBlockSize, 0xEE);
    QV_FUZZ_CHECK(qvecc::DecodeHeaderless(code.data(), code.size(), out.data(), out.size()) ==
                  qvecc::kEccOk);
    QV_FUZZ_CHECK(std::memcmp(out.data(), payload.data(), n) == 0);
    for (std::size_t i = n; i < out.size(); ++i) QV_FUZZ_CHECK(out[i] == 0);  // zero fill
  } else {
    const qvecc::Header h = qvecc::ReadHeader(code.data(), code.size());
    QV_FUZZ_CHECK(h.result == qvecc::kEccOk && h.length == n &&
                  std::uint64_t{h.count} * qvecc::kCodewordSize == code.size());
    std::vector<std::uint8_t> out(n + 1, 0xEE);
    QV_FUZZ_CHECK(qvecc::DecodeHeaded(code.data(), code.size(), out.data(), n) == qvecc::kEccOk);
    QV_FUZZ_CHECK(std::memcmp(out.data(), payload.data(), n) == 0);
    QV_FUZZ_CHECK(out[n] == 0xEE);  // nothing past the payload
  }
  return 0;
}
