// The twelve exports with their framing, through the library loaded by name.
// Expected bytes are written out by hand; parity comes from the textbook model.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#include "loaded_codec.h"
#include "reed_solomon.h"
#include "reference_rs.h"
#include "test_util.h"

namespace qvecc_test {
namespace {

// Fills output buffers before a call, so that a byte the codec did not write can be recognised
// afterwards.
constexpr std::uint8_t kUntouched = 0xEE;

const LoadedCodec& C() {
  const LoadedCodec& codec = Codec();
  // The failure is recorded but the function still returns, because the fatal assertion macros
  // cannot be used in a function with a return value.
  if (!codec.Complete()) ADD_FAILURE() << "codec library not loaded";
  return codec;
}

std::uint8_t Checksum(const Bytes& b, std::size_t n) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += b[i];
  // A sum divisible by 256 gives 256 here, which the cast turns into the expected 0. Computing the
  // checksum separately from the codec keeps the expected bytes independent of it.
  return static_cast<std::uint8_t>(256 - sum % 256);
}

// A block of `size` bytes (payload zero-filled) and its checksum, as one codeword.
Bytes BlockCodeword(const Bytes& payload, std::size_t size, int nroots) {
  // size must be at least the payload's length, or resize would cut the payload instead of filling
  // it with zeros.
  Bytes block = payload;
  block.resize(size, 0);
  block.push_back(Checksum(block, size));
  return RefEncode(block, nroots);
}

// Header data part written out field by field.
Bytes HeaderPart(std::uint8_t mode, std::uint32_t count, std::uint32_t n, const char* magic = "EINF") {
  // Exactly four characters are copied, without the terminating zero, so a test can pass a
  // different magic of the same length.
  Bytes p(magic, magic + 4);
  p.push_back(mode);
  // Both numbers go out with the most significant byte first: a count of 4 becomes 00 00 00 04.
  for (std::uint32_t v : {count, n})
    for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<std::uint8_t>(v >> s));
  p.push_back(0x02);
  // 14 bytes are present at this point, so the resize adds 112 filler bytes and the checksum lands
  // at index 126.
  p.resize(126, 0x5A);
  p.push_back(Checksum(p, 126));
  return p;
}

void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// Codeword patterns for the decoder's special cases, found and checked with the
// codec core so that each test says which case it exercises.
Bytes UndecodableWord() {
  // The fixed seed yields the same word on each run. A random word is very unlikely to lie within
  // 64 byte errors of a codeword, so few tries are needed.
  std::mt19937 rng(99);
  for (int tries = 0; tries < 200; ++tries) {
    Bytes w = RandomBytes(rng, 255), out(255);
    if (!qvecc::NormalCode::Decode(w.data(), out.data())) return w;
  }
  ADD_FAILURE() << "no undecodable word found";
  return Bytes(255, 0);
}

Bytes WrongChecksumWord(std::uint8_t fill) {
  Bytes block(126, fill);
  // The byte is changed before the parity is computed, so the word is a proper codeword that
  // decodes without correction and only the checksum test can reject it. For fill 0x44 the right
  // checksum is 0x88 and the word carries 0x89.
  block.push_back(static_cast<std::uint8_t>(Checksum(block, 126) + 1));
  return RefEncode(block, 128);
}

// ---- lengths --------------------------------------------------------------

struct LengthCase {
  // Selects the export under test. A name other than "noHeader", "dataLen" or "headed" falls
  // through to the low variant.
  const char* fn;
  std::uint32_t in, out;
};

