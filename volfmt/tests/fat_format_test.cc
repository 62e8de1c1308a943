// The FAT formatter's bytes (boot sector, FSInfo, FATs, root) written out by hand,
// and every result code.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "boot_code.h"
#include "bytes.h"
#include "fat_boot.h"
#include "fat_format.h"
#include "platform/debug_output.h"
#include "platform/text.h"
#include "support/checkers.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace volfmt {
namespace {

using namespace volfmt_test;

// Formats in-memory disks and compares the sectors read back with bytes computed by hand. Bytes,
// Text and Slice build the expected and actual pieces, and the layout sums above the tests give
// the sector numbers used in them. Label tests switch the process-wide ANSI code page through
// CodePage, which puts the old one back at the end of its scope. One test also hands the image to
// fsck.fat as an independent check. Bytes takes ints so that character and hex literals can be
// mixed.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> v;
  for (int b : list) v.push_back(static_cast<std::uint8_t>(b));
  return v;
}

// There is no bounds check: at + n must not exceed the size of v.
std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& v, std::size_t at, std::size_t n) {
  return std::vector<std::uint8_t>(v.begin() + at, v.begin() + at + n);
}

// The terminating zero is left out, so padded fields have to be spelled with their spaces.
std::vector<std::uint8_t> Text(const char* s) { return std::vector<std::uint8_t>(s, s + std::strlen(s)); }

