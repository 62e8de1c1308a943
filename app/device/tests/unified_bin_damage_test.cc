// Damaged containers, refused paths and the plain byte-range reader.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include "container_fixture.h"
#include "device/unified_bin.h"
#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace qv::device {
namespace {

using testing::CodeBin;
using testing::Container;
using testing::ContainerTest;
using testing::NamedBin;
using testing::Pattern;
using testing::Put16;
using testing::Put32;
using tools::Bytes;
using unified_bin::BinName;

// Every reader on one file: what each returned.
struct Results {
  // 1 for success and 0 for refusal, so a sum of 5 means that every reader succeeded.
  int header, names, by_name, by_index, part_no;
};

// Carries on after a failure, so that an early refusal does not hide what the later readers do.
// The arguments ask for things GoodContainer holds: type 5 in "CODE", index 1 for that same bin,
// and the ID of the card-mode bin.
Results ReadAll(std::u16string_view path) {
  Results r{};
  unified_bin::UnifiedBinHeader header;
  r.header = GetHeaderInfoInUnifiedBin(path, &header);
  std::array<BinName, 8> names;
  r.names = GetTotalBinNameInUnifiedBin(path, names);
  std::uint32_t offset = 0, size = 0;
  r.by_name = GetBinInfoInUnifiedBin(&offset, &size, path, u"CODE", 5);
  std::u16string tokens, part;
  BinName name;
  std::uint8_t kind = 0;
  r.by_index = GetBinInfoInUnifiedBin(&size, &tokens, path, 1, &name, &kind, &offset);
  r.part_no = GetCardModePartNo(&kind, &offset, path, 0, &part, u"983AA892", std::nullopt,
                                std::nullopt, &size, &tokens);
  return r;
}

// Two bins: a card-mode bin, then the code bin "CODE" with one type-5 entry.
Bytes GoodContainer() {
  return Container({NamedBin(u"CARDMODE_P1_983AA892_02_TG", 200),
                    CodeBin(u"CODE", {{"main", 5, Pattern(1500, 4)}})});
}

// The by-name lookup fails with its read trace.
void ExpectLookupRefused(std::u16string_view path, std::u16string_view bin, std::uint8_t type) {
  // The trace is checked as well as the result, since a name that is not in the container also
  // gives 0.
  platform::DebugCapture capture;
  std::uint32_t offset = 0, size = 0;
  EXPECT_EQ(GetBinInfoInUnifiedBin(&offset, &size, path, bin, type), 0);
  EXPECT_TRUE(
      capture.Contains(platform::Format(u"[GetBinInfoInUnifiedBin].ReadFile(%s) FAIL !!", path)));
}

// Offsets in GoodContainer: a 5,218-byte header, two names of 520 bytes, two lengths of 4 bytes,
// then the bins. This gives kSizes 6258 and kContent 6266; another bin in GoodContainer would
// shift both.
constexpr std::size_t kNames = 5218, kSizes = 5218 + 2 * 520, kContent = kSizes + 8;
// The card-mode bin takes 520 + 200 bytes, so "CODE" starts at 6986. A change to that 200 in
// GoodContainer must be made here too.
constexpr std::size_t kCodeBin = kContent + 520 + 200;

// Shows that the undamaged bytes satisfy each reader, so a 0 in the tests below comes from the
// damage and not from a query that could not match.
TEST_F(ContainerTest, GoodContainerReadsWithEveryReader) {
  const Results r = ReadAll(Write(GoodContainer()));
  EXPECT_EQ(r.header + r.names + r.by_name + r.by_index + r.part_no, 5);
}

// Edits a container in place before it is written to disk; the name labels a failure.
struct Damage {
  const char* name;
  std::function<void(Bytes&)> apply;
};

// Each case breaks a fresh container in one place. Tables and bins must lie inside the file and
// must not overlap, and sums must not wrap: 0xFFFFFF00 plus 1,040 bytes of names is 784 in 32
// bits, which would look like an offset inside the file. With a count of 3 the names would end at
// 5218 + 1560 = 6778, past the size table at 6258.
TEST_F(ContainerTest, DamagedContainersAreRefusedWithTheReadTrace) {
  const Damage cases[] = {
      {"cut in the last bin", [](Bytes& b) { b.resize(b.size() - 1); }},
      {"cut in the size table", [](Bytes& b) { b.resize(kSizes + 6); }},
      {"cut in the name table", [](Bytes& b) { b.resize(kNames + 600); }},
      {"name table past the end", [](Bytes& b) { Put32(b, 5202, 0xFFFFFF00); }},
      {"size table past the end",
       [](Bytes& b) { Put32(b, 5206, static_cast<std::uint32_t>(b.size() - 4)); }},
      {"content past the end",
       [](Bytes& b) { Put32(b, 5210, static_cast<std::uint32_t>(b.size())); }},
      {"sizes sum past the end", [](Bytes& b) { Put32(b, kSizes + 4, 0x7FFFFFFF); }},
      {"bin count runs the name table into the size table", [](Bytes& b) { Put16(b, 5200, 3); }},
      {"bin count past the file", [](Bytes& b) { Put16(b, 5200, 0xFFFF); }},
      {"name table inside the header", [](Bytes& b) { Put32(b, 5202, 100); }},
      {"content over the size table", [](Bytes& b) { Put32(b, 5210, kSizes); }},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    Bytes bytes = GoodContainer();
    d.apply(bytes);
    const std::u16string path = Write(bytes);
    platform::DebugCapture capture;
    const Results r = ReadAll(path);
    EXPECT_EQ(r.header, 1);  // the header reader checks the magic only
    // The part-number search would match the first bin, yet it fails even when only the last bin
    // is cut: one intact bin is not enough.
    EXPECT_EQ(r.names + r.by_name + r.by_index + r.part_no, 0);
    EXPECT_TRUE(
        capture.Contains(platform::Format(u"[GetBinInfoInUnifiedBin].ReadFile(%s) FAIL !!", path)));
    EXPECT_TRUE(capture.Contains(
        platform::Format(u"[GetTotalBinNameInUnifiedBin].ReadFile(%s) FAIL !!", path)));
  }
}

// Offsets are 32-bit: bins that end past 4 GiB are refused even in a file that
// long (a sparse one here).
TEST_F(ContainerTest, BinsPast4GiBAreRefused) {
  Bytes bytes = GoodContainer();
  // Moves the start of "CODE" to 6266 + 0xFFFFFFF0 = 0x1'0000'186A. Kept in 32 bits this would be
  // 0x186A, an offset among the container's real bytes, so the sum needs a wider type.
  Put32(bytes, kSizes, 0xFFFFFFF0);
  const std::u16string path = Write(bytes);
  std::filesystem::resize_file(dir_.path() / "c.bin", 0x1'0000'1000ull + 4096);
  ExpectLookupRefused(path, u"CODE", 5);
}

// The container's tables stay intact; the damage is inside "CODE", which is 32 + 32 + 2048 = 2112
// bytes long. A count of 200 needs 32 + 200 * 32 = 6432 bytes, a size of 3 units ends at 64 + 3072
// = 3136, and 0x40 in the high byte of the start means unit 0x4000.
TEST_F(ContainerTest, DamagedCodeBinsAreRefused) {
  const Damage cases[] = {
      {"entry count past the bin", [](Bytes& b) { b[kCodeBin + 16] = 200; }},
      {"entry data past the bin", [](Bytes& b) { b[kCodeBin + 32 + 20] = 3; }},  // size 3 units
      {"entry start past the bin", [](Bytes& b) { b[kCodeBin + 32 + 17] = 0x40; }},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    Bytes bytes = GoodContainer();
    d.apply(bytes);
    ExpectLookupRefused(Write(bytes), u"CODE", 5);
  }
  // A bin too short for the code-bin header.
  ExpectLookupRefused(Write(Container({{u"TINY", Pattern(20, 0x41)}})), u"TINY", 0);
}

// The magic fills bytes 0 to 19 as UTF-16 and byte 20 belongs to the zero that ends it, so longer
// text with the same beginning is refused. At 5,217 bytes the file is one short of a header.
TEST_F(ContainerTest, OnlyTheExactMagicMakesAContainer) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> apply;
  } cases[] = {
      {"no terminating zero", [](Bytes& b) { b[20] = 'X'; }},
      {"lower case", [](Bytes& b) { b[0] = 'u'; }},
      {"shorter than the header", [](Bytes& b) { b.resize(5217); }},
      {"empty file", [](Bytes& b) { b.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = GoodContainer();
    c.apply(bytes);
    const std::u16string path = Write(bytes);
    platform::DebugCapture capture;
    const Results r = ReadAll(path);
    EXPECT_EQ(r.header + r.names + r.by_name + r.by_index + r.part_no, 0);
    EXPECT_TRUE(capture.Contains(platform::Format(
        u"[GetHeaderInfoInUnifiedBin].File(%s) IS NOT Unified Bin File !!", path)));
    EXPECT_TRUE(capture.Contains(
        platform::Format(u"[GetBinInfoInUnifiedBin].File(%s) IS NOT Unified Bin File !!", path)));
  }
}

// A folder passes the check for existence and fails only when it is opened, hence the different
// trace.
TEST_F(ContainerTest, MissingFilesAndFoldersFailAtTheOpening) {
  const std::u16string missing = Path("missing.bin");
  std::filesystem::create_directories(dir_.path() / "folder.bin");
  const std::u16string folder = Path("folder.bin");
  platform::DebugCapture capture;
  EXPECT_EQ(ReadAll(missing).header, 0);
  EXPECT_TRUE(capture.Contains(
      platform::Format(u"[GetHeaderInfoInUnifiedBin].File(%s) Not Found !!\n", missing)));
  EXPECT_EQ(ReadAll(folder).by_name, 0);
  EXPECT_TRUE(capture.Contains(
      platform::Format(u"[GetBinInfoInUnifiedBin].CreateFile(%s) FAIL !!\n", folder)));
}

// A file opens by its name in any letter case; the spelling on disk is taken
// when the name as written is not there.
TEST_F(ContainerTest, FilesOpenByTheirNameInAnyCase) {
  const Bytes content = Pattern(64, 9);
  Write(content, "Data.Bin");
  for (const char* name : {"Data.Bin", "data.bin", "DATA.BIN"}) {
    Bytes out(64);
    EXPECT_EQ(ReadBinFile(0, Path(name), 0, out), 1) << name;
    EXPECT_EQ(out, content) << name;
  }
  Bytes out(8);
  EXPECT_EQ(ReadBinFile(0, Path("Data.Bim"), 0, out), 0);
}

TEST_F(ContainerTest, ReadBinFileReadsUpToTheEndOfTheFile) {
  const Bytes content = Pattern(100, 5);
  const std::u16string path = Write(content, "data.bin");
  // 0xEE marks what the read must not touch. From offset 80 only 20 bytes are left for this
  // 40-byte buffer; the call still returns 1, so the result does not tell how many bytes arrived.
  Bytes out(40, 0xEE);
  ASSERT_EQ(ReadBinFile(2, path, 80, out), 1);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 20), Bytes(content.begin() + 80, content.end()));
  EXPECT_EQ(Bytes(out.begin() + 20, out.end()), Bytes(20, 0xEE));  // the rest left as it was
  // Offset 100 is the end of the file and valid for a read of nothing; 101 fails.
  EXPECT_EQ(ReadBinFile(2, path, 100, std::span(out).first(0)), 1);

  platform::DebugCapture capture;
  EXPECT_EQ(ReadBinFile(2, path, 101, out), 0);
  EXPECT_TRUE(
      capture.Contains(platform::Format(u"[02][ReadBinFile].Read Bin File(%s) FAIL !!\n", path)));
  const std::u16string missing = Path("none.bin");
  EXPECT_EQ(ReadBinFile(31, missing, 0, out), 0);
  EXPECT_TRUE(
      capture.Contains(platform::Format(u"[31][ReadBinFile].File(%s) NOT FOUND !!\n", missing)));
}