TEST(Lengths, MatchTheFramingTable) {
  const LoadedCodec& c = C();
  // The large inputs sit on the edge of 32 bits. 2122219134 bytes are 16843009 blocks, and times
  // 255 that is exactly 0xFFFFFFFF, so it fits; one byte more saturates to the same value. With a
  // header, 2122218882 bytes are 16843007 blocks plus 1, giving 4294967040, while 127 bytes more
  // need two further codewords and saturate.
  const LengthCase cases[] = {
      {"noHeader", 0, 0},         {"noHeader", 1, 255},          {"noHeader", 126, 255},
      {"noHeader", 127, 510},     {"noHeader", 1024, 2295},      {"noHeader", 2048, 4335},
      {"dataLen", 4335, 2142},    {"dataLen", 2295, 1134},       {"dataLen", 254, 0},
      {"dataLen", 509, 126},      {"dataLen", 0xFFFFFFFF, 2122219134},
      {"headed", 0, 0},           {"headed", 1, 510},            {"headed", 126, 510},
      {"headed", 127, 765},       {"low", 0, 0},                 {"low", 1, 510},
      {"low", 222, 510},          {"low", 223, 765},
      // Lengths past 32 bits saturate, so no buffer can be big enough for them.
      {"noHeader", 2122219134, 0xFFFFFFFF}, {"noHeader", 2122219135, 0xFFFFFFFF},
      {"noHeader", 0xFFFFFFFF, 0xFFFFFFFF}, {"headed", 0xFFFFFFFF, 0xFFFFFFFF},
      {"low", 0xFFFFFFFF, 0xFFFFFFFF},      {"headed", 2122218882, 4294967295u - 255},
      {"headed", 2122219009, 0xFFFFFFFF},
  };
  for (const auto& k : cases) {
    const std::string fn = k.fn;
    const qvecc::LengthFn f = fn == "noHeader" ? c.enCalcCodeLen_noHeader
                              : fn == "dataLen" ? c.deCalcDataLen_noHeader
                              : fn == "headed"  ? c.enCalcCodeLen
                                                : c.enCalcCodeLen_low;
    EXPECT_EQ(f(k.in), k.out) << k.fn << "(" << k.in << ")";
  }
}

// ---- headerless encoding --------------------------------------------------

TEST(HeaderlessEncode, WritesPayloadZerosChecksumAndParity) {
  const LoadedCodec& c = C();
  const Bytes abc{'a', 'b', 'c'};
  // The buffer does not start as zeros, so the zero fill compared below must have been written by
  // the encoder.
  Bytes out(255, kUntouched);
  ASSERT_EQ(c.enEncode_ecc_noHeader(abc.data(), 3, out.data(), 255), 1);
  Bytes block(126, 0);
  std::memcpy(block.data(), "abc", 3);
  // 97 + 98 + 99 = 294, which is 38 modulo 256, and 256 - 38 = 0xDA.
  block.push_back(0xDA);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 127), block);
  EXPECT_EQ(out, RefEncode(block, 128));

  const Bytes zeros(126, 0);
  ASSERT_EQ(c.enEncode_ecc_noHeader(zeros.data(), 126, out.data(), 255), 1);
  // The checksum of zeros is 0 and the code is linear, so a zero block has zero parity and the
  // whole codeword is zero.
  EXPECT_EQ(out, Bytes(255, 0));

  const Bytes one{0x01};
  ASSERT_EQ(c.enEncode_ecc_noHeader(one.data(), 1, out.data(), 255), 1);
  EXPECT_EQ(out[126], 0xFF);
  // The first parity bytes are fixed as literals, so a mistake made alike in the codec and in the
  // reference model would still show.
  EXPECT_EQ(Bytes(out.begin() + 127, out.begin() + 131), (Bytes{0x51, 0x69, 0xC7, 0x2B}));
}

TEST(HeaderlessEncode, StreamIsOneCodewordPerBlockInOrder) {
  std::mt19937 rng(5);
  const Bytes payload = RandomBytes(rng, 300);  // exactly 300 bytes: ASan catches an over-read
  Bytes out(765, kUntouched);
  ASSERT_EQ(C().enEncode_ecc_noHeader(payload.data(), 300, out.data(), 765), 1);
  Bytes expected;
  // The 300 bytes split into 126, 126 and 48; the min keeps the last slice inside the payload, and
  // BlockCodeword adds its zero fill.
  for (std::size_t pos = 0; pos < 300; pos += 126)
    Append(expected, BlockCodeword(Bytes(payload.begin() + pos, payload.begin() + std::min<std::size_t>(pos + 126, 300)),
                                   126, 128));
  EXPECT_EQ(out, expected);
}

