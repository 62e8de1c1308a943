/*
 * Checks the bin builders directly first, byte by byte and at the limits of the format, and then
 * the whole command through manifests written to a temporary folder. The manifest tests read the
 * finished container back with the device code's own lookup functions, so builder and reader must
 * agree on names, offsets and sizes. Failing manifests must return 1, give an error text and leave
 * no output file.
 */
#include "unified_bin_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "device/unified_bin.h"
#include "platform/paths.h"
#include "shared/unified_bin.h"
#include "test_util.h"

namespace qv::tools {
namespace {

namespace fs = std::filesystem;

TEST(UnifiedBinBuilder, CodeBinLaysEntriesOutInWholeUnits) {
  const Built bin = BuildCodeBin("INIT", {{"a", 0, Bytes(1, 0x11)}, {"b", 12, Bytes(1025, 0x22)}});
  ASSERT_TRUE(bin.ok()) << bin.error;
  // 32 bytes of header, two 32-byte entry records and three 1024-byte units: one for the single
  // byte of a, two for the 1025 bytes of b.
  ASSERT_EQ(bin.bytes.size(), 32u + 64 + 3 * 1024);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bin.bytes.data()), 4), "INIT");
  EXPECT_EQ(bin.bytes[4], 0);
  EXPECT_EQ(bin.bytes[16], 2);  // count
  // Entry b: type 12, start 1 unit, size 2 units, big-endian.
  EXPECT_EQ(Bytes(bin.bytes.begin() + 64 + 16, bin.bytes.begin() + 64 + 21),
            (Bytes{12, 0x00, 0x01, 0x00, 0x02}));
  EXPECT_EQ(bin.bytes[96], 0x11);
  EXPECT_EQ(bin.bytes[97], 0xFF);  // padding of entry a
  // Data starts at 96 and a fills one unit, so this is byte 1024 of b, its last one and the only
  // one in its second unit.
  EXPECT_EQ(bin.bytes[96 + 1024 + 1024], 0x22);
  EXPECT_EQ(bin.bytes.back(), 0xFF);
}

// The size cases lie just past a limit. The card-mode body is one byte longer than 11292 less the
// 520 bytes of the name, and the check after the loop shows that the exact limit is accepted.
TEST(UnifiedBinBuilder, RefusesWhatTheFormatCannotHold) {
  const std::u16string long_name(260, u'N');
  const struct {
    const char* what;
    Built built;
  } cases[] = {
      {"code bin name of 17 bytes", BuildCodeBin(std::string(17, 'x'), {})},
      {"entry name of 17 bytes", BuildCodeBin("X", {{std::string(17, 'e'), 0, {}}})},
      {"256 entries", BuildCodeBin("X", std::vector<CodeEntrySpec>(256))},
      {"entry of 65,536 units", BuildCodeBin("X", {{"big", 0, Bytes(65536u * 1024)}})},
      {"card-mode bin of 11,293 bytes",
       BuildNamedBin(u"CARDMODE_P_ID_01_TG", Bytes(11292 - 520 + 1))},
      {"named bin of another kind", BuildNamedBin(u"cardmode_P", {})},
      {"named bin with a long name", BuildNamedBin(u"CISOPTION" + long_name, {})},
      {"text bin without the magic", BuildTextBin(u"TEXT")},
      {"bin name of 260 units", BuildContainer({{long_name, {}}})},
  };
  for (const auto& c : cases) EXPECT_FALSE(c.built.ok()) << c.what;
  EXPECT_TRUE(BuildNamedBin(u"CARDMODE_P_ID_01_TG", Bytes(11292 - 520)).ok());
}

// Each test gets its own folder. The manifest lies beside the files made by File, so its lines can
// name them without a path.
class ManifestTest : public ::testing::Test {
 protected:
  void File(const std::string& name, const Bytes& bytes) const {
    platform_test::WriteBytes(dir_.path() / name, std::string(bytes.begin(), bytes.end()));
  }
  int Run(const std::string& manifest, std::string* err) const {
    platform_test::WriteBytes(dir_.path() / "m.txt", manifest);
    const std::string args[] = {(dir_.path() / "m.txt").string(),
                                (dir_.path() / "out.bin").string()};
    return RunUnifiedBinBuilder(args, err);
  }
  std::u16string Out() const { return platform::WindowsPath(dir_.path() / "out.bin"); }

  platform_test::TempDir dir_;
};

