/*
 * Tests file calls that take drive-letter paths and send each one either to a pluggable volume
 * backend or to a folder on the local machine. An in-memory backend serves letter Q, while C is
 * mapped into a temporary directory, so both routes can be compared in one test. The fixture
 * installs the drive root and the backend as global settings before each test and clears them
 * afterwards. Failures are read from the last error, which has to be checked right after the
 * failing call.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/paths.h"
#include "platform/system_error.h"
#include "platform/volumes.h"
#include "test_util.h"

namespace platform {
namespace {

using platform_test::TempDir;

TEST(Wildcards, MatchAsTheSystemSearchDoes) {
  struct Case {
    std::u16string_view name, pattern;
    bool matches;
  };
  // "*.*" and "readme.*" also match a name without a dot. A star may stand for nothing: in "data"
  // against "d*t*a" the first takes "a" and the second is empty. The pattern must cover the whole
  // name, so "*.h2w" rejects "a.h2w.bak".
  const Case cases[] = {
      {u"TestFile.qc", u"*.*", true},   {u"readme", u"*.*", true},
      {u"readme", u"readme.*", true},   {u"readme.txt", u"README.*", true},
      {u"a.h2w", u"*.H2W", true},       {u"a.h2w.bak", u"*.h2w", false},
      {u"ab.bin", u"a?.bin", true},     {u"abc.bin", u"a?.bin", false},
      {u"x", u"*x*", true},             {u"data", u"d*t*a", true},
      {u"dta", u"d*t*a*x", false},      {u"Ä", u"ä", false},  // only ASCII case folds
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.matches)
        << std::string(c.name.begin(), c.name.end()) << " / " << std::string(c.pattern.begin(), c.pattern.end());
}

// A volume at Q: holding files in memory, in one folder level.
class MemoryVolumes : public Volumes {
 public:
  // Lookups use the exact spelling of the key, with no case folding.
  std::map<std::u16string, std::vector<std::uint8_t>> files;  // "dir\name" or "name"
  std::vector<std::u16string> folders;
  // Each read that gets through lowers the count by one. Once it is 0 it stays there, so reads go
  // on failing until a test puts it back to -1.
  int fail_reads_after = -1;  // >= 0: reads after this many fail with kErrorDevNotExist
  int creates = 0;

  // Bit 0 is drive A, so bit 16 is drive Q.
  std::uint32_t LogicalDrives() override { return 1u << 16; }
  DriveType GetDriveType(char16_t) override { return DriveType::kRemovable; }
  std::optional<std::u16string> VolumeNameForMountPoint(char16_t) override { return std::nullopt; }
  std::optional<DiskFreeSpace> GetDiskFreeSpace(char16_t) override { return std::nullopt; }
  std::optional<VolumeInformation> GetVolumeInformation(char16_t) override { return std::nullopt; }
  std::unique_ptr<StorageHandle> OpenStorage(std::u16string_view, StorageAccess, std::uint32_t*) override {
    return nullptr;
  }
  // Just the capital letter is accepted. A test opens "q:\A.TXT" and expects the volume's file, so
  // the caller has to raise the letter's case first.
  bool ServesFiles(char16_t letter) override { return letter == u'Q'; }

  std::optional<std::vector<FileEntry>> ListFolder(char16_t, std::u16string_view folder) override {
    // An empty folder means the root, which exists without being listed. An unknown folder is a
    // path error, to be told apart from a folder in which nothing matches.
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      SetLastError(kErrorPathNotFound);
      return std::nullopt;
    }
    std::vector<FileEntry> out;
    // For folder "sub" the prefix is "sub\". The key "sub\three.qc" starts with it and has no
    // further backslash, so it is listed as "three.qc".
    const std::u16string prefix = folder.empty() ? u"" : std::u16string(folder) + u"\\";
    // Folders are reported for the root alone, and just those without a backslash in their name.
    for (const auto& f : folders)
      if (folder.empty() && f.find(u'\\') == std::u16string::npos) out.push_back({f, kFileAttributeDirectory, 0});
    for (const auto& [name, bytes] : files)
      if (name.starts_with(prefix) && name.find(u'\\', prefix.size()) == std::u16string::npos)
        out.push_back({name.substr(prefix.size()), kFileAttributeArchive, bytes.size()});
    return out;
  }
  std::optional<FileEntry> FileInfo(char16_t, std::u16string_view path) override {
    // The empty path is the root and counts as a folder.
    if (path.empty() || std::find(folders.begin(), folders.end(), path) != folders.end())
      return FileEntry{std::u16string(path), kFileAttributeDirectory, 0};
    const auto it = files.find(std::u16string(path));
    if (it == files.end()) {
      SetLastError(kErrorFileNotFound);
      return std::nullopt;
    }
    return FileEntry{it->first, kFileAttributeArchive, it->second.size()};
  }
  std::optional<std::size_t> ReadFile(char16_t, std::u16string_view path, std::uint64_t offset,
                                      std::span<std::uint8_t> out) override {
    // Tested before the lookup, so a volume that has gone away reports that error even for a file
    // it does not hold.
    if (fail_reads_after == 0) {
      SetLastError(kErrorDevNotExist);
      return std::nullopt;
    }
    if (fail_reads_after > 0) --fail_reads_after;
    const auto it = files.find(std::u16string(path));
    if (it == files.end()) {
      SetLastError(kErrorFileNotFound);
      return std::nullopt;
    }
    // Reading at or past the end gives 0 bytes and no error. Otherwise the count is cut to what is
    // left: 6 bytes at offset 2 into a buffer of 10 gives min(10, 4) = 4.
    const std::size_t n = offset >= it->second.size()
                              ? 0
                              : std::min<std::size_t>(out.size(), it->second.size() - offset);
    std::copy_n(it->second.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
    return n;
  }
  bool CreateFile(char16_t, std::u16string_view path, std::uint64_t size, const FileSource& source) override {
    ++creates;
    // Refused before the source is asked for anything, so the existing contents stay as they are.
    if (files.count(std::u16string(path))) {
      SetLastError(kErrorFileExists);
      return false;
    }
    std::vector<std::uint8_t> bytes(size);
    // The whole file is requested in one call at offset 0. The entry is stored only after that
    // succeeds, so a failing source leaves no file behind.
    if (!source(0, bytes)) {
      SetLastError(kErrorGenFailure);
      return false;
    }
    files[std::u16string(path)] = std::move(bytes);
    return true;
  }
  bool DeleteFile(char16_t, std::u16string_view path) override {
    if (files.erase(std::u16string(path)) == 0) {
      SetLastError(kErrorFileNotFound);
      return false;
    }
    return true;
  }
};

class FilesTest : public ::testing::Test {
 protected:
  // gtest runs this before each test body. C:\data is backed by drive_c/data under the drive root,
  // so the folder must exist before Write puts files there.
  void SetUp() override {
    SetDriveRoot(dir_.path());
    std::filesystem::create_directories(dir_ / "drive_c/data");
    SetVolumesBackend(&volumes_);
  }
  void TearDown() override {
    // The backend pointer is global and refers to a member of this fixture, so it has to be
    // cleared before the fixture is destroyed.
    SetVolumesBackend(nullptr);
    SetDriveRoot({});
  }
  void Write(const std::string& native, const std::string& bytes) {
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // when the next call looks for them.
    std::ofstream(dir_ / native, std::ios::binary) << bytes;
  }
  static std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

  TempDir dir_;
  MemoryVolumes volumes_;
};

TEST_F(FilesTest, ServedLetterGoesToTheVolumeOthersToTheMachine) {
  // The same name exists on both sides with different lengths, 6 and 7 bytes, so the size shows
  // which one was reached.
  volumes_.files[u"A.TXT"] = Bytes("volume");
  Write("drive_c/data/A.TXT", "local!!");
  EXPECT_EQ(GetFileSize(u"q:\\A.TXT"), 6u);
  EXPECT_EQ(GetFileSize(u"C:\\data\\A.TXT"), 7u);
  std::vector<std::uint8_t> out(10);
  EXPECT_EQ(ReadFileAt(u"Q:\\\\A.TXT", 2, out), 4u);  // doubled separators collapse
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "lume");
  EXPECT_EQ(ReadFileAt(u"Q:\\A.TXT", 9, out), 0u);
  // The last error tells the end of a file from a failed read.
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  EXPECT_EQ(GetFileAttributes(u"Q:\\"), kFileAttributeDirectory);
  EXPECT_EQ(GetFileAttributes(u"C:\\data"), kFileAttributeDirectory);
}

TEST_F(FilesTest, FindFilesMatchesTheLastPartAndSaysWhyNothingCame) {
  volumes_.folders = {u"sub"};
  volumes_.files[u"one.qc"] = Bytes("1");
  volumes_.files[u"two.bin"] = Bytes("22");
  volumes_.files[u"sub\\three.qc"] = Bytes("333");
  Write("drive_c/data/x.qc", "");
  Write("drive_c/data/y.txt", "");

  const auto all = FindFiles(u"Q:\\*.*");
  ASSERT_TRUE(all);
  // sub\three.qc lies one level down and is not counted, because a search does not descend.
  EXPECT_EQ(all->size(), 3u);  // the folder and both files
  const auto qc = FindFiles(u"Q:\\*.QC");
  ASSERT_TRUE(qc);
  ASSERT_EQ(qc->size(), 1u);
  EXPECT_EQ((*qc)[0].name, u"one.qc");
  const auto sub = FindFiles(u"Q:\\sub\\*.*");
  ASSERT_TRUE(sub);
  ASSERT_EQ(sub->size(), 1u);
  EXPECT_EQ((*sub)[0].size, 3u);
  const auto local = FindFiles(u"C:\\data\\*.qc");
  ASSERT_TRUE(local);
  ASSERT_EQ(local->size(), 1u);
  EXPECT_EQ((*local)[0].name, u"x.qc");

  // An existing folder without a match gives file-not-found, a missing folder gives
  // path-not-found, and the local side must make the same distinction.
  EXPECT_FALSE(FindFiles(u"Q:\\*.none"));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_FALSE(FindFiles(u"Q:\\gone\\*.*"));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  EXPECT_FALSE(FindFiles(u"C:\\gone\\*.*"));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

TEST_F(FilesTest, CopyNeverOverwritesAndLeavesNothingWhenTheSourceFails) {
  Write("drive_c/data/src.bin", std::string(200000, 'x'));
  ASSERT_TRUE(CopyFile(u"C:\\data\\src.bin", u"Q:\\src.bin"));
  EXPECT_EQ(volumes_.files[u"src.bin"].size(), 200000u);
  EXPECT_FALSE(CopyFile(u"C:\\data\\src.bin", u"Q:\\src.bin"));
  EXPECT_EQ(GetLastError(), kErrorFileExists);

  // Back from the volume to the machine; a second copy is refused.
  ASSERT_TRUE(CopyFile(u"Q:\\src.bin", u"C:\\data\\back.bin"));
  EXPECT_EQ(platform_test::ReadBytes(dir_ / "drive_c/data/back.bin"), std::string(200000, 'x'));
  EXPECT_FALSE(CopyFile(u"Q:\\src.bin", u"C:\\data\\back.bin"));
  EXPECT_EQ(GetLastError(), kErrorFileExists);

  // The volume goes away part-way through a copy to the machine.
  volumes_.fail_reads_after = 1;
  // One read is allowed and the next fails, so the copy has already taken data when the error
  // comes. The unfinished target must be removed and the volume's own error code must survive that
  // cleanup.
  EXPECT_FALSE(CopyFile(u"Q:\\src.bin", u"C:\\data\\cut.bin"));
  EXPECT_EQ(GetLastError(), kErrorDevNotExist);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "drive_c/data/cut.bin"));
  volumes_.fail_reads_after = -1;

  EXPECT_FALSE(CopyFile(u"C:\\data\\none.bin", u"Q:\\none.bin"));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // A missing source must not leave an empty target on the volume.
  EXPECT_EQ(volumes_.files.count(u"none.bin"), 0u);
  EXPECT_FALSE(CopyFile(u"C:\\data", u"Q:\\data"));  // a folder is no file
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

TEST_F(FilesTest, CopyWithinAServedVolumeReadsTheSourceFirst) {
  // Source and target go through the same backend object, and the new file must still hold the
  // source's bytes.
  volumes_.files[u"a.bin"] = Bytes("abc");
  ASSERT_TRUE(CopyFile(u"Q:\\a.bin", u"Q:\\b.bin"));
  EXPECT_EQ(volumes_.files[u"b.bin"], Bytes("abc"));
}

TEST_F(FilesTest, DeleteTakesFilesNotFolders) {
  volumes_.files[u"a.bin"] = Bytes("a");
  Write("drive_c/data/b.bin", "b");
  EXPECT_TRUE(DeleteFile(u"Q:\\a.bin"));
  EXPECT_TRUE(volumes_.files.empty());
  EXPECT_FALSE(DeleteFile(u"Q:\\a.bin"));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_TRUE(DeleteFile(u"C:\\data\\b.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "drive_c/data/b.bin"));
  // Folders are refused with access-denied rather than not-found, and the size query below answers
  // in the same way.
  EXPECT_FALSE(DeleteFile(u"C:\\data"));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_FALSE(GetFileSize(u"C:\\data"));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

TEST_F(FilesTest, WithoutAServiceEveryLetterIsLocal) {
  SetVolumesBackend(nullptr);
  // With no backend, Q maps to drive_q under the drive root. That folder does not exist yet, so
  // the query fails until it is created below.
  EXPECT_EQ(GetFileAttributes(u"Q:\\"), kInvalidFileAttributes);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  std::filesystem::create_directories(dir_ / "drive_q");
  EXPECT_EQ(GetFileAttributes(u"Q:\\"), kFileAttributeDirectory);
}

}  // namespace
}  // namespace platform