TEST(Encode, BadArgumentsAndEmptyPayload) {
  const LoadedCodec& c = C();
  const Bytes data(300, 0x11);
  for (qvecc::EncodeFn f : {c.enEncode_ecc_noHeader, c.enEncode_ecc, c.enEncode_ecc_low}) {
    // 300 bytes take three normal blocks, hence 765 bytes headerless and 1020 with the header. Low
    // blocks hold 222 bytes, so two of them and the header make 765 again.
    const std::uint32_t need = f == c.enEncode_ecc_noHeader ? 765 : f == c.enEncode_ecc ? 1020 : 765;
    Bytes out(need, kUntouched);
    EXPECT_EQ(f(nullptr, 300, out.data(), need), -1);
    EXPECT_EQ(f(data.data(), 300, nullptr, need), -1);
    EXPECT_EQ(f(data.data(), 300, out.data(), need - 1), -1);
    // An empty payload needs no room, so an output size of 0 is accepted as long as both pointers
    // are non-null.
    EXPECT_EQ(f(data.data(), 0, out.data(), 0), 1);
    // Placed before the successful call so that it covers the three refused calls and the empty
    // one together.
    EXPECT_EQ(out, Bytes(need, kUntouched)) << "nothing written";
    EXPECT_EQ(f(data.data(), 300, out.data(), need), 1);
  }
  // A payload whose stream cannot have a 32-bit length is refused, not wrapped.
  std::uint8_t small[255];
  // data holds 300 bytes and small 255, far less than the sizes claimed, so the call has to return
  // from its length check before touching either buffer.
  EXPECT_EQ(c.enEncode_ecc_noHeader(data.data(), 0xFFFFFFFF, small, 0xFFFFFFFF), -1);
  EXPECT_EQ(c.enEncode_ecc(data.data(), 0xFFFFFFFF, small, 0xFFFFFFFF), -1);
}

// ---- headerless decoding --------------------------------------------------

TEST(HeaderlessDecode, RoundTripsWithTheMaximumErrorsInEveryCodeword) {
  const LoadedCodec& c = C();
  std::mt19937 rng(11);
  // The sizes surround the 126-byte block boundary and add two payloads of many blocks.
  for (std::uint32_t n : {1u, 125u, 126u, 127u, 1024u, 2048u}) {
    const Bytes payload = RandomBytes(rng, n);
    const std::uint32_t len = c.enCalcCodeLen_noHeader(n);
    Bytes code(len);
    ASSERT_EQ(c.enEncode_ecc_noHeader(payload.data(), n, code.data(), len), 1);
    // 64 wrong bytes per codeword is the limit of the normal code, which corrects half of its 128
    // parity bytes.
    for (std::uint32_t i = 0; i < len; i += 255) InjectErrors(code.data() + i, 255, 64, rng);
    // Taken after the errors are injected, so the later comparison shows that corrections are not
    // written back into the input stream.
    const Bytes sent = code;
    // Headerless output comes in whole blocks: a payload of 127 bytes needs 252 bytes here.
    Bytes out(c.deCalcDataLen_noHeader(len), kUntouched);
    ASSERT_EQ(c.deDecode_ecc_noHeader(code.data(), len, out.data(), static_cast<std::uint32_t>(out.size())), 1);
    Bytes expected = payload;
    expected.resize(out.size(), 0);  // the zero fill comes back too
    EXPECT_EQ(out, expected) << n << " bytes";
    EXPECT_EQ(code, sent) << "input unchanged";
  }
}

// The last codeword may fail; any earlier one may not.
struct LenientCase {
  const char* what;
  bool undecodable;  // else: decodes with a wrong checksum byte
  int at;            // codeword index in a stream of 3
  std::int32_t result;
};

