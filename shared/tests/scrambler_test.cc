/*
 * Pins the buffer scrambler, the key fold for single bytes, the conversions between UTF-16 units
 * and bytes, and the password storage built on them. A password goes through EncodePassword and
 * HexTokenText to dashed hex text, then back through ParseHexTokens and DecodePassword;
 * StoreAndLoad runs that whole chain. Fixed vectors stand beside the round trips because a change
 * made alike in both directions would still round-trip. Scrambling works in place, so the tests
 * keep or rebuild the plain bytes for comparison.
 */
#include "shared/scrambler.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

const Bytes kDefaultKey = BytesOf("LxBarnHug");
const Bytes kOneByteKey = BytesOf("K");

TEST(ScrambleKey, IsTheConfiguredKeyText) {
  // begin and end come from separate calls, so the accessor must refer to the same storage each
  // time.
  EXPECT_EQ(Bytes(BuiltInScrambleKey().begin(), BuiltInScrambleKey().end()),
            BytesOf(QV_CONFIGURED_SCRAMBLE_KEY));
}

// One fixed case, used in both directions. key_index is the value sse_encrypt returns; in these
// rows it equals the plain size modulo the key size, e.g. 16 bytes with the nine-byte key give 7,
// and 9 bytes give 0.
struct Vector {
  Bytes key;
  Bytes plain;
  Bytes scrambled;
  std::uint32_t key_index;
};

const Vector kVectors[] = {
    {kDefaultKey, BytesOf("AB"), {0xBE, 0xB6}, 2},
    {kDefaultKey, BytesOf("QV520Test"), {0xC3, 0xC4, 0x66, 0xF0, 0xFF, 0x1A, 0x80, 0xEE, 0xC9}, 0},
    {kDefaultKey,
     {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F},
     {0x89, 0x52, 0xD5, 0x93, 0xFA, 0x36, 0x20, 0x15, 0x54, 0xEF, 0xFA, 0x78, 0xED, 0xFE, 0xB8, 0x94},
     7},
    {kOneByteKey, BytesOf("AB"), {0x86, 0x06}, 0},
    {kOneByteKey, BytesOf("Hello"), {0xE3, 0x29, 0x93, 0xDD, 0x77}, 0},
};

TEST(Scrambler, EncryptGivesHandComputedBytes) {
  for (const Vector& v : kVectors) {
    Bytes buf = v.plain;
    EXPECT_EQ(sse_encrypt(buf, v.key), v.key_index);
    EXPECT_EQ(buf, v.scrambled) << "plain size " << v.plain.size() << ", key size " << v.key.size();
  }
}

TEST(Scrambler, DecryptUndoesHandComputedBytes) {
  for (const Vector& v : kVectors) {
    Bytes buf = v.scrambled;
    sse_decrypt(buf, v.key);
    EXPECT_EQ(buf, v.plain) << "plain size " << v.plain.size() << ", key size " << v.key.size();
  }
}

TEST(Scrambler, RoundTripsEveryLengthForKeyLengthsOneAndNine) {
  for (const Bytes& key : {kOneByteKey, kDefaultKey}) {
    // Starts at 2 because shorter buffers are left unchanged and would fail the EXPECT_NE. Going
    // up to 40 runs past the end of the nine-byte key several times.
    for (std::size_t n = 2; n <= 40; ++n) {
      Bytes plain(n);
      // The cast keeps the low eight bits. As 37 is odd, no value repeats within a buffer of up to
      // 40 bytes, so swapped bytes would show.
      for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>(i * 37 + n * 11);
      Bytes buf = plain;
      sse_encrypt(buf, key);
      EXPECT_NE(buf, plain) << "n=" << n;
      sse_decrypt(buf, key);
      EXPECT_EQ(buf, plain) << "n=" << n << " key size " << key.size();
    }
  }
}

TEST(Scrambler, RoundTripsTheMpRecordSizeWithTheBuiltInKey) {
  Bytes plain(352);
  // The values wrap after 255, so byte 256 is 0 again.
  std::iota(plain.begin(), plain.end(), std::uint8_t{0});
  Bytes buf = plain;
  sse_encrypt(buf, BuiltInScrambleKey());
  sse_decrypt(buf, BuiltInScrambleKey());
  EXPECT_EQ(buf, plain);
}

TEST(Scrambler, WrongKeyDoesNotRestore) {
  Bytes buf = BytesOf("QV520Test");
  sse_encrypt(buf, kDefaultKey);
  // This key has the right length and differs in its last byte only, so even one wrong key byte
  // must spoil the result.
  sse_decrypt(buf, BytesOf("LxBarnHuh"));
  EXPECT_NE(buf, BytesOf("QV520Test"));
}

