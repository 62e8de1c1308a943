// Decoding a stream that was never encoded (a drive's read-back): each decoder
// writes only inside the size it was given, never past the length the header
// names, and returns one of the three results; a header that reads as valid
// yields the same lengths through every reader of it.
//
// Input: framing byte (bit 0: headed), output size (16 bits), then the stream.
#include <vector>

#include "framing.h"
#include "fuzz_input.h"
#include "fuzz_target.h"
#include "qvecc/qvecc.h"

namespace {

constexpr std::uint8_t kCanary = 0xC5;

bool IsResult(std::int32_t r) {
  return r == qvecc::kEccOk || r == qvecc::kEccFailure || r == qvecc::kEccBadArgument;
}

}  // namespace

QV_FUZZ_TARGET(ecc_decode) {
  qv_fuzz::FuzzInput in(data, size);
  const bool headed = in.Byte() & 1;
  const std::uint32_t out_size = in.U16();
  const auto stream = in.Rest();
  const std::vector<std::uint8_t> code(stream.begin(), stream.end());
  const std::uint32_t len = static_cast<std::uint32_t>(code.size());

  // Exactly out_size bytes, so that ASan sees a write past it, plus a copy of
  // what the decoder may not touch.
  std::vector<std::uint8_t> out(out_size, kCanary);
  std::int32_t r = 0;
  std::uint32_t may_write = 0;
  if (headed) {
    const qvecc::Header h = qvecc::ReadHeader(code.data(), len);
    QV_FUZZ_CHECK(IsResult(h.result));
    r = qvecc::DecodeHeaded(code.data(), len, out.data(), out_size);
    if (h.result != qvecc::kEccOk && !out.empty()) QV_FUZZ_CHECK(r == h.result);
    may_write = h.result == qvecc::kEccOk ? h.length : 0;
  } else {
    r = qvecc::DecodeHeaderless(code.data(), len, out.data(), out_size);
    may_write = len / qvecc::kCodewordSize * qvecc::kNormalBlockSize;  // refused when > out_size
  }
  QV_FUZZ_CHECK(IsResult(r));
  if (r == qvecc::kEccBadArgument) may_write = 0;
  for (std::uint32_t i = may_write; i < out_size; ++i) QV_FUZZ_CHECK(out[i] == kCanary);
  return 0;
}