TEST_F(ManifestTest, BuiltContainerReadsBack) {
  Bytes main(3000);
  // A counting pattern shows a read from a wrong offset, which a constant fill would hide.
  for (std::size_t i = 0; i < main.size(); ++i) main[i] = static_cast<std::uint8_t>(i);
  File("main.bin", main);
  File("init1.bin", Bytes(8192, 0x5A));
  File("table.bin", Bytes(10772, 0x33));
  File("cis.bin", Bytes(130, 0x44));
  std::string err;
  // The lines also cover a comment after an entry, an entry without a name, a carriage return and
  // a text with blanks in it.
  ASSERT_EQ(Run("# demo board\n"
                "code 58201M_INIT INITCODE\n"
                "entry InitI 0 init1.bin\n"
                "entry - 5 init1.bin   # unused entry\n"
                "entry InitMain 5 main.bin\n"
                "cardmode CARDMODE_P1_983AA892000000_02_TG table.bin\n"
                "cisoption CISOPTION_C1_983AA892000000_02_TG cis.bin\r\n"
                "text NOTE UNIFIEDBIN demo board v1\n",
                &err),
            0)
      << err;

  std::uint32_t offset = 0, size = 0;
  // Two entries have type 5. The size of 3072, which is 3000 rounded up to three units, shows that
  // InitMain was found and not the unnamed 8192-byte entry before it. The name is asked for in
  // lower case, so the lookup must ignore case.
  ASSERT_EQ(device::GetBinInfoInUnifiedBin(&offset, &size, Out(), u"58201m_init", 5), 1);
  EXPECT_EQ(size, 3072u);
  Bytes read(3000);
  ASSERT_EQ(device::ReadBinFile(0, Out(), offset, read), 1);
  EXPECT_EQ(read, main);

  std::uint8_t kind = 9;
  std::u16string part, tokens;
  ASSERT_EQ(device::GetCardModePartNo(&kind, &offset, Out(), 0, &part, u"983AA892000000", u"02",
                                      u"TG", &size, &tokens),
            1);
  EXPECT_EQ(part, u"P1");
  // The 520-byte name and the 10772 bytes of the table.
  EXPECT_EQ(size, 11292u);
  ASSERT_EQ(device::GetCISPartNo(&kind, &offset, Out(), 0, &part, u"983AA892000000", u"02",
                                 std::nullopt, &size, &tokens),
            1);
  EXPECT_EQ(part, u"C1");
  unified_bin::BinName name;
  // Bins are counted from 0 in manifest order, so 3 is the text bin after the code, card-mode and
  // CIS bins.
  ASSERT_EQ(device::GetBinInfoInUnifiedBin(&size, &tokens, Out(), 3, &name, &kind, &offset), 1);
  EXPECT_EQ(kind, unified_bin::kBinContainerText);
}

// A card-mode bin derived from another table: its bytes changed by "set", a
// page list put by "pages", the body grown with 0xFF past its end.
TEST_F(ManifestTest, SetAndPagesChangeTheNamedBinAbove) {
  File("table.bin", Bytes(100, 0x33));
  std::string err;
  ASSERT_EQ(Run("cardmode CARDMODE_P1_983AA892000000_02_TG table.bin\n"
                "set 520 1C 9a\n"
                "pages 600 1 7 2\n"
                "set 625 00\n"
                "cisoption CISOPTION_C1_983AA892000000_02_TG table.bin\n",
                &err),
            0)
      << err;
  std::uint8_t kind = 9;
  std::uint32_t offset = 0, size = 0;
  std::u16string part, tokens;
  ASSERT_EQ(device::GetCardModePartNo(&kind, &offset, Out(), 0, &part, u"983AA892000000", u"02", u"TG", &size,
                                      &tokens),
            1);
  // 520 bytes of name and a body grown from 100 to 106 bytes, since "set 625" writes body byte
  // 105.
  Bytes table(626);
  ASSERT_EQ(device::ReadBinFile(0, Out(), offset, table), 1);
  Bytes want(100, 0x33);
  want[0] = 0x1C, want[1] = 0x9A;
  // Pages 1 to 7 by 2 as big-endian words and the end mark; offset 600 puts them at body byte 80.
  const Bytes list = {0, 1, 0, 3, 0, 5, 0, 7, 0xFF, 0xFF};
  std::copy(list.begin(), list.end(), want.begin() + 80);
  // Body bytes 100 to 104 were never set, so they hold the 0xFF fill before the 0x00 at 105.
  want.resize(105, 0xFF);
  want.push_back(0x00);
  EXPECT_EQ(Bytes(table.begin() + 520, table.end()), want);
  // The bin after it is the file as it is.
  ASSERT_EQ(device::GetCISPartNo(&kind, &offset, Out(), 0, &part, u"983AA892000000", u"02", std::nullopt, &size,
                                 &tokens),
            1);
  Bytes option(620);
  ASSERT_EQ(device::ReadBinFile(0, Out(), offset, option), 1);
  EXPECT_EQ(Bytes(option.begin() + 520, option.end()), Bytes(100, 0x33));
}

TEST_F(ManifestTest, ErrorsLeaveNoOutput) {
  File("a.bin", Bytes(10));
  // The NOTCARD line is read without complaint and fails only when the bin is built at the end of
  // the manifest. Offsets 519 and 11292 are the nearest ones outside the allowed range on either
  // side.
  const std::string bad[] = {
      "entry x 0 a.bin\n",              // no code bin yet
      "code B N\nentry x 256 a.bin\n",  // type out of range
      "code B N\nentry x 0 missing.bin\n",
      "cardmode NOTCARD a.bin\n",
      "bogus line\n",
      "set 520 00\n",                                        // no named bin
      "cardmode CARDMODE_P_ID_01_TG a.bin\nset 519 00\n",    // inside the name
      "cardmode CARDMODE_P_ID_01_TG a.bin\nset 11292 00\n",  // past the table
      "cardmode CARDMODE_P_ID_01_TG a.bin\nset 520 100\n",   // not a byte
      "cardmode CARDMODE_P_ID_01_TG a.bin\npages 600 9 1 1\n",
      "cardmode CARDMODE_P_ID_01_TG a.bin\nentry x 0 a.bin\n",
  };
  for (const std::string& manifest : bad) {
    std::string err;
    EXPECT_EQ(Run(manifest, &err), 1) << manifest;
    EXPECT_FALSE(err.empty());
    // The cases share one folder, so a file left by one of them would also fail those after it.
    EXPECT_FALSE(fs::exists(dir_.path() / "out.bin")) << manifest;
  }
  std::string err;
  // A wrong argument count has its own code, 2, and is refused before a file is read.
  EXPECT_EQ(RunUnifiedBinBuilder({}, &err), 2);
}

}  // namespace
}  // namespace qv::tools
