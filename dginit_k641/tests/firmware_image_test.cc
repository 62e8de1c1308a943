// The engine's container lookups, its file reader and the paths of its firmware
// files, on containers made by our builder.
#include <gtest/gtest.h>

#include <cstring>

#include "firmware_fixture.h"
#include "platform/debug_output.h"

namespace {

using dginit_k641::testing::Bytes;
using dginit_k641::testing::CodeBin;
using dginit_k641::testing::Container;
using dginit_k641::testing::FirmwareRig;
using dginit_k641::testing::NamedBin;
using dginit_k641::testing::Pattern;
using qv::tools::BuildTextBin;

// Header 5,218 + four names of 520 + four sizes of 4: bin 0 at 7,314. Bin 0 is
// 520 + 64 bytes, so the code bin starts at 7,898; its header and six entries
// take 224 bytes, so entry data starts at 8,122.
constexpr std::uint32_t kCardModeBin = 7314;
constexpr std::uint32_t kCodeBin = 7898;
constexpr std::uint32_t kEntryData = 8122;

// Builds one bin of each kind the lookups tell apart. A unit is 1024 bytes, and the six entries
// fill 35 of them, so the nested bin starts 224 + 35 * 1024 bytes after the start of the code bin.
// Type 5 occurs twice and type 8 not at all; tests below rely on both, and a changed entry size
// moves the offsets of everything behind it.
Bytes TestContainer() {
  const qv::tools::Built nested = BuildTextBin(u"UNIFIEDBIN_NESTED");
  EXPECT_TRUE(nested.ok());
  return Container({
      NamedBin(u"CARDMODE_PN1_ID2_CE3_T4"),
      CodeBin(u"MCODE.BIN", {{"main", 5, Pattern(4096, 1)},      // units 0-3
                             {"main2", 5, Pattern(1024, 2)},     // unit 4
                             {"cmp", 3, Pattern(2048, 3)},       // units 5-6
                             {"i4", 7, Pattern(0x5000, 4)},      // units 7-26
                             {"i4m", 6, Pattern(4096, 5)},       // units 27-30
                             {"entry", 12, Pattern(4096, 6)}}),  // units 31-34
      {u"NESTED", nested.bytes},
      NamedBin(u"CISOPTION_P_F_2_9"),
  });
}

// Copies the bytes because header fields such as the one at 5210 are not aligned to 4, so reading
// through a cast pointer would be undefined. The caller must leave four bytes from the given
// position; nothing checks it here.
std::uint32_t Bytes32(const Bytes& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); }

// Gives each test its own program folder, a sound container in it and an engine pointed at that
// container. Tests that need a broken file damage a copy of bytes and write it under another name,
// so MP.bin keeps the layout the constants describe.
class DgInitImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several tests compare trace lines, so logging is switched on in the settings before the
    // engine is made.
    rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    bytes = TestContainer();
    rig.WriteFile("MP.bin", bytes);
    engine = rig.MakeEngine();
    path = rig.Path("MP.bin");
  }
  FirmwareRig rig;
  Bytes bytes;
  std::unique_ptr<CDgInitK641> engine;
  std::u16string path;
};

// Ties the constants to the builder's real output. If the builder's layout changes, this test
// fails first and shows that the offsets used elsewhere need counting again.
TEST_F(DgInitImageTest, ContainerLayoutIsTheOneCountedByHand) {
  EXPECT_EQ(Bytes32(bytes, 5210), kCardModeBin);
  EXPECT_EQ(bytes[kCodeBin + 16], 6);  // entry count of the code bin
}

