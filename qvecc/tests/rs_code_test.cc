// The field and one codeword of either code, against values worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "gf256.h"
#include "reed_solomon.h"
#include "reference_rs.h"
#include "test_util.h"

namespace qvecc {
namespace {

using qvecc_test::Bytes;

// Checks the field arithmetic first and then single 255-byte codewords, because the codec builds
// on the field. The typed tests run once for each code, taking the sizes from kData and kParity.
// Expected results come from fixed values, from the bitwise model or from the data that was
// encoded, and the random generators have fixed seeds, so a failure can be repeated.
TEST(GaloisField, PowersOfAlphaFollowThePolynomial0x187) {
  EXPECT_EQ(gf::Pow(0), 1);
  EXPECT_EQ(gf::Pow(7), 0x80);
  // Doubling 0x80 gives 0x100, which 0x187 reduces to 0x87; doubling that gives 0x10E, which
  // reduces to 0x89.
  EXPECT_EQ(gf::Pow(8), 0x87);
  EXPECT_EQ(gf::Pow(9), 0x89);
  EXPECT_EQ(gf::Pow(255), 1);
}

TEST(GaloisField, MultiplyAndDivideMatchBitwiseArithmeticForAllPairs) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const auto x = static_cast<std::uint8_t>(a), y = static_cast<std::uint8_t>(b);
      ASSERT_EQ(gf::Mul(x, y), qvecc_test::RefMul(x, y)) << a << " * " << b;
      if (b != 0) {
        // Mul was compared with the model just above, so multiplying back is a check of Div alone.
        // Zero divisors are left out.
        ASSERT_EQ(gf::Mul(gf::Div(x, y), y), x) << a << " / " << b;
      }
    }
  }
}

template <typename Code>
class CodewordTest : public ::testing::Test {};
using Codes = ::testing::Types<NormalCode, LowCode>;
TYPED_TEST_SUITE(CodewordTest, Codes);

TYPED_TEST(CodewordTest, ParityOfAUnitBlockIsTheGeneratorsLowerCoefficients) {
  // data(x) = 1 makes the parity x^2t mod g(x) = g(x) - x^2t.
  using Code = TypeParam;
  std::uint8_t cw[255];
  std::memset(cw, 0, Code::kData);
  // The last data byte is the coefficient of x^kParity, the lowest power the data occupies.
  cw[Code::kData - 1] = 1;
  Code::Encode(cw, cw);
  // The constant term of g is the product of its roots. For 128 roots the exponents 120..247 add
  // up to 23488, which is 28 mod 255; for 32 roots 120..151 add up to 4336, which is 1.
  EXPECT_EQ(cw[254], Code::kParity == 128 ? 0x8B : 0x02);  // alpha^28 / alpha^1
  EXPECT_TRUE(qvecc_test::RefIsCodeword(cw, Code::kParity));
}

TEST(NormalCodeword, KnownParityOfBlockOneZerosChecksumFF) {
  Bytes data(127, 0);
  data[0] = 0x01;
  data[126] = 0xFF;
  std::uint8_t cw[255];
  NormalCode::Encode(data.data(), cw);
  EXPECT_EQ(Bytes(cw, cw + 127), data);
  EXPECT_EQ(Bytes(cw + 127, cw + 131), (Bytes{0x51, 0x69, 0xC7, 0x2B}));
}

TYPED_TEST(CodewordTest, AllParityBytesAreWrittenAndZeroWordIsValid) {
  using Code = TypeParam;
  std::uint8_t cw[255];
  // The filler makes a parity byte that Encode leaves unwritten show up as 0xAA.
  std::memset(cw, 0xAA, sizeof cw);
  const Bytes zeros(Code::kData, 0);
  Code::Encode(zeros.data(), cw);
  EXPECT_EQ(Bytes(cw, cw + 255), Bytes(255, 0));
  std::uint8_t out[255];
  std::memset(out, 0xAA, sizeof out);
  EXPECT_TRUE(Code::Decode(cw, out));
  EXPECT_EQ(Bytes(out, out + Code::kData), zeros);
}

TYPED_TEST(CodewordTest, CorrectsTheMaximumAtTheEdgesAndAnywhere) {
  using Code = TypeParam;
  constexpr int t = Code::kParity / 2;
  std::mt19937 rng(41);
  const Bytes data = qvecc_test::RandomBytes(rng, Code::kData);
  std::uint8_t clean[255];
  Code::Encode(data.data(), clean);

  std::vector<std::vector<int>> patterns = {{0, 254}, {254}, {Code::kData}};  // edges, one parity byte
  std::vector<int> first_t, last_t;
  // The last t bytes are all parity in both codes, so that pattern damages no data but must still
  // decode.
  for (int i = 0; i < t; ++i) first_t.push_back(i), last_t.push_back(254 - i);
  patterns.push_back(first_t);
  patterns.push_back(last_t);
  for (const auto& positions : patterns) {
    std::uint8_t cw[255];
    std::memcpy(cw, clean, sizeof cw);
    // The XOR value would be zero only for p = 166, which none of the patterns contains, so each
    // position is a real error.
    for (int p : positions) cw[p] ^= static_cast<std::uint8_t>(0x5A + p);
    std::uint8_t out[255];
    ASSERT_TRUE(Code::Decode(cw, out)) << positions.size() << " errors from byte " << positions[0];
    EXPECT_EQ(Bytes(out, out + Code::kData), data);
  }
}

TYPED_TEST(CodewordTest, EncodesAndDecodesInPlace) {
  using Code = TypeParam;
  std::mt19937 rng(7);
  const Bytes data = qvecc_test::RandomBytes(rng, Code::kData);
  std::uint8_t cw[255];
  std::memcpy(cw, data.data(), Code::kData);
  Code::Encode(cw, cw);
  EXPECT_EQ(Bytes(cw, cw + 255), qvecc_test::RefEncode(data, Code::kParity));
  // The errors hit distinct bytes with nonzero values, so exactly t bytes are wrong.
  qvecc_test::InjectErrors(cw, 255, Code::kParity / 2, rng);
  ASSERT_TRUE(Code::Decode(cw, cw));
  EXPECT_EQ(Bytes(cw, cw + Code::kData), data);
}

TEST(LowCodeword, OneErrorPastTheLimitIsNotCorrectedToTheSentData) {
  std::mt19937 rng(3);
  int decoded_to_sent = 0;
  for (int round = 0; round < 50; ++round) {
    const Bytes data = qvecc_test::RandomBytes(rng, LowCode::kData);
    std::uint8_t cw[255];
    LowCode::Encode(data.data(), cw);
    qvecc_test::InjectErrors(cw, 255, 17, rng);
    std::uint8_t out[255];
    // A refusal and a success with other data both pass; only getting the sent data back from 17
    // errors, one more than 32 / 2, is counted.
    if (LowCode::Decode(cw, out) && Bytes(out, out + LowCode::kData) == data) ++decoded_to_sent;
  }
  EXPECT_EQ(decoded_to_sent, 0);
}

}  // namespace
}  // namespace qvecc
