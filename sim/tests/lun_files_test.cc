// The files of a unit's volume against volumes made, filled and checked by
// independent tools: mkfs.fat, mtools and fsck.fat; mkfs.exfat, sleuthkit
// and fsck.exfat; mkntfs, ntfscp, ntfscat, ntfsls and ntfsfix.
#include "sim/lun_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/system_error.h"
#include "platform/text.h"
#include "support/checkers.h"
#include "support/fixtures.h"
#include "support/host_files.h"
#include "support/mem_disk.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace sim {
namespace {

namespace fs = std::filesystem;
using volfmt_test::Pattern;
using volfmt_test::ReadFile;
using volfmt_test::RunTool;

// A unit held in memory, loaded from and saved to an image file.
class ImageDevice : public SectorDevice {
 public:
  explicit ImageDevice(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t Sectors() const override { return bytes_.size() / 512; }
  bool Read(std::uint64_t lba, std::span<std::uint8_t> out, std::uint32_t& error) override {
    // The range is checked before anything is copied, so a request that runs past the end fails
    // whole and leaves the caller's buffer untouched.
    if ((lba + out.size() / 512) * 512 > bytes_.size()) return Refuse(error);
    std::memcpy(out.data(), bytes_.data() + lba * 512, out.size());
    return true;
  }
  bool Write(std::uint64_t lba, std::span<const std::uint8_t> in, std::uint32_t& error) override {
    // With read_only set every write is refused, wherever it lies, and the image stays as it was.
    if ((lba + in.size() / 512) * 512 > bytes_.size() || read_only) return Refuse(error);
    std::memcpy(bytes_.data() + lba * 512, in.data(), in.size());
    sectors_written += in.size() / 512;
    return true;
  }
  // Changes made through LunFiles exist only in memory until this is called, so it must come
  // before a tool looks at the image file. As nothing is flushed first, each LunFiles call must
  // have written all its changes by the time it returns.
  void Save(const fs::path& file) const {
    std::ofstream(file, std::ios::binary).write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
  }
  // The whole image, for comparing the volume before and after a refused call.
  const std::string& bytes() const { return bytes_; }
  bool read_only = false;
  std::uint64_t sectors_written = 0;

 private:
  static bool Refuse(std::uint32_t& error) {
    // The one error this device reports. A test for unit failures expects to see exactly this
    // number come out of LunFiles.
    error = platform::kErrorNotReady;
    return false;
  }
  std::string bytes_;
};

// Equal bytes; on a difference only the sizes and the first differing offset.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  // When one string is the start of the other, this stops at the shorter length, which is then
  // reported as the offset.
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  // A short result is printed in full, so that a marker such as "<short read>" from ReadWhole, or
  // a tool's brief message, can be read in the failure.
  return ::testing::AssertionFailure() << got.size() << " bytes against " << want.size()
                                       << ", first difference at " << at
                                       << (got.size() < 40 ? ": " + got : std::string());
}

// The source keeps a reference to the string, not a copy, so the string must outlive the source.
// Passing a temporary is fine only if the source is used up within the same expression.
platform::FileSource SourceOf(const std::string& data) {
  return [&data](std::uint64_t at, std::span<std::uint8_t> out) {
    // The amount to store is the caller's size argument, not the string's length: a Create of 5
    // bytes from a 300000-byte string stores its first 5. A request beyond the string fails the
    // source.
    if (at + out.size() > data.size()) return false;
    std::memcpy(out.data(), data.data() + at, out.size());
    return true;
  };
}

// Failures come back as text in angle brackets, not as an assertion, so a comparison with the
// expected content fails and shows the reason.
std::string ReadWhole(LunFiles& files, std::u16string_view path) {
  std::uint32_t error = 0;
  const auto info = files.Info(path, error);
  if (!info) return "<missing " + std::to_string(error) + ">";
  std::string out(info->size, '\0');
  const auto got = files.Read(path, 0, {reinterpret_cast<std::uint8_t*>(out.data()), out.size()}, error);
  // The buffer was sized from Info, so a different count means that the folder entry and the
  // stored data disagree.
  if (!got || *got != out.size()) return "<short read>";
  return out;
}

// Folders get a trailing slash, so a file and a folder of the same name cannot be confused.
// Sorting makes the result independent of the order on the volume; it goes by byte value, so
// capitals come first and "docs/" follows "SHORT.TXT".
std::vector<std::string> Names(const std::vector<platform::FileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(platform::ToUtf8(e.name) + (e.IsFolder() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

class LunFilesTest : public ::testing::Test {
 protected:
  fs::path Path(const std::string& name) const { return dir_.path() / name; }
  std::string Image() const { return Path("v.img").string(); }
  // The file is removed and made anew before it is stretched, so it reads as zeros throughout and
  // no trace of an earlier volume remains for a tool to find.
  void Blank(std::uint64_t bytes) {
    fs::remove(Image());
    { std::ofstream(Image()).close(); }
    fs::resize_file(Image(), bytes);
  }
  void HostFile(const std::string& name, const std::string& bytes) { volfmt_test::WriteFile(Path(name), bytes); }
  // Takes a snapshot of the image file. What a tool writes to the file later is not seen by the
  // device.
  std::unique_ptr<ImageDevice> Load() { return std::make_unique<ImageDevice>(ReadFile(Image())); }
  // The LunFiles object goes on using the device, so the device must outlive it. Tests get this by
  // declaring the disk first, as locals are destroyed in reverse order.
  std::unique_ptr<LunFiles> Open(ImageDevice& d) {
    std::uint32_t error = 0;
    auto files = LunFiles::Open(d, error);
    // A fatal assertion cannot be used in a function that returns a value, so this only records
    // the error number and the callers assert on the pointer themselves.
    EXPECT_TRUE(files) << error;
    return files;
  }
  volfmt_test::TempDir dir_;
};

// --- FAT ---------------------------------------------------------------------------

struct FatCase {
  // Sizes are kept as text because they go straight onto the mkfs.fat command line; the test that
  // needs the cluster size converts spc itself.
  const char* bits;
  const char* kib;
  const char* spc;
  const char16_t* fs;
};

class FatFilesTest : public LunFilesTest, public ::testing::WithParamInterface<FatCase> {
 protected:
  // The volume mkfs.fat makes, filled by mcopy: a file with a long name, a
  // short one and a folder with a file.
  void MakeFilled() {
    const FatCase& c = GetParam();
    // With -C mkfs.fat creates the image and will not take a file that already exists.
    fs::remove(Image());
    ASSERT_EQ(RunTool({"mkfs.fat", "-C", "-F", c.bits, "-s", c.spc, "-n", "QC VOLUME", Image(), c.kib})
                  .exit_code, 0);
    HostFile("Long File Name.txt", Pattern(10000, 1));
    HostFile("SHORT.TXT", "short\n");
    HostFile("docs/a.bin", Pattern(70000, 2));
    ASSERT_EQ(RunTool({"mcopy", "-i", Image(), "-s", Path("Long File Name.txt").string(),
                       Path("SHORT.TXT").string(), Path("docs").string(), "::"})
                  .exit_code, 0);
  }
  // The checker runs with -n, so it reports problems without repairing them in the image. Its text
  // is tested as well as its exit code.
  void ExpectClean() {
    const auto fsck = RunTool({"fsck.fat", "-n", Image()});
    EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
    EXPECT_TRUE(volfmt_test::CleanFsckFatOutput(fsck.output)) << fsck.output;
  }
  // The "::" prefix is how mtools names the image given with -i, as opposed to a host path.
  std::string Mtype(const std::string& path) {
    return RunTool({"mtype", "-i", Image(), "::" + path}).output;
  }
};

TEST_P(FatFilesTest, ReadsWhatMtoolsWroteAndWritesWhatMtoolsReads) {
  MakeFilled();
  auto disk = Load();
  auto files = Open(*disk);
  ASSERT_TRUE(files);
  std::uint32_t error = 0;
  // Taken before any change, since the free cluster count is compared with it at the end.
  const auto facts = files->Facts(error);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->file_system, GetParam().fs);
  EXPECT_EQ(facts->label, u"QC VOLUME");
  const auto root = files->List(u"", error);
  ASSERT_TRUE(root);
  EXPECT_EQ(Names(*root), (std::vector<std::string>{"Long File Name.txt", "SHORT.TXT", "docs/"}));
  EXPECT_EQ(ReadWhole(*files, u"long file name.TXT"), Pattern(10000, 1));  // any case
  EXPECT_TRUE(SameBytes(ReadWhole(*files, u"docs\\a.bin"), Pattern(70000, 2)));
  const auto docs = files->Info(u"DOCS", error);
  ASSERT_TRUE(docs);
  EXPECT_TRUE(docs->IsFolder());
  // A read from the middle, and one past the end.
  std::vector<std::uint8_t> part(5000);
  // 70000 - 66000 leaves 4000 bytes, so the 5000-byte buffer is filled only in part and the count
  // says how far.
  ASSERT_EQ(files->Read(u"docs\\a.bin", 66000, part, error), 4000u);
  EXPECT_TRUE(SameBytes(std::string(part.begin(), part.begin() + 4000), Pattern(70000, 2).substr(66000)));
  // Starting beyond the end is no error: the read succeeds with a count of zero.
  EXPECT_EQ(files->Read(u"docs\\a.bin", 80000, part, error), 0u);

  const std::string big = Pattern(300000, 3);
  ASSERT_TRUE(files->Create(u"TestFile.qc", big.size(), SourceOf(big), error)) << error;
  ASSERT_TRUE(files->Create(u"docs\\new file.bin", 5, SourceOf(big), error)) << error;
  // An empty file takes no cluster, which matters for the count at the end of the test.
  ASSERT_TRUE(files->Create(u"EMPTY.TXT", 0, SourceOf(big), error)) << error;
  disk->Save(Image());
  ExpectClean();
  EXPECT_TRUE(SameBytes(Mtype("/TestFile.qc"), big));
  EXPECT_TRUE(SameBytes(Mtype("/docs/new file.bin"), big.substr(0, 5)));
  const std::string dir = RunTool({"mdir", "-i", Image(), "::"}).output;
  EXPECT_NE(dir.find("TestFile.qc"), std::string::npos) << dir;
  // mdir pads the short name to eight columns and leaves out the dot, so this is how EMPTY.TXT
  // appears.
  EXPECT_NE(dir.find("EMPTY    TXT"), std::string::npos) << dir;

  ASSERT_TRUE(files->Delete(u"testfile.QC", error)) << error;
  ASSERT_TRUE(files->Delete(u"docs\\a.bin", error)) << error;
  disk->Save(Image());
  ExpectClean();
  const std::string after = RunTool({"mdir", "-i", Image(), "-/", "::"}).output;
  EXPECT_EQ(after.find("TestFile"), std::string::npos) << after;
  EXPECT_EQ(after.find("a       bin"), std::string::npos) << after;
  EXPECT_TRUE(SameBytes(Mtype("/docs/new file.bin"), big.substr(0, 5)));
  // The free space is back as it was, less the two small files' clusters.
  const auto facts_after = files->Facts(error);
  ASSERT_TRUE(facts_after);
  const std::uint32_t cluster = 512 * std::stoul(GetParam().spc);
  // TestFile.qc came and went, a.bin gave its clusters back and the 5-byte file took one. With
  // 2048-byte clusters a.bin had 35, so 34 more are free; with 512-byte clusters 137 and 136. This
  // holds only as long as no folder needed a further cluster for the new entries.
  EXPECT_EQ(facts_after->free_clusters, facts->free_clusters + (70000 + cluster - 1) / cluster - 1);
}

TEST_P(FatFilesTest, RefusalsLeaveTheVolumeAsItWas) {
  MakeFilled();
  auto disk = Load();
  auto files = Open(*disk);
  ASSERT_TRUE(files);
  // The cases share one volume and run in turn, which works because every one of them must leave
  // these bytes unchanged.
  const std::string before = disk->bytes();
  const std::string data = Pattern(64, 4);
  struct Case {
    const char* what;
    std::function<bool(std::uint32_t&)> call;
    std::uint32_t error;
  } cases[] = {
      {"existing name in another case", [&](std::uint32_t& e) { return files->Create(u"short.txt", 64, SourceOf(data), e); },
       platform::kErrorFileExists},
      {"missing folder", [&](std::uint32_t& e) { return files->Create(u"none\\x.bin", 64, SourceOf(data), e); },
       platform::kErrorPathNotFound},
      {"bad name", [&](std::uint32_t& e) { return files->Create(u"a?b", 64, SourceOf(data), e); },
       platform::kErrorInvalidName},
      {"larger than the volume", [&](std::uint32_t& e) {
         // The source succeeds for every request, so the refusal can only come from the size. 64
         // MiB is more than the largest image used here, 34 MiB.
         return files->Create(u"huge.bin", 64ull << 20, [](std::uint64_t, std::span<std::uint8_t>) { return true; }, e);
       }, platform::kErrorDiskFull},
      {"delete a folder", [&](std::uint32_t& e) { return files->Delete(u"docs", e); }, platform::kErrorAccessDenied},
      {"delete a missing file", [&](std::uint32_t& e) { return files->Delete(u"gone.txt", e); },
       platform::kErrorFileNotFound},
      {"read a missing file", [&](std::uint32_t& e) {
         std::vector<std::uint8_t> b(4);
         return files->Read(u"docs\\gone", 0, b, e).has_value();
       }, platform::kErrorFileNotFound},
      {"list a missing folder", [&](std::uint32_t& e) { return files->List(u"nothing", e).has_value(); },
       platform::kErrorPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint32_t error = 0;
    EXPECT_FALSE(c.call(error));
    EXPECT_EQ(error, c.error);
    // Compared inside EXPECT_TRUE so that a failure does not print two images of many megabytes.
    EXPECT_TRUE(disk->bytes() == before);
  }
  // A source that fails part-way leaves no file and no lost cluster.
  std::uint32_t error = 0;
  // The source delivers two pieces and fails on the third. Create must therefore ask for the
  // 200000 bytes in three or more pieces for the failure to occur at all.
  int calls = 0;
  EXPECT_FALSE(files->Create(u"broken.bin", 200000,
                             [&](std::uint64_t, std::span<std::uint8_t>) { return ++calls < 3; }, error));
  // The image may now differ from the first snapshot, so the check is for consistency by fsck.fat,
  // not for equal bytes.
  disk->Save(Image());
  ExpectClean();
  EXPECT_FALSE(files->Info(u"broken.bin", error));
}

// The type of a FAT volume follows from its cluster count, with limits at 4085 and 65525. 1440 KiB
// has at most 2880 clusters of one sector, 16384 KiB at most 8192 of four sectors, and 34816 KiB
// some 69000 of one sector. A change of size or cluster must stay within these limits.
INSTANTIATE_TEST_SUITE_P(Kinds, FatFilesTest,
                         ::testing::Values(FatCase{"12", "1440", "1", u"FAT"},
                                           FatCase{"16", "16384", "4", u"FAT"},
                                           FatCase{"32", "34816", "1", u"FAT32"}),
                         [](const auto& info) { return std::string("Fat") + info.param.bits; });

// A FAT32 folder of one-sector clusters grows cluster by cluster; the FSInfo
// free count follows, which fsck.fat checks.
TEST_F(LunFilesTest, FatFolderGrowsAndKeepsTheFreeCount) {
  ASSERT_EQ(RunTool({"mkfs.fat", "-C", "-F", "32", "-s", "1", Image(), "34816"}).exit_code, 0);
  ASSERT_EQ(RunTool({"mmd", "-i", Image(), "::sub"}).exit_code, 0);
  auto disk = Load();
  auto files = Open(*disk);
  ASSERT_TRUE(files);
  std::uint32_t error = 0;
  const std::string data = Pattern(700, 5);
  // Each name has 30 or 31 characters, which take three long-name entries and a short one. Twenty
  // files with "." and ".." come to 82 entries of 32 bytes, 2624 bytes, so the folder grows from
  // one cluster of 512 bytes to six.
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(files->Create(platform::FromUtf8("sub\\a rather long file name " + std::to_string(i) + ".data"),
                              data.size(), SourceOf(data), error)) << i << " " << error;
  disk->Save(Image());
  const auto fsck = RunTool({"fsck.fat", "-n", Image()});
  EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
  EXPECT_TRUE(volfmt_test::CleanFsckFatOutput(fsck.output)) << fsck.output;
  const auto listed = files->List(u"sub", error);
  ASSERT_TRUE(listed);
  // The folder's own "." and ".." entries must not be listed.
  EXPECT_EQ(listed->size(), 20u);
  EXPECT_TRUE(SameBytes(RunTool({"mtype", "-i", Image(), "::/sub/a rather long file name 19.data"}).output, data));
}

// --- exFAT -------------------------------------------------------------------------

class ExFatFilesTest : public LunFilesTest {
 protected:
  // The size is in MiB, given as text: "8" makes an image of 8 << 20 bytes.
  void MakeVolume(const char* size) {
    Blank(std::stoull(size) << 20);
    ASSERT_EQ(RunTool({"mkfs.exfat", "-L", "EXQC", Image()}).exit_code, 0);
  }
  void ExpectClean() {
    const auto fsck = RunTool({"fsck.exfat", "-n", Image()});
    EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
    EXPECT_TRUE(volfmt_test::CleanFsckExFatOutput(fsck.output)) << fsck.output;
  }
  // The file's bytes as sleuthkit extracts them.
  std::string Extracted(const std::string& name) {
    const fs::path out = Path("extract");
    // Cleared first, so that a file left by an earlier extraction cannot stand in for one that is
    // missing now.
    fs::remove_all(out);
    EXPECT_EQ(volfmt_test::ExtractExFat(Image(), out), "");
    return ReadFile(out / name);
  }
};

TEST_F(ExFatFilesTest, FilesWrittenAreWhatSleuthkitReadsAndFsckAccepts) {
  MakeVolume("8");
  auto disk = Load();
  auto files = Open(*disk);
  ASSERT_TRUE(files);
  std::uint32_t error = 0;
  const auto facts = files->Facts(error);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->file_system, u"exFAT");
  EXPECT_EQ(facts->label, u"EXQC");
  const std::string big = Pattern(1800000, 6);
  ASSERT_TRUE(files->Create(u"TestFile.qc", big.size(), SourceOf(big), error)) << error;
  // An exFAT name entry holds 15 units, so this name of 36 units is spread over three of them.
  ASSERT_TRUE(files->Create(u"A name longer than fifteen units.bin", 3, SourceOf(big), error)) << error;
  ASSERT_TRUE(files->Create(u"zero", 0, SourceOf(big), error)) << error;
  // Names that differ only in case are the same file, so this must be refused although the
  // spelling is new.
  EXPECT_FALSE(files->Create(u"TESTFILE.QC", 1, SourceOf(big), error));
  EXPECT_EQ(error, platform::kErrorFileExists);
  disk->Save(Image());
  ExpectClean();
  EXPECT_TRUE(SameBytes(Extracted("TestFile.qc"), big));
  EXPECT_TRUE(SameBytes(Extracted("A name longer than fifteen units.bin"), big.substr(0, 3)));
  EXPECT_TRUE(SameBytes(ReadWhole(*files, u"testfile.qc"), big));
  const auto root = files->List(u"", error);
  ASSERT_TRUE(root);
  EXPECT_EQ(Names(*root), (std::vector<std::string>{"A name longer than fifteen units.bin", "TestFile.qc", "zero"}));
  ASSERT_TRUE(files->Delete(u"TestFile.qc", error)) << error;
  disk->Save(Image());
  ExpectClean();
  // The large file's clusters are all free again and the empty file never had one, which leaves
  // the single cluster of the 3-byte file.
  EXPECT_EQ(files->Facts(error)->free_clusters, facts->free_clusters - 1);  // the 3-byte file
}

// With no free run long enough the file takes the free clusters where they
// lie, chained in the FAT; a full root folder takes one more cluster.
TEST_F(ExFatFilesTest, FragmentedFileAndGrowingRoot) {
  // A small volume, so that filling it with files of one cluster stays quick.
  MakeVolume("3");
  auto disk = Load();
  auto files = Open(*disk);
  ASSERT_TRUE(files);
  std::uint32_t error = 0;
  const std::uint32_t cluster = 512 * files->Facts(error)->sectors_per_cluster;
  // Exactly one cluster a file, so that every file deleted below opens a gap of exactly one
  // cluster.
  const std::string block = Pattern(cluster, 7);
  int made = 0;
  while (files->Create(platform::FromUtf8("f" + std::to_string(made)), block.size(), SourceOf(block), error)) ++made;
  // The loop ends on the first failure whatever its cause, so the cause is checked here: it has to
  // be lack of space.
  EXPECT_EQ(error, platform::kErrorDiskFull);
  // A name this short takes three entries of 32 bytes, so 61 files need at least 5856 bytes of
  // root folder.
  ASSERT_GT(made, 60);  // more entries than the first root cluster holds
  // Every second file goes. As the volume was full, this leaves free clusters scattered among used
  // ones instead of one long run.
  for (int i = 0; i < made; i += 2) ASSERT_TRUE(files->Delete(platform::FromUtf8("f" + std::to_string(i)), error));
  // Five full clusters and 17 bytes need six clusters, with the last one almost empty, so both the
  // chain and the exact length are put to the test.
  const std::string spread = Pattern(cluster * 5 + 17, 8);
  ASSERT_TRUE(files->Create(u"spread.bin", spread.size(), SourceOf(spread), error)) << error;
  disk->Save(Image());
  ExpectClean();
  EXPECT_TRUE(SameBytes(Extracted("spread.bin"), spread));
  EXPECT_TRUE(SameBytes(ReadWhole(*files, u"spread.bin"), spread));
}

// A volume our formatter filled (another writer than the one tested here).
TEST_F(ExFatFilesTest, ReadsFoldersAndLongNamesAnotherWriterMade) {
  // At 34 units the name needs three name entries, and the subfolder adds a second level to look
  // up.
  HostFile("copy/Quarterly Report Final Version.txt", Pattern(20000, 9));
  HostFile("copy/sub/inner.bin", Pattern(5000, 10));
  volfmt_test::MemDisk mem(32768);
  ExFatFmtParam p = volfmt_test::ExFatDefaults(32768);
  const std::u16string source = volfmt_test::RecordPath(Path("copy"));
  p.copyCount = 1;
  // The parameters hold only a pointer, so the source string must stay alive until the formatter
  // has run.
  p.sources[0] = source.c_str();
  p.destinations[0] = u"";
  // Puts the contents of "copy" directly in the root, which is why the listing below shows no
  // folder of that name.
  p.copyFlags = CCOPY_FLAG_DIR_TO_ROOT;
  ASSERT_EQ(volfmt_test::RunFormatExFat(mem, p), 0);
  std::string bytes;
  // Copies the 16 MiB disk in steps of 128 sectors. The step divides 32768 evenly, so the last
  // read ends exactly at the end.
  for (std::uint64_t lba = 0; lba < 32768; lba += 128) {
    const auto chunk = mem.Read(lba, 128);
    bytes.append(chunk.begin(), chunk.end());
  }
  ImageDevice disk(bytes);
  auto files = Open(disk);
  ASSERT_TRUE(files);
  std::uint32_t error = 0;
  const auto root = files->List(u"", error);
  ASSERT_TRUE(root);
  EXPECT_EQ(Names(*root), (std::vector<std::string>{"Quarterly Report Final Version.txt", "sub/"}));
  EXPECT_TRUE(SameBytes(ReadWhole(*files, u"QUARTERLY report final version.txt"), Pattern(20000, 9)));
  EXPECT_TRUE(SameBytes(ReadWhole(*files, u"sub\\inner.bin"), Pattern(5000, 10)));
}

// --- NTFS --------------------------------------------------------------------------

class NtfsFilesTest : public LunFilesTest {
 protected:
  void SetUp() override {
    // These tools may be absent from a host. A skip in SetUp also keeps the test body from
    // running, so the NTFS tests are reported as skipped, not failed.
    for (const char* tool : {"/usr/sbin/mkntfs", "/usr/sbin/ntfscp", "/usr/bin/ntfscat", "/usr/bin/ntfsls",
                             "/usr/bin/ntfsfix"})
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " missing";
    Blank(16 << 20);
    // -F lets mkntfs work on a plain file in place of a block device, and -Q skips the clearing of
    // the volume and the search for bad sectors.
    ASSERT_EQ(RunTool({"/usr/sbin/mkntfs", "-F", "-Q", "-q", "-L", "NTQC", Image()}).exit_code, 0);
    HostFile("in.bin", Pattern(90000, 11));
    ASSERT_EQ(RunTool({"/usr/sbin/ntfscp", "-f", Image(), Path("in.bin").string(), "Copied File.bin"}).exit_code, 0);
  }
  // Reads the file with a separate implementation, so that a mistake shared by the reading and
  // writing sides under test would still show.
  std::string Ntfscat(const std::string& name) {
    return RunTool({"/usr/bin/ntfscat", Image(), name}).output;
  }
  std::string Ntfsls() { return RunTool({"/usr/bin/ntfsls", Image()}).output; }
};

TEST_F(NtfsFilesTest, ReadsWritesAndDeletesThroughTheSystemsLibrary) {
  auto disk = Load();
  auto files = Open(*disk);
  ASSERT_TRUE(files);
  std::uint32_t error = 0;
  const auto facts = files->Facts(error);
  ASSERT_TRUE(facts) << error;
  EXPECT_EQ(facts->file_system, u"NTFS");
  EXPECT_EQ(facts->label, u"NTQC");
  // The image has 32768 sectors, but NTFS keeps its last sector for the backup boot record and
  // counts whole clusters, so the total is held to a range instead of an exact value.
  EXPECT_GT(facts->total_clusters * facts->sectors_per_cluster, 32000u);
  EXPECT_LE(facts->total_clusters * facts->sectors_per_cluster, 32768u);
  EXPECT_LT(facts->free_clusters, facts->total_clusters);
  const auto root = files->List(u"", error);
  ASSERT_TRUE(root) << error;
  EXPECT_EQ(Names(*root), (std::vector<std::string>{"Copied File.bin"}));  // no metadata files
  // The size in the listing comes from the folder's data, and it has to be the true length without
  // a separate Info call.
  EXPECT_EQ((*root)[0].size, 90000u);
  EXPECT_TRUE(SameBytes(ReadWhole(*files, u"copied file.BIN"), Pattern(90000, 11)));

  const std::string big = Pattern(1800000, 12);
  ASSERT_TRUE(files->Create(u"TestFile.qc", big.size(), SourceOf(big), error)) << error;
  EXPECT_FALSE(files->Create(u"testfile.QC", 1, SourceOf(big), error));
  EXPECT_EQ(error, platform::kErrorFileExists);
  disk->Save(Image());
  EXPECT_TRUE(SameBytes(Ntfscat("TestFile.qc"), big));
  EXPECT_NE(Ntfsls().find("TestFile.qc"), std::string::npos);
  // With -n ntfsfix only looks and changes nothing, so the image stays as LunFiles left it for the
  // steps that follow.
  EXPECT_EQ(RunTool({"/usr/bin/ntfsfix", "-n", Image()}).exit_code, 0);
  EXPECT_EQ(files->Info(u"TestFile.qc", error)->size, big.size());

  ASSERT_TRUE(files->Delete(u"TestFile.qc", error)) << error;
  disk->Save(Image());
  EXPECT_EQ(Ntfsls().find("TestFile.qc"), std::string::npos);
  EXPECT_EQ(RunTool({"/usr/bin/ntfsfix", "-n", Image()}).exit_code, 0);
  // Creating and deleting must balance exactly: a cluster still held for the deleted file, or for
  // a folder or file table that grew, would show here.
  EXPECT_EQ(files->Facts(error)->free_clusters, facts->free_clusters);
}

TEST_F(NtfsFilesTest, UnitFailuresReachTheCaller) {
  auto disk = Load();
  auto files = Open(*disk);
  ASSERT_TRUE(files);
  // Set after Open, so that the volume is recognized normally and only the later Create meets the
  // refusal.
  disk->read_only = true;  // writes refused with "not ready"
  std::uint32_t error = 0;
  const std::string data = Pattern(10, 13);
  EXPECT_FALSE(files->Create(u"x.bin", data.size(), SourceOf(data), error));
  // The device's own error number has to arrive unchanged, not as a general failure to write.
  EXPECT_EQ(error, platform::kErrorNotReady);
}

TEST(LunFilesOpen, BlankUnitHoldsNoKnownVolume) {
  // 1 MiB of zeros, 2048 sectors that can all be read, so the error below concerns the contents
  // and not the device.
  ImageDevice blank(std::string(1 << 20, '\0'));
  std::uint32_t error = 0;
  EXPECT_FALSE(LunFiles::Open(blank, error));
  EXPECT_EQ(error, platform::kErrorUnrecognizedVolume);
}

}  // namespace
}  // namespace sim
