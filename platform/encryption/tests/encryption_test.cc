// The encryption stand-in, loaded by name as its callers load it.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "encryption/encryption.h"
#include "platform/library.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the cipher through the pointer looked up in the loaded library, not by a direct call.
// Each test gets a fresh fixture, so SetUp loads the library and finds the export before each body
// runs. A fatal assertion there ends SetUp before a null library is used, and the test body is
// then skipped.
class EncryptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = platform::SharedLibrary::Load(encryption::kLibraryName);
    ASSERT_TRUE(library_) << "libencryption.so not in the program folder";
    cipher_ = library_->Function<encryption::EncryptionFn>(encryption::kEncryptionExport);
    ASSERT_NE(cipher_, nullptr);
  }
  std::unique_ptr<platform::SharedLibrary> library_;
  encryption::EncryptionFn cipher_ = nullptr;
};

TEST_F(EncryptionTest, LibraryFileNameFollowsTheWindowsName) {
  EXPECT_EQ(platform::SharedLibraryFileName(encryption::kLibraryName), "libencryption.so");
}

// The keystream is part of the stored-table format. Expected bytes: SplitMix64
// outputs from the seed, least significant byte first, worked out independently.
TEST_F(EncryptionTest, KeystreamIsFixedBySeedAndPosition) {
  struct Case {
    std::uint16_t seed;
    Bytes stream;
  } cases[] = {
      {0x0000, {0xAF, 0xCD, 0x1D, 0x7B, 0x39, 0xA8, 0x20, 0xE2, 0xF4, 0x65, 0xB9, 0xA1, 0x6A, 0x9E, 0x78, 0x6E}},
      {0x1234, {0x88, 0x38, 0xE2, 0xD5, 0x87, 0x2F, 0x64, 0x5F, 0xB5, 0x4C, 0x03, 0x3D, 0x53, 0x78, 0x4D, 0x5A}},
  };
  for (const auto& k : cases) {
    // XOR with zero gives the keystream itself, so the buffer can be compared with the table
    // directly.
    Bytes buf(16, 0);
    cipher_(buf.data(), k.seed, 16);
    EXPECT_EQ(buf, k.stream) << std::hex << k.seed;
    Bytes part(16, 0);
    // 11 = 8 + 3: the second keystream word gives only its three low bytes, and the last five
    // bytes stay 0.
    cipher_(part.data(), k.seed, 11);  // a length that ends inside a keystream word
    Bytes want(k.stream.begin(), k.stream.begin() + 11);
    want.resize(16, 0);
    EXPECT_EQ(part, want) << "bytes behind the length stay as they were";
  }
}

TEST_F(EncryptionTest, SecondCallWithTheSameSeedRestoresTheBytes) {
  std::mt19937 rng(8);
  // 4335 = 541 * 8 + 7, so the round trip also covers a last block that is not full.
  Bytes plain(4335);
  for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
  Bytes buf = plain;
  cipher_(buf.data(), encryption::kStoredTableSeed, 4335);
  std::size_t same = 0;
  for (std::size_t i = 0; i < plain.size(); ++i) same += buf[i] == plain[i];
  // Unrelated bytes still agree by chance about once in 256, here about 17 times, so the limit
  // cannot be 0.
  EXPECT_LT(same, 100u) << "enciphered bytes should look unrelated";
  Bytes other = plain;
  cipher_(other.data(), static_cast<std::uint16_t>(encryption::kStoredTableSeed ^ 1), 4335);
  EXPECT_NE(other, buf) << "another seed gives another stream";
  cipher_(buf.data(), encryption::kStoredTableSeed, 4335);
  EXPECT_EQ(buf, plain);
}

TEST_F(EncryptionTest, EmptyOrNullBufferIsLeftAlone) {
  Bytes buf(8, 0x42);
  // With length 0 the cipher's loop never starts.
  cipher_(buf.data(), 7, 0);
  EXPECT_EQ(buf, Bytes(8, 0x42));
  cipher_(nullptr, 7, 100);  // must not crash
}

}  // namespace
