/*
 * Checks which USB id pairs are offered: the two built-in pairs, then a third when the settings
 * file gives a valid pair that is not among them already. The settings live in a temporary
 * directory, and pairs are compared in order, so the built-in ones must stay first.
 */
#include "shared/maker_ids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "test_util.h"

namespace {

using platform::linuxdev::UsbIdPair;

void WriteSettings(const std::filesystem::path& file, const std::string& product_info) {
  // The section header is added here, so callers pass only the key lines.
  platform_test::WriteBytes(file, platform_test::kBom + platform_test::Le("[ProductInfo]\r\n" + product_info));
}

TEST(MakerIds, BuiltInPairsAndTheProductsPairFromItsSettings) {
  const std::vector<UsbIdPair> built_in = {{0x6E2B, 0x537A}, {0x6E2B, 0x641A}};
  struct Case {
    const char* product_info;  // nullptr: no settings file
    std::vector<UsbIdPair> expected;
  };
  const Case cases[] = {
      {nullptr, built_in},                                   // defaults are a built-in pair
      {"VID=6E2B\r\nPID=641A\r\n", built_in},                // no repeat
      {"VID=46F4\r\nPID=0001\r\n", {built_in[0], built_in[1], {0x46F4, 0x0001}}},
      {"VID= 0x46f4\r\nPID=1\r\n", {built_in[0], built_in[1], {0x46F4, 0x0001}}},
      {"PID=1234\r\n", {built_in[0], built_in[1], {0x6E2B, 0x1234}}},  // VID's default
      {"VID=46F4\r\nPID=10000\r\n", built_in},               // not 16 bits
      {"VID=46G4\r\nPID=0001\r\n", built_in},                // not hexadecimal
      {"VID=\r\nPID=0001\r\n", built_in},                    // empty
  };
  for (const Case& c : cases) {
    // A fresh directory per case keeps one case's file from reaching the next; the nullptr row
    // relies on finding none.
    platform_test::TempDir dir;
    const auto file = dir / "DIDero.ini";
    if (c.product_info != nullptr) WriteSettings(file, c.product_info);
    EXPECT_EQ(qv::MakerPairs(platform::FromUtf8(file.string())), c.expected)
        << (c.product_info ? c.product_info : "(no file)");
  }
}

TEST(MakerIds, TheSourceReadsTheSettingsAtEachAsk) {
  platform_test::TempDir dir;
  const auto file = dir / "DIDero.ini";
  // The source is made before the file exists, so a source that kept its first answer would still
  // give two pairs below.
  auto source = qv::StationMakerIdSource(platform::FromUtf8(file.string()));
  EXPECT_EQ(source().size(), 2u);
  WriteSettings(file, "VID=46F4\r\nPID=0001\r\n");
  const auto pairs = source();
  // Stops the test on a wrong count, because pairs[2] would otherwise read past the end.
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[2], (UsbIdPair{0x46F4, 0x0001}));
}

}  // namespace
