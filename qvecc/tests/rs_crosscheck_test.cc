// The codeword codec against two independent implementations of the same code:
// Debian's libfec (init_rs_char(8, 0x187, 120, 1, nroots, 0)) on thousands of random
// payloads and error patterns up to the limit, and the slow textbook model of
// reference_rs.h past it, where the decoder's own rules decide.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

extern "C" {
#include <fec.h>
}

#include "reed_solomon.h"
#include "reference_rs.h"
#include "test_util.h"

namespace qvecc {
namespace {

using qvecc_test::Bytes;

struct FecCode {
  explicit FecCode(int nroots) : rs(init_rs_char(8, 0x187, 120, 1, nroots, 0)) {}
  ~FecCode() {
    if (rs != nullptr) free_rs_char(rs);
  }
  FecCode(const FecCode&) = delete;
  FecCode& operator=(const FecCode&) = delete;
  void* rs;
};

template <typename Code>
class CrossCheckTest : public ::testing::Test {
 protected:
  static constexpr int kT = Code::kParity / 2;
  FecCode fec_{Code::kParity};
  std::mt19937 rng_{20240611u + Code::kParity};

  Bytes EncodeRandom(Bytes& data) {
    data = qvecc_test::RandomBytes(rng_, Code::kData);
    Bytes cw(255);
    Code::Encode(data.data(), cw.data());
    return cw;
  }
};
using Codes = ::testing::Types<NormalCode, LowCode>;
TYPED_TEST_SUITE(CrossCheckTest, Codes);

TYPED_TEST(CrossCheckTest, ParityEqualsLibfec) {
  using Code = TypeParam;
  ASSERT_NE(this->fec_.rs, nullptr);
  for (int round = 0; round < 2000; ++round) {
    Bytes data;
    const Bytes cw = this->EncodeRandom(data);
    Bytes parity(Code::kParity);
    encode_rs_char(this->fec_.rs, data.data(), parity.data());
    ASSERT_EQ(Bytes(cw.begin() + Code::kData, cw.end()), parity) << "round " << round;
  }
}

TYPED_TEST(CrossCheckTest, CorrectsLikeLibfecUpToTheLimit) {
  using Code = TypeParam;
  ASSERT_NE(this->fec_.rs, nullptr);
  for (int round = 0; round < 2000; ++round) {
    Bytes data;
    Bytes cw = this->EncodeRandom(data);
    // A quarter of the rounds at exactly the limit, the rest spread over 0 .. t.
    const int errors = round % 4 == 0 ? this->kT : static_cast<int>(this->rng_() % (this->kT + 1));
    qvecc_test::InjectErrors(cw.data(), 255, errors, this->rng_);
    Bytes fec_cw = cw;
    ASSERT_EQ(decode_rs_char(this->fec_.rs, fec_cw.data(), nullptr, 0), errors) << "round " << round;
    Bytes out(Code::kData);
    ASSERT_TRUE(Code::Decode(cw.data(), out.data())) << "round " << round << ", " << errors << " errors";
    ASSERT_EQ(out, data) << "round " << round;
    ASSERT_EQ(Bytes(fec_cw.begin(), fec_cw.begin() + Code::kData), data);
  }
}

// Past the limit: exactly the textbook model's result and bytes; a success only where
// libfec also finds a codeword, and then the same data.
TYPED_TEST(CrossCheckTest, PastTheLimitFollowsTheDecodingRules) {
  using Code = TypeParam;
  const int rounds = Code::kParity == 128 ? 150 : 600;
  int decoded = 0, failed = 0;
  for (int round = 0; round < rounds; ++round) {
    Bytes data;
    Bytes cw = this->EncodeRandom(data);
    if (round % 3 == 0) {
      cw = qvecc_test::RandomBytes(this->rng_, 255);  // no codeword nearby at all
    } else {
      const int errors = this->kT + 1 + static_cast<int>(this->rng_() % this->kT);
      qvecc_test::InjectErrors(cw.data(), 255, errors, this->rng_);
    }
    Bytes out(Code::kData);
    const bool ok = Code::Decode(cw.data(), out.data());
    const qvecc_test::RefDecoded ref = qvecc_test::RefDecode(cw.data(), Code::kParity);
    ASSERT_EQ(ok, ref.ok) << "round " << round;
    ASSERT_EQ(out, ref.data) << "round " << round;
    Bytes fec_cw = cw;
    const bool fec_ok = decode_rs_char(this->fec_.rs, fec_cw.data(), nullptr, 0) >= 0;
    ASSERT_EQ(ok, fec_ok) << "round " << round;
    if (fec_ok) {
      ASSERT_EQ(out, Bytes(fec_cw.begin(), fec_cw.begin() + Code::kData)) << "round " << round;
    }
    (ok ? decoded : failed) += 1;
  }
  // Random words and too many errors must be refused, not miscorrected.
  EXPECT_GT(failed, rounds * 9 / 10);
  EXPECT_EQ(decoded + failed, rounds);
}

}  // namespace
}  // namespace qvecc