// Files that settings name are looked for under the program folder only.
class ProgramFolderFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process ID and test name keep test processes that run side by side from removing each
    // other's folder in TearDown.
    sub_ = "unified_bin_test_" + std::to_string(::getpid()) + "_" + info->name();
    std::filesystem::create_directories(platform::ProgramFolderNative() / sub_);
    const Bytes bytes = GoodContainer();
    platform_test::WriteBytes(platform::ProgramFolderNative() / sub_ / "MP.bin",
                              std::string(bytes.begin(), bytes.end()));
  }
  void TearDown() override { std::filesystem::remove_all(platform::ProgramFolderNative() / sub_); }

  std::u16string Name(std::string_view rest) const {
    return platform::FromUtf8(sub_ + "\\" + std::string(rest));
  }

  std::string sub_;
};

// Type 17 picks the second name, 16 and 0 the first. The last check opens MP.bin as "mp.BIN", so
// the any-case lookup applies to these paths too.
TEST_F(ProgramFolderFiles, ContainerPathFollowsTheIdPageType) {
  EXPECT_EQ(DeviceContainerPath(u"a.bin", u"b.bin", 16), platform::ProgramFolder() + u"a.bin");
  EXPECT_EQ(DeviceContainerPath(u"a.bin", u"b.bin", 17), platform::ProgramFolder() + u"b.bin");
  unified_bin::UnifiedBinHeader header;
  EXPECT_EQ(GetHeaderInfoInUnifiedBin(DeviceContainerPath(Name("mp.BIN"), u"", 0), &header), 1);
}

