/*
 * Pins down how a partition type number steers slider thumbs, LUN ratios, captions, enabled
 * controls and refusals. Table tests call the rules directly with types 0 to 7 and some numbers
 * outside that range. The fixture tests start from an input that passes, change a few fields and
 * compare what CheckPartitionCollect refuses. The last two tests run the file helpers on real
 * files, links, a pipe and folder trees.
 */
#include "dialogs/partition_rules.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <limits>

#include "platform/paths.h"
#include "platform/text.h"
#include "test_util.h"

namespace qv::dialogs {
namespace {

namespace fs = std::filesystem;

std::u16string Win(const fs::path& p) { return platform::WindowsPath(p); }

// The file is created first because resize_file needs an existing path; growing it gives the size
// without writing the data.
void MakeSparse(const fs::path& p, std::uint64_t size) {
  platform_test::WriteBytes(p, "");
  fs::resize_file(p, size);
}

TEST(PartitionRules, TypeKinds) {
  for (int t = 0; t < 8; ++t) EXPECT_TRUE(IsValidPartitionType(t));
  for (int t : {-1, 8, 9}) {
    EXPECT_FALSE(IsValidPartitionType(t));
    EXPECT_EQ(EffectivePartitionType(t), 0);
  }
  // Indexed by type: 1, 4, 5 and 7 are CD-ROM types, 3, 5, 6 and 7 have a security LUN, so 5 and 7
  // are both.
  const bool cd[8] = {false, true, false, false, true, true, false, true};
  const bool security[8] = {false, false, false, true, false, true, true, true};
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(IsCdRomType(t), cd[t]) << t;
    EXPECT_EQ(HasSecurityLun(t), security[t]) << t;
  }
}

TEST(PartitionRules, TypeChangeThumbsAndReadyThumbs) {
  struct Case {
    int type;
    // What picking the type sets: both thumbs, their enabled flags, then three ratios. The ready
    // rows leave out the ratios, which are not compared.
    TypeThumbs change;
    TypeThumbs ready;  // from stored ratios 20 / 45
  } cases[] = {
      {0, {100, 100, false, false, 100, 0, 0}, {100, 100, false, false}},
      {1, {100, 100, false, false, 100, 0, 0}, {100, 100, false, false}},
      {2, {50, 100, true, false, 50, 50, 0}, {20, 100, true, false}},
      {3, {50, 100, true, false, 50, 50, 0}, {20, 100, true, false}},
      {4, {0, 100, true, false, 0, 100, 0}, {20, 100, true, false}},
      {5, {0, 100, true, false, 0, 100, 0}, {20, 100, true, false}},
      {6, {30, 70, true, true, 30, 40, 30}, {20, 65, true, true}},
      {7, {0, 50, true, true, 0, 50, 50}, {20, 65, true, true}},
      {9, {100, 100, false, false, 100, 0, 0}, {100, 100, false, false}},
  };
  for (const Case& c : cases) {
    TypeThumbs t = TypeChangeThumbs(c.type);
    EXPECT_EQ(t.low, c.change.low) << c.type;
    EXPECT_EQ(t.high, c.change.high) << c.type;
    EXPECT_EQ(t.low_enabled, c.change.low_enabled) << c.type;
    EXPECT_EQ(t.high_enabled, c.change.high_enabled) << c.type;
    EXPECT_EQ((std::array<int, 3>{t.ratio0, t.ratio1, t.ratio2}),
              (std::array<int, 3>{c.change.ratio0, c.change.ratio1, c.change.ratio2}))
        << c.type;
    // The thumbs cut 0 to 100 into three parts: for type 6 they stand at 30 and 70, giving 30, 70
    // - 30 = 40 and 100 - 70 = 30.
    EXPECT_EQ(t.ratio0 + t.ratio1 + t.ratio2, 100) << c.type;
    // Stored ratios move only enabled thumbs. Type 6 gets 20 and 20 + 45 = 65; type 2 gets 20 but
    // its disabled high thumb stays at 100; type 0 keeps both at 100.
    TypeThumbs r = ReadyThumbs(c.type, 20, 45);
    EXPECT_EQ(r.low, c.ready.low) << c.type;
    EXPECT_EQ(r.high, c.ready.high) << c.type;
    EXPECT_EQ(r.low_enabled, c.ready.low_enabled) << c.type;
    EXPECT_EQ(r.high_enabled, c.ready.high_enabled) << c.type;
  }
}

TEST(PartitionRules, HighThumbFromFileRatiosSaturates) {
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  EXPECT_EQ(HighThumbOf(20, 45), 65);
  // The sum is clamped to the int range: kMax + 1 would overflow a signed int, which is undefined
  // behaviour.
  EXPECT_EQ(HighThumbOf(kMax, 1), kMax);
  EXPECT_EQ(HighThumbOf(kMin, -1), kMin);
  TypeThumbs r = ReadyThumbs(6, kMax, kMax);
  EXPECT_EQ(r.low, kMax);
  EXPECT_EQ(r.high, kMax);
}

TEST(PartitionRules, RatiosAndCaptions) {
  EXPECT_EQ(RatiosFromThumbs(30, 70), (std::array<int, 3>{30, 40, 30}));
  EXPECT_EQ(RatiosFromThumbs(0, 0), (std::array<int, 3>{0, 0, 100}));
  struct Case {
    int type;
    const char16_t* lun0;
  } cases[] = {{0, u"Lun0 = 20%"}, {1, u"Lun0 = 20%"}, {3, u"Lun0 = 20%"},
               {4, u"Lun0 = ISO file+20%"}, {5, u"Lun0 = ISO file+20%"}, {6, u"Lun0 = 20%"},
               {7, u"Lun0 = ISO file+20%"}, {9, u"Lun0 = 20%"}};
  // Types 4, 5 and 7 name the ISO file before Lun0's share. Type 1 is a CD-ROM type too but keeps
  // the plain caption, so IsCdRomType alone cannot choose the wording.
  for (const Case& c : cases) {
    auto captions = LunRatioCaptions(c.type, 20, 80, 0);
    EXPECT_EQ(captions[0], c.lun0) << c.type;
    EXPECT_EQ(captions[1], u"Lun1 = 80%");
    EXPECT_EQ(captions[2], u"Lun2 = 0%");
  }
  EXPECT_EQ(LunRatioCaptions(6, -5, 105, 0)[0], u"Lun0 = -5%");
}

TEST(PartitionRules, TypeEffects) {
  struct Case {
    int type;
    // security agrees with HasSecurityLun, and fs0 is set for the CD-ROM types 1, 4, 5 and 7. fs2
    // is clear just for 6 and 7, the types whose default ratios give Lun2 a share.
    bool security, invisible, clear_hdd, fs0, fs1, fs2;
  } cases[] = {
      {0, false, false, false, false, true, true}, {1, false, false, false, true, true, true},
      {2, false, false, false, false, false, true}, {3, true, true, true, false, false, true},
      {4, false, false, true, true, false, true},   {5, true, false, true, true, false, true},
      {6, true, true, true, false, false, false},   {7, true, true, true, true, false, false},
  };
  for (const Case& c : cases) {
    PartitionTypeEffects fx = PartitionTypeRule(c.type);
    EXPECT_EQ(fx.security_items, c.security) << c.type;
    EXPECT_EQ(fx.invisible_letter, c.invisible) << c.type;
    EXPECT_EQ(fx.clear_hdd, c.clear_hdd) << c.type;
    EXPECT_EQ(fx.lun0_fs_reset, c.fs0) << c.type;
    EXPECT_EQ(fx.lun1_fs_reset, c.fs1) << c.type;
    EXPECT_EQ(fx.lun2_fs_reset, c.fs2) << c.type;
  }
}

TEST(PartitionRules, TypeChangeLeavesTheCdImageBoxEnabled) {
  for (int t = 0; t < 8; ++t) {
    LunEnables change = TypeChangeEnables(t);
    LunEnables row = FormatOptionEnables(false, false, t);
    // Element 1 may differ, because a type change also enables it for CD-ROM types. After this
    // check the row's value is copied over it, so one comparison covers the other elements.
    EXPECT_EQ(change[1], row[1] || IsCdRomType(t)) << t;
    change[1] = row[1];
    EXPECT_EQ(change, row) << t;
  }
  // A type the page cannot show is enabled as "Public".
  EXPECT_EQ(FormatOptionEnables(true, true, 9), FormatOptionEnables(true, true, 0));
}

// Refusal and RefusalId read the same optional result in two ways, so a test picks the one that
// fits the refusal it expects.
class PartitionCollectChecks : public ::testing::Test {
 protected:
  // A collect that passes every check of its type.
  PartitionCollectInput Valid(int type) {
    PartitionCollectInput in;
    in.type = type;
    in.ratio0 = 30;
    in.ratio1 = 40;
    in.ratio2 = 30;
    in.cd_image = Win(image_);
    return in;
  }
  // An empty string means accepted. A refusal by string id gives "#", which equals none of the
  // expected texts.
  std::u16string Refusal(const PartitionCollectInput& in) {
    auto r = CheckPartitionCollect(in);
    if (!r) return u"";
    if (r->string_id != 0) return u"#";  // a string-table text: see RefusalId
    return r->text;
  }
  // -1 means accepted, 0 a refusal that carries its own text, and another number is the
  // string-table id.
  int RefusalId(const PartitionCollectInput& in) {
    auto r = CheckPartitionCollect(in);
    return r ? r->string_id : -1;
  }
  void SetUp() override { platform_test::WriteBytes(image_, "ISO"); }
  platform_test::TempDir dir_;
  // Must stay below dir_: members are initialised in declaration order, and this path is built
  // from dir_.
  fs::path image_ = dir_ / "disc.iso";
};

TEST_F(PartitionCollectChecks, RatioChecksByTypeInOrder) {
  struct Case {
    int type;
    int r0, r1, r2;
    // Shares at or below zero are refused, lowest LUN first: type 3 with -1/-1/0 names Lun0, not
    // Lun1. Types 0 and 1 skip the check, 4 and 7 accept 0 for Lun0, and 6 and 7 also need a share
    // for Lun2.
    const char16_t* refusal;
  } cases[] = {
      {0, 0, 0, 0, u""},
      {1, 0, 0, 0, u""},
      {2, 0, 0, 100, u"Lun0 can't be zero"},
      {2, 100, 0, 0, u"Lun1 can't be zero"},
      {3, -1, -1, 0, u"Lun0 can't be zero"},
      {4, 0, 100, 0, u""},
      {4, 100, 0, 0, u"Lun1 can't be zero"},
      {5, 100, 0, 0, u"Lun1 can't be zero"},
      {6, 50, 0, 50, u"Lun1 can't be zero"},
      {6, 0, 0, 100, u"Lun0 can't be zero"},
      {6, 30, 70, 0, u"Lun2 can't be zero"},
      {7, 0, 50, 50, u""},
      {7, 0, 0, 100, u"Lun1 can't be zero"},
      {7, 0, 100, 0, u"Lun2 can't be zero"},
  };
  for (const Case& c : cases) {
    PartitionCollectInput in = Valid(c.type);
    in.ratio0 = c.r0;
    in.ratio1 = c.r1;
    in.ratio2 = c.r2;
    EXPECT_EQ(Refusal(in), c.refusal) << c.type << ": " << c.r0 << "/" << c.r1 << "/" << c.r2;
  }
}

TEST_F(PartitionCollectChecks, PasswordOnlyForSecurityTypesWithTheInvisibleLetter) {
  for (int t = 0; t < 8; ++t) {
    PartitionCollectInput in = Valid(t);
    in.security_mode = true;
    // Relies on password_empty being true by default. The next two steps each lift one condition,
    // so an empty password matters only while security_mode is on.
    EXPECT_EQ(Refusal(in), HasSecurityLun(t) ? u"Please enter password." : u"") << t;
    in.password_empty = false;
    EXPECT_EQ(Refusal(in), u"") << t;
    in.security_mode = false;
    in.password_empty = true;
    EXPECT_EQ(Refusal(in), u"") << t;
  }
}

// "Retry times" holds a number of tries: digits only, where the box can be used.
TEST_F(PartitionCollectChecks, RetryTimesTakesDigitsOnly) {
  const struct {
    const char16_t* text;
    bool ok;
  } cases[] = {{u"", true},    {u"5", true},   {u"0010", true}, {u"abc", false},
               {u"5 ", false}, {u"-1", false}, {u"1.5", false}, {u"\uFF15", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsRetryTimesText(c.text), c.ok) << platform::ToUtf8(c.text);
    PartitionCollectInput in = Valid(3);
    in.retry_times = c.text;
    in.retry_editable = true;
    // 51108 is also the id for a type outside the table; the valid type 3 leaves retry_times as
    // the cause.
    EXPECT_EQ(RefusalId(in), c.ok ? -1 : 51108) << platform::ToUtf8(c.text);
    // A box the engineer cannot reach refuses nothing.
    in.retry_editable = false;
    EXPECT_EQ(RefusalId(in), -1) << platform::ToUtf8(c.text);
  }
}

TEST_F(PartitionCollectChecks, HiddenAreaSizeAndAttachedFile) {
  const fs::path exact = dir_ / "exact.bin";
  const fs::path over = dir_ / "over.bin";
  // The first file fills a 1 MB area of 1048576 bytes exactly; the second is one byte too long for
  // it but fits in 2 MB.
  MakeSparse(exact, 1048576);
  MakeSparse(over, 1048577);
  struct Case {
    int size_mb;
    std::u16string file;
    const char16_t* refusal;
    // A nonzero id is compared through RefusalId, and the null refusal text is then not read.
    int id;
  } cases[] = {
      {0, u"", u"Can't key in zero", 0},
      {-3, u"", u"Can't key in zero", 0},
      {1, u"", u"", 0},
      {1, Win(exact), u"", 0},
      {1, Win(over), nullptr, 51112},
      {2, Win(over), u"", 0},
      {1, Win(dir_ / "gone.bin"), u"Open file failed.", 0},
      {1, Win(dir_.path()), u"Open file failed.", 0},  // a folder is no file
      {4096, Win(over), u"", 0},  // 4 GiB: the room is a 64-bit count
  };
  for (const Case& c : cases) {
    PartitionCollectInput in = Valid(0);
    in.hidden_area = true;
    // 4096 * 1048576 is 4294967296, one more than 32 bits can hold; a 32-bit room would wrap to 0
    // and refuse the small file.
    in.hidden_size_mb = c.size_mb;
    in.hidden_file = c.file;
    if (c.id != 0) {
      EXPECT_EQ(RefusalId(in), c.id) << c.size_mb;
    } else {
      EXPECT_EQ(Refusal(in), c.refusal) << c.size_mb;
    }
  }
  // With the hidden area off nothing of it is looked at.
  PartitionCollectInput off = Valid(0);
  off.hidden_size_mb = 0;
  off.hidden_file = Win(dir_ / "gone.bin");
  EXPECT_EQ(Refusal(off), u"");
}

TEST_F(PartitionCollectChecks, CdImageForTheCdRomTypesAndTypesOutsideTheTable) {
  MakeSparse(dir_ / "empty.iso", 0);
  for (int t = 0; t < 8; ++t) {
    PartitionCollectInput in = Valid(t);
    EXPECT_EQ(RefusalId(in), -1) << t;
    // No path, a zero-byte file and a missing file give the same refusal, and only for CD-ROM
    // types.
    for (const std::u16string& image : {std::u16string(), Win(dir_ / "empty.iso"),
                                        Win(dir_ / "missing.iso")}) {
      in.cd_image = image;
      EXPECT_EQ(RefusalId(in), IsCdRomType(t) ? 51104 : -1) << t;
    }
  }
  for (int t : {-1, 8, 9}) EXPECT_EQ(RefusalId(Valid(t)), 51108) << t;
}

TEST(PartitionRulesFiles, OpenedFileSize) {
  platform_test::TempDir dir;
  MakeSparse(dir / "a.bin", 1048577);
  EXPECT_EQ(OpenedFileSize(Win(dir / "a.bin")), std::optional<std::uint64_t>(1048577));
  platform_test::WriteBytes(dir / "zero.bin", "");
  // An empty file gives size 0, which differs from the empty optional of a path that cannot be
  // used.
  EXPECT_EQ(OpenedFileSize(Win(dir / "zero.bin")), std::optional<std::uint64_t>(0));
  EXPECT_FALSE(OpenedFileSize(Win(dir / "none.bin")));
  EXPECT_FALSE(OpenedFileSize(Win(dir.path())));
  fs::create_symlink(dir / "a.bin", dir / "link.bin");
  EXPECT_EQ(OpenedFileSize(Win(dir / "link.bin")), std::optional<std::uint64_t>(1048577));
  // ASSERT, because without the pipe the next check would pass merely for a missing path. Opening
  // a pipe for reading normally blocks until a writer comes, which would hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(OpenedFileSize(Win(dir / "pipe")));  // and no wait for a writer
}

TEST(PartitionRulesFiles, CountFolderFilesCountsFilesOfEverySubFolderOnly) {
  platform_test::TempDir dir;
  // Files only in a sub-folder.
  fs::create_directories(dir / "deep" / "a" / "b");
  platform_test::WriteBytes(dir / "deep" / "a" / "b" / "one.txt", "1");
  platform_test::WriteBytes(dir / "deep" / "a" / "two.txt", "2");
  EXPECT_EQ(CountFolderFiles(Win(dir / "deep")), 2u);
  // Only empty sub-folders.
  fs::create_directories(dir / "hollow" / "x" / "y");
  fs::create_directories(dir / "hollow" / "z");
  EXPECT_EQ(CountFolderFiles(Win(dir / "hollow")), 0u);
  // A link loop ends; a link to a file counts, a link to a folder is not followed.
  fs::create_directories(dir / "loop" / "sub");
  // The link points back at its own ancestor, so a walk that followed folder links would go round
  // again and again.
  fs::create_directory_symlink(dir / "loop", dir / "loop" / "sub" / "back");
  EXPECT_EQ(CountFolderFiles(Win(dir / "loop")), 0u);
  fs::create_symlink(dir / "deep" / "a" / "two.txt", dir / "loop" / "sub" / "file-link");
  fs::create_directory_symlink(dir / "deep", dir / "loop" / "deep-link");
  // Following deep-link would add the two files under deep and give 3.
  EXPECT_EQ(CountFolderFiles(Win(dir / "loop")), 1u);
  // A folder that is not there counts nothing.
  EXPECT_EQ(CountFolderFiles(Win(dir / "none")), 0u);
}

}  // namespace
}  // namespace qv::dialogs