TEST(Scrambler, LeavesTooShortBuffersAndEmptyKeysAlone) {
  Bytes one{0x41};
  EXPECT_EQ(sse_encrypt(one, kDefaultKey), 0u);
  sse_decrypt(one, kDefaultKey);
  EXPECT_EQ(one, Bytes{0x41});
  Bytes two{0x41, 0x42};
  // An empty key is a no-op that returns 0, just like a buffer of fewer than two bytes.
  EXPECT_EQ(sse_encrypt(two, {}), 0u);
  sse_decrypt(two, {});
  EXPECT_EQ(two, (Bytes{0x41, 0x42}));
  EXPECT_EQ(sse_encrypt({}, kDefaultKey), 0u);
}

TEST(XorFoldKey, XorsEveryKeyByte) {
  std::uint8_t b = 'A';
  // The nine key bytes XOR together to 0x51, so 0x41 becomes 0x10; folding a second time cancels
  // the first.
  XorFoldKey(b, kDefaultKey);
  EXPECT_EQ(b, 0x10);
  XorFoldKey(b, kDefaultKey);
  EXPECT_EQ(b, 'A');
}

TEST(ByteForm, AsciiUnitsAreOneByteOthersTwoHighFirst) {
  std::array<std::uint8_t, 8> out{};
  EXPECT_EQ(TCHARToByte(u"AB", out), 2u);
  EXPECT_EQ(out[0], 0x41);
  EXPECT_EQ(out[1], 0x42);
  out.fill(0);
  // One byte for the letter and two for each of the others make 5. U+00E9 would fit in one byte
  // but still takes two, with a zero high byte, because it is not ASCII.
  EXPECT_EQ(TCHARToByte(u"a\u00E9\u4E2D", out), 5u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0x61, 0x00, 0xE9, 0x4E, 0x2D}));
}

TEST(ByteForm, StopsAtTheEndOfTheOutput) {
  std::array<std::uint8_t, 4> out{};
  out.fill(0xEE);
  // After two letters one byte of room is left, too little for the two-byte unit, so it is dropped
  // whole rather than cut in half.
  EXPECT_EQ(TCHARToByte(u"ab\u4E2D", std::span(out).first(3)), 2u);
  EXPECT_EQ(out[2], 0xEE);
  EXPECT_EQ(out[3], 0xEE);
}

TEST(ByteForm, BytesBackToUnits) {
  struct Case {
    Bytes bytes;
    std::u16string units;
  };
  // A byte of 0x80 or more takes the next byte as its low half, or stands alone when it is the
  // last. Lower bytes are units by themselves, so 4E 2D reads as two letters and not as the U+4E2D
  // that TCHARToByte would write that way.
  const Case cases[] = {
      {{0x41, 0xC1}, u"A\u00C1"},
      {{0x41, 0x42}, u"AB"},
      {{0x4E, 0x2D}, u"N-"},
      {{0x80, 0x41, 0x42}, u"\u8041B"},
      {{0xC1}, u"\u00C1"},
      {{}, u""},
  };
  for (const Case& c : cases) {
    std::array<char16_t, 8> out{};
    const std::size_t n = ByteToTCHAR(c.bytes, out);
    EXPECT_EQ(std::u16string(out.data(), n), c.units);
  }
}

TEST(ByteForm, ByteToTcharStopsAtTheEndOfTheOutput) {
  std::array<char16_t, 3> out{u'x', u'x', u'x'};
  EXPECT_EQ(ByteToTCHAR(BytesOf("ABC"), std::span(out).first(2)), 2u);
  EXPECT_EQ(out[2], u'x');
}

// Stores a password as the settings file does and reads it back.
std::u16string StoreAndLoad(std::u16string_view password, std::u16string* hex_out) {
  // One stored byte is kept per password unit, so the password must not be longer than
  // kMaxHexTokens.
  std::array<std::uint8_t, kMaxHexTokens> stored{};
  EncodePassword(stored, password.size(), password);
  const std::u16string hex = HexTokenText(std::span(stored).first(password.size()));
  if (hex_out) *hex_out = hex;
  std::array<std::uint8_t, kMaxHexTokens> loaded{};
  std::size_t count = 0;
  ParseHexTokens(hex, loaded, count);
  std::array<char16_t, 64> text{};
  DecodePassword(std::span(loaded).first(count), text);
  // The text is read up to its first zero unit, which the zero-filled array provides when the
  // password is shorter than 64 units.
  return std::u16string(text.data());
}

TEST(Password, TwoLettersAreScrambledWithTheBuiltInKey) {
  std::array<std::uint8_t, 4> out{};
  EncodePassword(out, 2, u"AB");
  std::array<std::uint8_t, 2> expected{0x41, 0x42};
  // The expected bytes are computed instead of written out, so the test holds for whichever key is
  // configured.
  sse_encrypt(expected, BuiltInScrambleKey());
  EXPECT_EQ(out[0], expected[0]);
  EXPECT_EQ(out[1], expected[1]);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(StoreAndLoad(u"AB", nullptr), u"AB");
}