TEST_F(ProgramFolderFiles, NamesThatLeaveTheProgramFolderAreNotOpened) {
  // This prefix climbs out and comes back to the real MP.bin, so its refusal cannot be put down to
  // a missing file.
  const std::string up = "..\\" + platform::ProgramFolderNative().filename().string() + "\\";
  const std::u16string refused[] = {
      ProgramFilePath(platform::FromUtf8(up) + Name("MP.bin")),  // leaves and comes back
      ProgramFilePath(u"..\\..\\etc\\hostname"),
      ProgramFilePath(u"\\etc\\hostname"),
      ProgramFilePath(u"/etc/hostname"),
      ProgramFilePath(u"Z:\\etc\\hostname"),
      ProgramFilePath(Name("..\\") + Name("MP.bin")),
  };
  // ProgramFilePath returns a string in each case; the refusal shows when a reader opens it. The
  // last name goes up only as far as the program folder itself and is refused all the same.
  for (const std::u16string& path : refused) {
    SCOPED_TRACE(platform::ToUtf8(path));
    platform::DebugCapture capture;
    unified_bin::UnifiedBinHeader header;
    EXPECT_EQ(GetHeaderInfoInUnifiedBin(path, &header), 0);
    EXPECT_TRUE(capture.Contains(
        platform::Format(u"[GetHeaderInfoInUnifiedBin].CreateFile(%s) FAIL !!\n", path)));
    Bytes out(8);
    EXPECT_EQ(ReadBinFile(0, path, 0, out), 0);
    EXPECT_TRUE(
        capture.Contains(platform::Format(u"[00][ReadBinFile].Open Bin File(%s) FAIL !!\n", path)));
  }
}

}  // namespace
}  // namespace qv::device