TEST(HeaderlessDecode, OnlyTheLastCodewordMayFail) {
  const LoadedCodec& c = C();
  const LenientCase cases[] = {
      {"garbage last", true, 2, 1},
      {"wrong checksum last", false, 2, 1},
      {"garbage in the middle", true, 1, 0},
      {"wrong checksum first", false, 0, 0},
  };
  // 378 bytes fill three blocks exactly, so no zero fill blurs the comparison of single blocks.
  const Bytes payload(378, 0x33);
  Bytes clean(765);
  ASSERT_EQ(c.enEncode_ecc_noHeader(payload.data(), 378, clean.data(), 765), 1);
  for (const auto& k : cases) {
    Bytes code = clean;
    const Bytes bad = k.undecodable ? UndecodableWord() : WrongChecksumWord(0x44);
    // Replaces one whole codeword and leaves its neighbours intact, so the result depends only on
    // the position and the kind of failure.
    std::memcpy(code.data() + 255 * k.at, bad.data(), 255);
    Bytes out(378, kUntouched);
    EXPECT_EQ(c.deDecode_ecc_noHeader(code.data(), 765, out.data(), 378), k.result) << k.what;
    for (int b = 0; b < 3; ++b) {
      const Bytes got(out.begin() + 126 * b, out.begin() + 126 * (b + 1));
      // Output is written block by block, so the blocks before the bad one hold 0x33 even when the
      // call fails, and those after a failure are never reached. The bad block itself stays
      // untouched except when it is the last one and only its checksum is wrong; then its 0x44
      // bytes arrive.
      const Bytes want = b < k.at ? Bytes(126, 0x33)                   // decoded before the failure
                         : b > k.at ? Bytes(126, k.result ? 0x33 : kUntouched)
                         : (k.undecodable || !k.result) ? Bytes(126, kUntouched)
                                                        : Bytes(126, 0x44);  // delivered anyway
      EXPECT_EQ(got, want) << k.what << ", block " << b;
    }
  }
}

TEST(HeaderlessDecode, ArgumentsAndPartialCodewords) {
  const LoadedCodec& c = C();
  const Bytes payload(200, 0x5C);
  Bytes code(510 + 100, 0x77);  // 100 trailing bytes that are not a codeword
  ASSERT_EQ(c.enEncode_ecc_noHeader(payload.data(), 200, code.data(), 510), 1);
  // Two whole codewords give 2 * 126 = 252 bytes of output, so the size of 251 passed below is one
  // byte short.
  Bytes out(252, kUntouched);
  EXPECT_EQ(c.deDecode_ecc_noHeader(nullptr, 610, out.data(), 252), -1);
  EXPECT_EQ(c.deDecode_ecc_noHeader(code.data(), 610, nullptr, 252), -1);
  EXPECT_EQ(c.deDecode_ecc_noHeader(code.data(), 610, out.data(), 251), -1);
  EXPECT_EQ(out, Bytes(252, kUntouched));
  // 254 / 255 is 0 codewords, which needs no output room and counts as success.
  EXPECT_EQ(c.deDecode_ecc_noHeader(code.data(), 254, out.data(), 0), 1);  // no whole codeword
  ASSERT_EQ(c.deDecode_ecc_noHeader(code.data(), 610, out.data(), 252), 1);
  Bytes expected = payload;
  // The second block carries 74 payload bytes and 52 zeros, and the decoder returns all of them.
  expected.resize(252, 0);
  EXPECT_EQ(out, expected);
}

// ---- headed streams -------------------------------------------------------

struct HeadedCase {
  const char* what;
  bool low;
  // Mode byte expected in the header. Together with block and nroots it describes what the encoder
  // chosen by low must produce.
  std::uint8_t mode;
  std::size_t block;
  int nroots;
};
const HeadedCase kModes[] = {{"normal", false, 2, 126, 128}, {"low", true, 1, 222, 32}};

qvecc::EncodeFn EncoderOf(const HeadedCase& m) { return m.low ? C().enEncode_ecc_low : C().enEncode_ecc; }