// 65,536 sectors, FAT16 by default: 4 sectors per cluster, 512 root entries, one
// reserved sector, X = ceil(1024 x 65,503 / 4,104) = 16,344, F = ceil(16,346 x 4 / 1,024) = 64,
// first data sector 1 + 128 + 32 = 161, (65,536 - 161) / 4 = 16,343 clusters.
TEST(FatFormatBytes, Fat16BootSectorFatsAndRootAsWrittenByHand) {
  MemDisk disk(65536);
  FatFmtParam p = FatDefaults(65536);
  SetLabel(p.label, u"QV DATA");
  ASSERT_EQ(RunFormatFat(disk, p), 0);
  std::vector<std::uint8_t> b = disk.Read(0);
  // 65,536 is one too many for the 16-bit sector count, so bytes 19 and 20 are zero and the 32-bit
  // field at 32 holds 00010000h. Bytes 22 and 23 hold F = 64 = 40h.
  EXPECT_EQ(Slice(b, 0, 36),
            Bytes({0xEB, 0x3C, 0x90, 'T', 'Q', 'F', 'A', 'T', ' ', ' ', ' ', 0x00, 0x02, 0x04,
                   0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0xF8, 0x40, 0x00, 0x3F, 0x00, 0xFF,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}));
  // Serial of 2024-05-17 13:45:30.250: low (5 x 256 + 17) + (30 x 256 + 25) = 232Ah,
  // high (13 x 256 + 45) + 2024 = 1515h.
  EXPECT_EQ(Slice(b, 36, 7), Bytes({0x80, 0x00, 0x29, 0x2A, 0x23, 0x15, 0x15}));
  EXPECT_EQ(Slice(b, 43, 11), Text("QV DATA    "));
  EXPECT_EQ(Slice(b, 54, 8), Text("FAT16   "));
  // The jump EB 3C lands at 2 + 60 = 62, right behind the FAT16 fields, and the code is built for
  // the address it has once the sector is loaded at 7C00h.
  std::vector<std::uint8_t> code = BuildBootProgram(0x7C00 + 62);
  EXPECT_EQ(Slice(b, 62, code.size()), code);
  EXPECT_EQ(Slice(b, 510, 2), Bytes({0x55, 0xAA}));

  // The second FAT starts at 1 + 64 = 65.
  for (std::uint64_t fat : {1u, 65u}) {
    std::vector<std::uint8_t> f = disk.Read(fat);
    EXPECT_EQ(Slice(f, 0, 4), Bytes({0xF8, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(disk.IsZero(fat + 1, 63)) << "rest of the FAT zero";
  }
  // The root follows both FATs: 1 + 2 x 64 = 129. Its 512 entries of 32 bytes take 32 sectors, so
  // 31 more must be zero.
  std::vector<std::uint8_t> root = disk.Read(129);
  EXPECT_EQ(Slice(root, 0, 12), Bytes({'Q', 'V', ' ', 'D', 'A', 'T', 'A', ' ', ' ', ' ', ' ', 0x08}));
  // 13:45:30 -> 13 x 2048 + 45 x 32 + 15 = 6DAFh; 2024-05-17 -> 44 x 512 + 160 + 17 = 58B1h.
  EXPECT_EQ(Slice(root, 22, 4), Bytes({0xAF, 0x6D, 0xB1, 0x58}));
  EXPECT_TRUE(disk.IsZero(130, 31));
}

// 1,048,576 sectors as FAT32: 8 sectors per cluster, 8 reserved sectors,
// X = ceil(1024 x 1,048,568 / 8,208) = 130,816, F = ceil(130,818 x 8 / 1,024) = 1,023,
// first data sector 8 + 2,046 = 2,054, 130,815 clusters (free 130,814 = 1FEFEh).
TEST(FatFormatBytes, Fat32BootSectorFsInfoBackupAndRootCluster) {
  MemDisk disk(1048576);
  FatFmtParam p = FatDefaults(1048576);
  p.fatBits = 32;
  ASSERT_EQ(RunFormatFat(disk, p), 0);
  std::vector<std::uint8_t> b = disk.Read(0);
  EXPECT_EQ(Slice(b, 0, 3), Bytes({0xEB, 0x58, 0x90}));
  EXPECT_EQ(b[13], 8);
  EXPECT_EQ(GetLe16(&b[14]), 8u);
  EXPECT_EQ(GetLe16(&b[17]), 0u);
  EXPECT_EQ(GetLe16(&b[19]), 0u);
  // A zero 16-bit FAT size sends readers to the 32-bit one at offset 36, here 3FFh = 1,023.
  EXPECT_EQ(GetLe16(&b[22]), 0u);
  EXPECT_EQ(GetLe32(&b[32]), 1048576u);
  // After the FAT size come flags and version, both zero, then root cluster 2, FSInfo in sector 1
  // and the backup boot sector in sector 6.
  EXPECT_EQ(Slice(b, 36, 18), Bytes({0xFF, 0x03, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 6, 0, 0, 0}));
  EXPECT_EQ(Slice(b, 64, 7), Bytes({0x00, 0x00, 0x29, 0x2A, 0x23, 0x15, 0x15}));
  EXPECT_EQ(Slice(b, 71, 11), Text("NO NAME    "));
  EXPECT_EQ(Slice(b, 82, 8), Text("FAT32   "));
  std::vector<std::uint8_t> code = BuildBootProgram(0x7C00 + 90);
  EXPECT_EQ(Slice(b, 90, code.size()), code);
  EXPECT_EQ(disk.Read(6), b) << "backup boot sector";

  std::vector<std::uint8_t> info = disk.Read(1);
  EXPECT_EQ(Slice(info, 0, 4), Bytes({0x52, 0x52, 0x61, 0x41}));
  // The root takes one of the 130,815 clusters, cluster 2, which leaves 1FEFEh free and makes 3
  // the next one to try.
  EXPECT_EQ(Slice(info, 484, 12), Bytes({0x72, 0x72, 0x41, 0x61, 0xFE, 0xFE, 0x01, 0x00, 3, 0, 0, 0}));
  EXPECT_EQ(Slice(info, 508, 4), Bytes({0x00, 0x00, 0x55, 0xAA}));
  EXPECT_EQ(disk.Read(7), info) << "backup FSInfo";
  // The third entry is an end mark, because the root directory is a chain of one cluster, number
  // 2.
  for (std::uint64_t fat : {8u, 8u + 1023u}) {
    EXPECT_EQ(Slice(disk.Read(fat), 0, 12),
              Bytes({0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}));
  }
  EXPECT_TRUE(disk.IsZero(2054, 8)) << "empty label: no label entry in the root cluster";
}

TEST(FatFormatBytes, Fat12FloppyCarriesFat16TypeTextAndPackedFat) {
  MemDisk disk(2880);
  ASSERT_EQ(RunFormatFat(disk, FatDefaults(2880)), 0);
  std::vector<std::uint8_t> b = disk.Read(0);
  EXPECT_EQ(Slice(b, 54, 8), Text("FAT16   "));
  EXPECT_EQ(GetLe16(&b[17]), 224u);
  EXPECT_EQ(GetLe16(&b[19]), 2880u);
  // 2,880 fits the 16-bit count, so the 32-bit one stays zero, the reverse of the 65,536-sector
  // volume.
  EXPECT_EQ(GetLe32(&b[32]), 0u);
  // X = ceil(1024 x 2,865 / 4,102) = 716, F = ceil(718 x 3 / 1,024) = 3.
  EXPECT_EQ(GetLe16(&b[22]), 3u);
  // Entries 0 and 1, FF8h and FFFh, share three bytes: F8 FF FF. The fourth byte belongs to the
  // free cluster 2.
  EXPECT_EQ(Slice(disk.Read(1), 0, 4), Bytes({0xF8, 0xFF, 0xFF, 0x00}));
}

TEST(FatFormatBytes, ShortLabelIsPaddedWithSpacesInBootSectorAndRoot) {
  MemDisk disk(65536);
  FatFmtParam p = FatDefaults(65536);
  SetLabel(p.label, u"ABC");
  ASSERT_EQ(RunFormatFat(disk, p), 0);
  EXPECT_EQ(Slice(disk.Read(0), 43, 11), Text("ABC        "));
  EXPECT_EQ(Slice(disk.Read(129), 0, 11), Text("ABC        "));
}

// The ANSI code page for one test.
class CodePage {
 public:
  // The initializer reads the current page before the body replaces it.
  explicit CodePage(int code_page) : previous_(platform::AnsiCodePage()) {
    platform::SetAnsiCodePage(code_page);
  }
  // Runs on an early return from a failed ASSERT too, so later tests don't inherit the page.
  ~CodePage() { platform::SetAnsiCodePage(previous_); }

 private:
  int previous_;
};

// Characters that a label can't hold turn into underscores instead of failing the call. The
// replacement goes by character, not by UTF-16 unit: the surrogate pair between A and B gives one
// underscore.
TEST(FatLabel, ConvertedInTheAnsiCodePageNeverRefused) {
  struct Case {
    int code_page;
    std::u16string label;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {1252, u"QV DATA", Text("QV DATA    ")},
      {1252, u"V1.0 A*B", Text("V1_0 A_B   ")},
      {1252, u"\"+,/:;<=>?|", Text("___________")},
      {1252, u"[\\]*", Text("____       ")},
      {1252, u"  AB\t", Text("_ AB_      ")},  // only the first may not be a space
      {1252, u"\u00e9t\u00e9", Bytes({0xE9, 't', 0xE9, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '})},
      {1252, u"\u6570\u636e\u76d8", Text("___        ")},  // not in the code page
      {1252, u"A\U0001F600B", Text("A_B        ")},
      {936, u"\u6570\u636e\u76d8", Bytes({0xCA, 0xFD, 0xBE, 0xDD, 0xC5, 0xCC, ' ', ' ', ' ', ' ', ' '})},
      // Six characters of two bytes: five fit, the sixth is not split.
      {936, u"\u6570\u636e\u76d8\u6570\u636e\u76d8",
       Bytes({0xCA, 0xFD, 0xBE, 0xDD, 0xC5, 0xCC, 0xCA, 0xFD, 0xBE, 0xDD, ' '})},
      {950, u"\u4e2d1", Bytes({0xA4, 0xA4, '1', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.label));
    CodePage page(c.code_page);
    // Twelve units hold the longest label in the table, 11 characters, and its terminator.
    char16_t field[12];
    SetLabel(field, c.label);
    std::uint8_t out[11];
    // Starts as true, so the false expected below has to come from MakeFatLabel.
    bool empty = true;
    ASSERT_TRUE(MakeFatLabel(field, 12, out, &empty));
    EXPECT_FALSE(empty);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 11), c.bytes);
  }
}

// fsck.fat takes no label byte above 7Fh (the label is then all it reports); with
// that line left out the volume is clean.
bool CleanButForTheLabel(const ToolResult& fsck, bool ascii) {
  std::string kept;
  std::istringstream in(fsck.output);
  bool label = false;
  for (std::string line; std::getline(in, line);) {
    // Both the start and the end of the line must match, so any other complaint about a label
    // stays in the text to be judged.
    if (line.rfind("Volume label '", 0) == 0 && line.find("' stored in root directory is not valid.") != std::string::npos) {
      label = true;
      continue;
    }
    if (line == "  Auto-removing label." || line == "Leaving filesystem unchanged.") continue;
    kept += line + "\n";
  }
  // The complaint must appear exactly when the label is not ASCII, and the exit code must be zero
  // exactly when it is. A missing complaint therefore fails as well.
  return CleanFsckFatOutput(kept) && label == !ascii && (fsck.exit_code == 0) == ascii;
}

// A Chinese label on a Chinese station and a dotted one: formatted, checked clean.
TEST(FatLabel, ChineseAndDottedLabelsFormatCleanVolumes) {
  for (const auto& [code_page, label, bytes] :
       {std::tuple{936, std::u16string(u"\u6570\u636e\u76d8"),
                   Bytes({0xCA, 0xFD, 0xBE, 0xDD, 0xC5, 0xCC, ' ', ' ', ' ', ' ', ' '})},
        std::tuple{1252, std::u16string(u"DATA.V2"), Text("DATA_V2    ")}}) {
    CodePage page(code_page);
    MemDisk disk(65536);
    FatFmtParam p = FatDefaults(65536);
    SetLabel(p.label, label);
    ASSERT_EQ(RunFormatFat(disk, p), 0);
    EXPECT_EQ(Slice(disk.Read(0), 43, 11), bytes);
    // The boot sector and the root entry each hold a copy of the label, and the two must agree.
    EXPECT_EQ(Slice(disk.Read(129), 0, 11), bytes);
    EXPECT_TRUE(CleanButForTheLabel(ImageFiles(disk, 0, 65536).FsckFat(), code_page == 1252));
  }
}

TEST(FatFormatBytes, MbrGoesToStartAndVolumeHiddenSectorsLater) {
  MemDisk disk(200000);
  FatFmtParam p = FatDefaults(200000);
  p.createMbr = 1;
  // The MBR goes to sector 1,000 and the volume to 1,000 + 63 = 1,063. LBAs in the partition entry
  // count from the MBR, so it says 63.
  ASSERT_EQ(RunFormatFat(disk, p, 1000, 63), 0);
  std::vector<std::uint8_t> mbr = disk.Read(1000);
  // 200,000 - 1,063 = 198,937 = 30919h sectors from LBA 63; last LBA 198,999 is
  // cylinder 12, head 6,219 / 63 = 98, sector 45 + 1.
  EXPECT_EQ(Slice(mbr, 446, 16), Bytes({0x00, 1, 1, 0, 0x0E, 98, 46, 12, 63, 0, 0, 0,
                                        0x19, 0x09, 0x03, 0x00}));
  EXPECT_EQ(Slice(mbr, 510, 2), Bytes({0x55, 0xAA}));
  // The hidden count is the distance from the MBR, not from the start of the disk. The temporary
  // vector lives until the whole expression is done, so the pointer into it holds.
  EXPECT_EQ(GetLe32(&disk.Read(1063)[28]), 63u) << "hidden sectors in the boot sector";
  EXPECT_TRUE(disk.IsZero(0, 1000)) << "nothing in front of the start sector";
}

}  // namespace
}  // namespace volfmt