TEST_F(DgInitImageTest, EntryOfATypeInABinOfTheWholeNameInAnyCase) {
  platform::DebugCapture capture;
  std::uint32_t offset = 0, size = 0;
  // Two entries of type 5: the first wins.
  ASSERT_EQ(engine->DGGetBinInfoInUnifiedBin(path, u"mcode.bin", 5, &offset, &size), 1);
  EXPECT_EQ(offset, kEntryData);
  EXPECT_EQ(size, 4096u);
  // Pattern 1 is the content of the first type 5 entry and pattern 2 that of the second, so the
  // bytes show which one was chosen.
  EXPECT_TRUE(std::equal(bytes.begin() + offset, bytes.begin() + offset + size, Pattern(4096, 1).begin()));
  EXPECT_TRUE(capture.Contains(u"[3]: [DGGetBinInfoInUnifiedBin] Unified bin header info - BinFileNum=4, "
                               u"BinNameBegAddr=0x00001462, LenBegAddr=0x00001C82, ContentBegAddr=0x00001C92 \n"));
  EXPECT_TRUE(capture.Contains(
      u"[3]: [DGGetBinInfoInUnifiedBin] S/M code header info: Name = MCODE, Count = 6, SMCodeBinInfoSize =32\n"));
  ASSERT_EQ(engine->DGGetBinInfoInUnifiedBin(path, u"MCode.Bin", 7, &offset, &size), 1);
  // Four units of main, one of main2 and two of cmp come before this entry, which puts it at 8122
  // + 7168 = 15290.
  EXPECT_EQ(offset, kEntryData + 7 * 1024);
  EXPECT_EQ(size, 0x5000u);

  // Whole names only: a prefix finds nothing.
  EXPECT_EQ(engine->DGGetBinInfoInUnifiedBin(path, u"MCODE", 5, &offset, &size), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DGGetBinInfoInUnifiedBin] Do not find specified bin name!\n"));
  // Here the bin is found but holds no entry of type 9, so the trace differs from that of an
  // unknown bin name.
  EXPECT_EQ(engine->DGGetBinInfoInUnifiedBin(path, u"MCODE.BIN", 9, &offset, &size), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DGGetBinInfoInUnifiedBin] Do not find specified S/M bin name!\n"));
  // A null output pointer makes the lookup fail even though bin and type exist.
  EXPECT_EQ(engine->DGGetBinInfoInUnifiedBin(path, u"MCODE.BIN", 5, nullptr, &size), 0);
}

// Looks up each bin twice, by name and by index, and expects the same answers. The name parts are
// the text after the first underscore, and only the CARDMODE and CISOPTION bins have them; for the
// other two the caller's string stays as it was.
TEST_F(DgInitImageTest, BinByNameAndByIndexWithKindAndNameParts) {
  struct Case {
    std::u16string name;
    std::uint16_t index;
    std::uint8_t kind;
    std::uint32_t offset, size;
    std::u16string parts;
  };
  const std::vector<Case> cases = {
      {u"CARDMODE_PN1_ID2_CE3_T4", 0, 0, kCardModeBin, 584, u"PN1_ID2_CE3_T4"},
      {u"MCODE.BIN", 1, 255, kCodeBin, 224 + 35 * 1024, u"kept"},
      {u"NESTED", 2, 2, kCodeBin + 224 + 35 * 1024, 36, u"kept"},
      {u"CISOPTION_P_F_2_9", 3, 1, kCodeBin + 224 + 35 * 1024 + 36, 584, u"P_F_2_9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.name));
    // 7 is none of the expected kinds, so a lookup that forgets to set the kind is noticed.
    std::uint8_t kind = 7;
    std::uint32_t offset = 0, size = 0;
    std::u16string parts = u"kept";
    // The name goes in lower case to show that case is ignored, while the lookup by index below
    // must return the spelling stored in the container.
    std::u16string lower = c.name;
    for (char16_t& ch : lower) ch = platform::AsciiLower(ch);
    ASSERT_EQ(engine->DGGetBinInfoInUnifiedBin(path, lower, &kind, &offset, &size, &parts), 1);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(parts, c.parts);

    std::u16string name;
    // Kind and parts are set back so that the second lookup has to fill them itself instead of
    // passing on the first one's results.
    kind = 7;
    parts = u"kept";
    ASSERT_EQ(engine->DGGetBinInfoInUnifiedBin(path, c.index, &name, &kind, &offset, &size, &parts), 1);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(parts, c.parts);
  }
  platform::DebugCapture capture;
  std::u16string name = u"kept", parts;
  std::uint8_t kind = 0;
  std::uint32_t offset = 0, size = 0;
  // The four bins have indexes 0 to 3, so 4 is the first one past the table. The name must stay
  // untouched on failure.
  EXPECT_EQ(engine->DGGetBinInfoInUnifiedBin(path, 4, &name, &kind, &offset, &size, &parts), 0);
  EXPECT_EQ(name, u"kept");
  EXPECT_EQ(capture.Lines().size(), 1u);  // the header line only: an index past the table fails silently
  EXPECT_TRUE(capture.Contains(u"[DGGetBinInfoInUnifiedBin] tszPartNo=") == false);
}

TEST_F(DgInitImageTest, FilesThatAreNoUsableContainerAreRefused) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    std::u16string_view trace;
  };
  // The length table starts at 7298 with four bytes per bin, so + 4 is the size of the code bin
  // and + 12 that of the last bin. 5217 bytes is one short of the header. A code bin size of 100
  // cannot hold the 224 bytes of its header and entry table.
  const std::vector<Case> cases = {
      {"shorter than the header, with the magic", [](Bytes& b) { b.resize(5217); }, u"is not unified bin file"},
      {"no magic", [](Bytes& b) { b[2] = 'X'; }, u"is not unified bin file"},
      {"cut inside the last bin", [](Bytes& b) { b.resize(b.size() - 100); }, u"failed for getting bin length"},
      {"a bin size past the end", [](Bytes& b) { Put32(b, 7298 + 12, 0x7FFFFFFF); }, u"failed for getting bin length"},
      {"name table past the end", [](Bytes& b) { Put32(b, 5202, 0x00FFFFFF); }, u"failed for getting bin length"},
      {"content past the end", [](Bytes& b) { Put32(b, 5210, static_cast<std::uint32_t>(b.size())); },
       u"failed for getting bin length"},
      {"an entry past its bin", [](Bytes& b) { b[kCodeBin + 32 + 19] = 0x10; },
       u"failed for getting header information of S / M Code"},
      {"an entry table longer than its bin", [](Bytes& b) { Put32(b, 7298 + 4, 100); },
       u"failed for getting header information of S / M Code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy, so exactly one damage is present at a time.
    Bytes damaged = bytes;
    c.damage(damaged);
    rig.WriteFile("bad.bin", damaged);
    platform::DebugCapture capture;
    std::uint32_t offset = 0, size = 0;
    // The lookup asks for MCODE.BIN even where only the last bin is damaged. It must still fail,
    // so the sizes of all bins have to be checked, not just that of the wanted one.
    EXPECT_EQ(engine->DGGetBinInfoInUnifiedBin(rig.Path("bad.bin"), u"MCODE.BIN", 5, &offset, &size), 0);
    bool traced = false;
    for (const auto& line : capture.Lines()) traced |= line.find(c.trace) != std::u16string::npos;
    EXPECT_TRUE(traced);
  }
  platform::DebugCapture capture;
  std::uint32_t offset = 0, size = 0;
  EXPECT_EQ(engine->DGGetBinInfoInUnifiedBin(rig.Path("none.bin"), u"MCODE.BIN", 5, &offset, &size), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DGGetBinInfoInUnifiedBin] File(" + rig.Path("none.bin") + u") not found!\n"));
}