TEST(HeadedStream, OneByteGivesHeaderAndOneDataCodeword) {
  const LoadedCodec& c = C();
  for (const auto& m : kModes) {
    const Bytes one{0x9C};
    Bytes out(510, kUntouched);
    ASSERT_EQ(EncoderOf(m)(one.data(), 1, out.data(), 510), 1) << m.what;
    // The count is 2 because it includes the header codeword itself.
    const Bytes header = HeaderPart(m.mode, 2, 1);
    // For the normal mode the magic adds up to 290, mode, count, length and version to 7, and 112
    // fillers of 0x5A to 10080. The total 10377 is 137 modulo 256, and 256 - 137 = 0x77. The low
    // mode byte is one smaller, so its checksum is one larger.
    EXPECT_EQ(header[126], m.low ? 0x78 : 0x77) << "checksum worked out by hand";
    Bytes expected = RefEncode(header, 128);  // the header is always a normal codeword
    Append(expected, BlockCodeword(one, m.block, m.nroots));
    EXPECT_EQ(out, expected) << m.what;

    EXPECT_EQ(c.deCheckEccTable(out.data(), 510), 1);
    EXPECT_EQ(c.deCalcCodeLen(out.data(), 510), 510u);
    EXPECT_EQ(c.deCalcDataLen(out.data(), 510), 1u);
    Bytes decoded(4, kUntouched);
    // An output size of 1 is enough, because the header gives the exact length and the zero fill
    // is not delivered.
    ASSERT_EQ(c.deDecode_ecc(out.data(), 510, decoded.data(), 1), 1) << m.what;
    EXPECT_EQ(decoded, (Bytes{0x9C, kUntouched, kUntouched, kUntouched})) << "exactly one byte written";
  }
}

TEST(HeadedStream, RoundTripsWithTheMaximumErrorsPerCodeword) {
  const LoadedCodec& c = C();
  std::mt19937 rng(13);
  for (const auto& m : kModes) {
    // 221, 222 and 223 surround the low block size; the larger sizes spread over many codewords in
    // both modes.
    for (std::uint32_t n : {1u, 221u, 222u, 223u, 2048u, 5000u}) {
      const Bytes payload = RandomBytes(rng, n);
      const std::uint32_t len = m.low ? c.enCalcCodeLen_low(n) : c.enCalcCodeLen(n);
      Bytes code(len);
      ASSERT_EQ(EncoderOf(m)(payload.data(), n, code.data(), len), 1);
      InjectErrors(code.data(), 255, 64, rng);
      // Data codewords take half their parity bytes in errors: 64 in normal mode but only 16 in
      // low mode, while the header above takes 64 in both.
      for (std::uint32_t i = 255; i < len; i += 255) InjectErrors(code.data() + i, 255, m.nroots / 2, rng);
      const Bytes sent = code;
      // Eight spare bytes behind the payload would reveal a write past n, the size given to the
      // decoder.
      Bytes out(n + 8, kUntouched);
      ASSERT_EQ(c.deDecode_ecc(code.data(), len, out.data(), n), 1) << m.what << " " << n;
      EXPECT_EQ(Bytes(out.begin(), out.begin() + n), payload) << m.what << " " << n;
      EXPECT_EQ(Bytes(out.begin() + n, out.end()), Bytes(8, kUntouched));
      EXPECT_EQ(code, sent) << "input unchanged";
    }
  }
}

TEST(HeadedStream, RefusesBadArgumentsBeforeWriting) {
  const LoadedCodec& c = C();
  const Bytes payload(300, 0x21);
  // 300 bytes make three data codewords, and the header brings the stream to 4 * 255 = 1020.
  Bytes code(1020);
  ASSERT_EQ(c.enEncode_ecc(payload.data(), 300, code.data(), 1020), 1);
  Bytes out(300, kUntouched);
  EXPECT_EQ(c.deDecode_ecc(code.data(), 1020, out.data(), 299), -1);
  EXPECT_EQ(c.deDecode_ecc(code.data(), 1019, out.data(), 300), -1);  // codewords run past len
  EXPECT_EQ(c.deDecode_ecc(nullptr, 1020, out.data(), 300), -1);
  EXPECT_EQ(c.deDecode_ecc(code.data(), 1020, nullptr, 300), -1);
  EXPECT_EQ(c.deDecode_ecc(code.data(), 254, out.data(), 300), -1);
  // One check covers all the refused decodes above: none of them may write even the blocks that
  // would have fitted.
  EXPECT_EQ(out, Bytes(300, kUntouched));

  EXPECT_EQ(c.deCheckEccTable(code.data(), 254), -1);
  EXPECT_EQ(c.deCheckEccTable(nullptr, 1020), -1);
  // The length queries have no error code, so a refused header reads as a length of 0.
  EXPECT_EQ(c.deCalcCodeLen(code.data(), 254), 0u);
  EXPECT_EQ(c.deCalcDataLen(code.data(), 254), 0u);
  EXPECT_EQ(c.deCalcCodeLen(nullptr, 1020), 0u);
  EXPECT_EQ(c.deCheckEccTable(code.data(), 255), 1);  // the header alone suffices
}

