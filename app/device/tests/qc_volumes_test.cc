// The QC checks of the LUN layout and volumes on simulated drives whose units
// hold volumes made by mkfs.fat, mkfs.exfat and mkntfs and filled by mtools
// and ntfscp; what the drive holds afterwards is read back with the same
// tools, sleuthkit and the volumes' checkers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qc_drive_fixture.h"
#include "platform/debug_output.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/format.h"
#include "settings/common_helpers.h"
#include "settings/md5.h"
#include "settings/qc_globals.h"
#include "support/checkers.h"
#include "support/fixtures.h"
#include "support/host_files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace qv::device::testing {
namespace {

namespace fs = std::filesystem;
using volfmt_test::Pattern;
using volfmt_test::RunTool;

// Builds volume images with the host's tools, plugs them as units of a simulated drive and holds
// the answers of the QC checks against known contents. A test usually makes and fills its images,
// calls PlugUnits, stores the wanted values through Settings and the letters in g_PortDriveLetters
// where it needs its own, and then calls a check on qc_. Sector counters, the fake clock and
// captured debug text show how a check reached its answer, so they are cleared or sampled shortly
// before the call. After writes to the drive, UnitImage takes a unit back out for the host tools.
// Md5Hex gives lower-case digits to compare with md5sum.
std::string Md5Hex(const std::string& bytes) {
  MD5Context ctx;
  MD5Init(ctx);
  MD5Update(ctx, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  const MD5Digest d = MD5Final(ctx);
  std::string hex;
  for (std::uint8_t b : d) hex += platform::ToUtf8(platform::Format(u"%02x", b));
  return hex;
}


// --- Files through the files service on the three file systems -------------------

class QcThreeUnitsTest : public QcVolumesTest {
 protected:
  // Images and copy folders are filled from the same Pattern sizes and seeds, so LUN 0 and LUN 2
  // equal their folders byte for byte; a change on one side has to be made on the other as well.
  // The skip comes first because GTEST_SKIP returns from here, and the test body is then not run.
  void SetUp() override {
    if (!fs::exists("/usr/sbin/mkntfs") || !fs::exists("/usr/bin/ntfscat")) GTEST_SKIP() << "ntfs-3g tools missing";
    const std::string fat = Fat("fat.img", "4096", "PUBLIC");
    Ok({"mcopy", "-i", fat, HostFile("in/A.TXT", Pattern(3000, 1)), "::A.TXT"});
    // mcopy does not create directories, so SUB has to exist before B.BIN is copied into it.
    Ok({"mmd", "-i", fat, "::SUB"});
    Ok({"mcopy", "-i", fat, HostFile("in/B.BIN", Pattern(70000, 2)), "::SUB/B.BIN"});
    const std::string exfat = ExFat("exfat.img", 3, "SECOND");
    const std::string ntfs = Ntfs("ntfs.img", 4, "SECURE");
    Ok({"/usr/sbin/ntfscp", "-f", ntfs, HostFile("in/N.BIN", Pattern(5000, 3)), "N.BIN"});
    // P+P+S: LUN 0 FAT16 with the HDD bit, LUN 1 exFAT read-only, LUN 2 the visible secure NTFS.
    PlugUnits({{sim::LunKind::kDisk, fat, kPublic | 0x01, u'E'},
               {sim::LunKind::kDisk, exfat, kPublic | 0x04, u'F'},
               {sim::LunKind::kDisk, ntfs, kSecure, u'G'}},
              2);
    // The copy folder of LUN 0 holds what the LUN holds.
    HostFile("copy0/A.TXT", Pattern(3000, 1));
    HostFile("copy0/SUB/B.BIN", Pattern(70000, 2));
    HostFile("copy2/N.BIN", Pattern(5000, 3));
  }
  // Settings that fit the drive.
  static void Fitting(_stQCSetting& s, const std::u16string& copy0, const std::u16string& copy2) {
    // Six is the kind that GetPartitionKind reports for these three units.
    s.Partition = 6;
    // The numbers stand for what was formatted above: 0 for the FAT16 unit, 2 for exFAT, 3 for
    // NTFS. A test that wants a mismatch replaces one of them after this call.
    s.Lun0FileSystem = 0;
    s.Lun1FileSystem = 2;
    s.Lun2FileSystem = 3;
    platform::CopyToField(s.Lun0Label, 32, u"PUBLIC");
    platform::CopyToField(s.Lun1Label, 32, u"SECOND");
    platform::CopyToField(s.Lun2Label, 32, u"SECURE");
    // These two flags repeat the bits given to PlugUnits: 0x01 on LUN 0 and 0x04 on LUN 1. They
    // have to change together with those bits.
    s.Lun0HDDType = 1;
    s.Lun1ReadOnly = 1;
    platform::CopyToField(s.Lun0FilePath, 260, copy0);
    platform::CopyToField(s.Lun2FilePath, 260, copy2);
  }
};

// Writes one file to each unit through the files service, then has foreign tools read the bytes
// and check the file systems, so an error shared by the service's own reading and writing would
// still show.
TEST_F(QcThreeUnitsTest, FilesWrittenThroughTheServiceAreWhatTheToolsRead) {
  const std::string a = Pattern(150000, 4), b = Pattern(40000, 5), c = Pattern(123457, 6);
  ASSERT_TRUE(platform::CopyFile(platform::WindowsPath(HostFile("out/a.bin", a)), u"E:\\SUB\\Written a.bin"));
  ASSERT_TRUE(platform::CopyFile(platform::WindowsPath(HostFile("out/b.bin", b)), u"F:\\Written b.bin"));
  ASSERT_TRUE(platform::CopyFile(platform::WindowsPath(HostFile("out/c.bin", c)), u"G:\\Written c.bin"));
  // The sizes add up to 313,457 bytes, which is 612 whole sectors after the division. It is a
  // lower bound, since directories and allocation tables are written too.
  EXPECT_GE(drive_->Counters().lba_sectors_written, (a.size() + b.size() + c.size()) / 512);

  // The unit is copied out after the writes, and the tools work on that copy. The checkers run
  // with -n, which makes them report without repairing, so damage cannot be mended before it is
  // noticed.
  const std::string fat = UnitImage(0, "back_fat.img");
  EXPECT_EQ(RunTool({"mtype", "-i", fat, "::SUB/Written a.bin"}).output, a);
  EXPECT_EQ(RunTool({"fsck.fat", "-n", fat}).exit_code, 0);
  const std::string exfat = UnitImage(1, "back_exfat.img");
  EXPECT_EQ(volfmt_test::ExtractExFat(exfat, Native("extract")), "");
  EXPECT_EQ(volfmt_test::ReadFile(Native("extract") / "Written b.bin"), b);
  const auto fsck = RunTool({"fsck.exfat", "-n", exfat});
  EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
  const std::string ntfs = UnitImage(2, "back_ntfs.img");
  EXPECT_EQ(RunTool({"/usr/bin/ntfscat", ntfs, "Written c.bin"}).output, c);
  EXPECT_EQ(RunTool({"/usr/bin/ntfsfix", "-n", ntfs}).exit_code, 0);

  // Read back through the service too, and listed.
  const auto listed = platform::FindFiles(u"G:\\*.bin");
  ASSERT_TRUE(listed);
  // The two are N.BIN from SetUp and the file written above, so the lower-case pattern has to
  // match an upper-case name.
  EXPECT_EQ(listed->size(), 2u);
  EXPECT_EQ(CompareFilesByMD5(u"E:\\SUB\\Written a.bin", platform::WindowsPath(Native("out/a.bin"))), 1);
}

// Checks the partition kind, the LUN index behind a letter and the comparison of volumes with
// settings, in that order, on one plugged drive.
TEST_F(QcThreeUnitsTest, KindLunIndexAndVolumeChecks) {
  EXPECT_EQ(qc_->GetPartitionKind(), 6);
  _stQCSetting six{};
  six.Partition = 6;
  EXPECT_EQ(qc_->IsPartitionKindMatched(six), 1);
  six.Partition = 7;
  EXPECT_EQ(qc_->IsPartitionKindMatched(six), 0);
  // The lower-case f shows that the letter is taken in either case. Starting from 0xFF proves that
  // index 0 was really stored and is not a leftover.
  for (const auto& [letter, index] : {std::pair{u'E', 0}, std::pair{u'f', 1}, std::pair{u'G', 2}}) {
    std::uint8_t got = 0xFF;
    EXPECT_EQ(qc_->ReadVolumeLunIndex(letter, &got), 1);
    EXPECT_EQ(got, index);
  }
  std::uint8_t unused = 0;
  // No volume is mounted at Q:, and the answer for that is 0.
  EXPECT_EQ(qc_->ReadVolumeLunIndex(u'Q', &unused), 0);

  const std::u16string copy0 = Folder("copy0"), copy2 = Folder("copy2");
  using Row = jobs::QCResultRow;
  // Entries 20 to 22 hold the result of the first, second and third volume. The other entries stay
  // zero, and since whole rows are compared, a check that sets an entry elsewhere fails the test.
  auto row = [](std::uint8_t e20, std::uint8_t e21, std::uint8_t e22) {
    Row r{};
    r[20] = e20, r[21] = e21, r[22] = e22;
    return r;
  };
  // The change is applied on top of Fitting, so a case names just what departs from a drive that
  // fits.
  struct Case {
    const char* name;
    std::function<void(_stQCSetting&)> change;
    jobs::PortDriveLetterRow letters;
    Row want;
  };
  // The codes are 26 for the file system, 27 for the label, 28 for the access type and 29 for the
  // copy folder. In the last case G: is the second volume, so the NTFS unit is held against LUN
  // 1's values. Its label differs as well, yet 26 is wanted, so the file system has to be compared
  // before the label.
  const Case cases[] = {
      {"all fit", [](_stQCSetting&) {}, {u'E', u'F', u'G'}, row(0, 0, 0)},
      {"LUN 0 another file system", [](_stQCSetting& s) { s.Lun0FileSystem = 1; }, {u'E', u'F', u'G'}, row(26, 0, 0)},
      {"LUN 1 label in other case",
       [](_stQCSetting& s) { platform::CopyToField(s.Lun1Label, 32, u"Second"); }, {u'E', u'F', u'G'},
       row(0, 27, 0)},
      {"LUN 2 another HDD type", [](_stQCSetting& s) { s.Lun2HDDType = 1; }, {u'E', u'F', u'G'}, row(0, 0, 28)},
      {"LUN 0 files differ from its copy folder",
       [](_stQCSetting& s) { platform::CopyToField(s.Lun0FilePath, 260, platform::WindowsPath(fs::path("/nonexistent"))); },
       {u'E', u'F', u'G'}, row(29, 0, 0)},
      {"volumes taken in letter order: LUN 1's values are volume 1's", [](_stQCSetting&) {},
       {u'E', u'G', u'F'}, row(0, 26, 26)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jobs::g_PortDriveLetters.Set(kPort, c.letters);
    Settings([&](_stQCSetting& s) {
      Fitting(s, copy0, copy2);
      c.change(s);
    });
    qc_->CheckLunVolumes(6);
    EXPECT_EQ(qc_->Results(), c.want);
    // The result has to reach the row kept for the port as well as the object's own row.
    EXPECT_EQ(jobs::g_QCResultByPort.Get(kPort), c.want);
  }
}

// Once LUN 1 passed, a later volume that gives LUN index 1 again is not
// tested: it reads no more of the drive than a volume with no letter.
TEST_F(QcThreeUnitsTest, ALunThatPassedIsNotTestedAgain) {
  // LUN 2's label is made to fit no unit. If F: were tested again as the third volume, it would be
  // held against LUN 2's values and leave a code in entry 22, which the all-zero row below rules
  // out.
  Settings([&](_stQCSetting& s) {
    Fitting(s, Folder("copy0"), Folder("copy2"));
    platform::CopyToField(s.Lun2Label, 32, u"NOT IT");
  });
  std::uint64_t read[2] = {};
  // The rows differ in the third letter alone: no letter in the first round, F: a second time in
  // the other.
  const jobs::PortDriveLetterRow letters[2] = {{u'E', u'F', 0}, {u'E', u'F', u'F'}};
  for (int i = 0; i < 2; ++i) {
    jobs::g_PortDriveLetters.Set(kPort, letters[i]);
    // Reload runs in both rounds and before the counters are cleared, so both start alike and any
    // sectors it reads are not counted.
    qc_->Reload();
    drive_->ResetCounters();
    qc_->CheckLunVolumes(6);
    read[i] = drive_->Counters().lba_sectors_read;
    EXPECT_EQ(qc_->Results(), jobs::QCResultRow{});
  }
  // Without this line the equality below would also hold if neither round had read anything.
  EXPECT_GT(read[0], 0u);
  EXPECT_EQ(read[1], read[0]);
}

// Covers a letter with no volume behind it and a missing letter. The time is taken after the
// settings are stored, so the difference belongs to the check alone.
TEST_F(QcThreeUnitsTest, AVolumeWithoutInformationIsAskedFiftyTimes) {
  jobs::g_PortDriveLetters.Set(kPort, {u'Q', u'F', 0});  // no volume at Q:, no letter for LUN 2
  Settings([&](_stQCSetting& s) { Fitting(s, Folder("copy0"), Folder("copy2")); });
  const auto before = fake_clock_.Now();
  qc_->CheckLunVolumes(2);
  // 50 tries of 300 ms make 15,000 ms on the fake clock. The equality is exact, so neither F: nor
  // the missing third letter may add a wait.
  EXPECT_EQ(fake_clock_.Now() - before, platform::Millis(50 * 300));
  EXPECT_EQ(qc_->Results(), jobs::QCResultRow{});  // Q: gives no LUN index; F: is LUN 1 and fits
}

// Holds the settings against the flags the units were plugged with: LUN 0 has the HDD bit, LUN 1
// the read-only bit, LUN 2 neither of them.
TEST_F(QcThreeUnitsTest, AccessTypesFromTheLunBytes) {
  struct Case {
    int lun, hdd, read_only, file_system;
    int want;
  };
  // A row gives LUN, HDD type, read-only, file system and the wanted answer. For LUN 0, HDD 1 with
  // read-only 0 fits, and changing either one gives 0. The last row has both flags wrong for LUN 2
  // and still wants 1, because file system 4 comes before the flags.
  const Case cases[] = {
      {0, 1, 0, 0, 1}, {0, 0, 0, 0, 0}, {0, 1, 1, 0, 0}, {1, 0, 1, 2, 1}, {1, 0, 0, 2, 0},
      {2, 0, 0, 3, 1}, {2, 1, 0, 3, 0}, {2, 1, 1, 4, 1},  // a CD-ROM LUN is always accepted
  };
  for (const Case& c : cases) {
    Settings([&](_stQCSetting& s) {
      // The settings have separate members for each LUN, so these arrays let the case's LUN number
      // pick one. They point into the object passed to this call and are therefore built inside
      // it.
      int* hdd[] = {&s.Lun0HDDType, &s.Lun1HDDType, &s.Lun2HDDType};
      int* ro[] = {&s.Lun0ReadOnly, &s.Lun1ReadOnly, &s.Lun2ReadOnly};
      int* fsys[] = {&s.Lun0FileSystem, &s.Lun1FileSystem, &s.Lun2FileSystem};
      *hdd[c.lun] = c.hdd;
      *ro[c.lun] = c.read_only;
      *fsys[c.lun] = c.file_system;
    });
    // On failure the four inputs are printed without gaps: 0110 is LUN 0, HDD 1, read-only 1, file
    // system 0.
    EXPECT_EQ(qc_->CheckLunAccessType(c.lun), c.want) << c.lun << c.hdd << c.read_only << c.file_system;
  }
}

// --- Copy folders -----------------------------------------------------------------

TEST_F(QcVolumesTest, CopyFolderCompare) {
  // This volume holds nothing but the folder that Windows itself creates, and that must not count
  // as content.
  const std::string only_svi = Fat("svi.img", "1440", "SVI");
  Ok({"mmd", "-i", only_svi, "::System Volume Information"});
  Ok({"mcopy", "-i", only_svi, HostFile("svi/IndexerVolumeGuid", "{guid}"),
      "::System Volume Information/IndexerVolumeGuid"});
  PlugUnits({{sim::LunKind::kDisk, only_svi, kPublic, u'E'}}, 0);
  // With no copy folder named, 1 means that the LUN holds nothing of its own.
  EXPECT_EQ(qc_->CompareCopyFolder(u'E', u""), 1);
  // Without a drive letter the answer is 0, even though no folder is named either.
  EXPECT_EQ(qc_->CompareCopyFolder(0, u""), 0);

  const std::string filled = Fat("filled.img", "1440", "FILLED");
  Ok({"mcopy", "-i", filled, HostFile("lun/ONE.TXT", "one"), "::ONE.TXT"});
  Ok({"mcopy", "-i", filled, HostFile("lun/Two.bin", Pattern(9000, 7)), "::Two.bin"});
  Ok({"mmd", "-i", filled, "::DIR"});
  Ok({"mcopy", "-i", filled, HostFile("lun/DIR/IN.TXT", "in"), "::DIR/IN.TXT"});
  PlugUnits({{sim::LunKind::kDisk, filled, kPublic, u'E'}}, 0);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // under the folder
    int want;
  };
  // The first case equals the LUN and the others depart from it. File names are compared with
  // their case, so one.txt does not stand for ONE.TXT. The last case has three files like the LUN,
  // and a matching one sits in DIR, so neither an equal count nor a match in a subfolder may make
  // up for other top-level files.
  const Case cases[] = {
      {"the same files", {{"ONE.TXT", "one"}, {"Two.bin", Pattern(9000, 7)}, {"DIR/IN.TXT", "in"}}, 1},
      {"a top-level file of other bytes", {{"ONE.TXT", "One"}, {"Two.bin", Pattern(9000, 7)}, {"DIR/IN.TXT", "in"}}, 0},
      {"a name in other case", {{"one.txt", "one"}, {"Two.bin", Pattern(9000, 7)}, {"DIR/IN.TXT", "in"}}, 0},
      {"one file less", {{"ONE.TXT", "one"}, {"DIR/IN.TXT", "in"}}, 0},
      {"the same files in a subfolder, other top-level files",
       {{"X.TXT", "x"}, {"Y.TXT", "y"}, {"DIR/ONE.TXT", "one"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is emptied first, or files of the previous case would be compared too.
    fs::remove_all(Native("copy"));
    fs::create_directories(Native("copy"));
    for (const auto& [name, bytes] : c.files) HostFile("copy/" + name, bytes);
    EXPECT_EQ(qc_->CompareCopyFolder(u'E', Folder("copy")), c.want);
  }
  EXPECT_EQ(qc_->CompareCopyFolder(u'E', u""), 0);  // the LUN is not empty
}

// --- The hidden area --------------------------------------------------------------

TEST_F(QcVolumesTest, HiddenAreaAgainstItsFile) {
  PlugUnits({{sim::LunKind::kDisk, Fat("h.img", "1440", "H"), kPublic, u'E'}}, 0, 0, 512);
  const std::uint32_t start = layout_.hidden_start;
  // Three blocks of 64 KiB are written, one more than the longest file below covers, so there is
  // known data on the drive past the end of the file.
  const std::string area = Pattern(3 * 65536, 8);
  ASSERT_TRUE(drive_->WriteUserSectors(start, {reinterpret_cast<const std::uint8_t*>(area.data()), area.size()}));
  // The sector count shows how far the compare read, which the answer alone would not tell.
  struct Case {
    const char* name;
    std::string file;
    int want;
    std::uint64_t sectors_read;
    std::u16string trace;  // empty: none
  };
  std::string second_differs = area.substr(0, 2 * 65536);
  // One flipped bit in byte 10 of the second block. The trace is expected to name the start of
  // that block, 65,536 / 512 = 128 sectors after the area's start, and not the differing byte.
  second_differs[65536 + 10] ^= 1;
  // The compare goes block by block, and two blocks are 2 * 128 = 256 sectors. A file of 65,636
  // bytes also costs 256, because its last 100 bytes still take a whole block from the drive; the
  // other 65,436 bytes there must be zero, and here they hold the pattern. An empty file matches
  // without any read.
  const Case cases[] = {
      {"two whole blocks, then an empty read", area.substr(0, 2 * 65536), 1, 256, u""},
      {"a short last block needs zeros after it on the drive", area.substr(0, 65536 + 100), 0, 256,
       platform::Format(u"[3][ERROR][QC_CompareHiddenAreaFile].Compare Data Address 0x%X FAIL !!\n", start + 128)},
      {"a difference in the second block", second_differs, 0, 256,
       platform::Format(u"[3][ERROR][QC_CompareHiddenAreaFile].Compare Data Address 0x%X FAIL !!\n", start + 128)},
      {"an empty file", "", 1, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string path = platform::WindowsPath(HostFile("hidden.bin", c.file));
    Settings([&](_stQCSetting& s) { platform::CopyToField(s.HiddenFilePath, 260, path); });
    // Cleared after the settings are stored and right before the compare, so the count belongs to
    // this case.
    drive_->ResetCounters();
    platform::DebugCapture capture;
    EXPECT_EQ(qc_->QC_CompareHiddenAreaFile(), c.want);
    EXPECT_EQ(drive_->Counters().lba_sectors_read, c.sectors_read);
    if (!c.trace.empty()) EXPECT_TRUE(capture.Contains(c.trace));
    // A failing compare leaves exactly one line, so it stops at the first block that differs; a
    // match leaves none.
    EXPECT_EQ(capture.Count(u"QC_CompareHiddenAreaFile"), c.trace.empty() ? 0u : 1u);
  }
  // A short last block matches when the drive holds zeros after it.
  const std::string short_file = area.substr(0, 65536 + 100);
  std::string zeros = area.substr(0, 2 * 65536);
  std::fill(zeros.begin() + 65536 + 100, zeros.end(), '\0');
  ASSERT_TRUE(drive_->WriteUserSectors(start, {reinterpret_cast<const std::uint8_t*>(zeros.data()), zeros.size()}));
  const std::u16string path = platform::WindowsPath(HostFile("hidden.bin", short_file));
  Settings([&](_stQCSetting& s) { platform::CopyToField(s.HiddenFilePath, 260, path); });
  EXPECT_EQ(qc_->QC_CompareHiddenAreaFile(), 1);
  // A file that cannot be opened gives 0, unlike the empty file above, which gives 1.
  Settings([&](_stQCSetting& s) { platform::CopyToField(s.HiddenFilePath, 260, u"Z:\\nonexistent\\h.bin"); });
  EXPECT_EQ(qc_->QC_CompareHiddenAreaFile(), 0);
}

// --- The copy test ----------------------------------------------------------------

TEST_F(QcVolumesTest, CopyTestMovesItsFileOntoTheLunAndLeavesNothing) {
  PlugUnits({{sim::LunKind::kDisk, Fat("copy.img", "4096", "COPY"), kPublic, u'E'}}, 0);
  // The local file carries the LUN's letter in its name, while the copy on the LUN is plain
  // TestFile.qc.
  const fs::path local = Native("TestFile(E).qc");
  Settings([](_stQCSetting& s) { s.Partition = 0; });
  EXPECT_EQ(qc_->QCCopyTestFile(), 1);
  // The copy must really have reached the drive: 1,800,000 bytes need at least 3,516 sectors.
  EXPECT_GE(drive_->Counters().lba_sectors_written * 512, 1800000u);
  EXPECT_FALSE(fs::exists(local));
  const std::string image = UnitImage(0, "after.img");
  const auto fsck = RunTool({"fsck.fat", "-n", image});
  EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
  const std::string listing = RunTool({"mdir", "-i", image, "::"}).output;
  // Both spellings are searched because a FAT listing can show the long name or the upper-case
  // short one.
  EXPECT_EQ(listing.find("TestFile"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("TESTFILE"), std::string::npos) << listing;

  // With the target already there the copy fails and the local file stays:
  // its bytes and their MD5 as md5sum gives it.
  ASSERT_TRUE(platform::CopyFile(platform::WindowsPath(HostFile("x.qc", "x")), u"E:\\TestFile.qc"));
  // The one-byte file placed above blocks the target, which is the way this test gets to see the
  // local file: after a copy that works it is gone.
  EXPECT_EQ(qc_->QCCopyTestFile(), 0);
  ASSERT_TRUE(fs::exists(local));
  const std::string bytes = volfmt_test::ReadFile(local);
  EXPECT_EQ(bytes.size(), 1800000u);
  // The first 24 bytes are two lines of ten characters, each closed by CR and LF.
  EXPECT_EQ(bytes.substr(0, 24), "AA55AA55AA\r\n0011223344\r\n");
  EXPECT_EQ(bytes.substr(bytes.size() - 12), "zz55aa00ww\r\n");
  // md5sum prints the 32 digits first and the file name after them.
  const std::string md5sum = RunTool({"md5sum", local.string()}).output.substr(0, 32);
  EXPECT_EQ(Md5Hex(bytes), md5sum);
  EXPECT_EQ(platform::GetFileSize(u"E:\\TestFile.qc"), 1u);  // not overwritten
}

// Covers settings and letters for which nothing may be written, whether the answer is success or
// failure.
TEST_F(QcVolumesTest, CopyTestKindsWithoutAWritableLun) {
  PlugUnits({{sim::LunKind::kDisk, Fat("k.img", "1440", "K"), kPublic, u'E'}}, 0);
  struct Case {
    int partition;
    jobs::PortDriveLetterRow letters;
    int want;
  };
  // Kinds 1 and 5 succeed without a copy. Kinds 8 and -1 fail, kind 0 fails when the first volume
  // has no letter, and kind 4 fails when just the first one has a letter.
  for (const Case& c : {Case{1, {u'E', 0, 0}, 1}, Case{5, {u'E', 0, 0}, 1}, Case{8, {u'E', 0, 0}, 0},
                        Case{-1, {u'E', 0, 0}, 0}, Case{0, {0, u'E', 0}, 0}, Case{4, {u'E', 0, 0}, 0}}) {
    SCOPED_TRACE(c.partition);
    jobs::g_PortDriveLetters.Set(kPort, c.letters);
    Settings([&](_stQCSetting& s) { s.Partition = c.partition; });
    EXPECT_EQ(qc_->QCCopyTestFile(), c.want);
    // The counter is not cleared between cases, so a write in an earlier one would show here as
    // well.
    EXPECT_EQ(drive_->Counters().lba_sectors_written, 0u);
    EXPECT_FALSE(fs::exists(Native("TestFile(E).qc")));
  }
}

// --- Empty LUNs and the volume status --------------------------------------------

TEST_F(QcVolumesTest, EmptyLunByFileSystem) {
  if (!fs::exists("/usr/sbin/mkntfs")) GTEST_SKIP() << "mkntfs missing";
  // The two sizes lie on either side of the FAT32 limit: 1,000,000 bytes still count as empty,
  // while 2,100,000 bytes, just above 2 MiB (2,097,152), do not.
  const std::string one_mb = Pattern(1000000, 9), two_mb = Pattern(2100000, 10);
  // The image is a function because several cases reuse a file name. Built when its case runs, it
  // cannot be overwritten by a later case before it is plugged.
  struct Case {
    const char* name;
    std::function<std::string()> image;
    std::function<void()> fill;  // after the plug, through the files service
    int want;
  };
  const Case cases[] = {
      {"FAT16, nothing on it", [&] { return Fat("a.img", "4096", "A"); }, [] {}, 0},
      {"FAT16 with a file",
       [&] {
         const std::string i = Fat("a.img", "4096", "A");
         Ok({"mcopy", "-i", i, HostFile("f/S.TXT", "s"), "::S.TXT"});
         return i;
       },
       [] {}, 20},
      {"FAT32 with 1 MB used",
       [&] {
         // FAT32 needs at least 65,525 clusters. 34,816 KiB are 69,632 sectors, so one sector per
         // cluster gets there, and two would give about half as many.
         const std::string i = Fat("b.img", "34816", "B", {"-F", "32", "-s", "1"});
         Ok({"mcopy", "-i", i, HostFile("f/ONE.BIN", one_mb), "::ONE.BIN"});
         return i;
       },
       [] {}, 0},
      {"FAT32 with 2 MB used",
       [&] {
         const std::string i = Fat("b.img", "34816", "B", {"-F", "32", "-s", "1"});
         Ok({"mcopy", "-i", i, HostFile("f/TWO.BIN", two_mb), "::TWO.BIN"});
         return i;
       },
       [] {}, 20},
      {"exFAT, nothing on it", [&] { return ExFat("c.img", 3, "C"); }, [] {}, 0},
      {"exFAT with one file", [&] { return ExFat("c.img", 3, "C"); },
       [&] {
         ASSERT_TRUE(platform::CopyFile(platform::WindowsPath(HostFile("f/e.txt", "e")), u"E:\\e.txt"));
       },
       20},
      {"NTFS, nothing on it", [&] { return Ntfs("d.img", 4, "D"); }, [] {}, 0},
      {"NTFS with one file",
       [&] {
         const std::string i = Ntfs("d.img", 4, "D");
         Ok({"/usr/sbin/ntfscp", "-f", i, HostFile("f/n.txt", "n"), "n.txt"});
         return i;
       },
       [] {}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fatal assertion inside PlugUnits returns from that helper alone; the wrapper ends this
    // test too, so no check runs on a drive that was not set up.
    ASSERT_NO_FATAL_FAILURE(PlugUnits({{sim::LunKind::kDisk, c.image(), kPublic, u'E'}}, 0));
    c.fill();
    EXPECT_EQ(qc_->CheckLunEmpty(u'E'), c.want);
  }
}

// Takes a good answer first, then goes through the failures, each with its debug line and its wait
// on the fake clock.
TEST_F(QcVolumesTest, VolumeStatusFailuresTraceAndWait) {
  PlugUnits({{sim::LunKind::kDisk, Fat("s.img", "1440", "S"), kPublic, u'E'},
             {sim::LunKind::kDisk, "", kPublic, u'F'},  // blank: no file system
             {sim::LunKind::kCdrom, "", kCdrom, u'G'}},
            2);
  std::uint32_t total = 0, free = 0;
  // Starts at 9, so that the 0 expected below must have been stored by the call.
  int file_system = 9;
  std::uint64_t total_mb = 0, free_mb = 0;
  ASSERT_EQ(qc_->GetDiskSpaceStatus(u'E', &total, &free, &file_system, &total_mb, &free_mb), 1);
  EXPECT_EQ(file_system, 0);
  EXPECT_GT(total, 0u);
  EXPECT_EQ(free, total);
  // 1,440 / 1,024 is about 1.4, and the fraction is dropped.
  EXPECT_EQ(total_mb, 1u);  // 1,440 KiB
  EXPECT_EQ(qc_->CheckLunEmpty(u'G'), 25);  // "CDFS"

  // The text for the I/O error is looked up with the platform's own function, so the expected line
  // does not depend on its wording.
  const std::u16string io_text = platform::GetWin32ErrorText(platform::kErrorIoDevice).value_or(u"");
  struct Case {
    const char* name;
    std::function<void()> make;
    char16_t letter;
    std::u16string trace;
    int wait_ms;
  };
  // The last number of a fault is the Windows error it raises: 15 invalid drive, 87 invalid
  // parameter, 55 device gone, 1117 I/O error. 87 shares the trace of 15. The wait is 1,000 ms for
  // a missing path, a device that is gone and other errors, 50 ms for a device that is not ready,
  // and none for an invalid drive or an unknown file system.
  const Case cases[] = {
      {"no volume", [] {}, u'Q', u"[3][INFO][GetDiskSpaceStatus].ERROR_PATH_NOT_FOUND(Q:\\) !!\n", 1000},
      {"invalid drive", [&] { tree_.InjectFault(sim::Fault{sim::Query::kDiskFreeSpace, u"E", 0, 1, 15}); }, u'E',
       u"[3][INFO][GetDiskSpaceStatus].ERROR_INVALID_DRIVE !!\n", 0},
      {"invalid parameter", [&] { tree_.InjectFault(sim::Fault{sim::Query::kDiskFreeSpace, u"E", 0, 1, 87}); },
       u'E', u"[3][INFO][GetDiskSpaceStatus].ERROR_INVALID_DRIVE !!\n", 0},
      {"medium out", [&] { drive_->SetMedium(false); }, u'E',
       u"[3][INFO][GetDiskSpaceStatus].Waiting for device to be Ready !!\n", 50},
      {"drive gone", [&] { tree_.InjectFault(sim::Fault{sim::Query::kDiskFreeSpace, u"E", 0, 1, 55}); }, u'E',
       u"[3][INFO][GetDiskSpaceStatus].ERROR_DEV_NOT_EXIST(E:\\) !!\n", 1000},
      {"no file system", [] {}, u'F', u"[3][INFO][GetDiskSpaceStatus].ERROR_UNRECOGNIZED_VOLUME !!\n", 0},
      {"another error", [&] { tree_.InjectFault(sim::Fault{sim::Query::kDiskFreeSpace, u"E", 0, 1, 1117}); },
       u'E', u"[3][INFO][GetDiskSpaceStatus].GetLastError(" + io_text + u") !!\n", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    platform::DebugCapture capture;
    const auto before = fake_clock_.Now();
    EXPECT_EQ(qc_->GetDiskSpaceStatus(c.letter, &total, &free, &file_system, &total_mb, &free_mb), 0);
    EXPECT_EQ(fake_clock_.Now() - before, platform::Millis(c.wait_ms));
    EXPECT_TRUE(capture.Contains(c.trace));
    EXPECT_EQ(capture.Count(u"[GetDiskSpaceStatus]"), 1u);
    // The medium and the faults are put back before the next call, so E: reads as empty again and
    // the next case starts from a working drive.
    drive_->SetMedium(true);
    tree_.ClearFaults();
    // Q: and F: give 20 here, so that code covers a volume whose status cannot be read as well as
    // one that holds files.
    EXPECT_EQ(qc_->CheckLunEmpty(c.letter), c.letter == u'E' ? 0 : 20);
  }
}

}  // namespace
}  // namespace qv::device::testing