TEST(Password, OneCharacterIsOneFoldedByteWithoutDash) {
  std::array<std::uint8_t, 2> out{};
  EncodePassword(out, 1, u"A");
  // A single byte is below the scrambler's two-byte minimum and would stay readable, so it is
  // folded with the key instead.
  std::uint8_t expected = 'A';
  XorFoldKey(expected, BuiltInScrambleKey());
  EXPECT_EQ(out[0], expected);
  std::u16string hex;
  EXPECT_EQ(StoreAndLoad(u"A", &hex), u"A");
  EXPECT_EQ(hex.size(), 2u);
  EXPECT_EQ(hex.find(u'-'), std::u16string::npos);
}

TEST(Password, EmptyGivesEmptyHexAndDecodeTouchesNothing) {
  // Starts non-empty so that the check below proves the hex text was really replaced.
  std::u16string hex = u"x";
  EXPECT_EQ(StoreAndLoad(u"", &hex), u"");
  EXPECT_EQ(hex, u"");
  std::array<char16_t, 4> out{u'k', u'e', u'e', u'p'};
  // With no bytes to decode, not even a terminating zero is written.
  DecodePassword({}, out);
  EXPECT_EQ(std::u16string(out.data(), 4), u"keep");
}

TEST(Password, RoundTripsLongerTexts) {
  for (std::u16string_view pw : {u"QV520Test", u"0000", u"pass word!", u"Ab1"}) {
    std::u16string hex;
    EXPECT_EQ(StoreAndLoad(pw, &hex), pw);
    // Two digits per byte and a dash between neighbours: three characters give 3 * 3 - 1 = 8.
    EXPECT_EQ(hex.size(), pw.size() * 3 - 1);
  }
}

TEST(Password, EncodesOnlyTheGivenUnits) {
  std::array<std::uint8_t, 8> out{};
  EncodePassword(out, 2, u"ABCD");
  std::array<std::uint8_t, 8> expected{};
  EncodePassword(expected, 2, u"AB");
  // Compares all eight bytes, so neither the scrambled pair nor the bytes after it may depend on
  // the units beyond the count.
  EXPECT_EQ(out, expected);
}

TEST(HexText, UpperCaseTwoDigitsDashSeparated) {
  const std::uint8_t bytes[] = {0x0A, 0xFF, 0x31};
  EXPECT_EQ(HexTokenText(bytes), u"0A-FF-31");
  EXPECT_EQ(HexTokenText(std::span(bytes).first(1)), u"0A");
  EXPECT_EQ(HexTokenText({}), u"");
}

TEST(HexText, ParsesTokens) {
  struct Case {
    std::u16string_view text;
    Bytes bytes;
  };
  // Digits are read up to the first character that is not hexadecimal, with an optional 0x, and
  // the low eight bits are kept: 1FF gives FF, 3g gives 03, zz gives 00. Extra dashes around a
  // token add nothing, yet dashes alone give one zero byte, while empty text gives none.
  const Case cases[] = {
      {u"0a-ff", {0x0A, 0xFF}},
      {u"--0A--", {0x0A}},
      {u"0A-FF-31", {0x0A, 0xFF, 0x31}},
      {u"7", {0x07}},
      {u"1FF-zz-0x1b", {0xFF, 0x00, 0x1B}},
      {u"3g-", {0x03}},
      {u"", {}},
      {u"---", {0x00}},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, kMaxHexTokens> out{};
    // Preset to a wrong value so that the empty text must set it to 0.
    std::size_t count = 99;
    ParseHexTokens(c.text, out, count);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + count), c.bytes)
        << std::string(c.text.begin(), c.text.end());
  }
}

TEST(HexText, ReadsAtMostTheTokenLimitAndTheOutputSize) {
  Bytes many(kMaxHexTokens + 10);
  std::iota(many.begin(), many.end(), std::uint8_t{1});
  const std::u16string text = HexTokenText(many);
  std::array<std::uint8_t, kMaxHexTokens + 10> out{};
  std::size_t count = 0;
  ParseHexTokens(text, out, count);
  EXPECT_EQ(count, kMaxHexTokens);
  EXPECT_EQ(out[kMaxHexTokens - 1], kMaxHexTokens);
  // The output has room for ten more bytes, so it is the token limit that stops the parse here;
  // with the four-byte output below, it is the size.
  EXPECT_EQ(out[kMaxHexTokens], 0);
  std::array<std::uint8_t, 4> small{};
  ParseHexTokens(text, small, count);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(small[3], 4);
}

}  // namespace
}  // namespace qv