// Streams whose header codeword is crafted field by field.
struct CraftedCase {
  const char* what;
  Bytes header;  // 127-byte data part; empty: a header whose checksum byte is wrong
  // check is the expected result of deCheckEccTable and decode that of deDecode_ecc. They differ
  // when the header itself is valid but describes more codewords than the stream holds.
  std::int32_t check, decode;
  std::uint32_t code_len, data_len;
  std::size_t written;  // payload bytes delivered
};

TEST(HeadedStream, HeaderFieldsDecideWhatIsDecoded) {
  const LoadedCodec& c = C();
  Bytes bad_sum = HeaderPart(2, 3, 252);
  // Changed before the parity is computed, so the header decodes without correction and only its
  // checksum fails.
  bad_sum[126] ^= 1;
  // 252 bytes are two blocks, so a count of 3 is the consistent one. With a count of 2 only one
  // data codeword is read: 126 bytes arrive and the call still succeeds, although the length says
  // 252.
  const CraftedCase cases[] = {
      {"valid", HeaderPart(2, 3, 252), 1, 1, 765, 252, 252},
      {"fewer codewords than payload", HeaderPart(2, 2, 252), 1, 1, 510, 252, 126},
      {"count 0", HeaderPart(2, 0, 252), 1, 1, 0, 252, 0},
      {"unknown mode", HeaderPart(3, 3, 252), 1, 1, 765, 252, 0},
      {"more codewords than len", HeaderPart(2, 4, 252), 1, -1, 1020, 252, 0},
      {"huge count", HeaderPart(2, 0x01010102, 252), 1, -1, 0xFFFFFFFF, 252, 0},
      {"wrong magic", HeaderPart(2, 3, 252, "EINX"), 0, 0, 0, 0, 0},
      {"wrong checksum", bad_sum, 0, 0, 0, 0, 0},
  };
  const Bytes payload(252, 0x6B);
  for (const auto& k : cases) {
    // Each case has the same two data codewords behind its header, so differences in the results
    // come from the header alone.
    Bytes code = RefEncode(k.header, 128);
    Append(code, BlockCodeword(Bytes(126, 0x6B), 126, 128));
    Append(code, BlockCodeword(Bytes(126, 0x6B), 126, 128));
    EXPECT_EQ(c.deCheckEccTable(code.data(), 765), k.check) << k.what;
    EXPECT_EQ(c.deCalcCodeLen(code.data(), 765), k.code_len) << k.what;
    EXPECT_EQ(c.deCalcDataLen(code.data(), 765), k.data_len) << k.what;
    Bytes out(252, kUntouched);
    EXPECT_EQ(c.deDecode_ecc(code.data(), 765, out.data(), 252), k.decode) << k.what;
    Bytes want(252, kUntouched);
    // Only the first k.written bytes may differ from the fill value, which also catches blocks
    // delivered by a case that should deliver none.
    std::fill(want.begin(), want.begin() + k.written, 0x6B);
    EXPECT_EQ(out, want) << k.what;
  }
}

