/*
 * Checks the MD5 functions against known digests and against themselves with the input cut into
 * pieces of different sizes. DigestInChunks runs the required order, MD5Init, then MD5Update per
 * piece, then MD5Final, and returns hex text to compare.
 */
#include "settings/md5.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
namespace {

std::string Hex(const MD5Digest& d) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : d) {
    // The high half of the byte goes first, as printed digests have it: 0xD4 becomes "d4".
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

std::span<const std::uint8_t> BytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string DigestInChunks(std::span<const std::uint8_t> data, std::size_t chunk) {
  MD5Context ctx;
  MD5Init(ctx);
  // The last piece may be shorter. Empty data makes no update at all, and `chunk` must not be 0 or
  // the loop would never advance.
  for (std::size_t at = 0; at < data.size(); at += chunk)
    MD5Update(ctx, data.subspan(at, std::min(chunk, data.size() - at)));
  return Hex(MD5Final(ctx));
}

TEST(MD5, Rfc1321TestSuite) {
  struct Case {
    std::string_view text;
    std::string_view digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DigestInChunks(BytesOf(c.text), c.text.size() + 1), c.digest) << c.text;
    EXPECT_EQ(DigestInChunks(BytesOf(c.text), 1), c.digest) << c.text;
  }
}

TEST(MD5, PaddingBoundariesMatchAcrossChunkSizes) {
  // MD5 appends one marker byte and an 8-byte length, then works in 64-byte blocks. 55 bytes just
  // fill one block (55 + 1 + 8 = 64), 56 spill into a second; 119 and 120 are the same edge one
  // block later.
  for (std::size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u}) {
    std::vector<std::uint8_t> data(n, 'x');
    const std::string whole = DigestInChunks(data, n);
    for (std::size_t chunk : {1u, 7u, 63u, 64u}) EXPECT_EQ(DigestInChunks(data, chunk), whole) << n;
  }
  // The loop only compares the code with itself; this fixed digest ties one spilling length to a
  // known answer.
  EXPECT_EQ(DigestInChunks(std::vector<std::uint8_t>(56, 'x'), 56),
            "668a72d5ba17f08e62dabcafad6db14b");
}

TEST(MD5, LargeBufferMatchesMd5sum) {
  // 100003 is a multiple of neither piece size, so both runs end on a short piece, of 1699 and 3
  // bytes.
  std::vector<std::uint8_t> data(100003);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
  EXPECT_EQ(DigestInChunks(data, 16384), "93439fea539e4ab04241007ef85abb39");
  EXPECT_EQ(DigestInChunks(data, 1000), "93439fea539e4ab04241007ef85abb39");
}

}  // namespace
}  // namespace qv