TEST_F(DgInitImageTest, ReadOnlyContainerIsRead) {
  // Replacing the permissions removes the write bits, so an engine that opened the file for
  // writing too would normally be refused by the system.
  std::filesystem::permissions(rig.folder.native() / "Bin" / "MP.bin", std::filesystem::perms::owner_read,
                               std::filesystem::perm_options::replace);
  std::uint32_t offset = 0, size = 0;
  EXPECT_EQ(engine->DGGetBinInfoInUnifiedBin(path, u"MCODE.BIN", 5, &offset, &size), 1);
}

// The init code type is not the entry type: 0 reads entry type 7, 1 reads 6, 2 reads 5, 6 reads 3
// and 7 reads 12. Type 3 wants an entry the container lacks, whereas 4 and 9 have no entry type
// and fail before any lookup can succeed.
TEST_F(DgInitImageTest, InitCodeByTypeIntoTheCallersBuffer) {
  struct Case {
    int type;
    std::uint32_t buffer_size;
    int result;
    std::uint32_t length;
    Bytes content;  // what lands in the buffer; empty: nothing
  };
  const Bytes init4 = Pattern(0x5000, 4);
  // An entry that is too large is treated in two ways. Type 0 has 0x5000 bytes and is cut to
  // 0x4000 with success, but type 7 with 4096 bytes is refused for a buffer of 3072, and the
  // length still reports 4096 so that the caller can see what is needed.
  const std::vector<Case> cases = {
      {0, 0x4000, 1, 0x4000, Bytes(init4.begin(), init4.begin() + 0x4000)},  // cut to 0x4000
      {1, 4096, 1, 4096, Pattern(4096, 5)},
      {2, 16384, 1, 4096, Pattern(4096, 1)},
      {3, 13312, 0, 0, {}},  // no entry of type 8
      {4, 8192, 0, 0, {}},   // no entry type at all
      {6, 8192, 1, 2048, Pattern(2048, 3)},
      {7, 3072, 0, 4096, {}},  // larger than the buffer: refused, its size told
      {7, 4096, 1, 4096, Pattern(4096, 6)},
      {9, 4096, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    platform::DebugCapture capture;
    Bytes buffer(c.buffer_size + 16, 0xEE);  // 16 guard bytes behind the buffer
    std::uint32_t length = 0;
    EXPECT_EQ(engine->DoGetInitCodeFromBin(c.type, buffer.data(), c.buffer_size, &length), c.result);
    EXPECT_EQ(length, c.length);
    if (c.content.empty()) {
      // A failed call must leave the buffer alone, so the size has to be checked before anything
      // is copied.
      EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xEE; }));
    } else {
      EXPECT_TRUE(std::equal(c.content.begin(), c.content.end(), buffer.begin()));
      // The bytes behind the content keep their fill, both in the unused rest of the buffer and in
      // the guard: type 2 writes 4096 of 16384 bytes and no padding.
      EXPECT_TRUE(std::all_of(buffer.begin() + c.content.size(), buffer.end(), [](std::uint8_t b) { return b == 0xEE; }));
    }
    EXPECT_TRUE(capture.Contains(platform::Format(
        u"[3]: [DoGetInitCodeFromBin] enInitCodeType = %d, Full file path = %s\n", c.type, path)));
    if (c.type == 4 || c.type == 9) {
      EXPECT_TRUE(capture.Contains(u"[3]: [DoGetInitCodeFromBin] Unknown Init code type !\n"));
    }
    if (c.type == 3) {
      EXPECT_TRUE(capture.Contains(u"[3]: [DoGetInitCodeFromBin] DGGetBinInfoInUnifiedBin() fail !\n"));
    }
  }
}