TEST(HeadedStream, AFailingDataCodewordFailsTheCall) {
  const LoadedCodec& c = C();
  for (const auto& m : kModes) {
    // Three full blocks in either mode, so the stream is four codewords with the header and the
    // last one starts at 3 * 255.
    const Bytes payload(3 * m.block, 0x2E);
    const std::uint32_t len = 4 * 255;
    Bytes code(len);
    ASSERT_EQ(EncoderOf(m)(payload.data(), static_cast<std::uint32_t>(payload.size()), code.data(), len), 1);
    std::mt19937 rng(17);
    Bytes broken = code;
    // One error more than the code corrects: 65 in normal mode, 17 in low mode.
    InjectErrors(broken.data() + 3 * 255, 255, m.nroots / 2 + 1, rng);  // the last one, past its limit
    Bytes out(payload.size(), kUntouched);
    EXPECT_EQ(c.deDecode_ecc(broken.data(), len, out.data(), static_cast<std::uint32_t>(out.size())), 0)
        << m.what;
    // Blocks before the failing one have already been copied out when the call returns 0, so they
    // are compared although the call failed.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 2 * m.block), Bytes(2 * m.block, 0x2E)) << m.what;
    // A data codeword with a wrong checksum fails too, even the last one.
    Bytes block(m.block, 0x2E);
    block.push_back(static_cast<std::uint8_t>(Checksum(block, m.block) + 1));
    const Bytes cw = RefEncode(block, m.nroots);
    // Goes into code, not broken, so the wrong checksum is the only fault in this stream.
    std::memcpy(code.data() + 3 * 255, cw.data(), 255);
    EXPECT_EQ(c.deDecode_ecc(code.data(), len, out.data(), static_cast<std::uint32_t>(out.size())), 0)
        << m.what;
  }
}

TEST(HeadedStream, LowStreamHeaderIsANormalCodeword) {
  const LoadedCodec& c = C();
  const Bytes payload(500, 0x3D);
  const std::uint32_t len = c.enCalcCodeLen_low(500);
  // Two low blocks hold 444 of the 500 bytes, the third holds 56, and the header makes four
  // codewords.
  ASSERT_EQ(len, 4u * 255);
  Bytes code(len);
  ASSERT_EQ(c.enEncode_ecc_low(payload.data(), 500, code.data(), len), 1);
  EXPECT_EQ(Bytes(code.begin(), code.begin() + 255), RefEncode(HeaderPart(1, 4, 500), 128));
  std::mt19937 rng(19);
  InjectErrors(code.data(), 255, 64, rng);  // the header corrects 64, as a normal codeword
  EXPECT_EQ(c.deCheckEccTable(code.data(), len), 1);
  // The count is read from the corrected header, so 4 * 255 comes out despite the damaged bytes.
  EXPECT_EQ(c.deCalcCodeLen(code.data(), len), len);
}

// ---- reentrancy -----------------------------------------------------------

TEST(Exports, AreReentrantAcrossThreads) {
  const LoadedCodec& c = C();
  // Each thread increments only its own element, so the counters need no lock.
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run; c and failures
    // outlive the threads.
    threads.emplace_back([&c, &failures, t] {
      // A seed per thread gives the threads different payloads and keeps each run repeatable.
      std::mt19937 rng(100 + t);
      for (int round = 0; round < 10; ++round) {
        const Bytes payload = RandomBytes(rng, 1024);
        // 1024 bytes need 9 blocks: 9 * 255 = 2295 bytes of code and 9 * 126 = 1134 bytes of
        // output.
        Bytes code(2295), out(1134);
        c.enEncode_ecc_noHeader(payload.data(), 1024, code.data(), 2295);
        // 40 errors stay below the limit of 64, so each decode has to run the full correction and
        // still succeed.
        for (int i = 0; i < 2295; i += 255) InjectErrors(code.data() + i, 255, 40, rng);
        if (c.deDecode_ecc_noHeader(code.data(), 2295, out.data(), 1134) != 1 ||
            !std::equal(payload.begin(), payload.end(), out.begin()))
          ++failures[t];
      }
    });
  }
  // All threads must be joined before failures is read, and before the vector destroys its thread
  // objects.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace qvecc_test