TEST_F(DgInitImageTest, PlainFileReadUpToItsEnd) {
  rig.WriteFile("plain.bin", Pattern(100, 9));
  platform::DebugCapture capture;
  Bytes buffer(64, 0xEE);
  // Only 10 of the 64 bytes asked for exist after offset 90, yet the read succeeds. The result
  // does not tell the caller that it was short, and the rest of the buffer keeps its old content.
  ASSERT_EQ(engine->DoReadBinFile(rig.Path("plain.bin"), 90, 64, buffer.data()), 1);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 10, Pattern(100, 9).begin() + 90));
  EXPECT_TRUE(std::all_of(buffer.begin() + 10, buffer.end(), [](std::uint8_t b) { return b == 0xEE; }));
  // Offset 101 lies beyond the 100 bytes of the file, which is a failure, unlike a read that
  // starts inside and runs over the end.
  EXPECT_EQ(engine->DoReadBinFile(rig.Path("plain.bin"), 101, 4, buffer.data()), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoReadBinFile] Read Bin File(" + rig.Path("plain.bin") + u") failed!\n"));
  EXPECT_EQ(engine->DoReadBinFile(rig.Path("gone.bin"), 0, 4, buffer.data()), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoReadBinFile] File(" + rig.Path("gone.bin") + u") not found!\n"));
}

// The name must be a bare file name: empty, with a separator, with a drive or far too long, it is
// refused. The folder must be relative for the program and absolute for the tool, and neither may
// climb with two dots. Refusal is an empty path, which callers have to test for.
TEST_F(DgInitImageTest, FirmwareFilePathsStayInTheirFolder) {
  struct Case {
    int tool;
    const char16_t* folder;
    const char16_t* name;
    std::u16string expected;  // after the program folder unless it is the tool's
  };
  const std::u16string module = rig.folder.windows();
  // The table keeps a pointer into this string, so it must outlive the loop below.
  const std::u16string long_name(300, u'a');
  const std::vector<Case> cases = {
      {0, u"Bin\\", u"MP.bin", module + u"Bin\\MP.bin"},
      {0, u"Bin\\AA01\\", u"InitMain.bin", module + u"Bin\\AA01\\InitMain.bin"},
      {1, u"C:\\QV520_FW_VER\\Bin\\", u"MP.bin", u"C:\\QV520_FW_VER\\Bin\\MP.bin"},
      {0, u"Bin\\", u"..\\MP.bin", u""},
      {0, u"Bin\\", u"sub\\MP.bin", u""},
      {0, u"Bin\\", u"C:MP.bin", u""},
      {0, u"Bin\\", u"", u""},
      {0, u"..\\Bin\\", u"MP.bin", u""},
      {0, u"C:\\FW\\", u"MP.bin", u""},
      {0, u"\\Bin\\", u"MP.bin", u""},
      {1, u"C:\\QV520_FW_VER\\..\\", u"MP.bin", u""},
      {1, u"Bin\\", u"MP.bin", u""},
      {0, u"Bin\\", long_name.c_str(), u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(std::u16string(c.folder) + u" " + c.name));
    // The flag is set by hand here rather than through DoCheckYDIDeroBinFolder, which allows
    // combinations such as a tool flag with a relative folder.
    engine->m_bIsYDIDero = c.tool;
    engine->m_pszBinPath = c.folder;
    EXPECT_EQ(engine->FirmwareFilePath(c.name), c.expected);
  }
}

}  // namespace
