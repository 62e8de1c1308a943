// The PIA of the CIS image: the LUN layouts of every partition type worked out
// by hand, the hidden area, bin grading and fixed capacity, the password items,
// the FAT size, the LUN source checks, and the layouts that do not fit the drive.
// The PIA is read back with the test reader's byte offsets, never the engine's.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cis_fixture.h"
#include "cis_reader.h"
#include "platform/debug_output.h"

namespace {

using dginit_k641::testing::CisRig;
using dginit_k641::testing::DecodedPia;
using dginit_k641::testing::DecodePia;
namespace fs = std::filesystem;

constexpr std::uint32_t kUnit = 8192;             // R: 32 sectors x 256 pages
constexpr std::uint32_t kDriveSectors = 7864320;  // 960 blocks of R: 3,840 MB
constexpr std::uint8_t kUnwritten = 0xEE;

// A drive of `blocks` blocks of 32 x 256 sectors and the MP settings block; the
// PIA area starts out as 0xEE so that a field the engine leaves shows.
struct PiaRig : CisRig {
  explicit PiaRig(std::uint16_t blocks = 960, const char16_t* mp_bin = u"MP_58201XYZ.bin") : CisRig(0x10, mp_bin) {
    const qv::BootInfo b = Info();
    b.bVX_SectorPerPage(32);
    b.wUserPageNum(256);
    b.wUserBlkNum(blocks);
    b.bVX_Card_Mode()[0] = 0;
    b.bSpecialCaseFlag(0);
    std::fill(record->cis.begin() + 512, record->cis.begin() + 672, kUnwritten);
    Configure();
  }
  DecodedPia Pia() { return DecodePia(std::span<const std::uint8_t, 1024>(record->cis.data(), 1024)); }
  void Text(std::size_t offset, std::size_t units, std::u16string_view text) {
    SetConfigSettingText(setting, offset, units, text);
  }
  // DoUpdatePIA refuses with `trace` and leaves the CIS image, the total in
  // BootInfo and the data capacity as they were.
  void ExpectRefused(std::u16string_view trace) {
    const std::vector<std::uint8_t> before = record->cis;
    const std::uint32_t total = Info().dwMPRecordValue();
    const std::uint32_t data = engine->m_dwDataCapacity;
    platform::DebugCapture capture;
    engine->EnableLog = 1;
    EXPECT_EQ(engine->DoUpdatePIA(), 0);
    EXPECT_TRUE(capture.Contains(trace));
    EXPECT_EQ(record->cis, before);
    EXPECT_EQ(Info().dwMPRecordValue(), total);
    EXPECT_EQ(engine->m_dwDataCapacity, data);
  }
  // A file of `bytes` bytes in the program folder (sparse past its first byte).
  std::u16string File(const std::string& name, std::uint64_t bytes) {
    const fs::path p = folder.native() / name;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (bytes > 0) {
      out.seekp(static_cast<std::streamoff>(bytes - 1));
      out.put('x');
    }
    return platform::WindowsPath(p);
  }
};

constexpr std::uint32_t kNone = 0xEEEEEEEE;  // a field left as it was

TEST(DgInitPiaTest, LayoutOfEveryPartitionType) {
  struct Case {
    const char* what;
    std::int32_t type;
    std::array<std::int32_t, 3> ratio;
    std::uint64_t image_bytes;  // 0: no CD-ROM image
    std::uint32_t total;
    std::array<std::uint32_t, 3> capacity, offset;
  };
  // C = ceil(1,000,000 / 512) = 1,954 sectors.
  const std::vector<Case> cases = {
      {"0: one LUN", 0, {}, 0, kDriveSectors, {kDriveSectors, kNone, kNone}, {0, kNone, kNone}},
      {"1: one LUN", 1, {}, 1000000, kDriveSectors, {kDriveSectors, kNone, kNone}, {0, kNone, kNone}},
      {"2: 30 % is already whole blocks", 2, {30, 0, 0}, 0, kDriveSectors, {2359296, 5505024, kNone},
       {0, 2359296, kNone}},
      {"2: 33 % rounds up to a block", 2, {33, 0, 0}, 0, kDriveSectors, {2596864, 5267456, kNone},
       {0, 2596864, kNone}},
      {"3: as 2", 3, {33, 0, 0}, 0, kDriveSectors, {2596864, 5267456, kNone}, {0, 2596864, kNone}},
      // LUN1 = 50 % of 7,864,320 - 1,954 = 3,931,183.
      {"4: image then a share of the rest", 4, {0, 50, 0}, 1000000, kDriveSectors, {1954, 3931183, kNone},
       {0, 1954, kNone}},
      // LUN0 grows by 6,238 to 8,192; LUN1 shrinks by as much.
      {"5: image aligned", 5, {0, 50, 0}, 1000000, kDriveSectors, {8192, 3924945, kNone}, {0, 8192, kNone}},
      {"6: whole-block shares", 6, {20, 30, 50}, 0, kDriveSectors, {1572864, 2359296, 3932160},
       {0, 1572864, 3932160}},
      // Shares 2,595,225, 2,595,225 and 2,673,868; LUN0 takes 1,639 from LUN1,
      // LUN1 then 3,278 from LUN2.
      {"6: both aligned", 6, {33, 33, 34}, 0, kDriveSectors, {2596864, 2596864, 2670590}, {0, 2596864, 5193728}},
      // Shares of 7,862,366: 3,144,946 and 4,717,419; LUN0 takes 6,238 from LUN1,
      // LUN1 then 7,020 from LUN2.
      {"7: image and two shares", 7, {0, 40, 60}, 1000000, kDriveSectors, {8192, 3145728, 4710399},
       {0, 8192, 3153920}},
      {"8: no layout", 8, {50, 50, 0}, 0, kNone, {kNone, kNone, kNone}, {kNone, kNone, kNone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PiaRig rig;
    rig.setting.PartitionType = c.type;
    rig.setting.Lun0SizeRatio = c.ratio[0];
    rig.setting.Lun1SizeRatio = c.ratio[1];
    rig.setting.Lun2SizeRatio = c.ratio[2];
    if (c.image_bytes != 0) rig.Text(CONFIG_SETTING_TEXT(Lun0CDROMPath), rig.File("cd.iso", c.image_bytes));
    ASSERT_EQ(rig.engine->DoUpdatePIA(), 1);
    const DecodedPia p = rig.Pia();
    EXPECT_EQ(p.total, c.total);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(p.lun_capacity[i], c.capacity[i]) << i;
      EXPECT_EQ(p.lun_offset[i], c.offset[i]) << i;
    }
    EXPECT_EQ(p.lun_capacity[3], kNone);
    EXPECT_EQ(p.lun_offset[3], kNone);
    EXPECT_EQ(p.hidden_capacity, kNone);
    EXPECT_EQ(p.hidden_offset, kNone);
    EXPECT_EQ(rig.cis()[62], 2);  // 7,666 FAT sectors x 2 / 8,192 + 1
    EXPECT_EQ(rig.Info().dwMPRecordValue(), kDriveSectors);
    EXPECT_EQ(qv::Be32(rig.engine->m_bSortOutOrg + 0x899), kDriveSectors);
  }
}

TEST(DgInitPiaTest, HiddenAreaGrowsToWholeBlocks) {
  PiaRig rig;
  rig.setting.EnableHiddenArea = 1;
  rig.setting.HiddenAreaSize = 10;  // 20,480 sectors, padded to 24,576
  platform::DebugCapture capture;
  rig.engine->EnableLog = 1;
  ASSERT_EQ(rig.engine->DoUpdatePIA(), 1);
  const DecodedPia p = rig.Pia();
  EXPECT_EQ(p.hidden_capacity, 24576u);
  EXPECT_EQ(p.hidden_offset, 7839744u);
  EXPECT_EQ(p.lun_capacity[0], 7839744u);
  EXPECT_EQ(p.total, kDriveSectors);
  EXPECT_EQ(rig.engine->m_dwDataCapacity, 7839744u);
  EXPECT_TRUE(capture.Contains(u"[DoUpdatePIA] dwTotalCapacity(0x780000 Sectors, 3840 MB), Range(0x0 ~ 0x77FFFF)\n"));
  EXPECT_TRUE(capture.Contains(
      u"[DoUpdatePIA] dwLun0Capacity(0x77A000 Sectors, 3828 MB), dwLun0LBAOffset(0x0), Range(0x0 ~ 0x779FFF)\n"));
  EXPECT_TRUE(capture.Contains(u"[DoUpdatePIA] dwHiddenCapacity(0x6000 Sectors, 12 MB), dwHiddenLBAOffset(0x77A000), "
                               u"Range(0x77A000 ~ 0x77FFFF)\n"));
}

TEST(DgInitPiaTest, RefusedHiddenAreaLeavesTheImage) {
  struct Case {
    const char* what;
    std::uint32_t mb;
  };
  // 3,841 MB is more than the drive.
  for (const Case& c : {Case{"0 MB", 0}, Case{"larger than the drive", 3841}}) {
    SCOPED_TRACE(c.what);
    PiaRig rig;
    rig.setting.EnableHiddenArea = 1;
    rig.setting.HiddenAreaSize = c.mb;
    rig.ExpectRefused(u"Update PIA - Update PIA fail!\n");
  }
}

TEST(DgInitPiaTest, BinGradingAndFixedCapacity) {
  struct Case {
    const char* what;
    std::uint8_t capacity_type;
    std::uint32_t mask;
    std::uint32_t hidden_mb;
    std::uint32_t fixed_mb;
    std::uint32_t total, lun0, hidden_offset;
    std::uint32_t selected;  // nBinLevelSelected; 99: left as it was
  };
  // Levels 4,096, 3,500, 2,048, 1,024 MB: the drive's 3,840 MB reaches level 2.
  const std::vector<Case> cases = {
      {"level enabled", 2, 0x2, 0, 0, 7168000, 7168000, kNone, 2},
      {"level not enabled", 2, 0xD, 0, 0, kDriveSectors, kDriveSectors, kNone, 2},
      // 3,828 MB of data reaches 3,500 MB; the total adds the hidden area's
      // 10 MB (20,480 sectors), not its padding to whole blocks.
      {"with a hidden area", 2, 0x2, 10, 0, 7188480, 7168000, 7168000, 2},
      // A fixed capacity caps the data and the total (with the hidden area's MB).
      {"fixed capacity caps the data", 3, 0, 0, 1000, 2048000, 2048000, kNone, 99},
      {"fixed capacity with a hidden area", 3, 0, 10, 1000, 2068480, 2048000, 2048000, 99},
      {"fixed capacity above the drive", 3, 0, 0, 5000, kDriveSectors, kDriveSectors, kNone, 99},
      {"other type: no grading", 0, 0x2, 0, 0, kDriveSectors, kDriveSectors, kNone, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PiaRig rig;
    rig.engine->m_bCapacityType = c.capacity_type;
    const std::uint32_t levels[4] = {4096, 3500, 2048, 1024};
    std::copy(std::begin(levels), std::end(levels), rig.engine->m_dwBinLevelTbl);
    rig.tbl.nBinLevelNum = 4;
    rig.tbl.dwBinLevelMask = c.mask;
    rig.tbl.nBinLevelSelected = 99;
    rig.setting.EnableHiddenArea = c.hidden_mb != 0;
    rig.setting.HiddenAreaSize = c.hidden_mb;
    rig.setting.dwFixedCapacity = c.fixed_mb;
    ASSERT_EQ(rig.engine->DoUpdatePIA(), 1);
    const DecodedPia p = rig.Pia();
    EXPECT_EQ(p.total, c.total);
    EXPECT_EQ(p.lun_capacity[0], c.lun0);
    EXPECT_EQ(p.hidden_offset, c.hidden_offset);
    if (c.hidden_mb != 0) {
      EXPECT_EQ(p.hidden_capacity, 24576u);  // 20,480 sectors padded to whole blocks
      EXPECT_EQ(p.hidden_offset + c.hidden_mb * 2048, p.total);
    }
    EXPECT_EQ(rig.tbl.nBinLevelSelected, c.selected);
    EXPECT_EQ(rig.Info().dwMPRecordValue(), c.total);
  }
}

TEST(DgInitPiaTest, LevelsPastTheLevelCountAreNotGraded) {
  PiaRig rig;
  rig.engine->m_bCapacityType = 2;
  const std::uint32_t levels[3] = {8192, 4096, 2048};
  std::copy(std::begin(levels), std::end(levels), rig.engine->m_dwBinLevelTbl);
  rig.tbl.nBinLevelNum = 2;  // 2,048 MB is not a level in use
  rig.tbl.dwBinLevelMask = 0x7;
  rig.tbl.nBinLevelSelected = 99;
  ASSERT_EQ(rig.engine->DoUpdatePIA(), 1);
  EXPECT_EQ(rig.Pia().lun_capacity[0], kDriveSectors);
  EXPECT_EQ(rig.tbl.nBinLevelSelected, 99u);
}

TEST(DgInitPiaTest, PasswordItems) {
  struct Case {
    std::u16string retry, password;
    std::uint8_t host_flags;
    std::uint8_t retry_byte, flags;
  };
  const std::vector<Case> cases = {
      {u"", u"", 0x00, 6, 0x03},
      {u"", u"secret", 0x01, 6, 0x02},
      {u"12", u"", 0xF0, 12, 0xF3},
      {u"  300", u"x", 0xF1, 44, 0xF2},  // the low byte of 300
      {u"-1", u"x", 0x00, 255, 0x02},
      {u"7abc", u"x", 0x00, 7, 0x02},
      {u"abc", u"x", 0x00, 6, 0x02},  // no number: the default
      {u"12345678901", u"x", 0x00, 0xD2, 0x02},  // ten digits are read: 1,234,567,890
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases.data());
    PiaRig rig;
    rig.Text(CONFIG_SETTING_TEXT(PwdRetryTimes), c.retry);
    rig.Text(CONFIG_SETTING_TEXT(Password), c.password);
    rig.cis()[557] = c.host_flags;
    rig.engine->SetPwdItemInPIA();
    EXPECT_EQ(rig.cis()[556], c.retry_byte);
    EXPECT_EQ(rig.cis()[557], c.flags);
  }
}

TEST(DgInitPiaTest, SecureTextsAreStoredAsLowBytes) {
  PiaRig rig;
  rig.Text(CONFIG_SETTING_TEXT(Password), u"Pw\u0141d");  // U+0141 keeps its low byte 0x41
  // The host hands over the first 16 characters, without a terminator.
  const std::u16string name = u"operator-name-lo";
  std::memcpy(reinterpret_cast<unsigned char*>(&rig.setting) + offsetof(_stConfigSetting_K641, Username), name.data(),
              32);
  rig.Text(CONFIG_SETTING_TEXT(PwdHint), u"hint");
  ASSERT_EQ(rig.engine->DoUpdatePIA(), 1);
  const DecodedPia p = rig.Pia();
  const std::array<std::uint8_t, 16> password = {'P', 'w', 0x41, 'd'};
  const std::array<std::uint8_t, 16> user = {'o', 'p', 'e', 'r', 'a', 't', 'o', 'r',
                                             '-', 'n', 'a', 'm', 'e', '-', 'l', 'o'};
  const std::array<std::uint8_t, 16> hint = {'h', 'i', 'n', 't'};
  EXPECT_EQ(p.password, password);
  EXPECT_EQ(p.username, user);
  EXPECT_EQ(p.hint, hint);
  EXPECT_EQ(p.password_flags & 0x03, 0x02);
}

TEST(DgInitPiaTest, FatSizeOfFat32Volumes) {
  struct Case {
    std::uint32_t sectors, fat;
  };
  // (ceil((n - 8) x 1024 / (s x 1024 + 16)) x 8 + 1039) / 1024, s from the FAT32 table.
  const Case cases[] = {{7864320, 7666}, {66600, 33297}, {66601, 513},        {532481, 519},
                        {67108865, 8191}, {0xFFFFFFFF, 524161}, {8, 1},        {0, 1}};
  PiaRig rig;
  for (const Case& c : cases) EXPECT_EQ(rig.engine->GetFATSize_FAT32(c.sectors), c.fat) << c.sectors;
}

TEST(DgInitPiaTest, LunFileChecks) {
  PiaRig rig;
  const auto set_capacity = [&](int lun, std::uint32_t sectors) { qv::PutBe32(rig.cis() + 516 + 4 * lun, sectors); };
  // An empty folder path passes; a LUN of capacity 0 takes only an image below 1 KB.
  set_capacity(0, 0);
  EXPECT_EQ(rig.engine->CheckLunFile(0, 0), 1);
  rig.Text(CONFIG_SETTING_TEXT(Lun0CDROMPath), rig.File("a.iso", 1024));
  EXPECT_EQ(rig.engine->CheckLunFile(0, 1), 0);
  rig.Text(CONFIG_SETTING_TEXT(Lun0CDROMPath), rig.File("b.iso", 1023));
  EXPECT_EQ(rig.engine->CheckLunFile(0, 1), 1);
  rig.Text(CONFIG_SETTING_TEXT(Lun0CDROMPath), u"");
  EXPECT_EQ(rig.engine->CheckLunFile(0, 1), 0);  // no image
  rig.Text(CONFIG_SETTING_TEXT(Lun0CDROMPath), rig.folder.windows() + u"missing.iso");
  EXPECT_EQ(rig.engine->CheckLunFile(0, 1), 0);
  // A relative name lies in the program folder.
  rig.File("rel.iso", 10);
  rig.Text(CONFIG_SETTING_TEXT(Lun0CDROMPath), u"rel.iso");
  EXPECT_EQ(rig.engine->CheckLunFile(0, 1), 1);
  // LUN 1 and 2 images are their file paths.
  set_capacity(2, 2);  // 1 KB
  rig.Text(CONFIG_SETTING_TEXT(Lun2FilePath), rig.File("c.img", 2048));
  EXPECT_EQ(rig.engine->CheckLunFile(2, 1), 0);
  set_capacity(2, 4);
  EXPECT_EQ(rig.engine->CheckLunFile(2, 1), 1);
  EXPECT_EQ(rig.engine->CheckLunFile(3, 0), 0);
}

// The folder sum counts every file of the tree in 64 bits and follows no link to
// a folder: a tree that does not fit is refused, also when its top level alone
// or the low 32 bits of its sizes would fit.
// A LUN folder counts the files directly in it: neither its subfolders nor
// links; a file past 4 GiB with its whole size.
TEST(DgInitPiaTest, LunFolderCountsItsOwnFilesOnly) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::uint64_t>> files;
    std::uint32_t capacity;  // sectors
    int fits;
  };
  const std::vector<Case> cases = {
      {"top level fits", {{"a.bin", 600 * 1024}}, 2048, 1},
      {"sub-folder files do not count", {{"a.bin", 600 * 1024}, {"deep/er/b.bin", 500 * 1024}}, 2048, 1},
      {"exactly the LUN", {{"a.bin", 600 * 1024}, {"b.bin", 424 * 1024}}, 2048, 1},
      {"one kilobyte more", {{"a.bin", 600 * 1024}, {"b.bin", 425 * 1024}, {"sub/c.bin", 1}}, 2048, 0},
      {"a file past 4 GiB", {{"big.bin", (std::uint64_t{1} << 32) + 10 * 1024}}, 4096, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PiaRig rig;
    for (const auto& [name, bytes] : c.files) rig.File("lun1/" + name, bytes);
    qv::PutBe32(rig.cis() + 520, c.capacity);
    rig.Text(CONFIG_SETTING_TEXT(Lun1FilePath), rig.folder.windows() + u"lun1");
    platform::DebugCapture capture;
    rig.engine->EnableLog = 1;
    EXPECT_EQ(rig.engine->CheckLunFile(1, 0), c.fits);
    EXPECT_TRUE(capture.Contains(u"[CheckLunFile] FilePath = " + rig.folder.windows() + u"lun1\r\n"));
  }
  PiaRig rig;
  rig.File("lun1/a.bin", 100 * 1024);
  rig.File("elsewhere/big.bin", 5000 * 1024);
  fs::create_directory_symlink(rig.folder.native() / "elsewhere", rig.folder.native() / "lun1" / "link");
  fs::create_symlink(rig.folder.native() / "elsewhere" / "big.bin", rig.folder.native() / "lun1" / "big.bin");
  qv::PutBe32(rig.cis() + 520, 2048);
  rig.Text(CONFIG_SETTING_TEXT(Lun1FilePath), u"lun1");
  platform::DebugCapture capture;
  rig.engine->EnableLog = 1;
  EXPECT_EQ(rig.engine->CheckLunFile(1, 0), 1);
  EXPECT_TRUE(capture.Contains(u"[CheckLunFile] TotalSize = 0x64\n"));
}

TEST(DgInitPiaTest, LunSourcesOfEachPartitionType) {
  struct Case {
    std::int32_t type;
    bool lun0_folder_too_big, image_too_big, lun1_folder_too_big, lun2_folder_too_big;
    int result;
  };
  const std::vector<Case> cases = {
      {0, true, false, false, false, 0}, {0, false, true, true, true, 1},
      {1, true, true, false, false, 0},  {1, true, false, true, true, 1},
      {3, false, false, true, false, 0}, {5, false, true, false, false, 0},
      {5, true, false, false, true, 1},  {6, false, false, false, true, 0},
      {7, true, false, false, false, 1}, {7, false, false, true, false, 0},
      {9, true, true, true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    PiaRig rig;
    rig.setting.PartitionType = c.type;
    for (int lun = 0; lun < 3; ++lun) qv::PutBe32(rig.cis() + 516 + 4 * lun, 4);  // 2 KB each
    const auto folder = [&](const std::string& name, bool too_big) {
      rig.File(name + "/f.bin", too_big ? 3 * 1024 : 1024);
      return rig.folder.windows() + platform::FromUtf8(name);
    };
    rig.Text(CONFIG_SETTING_TEXT(Lun0FilePath), folder("l0", c.lun0_folder_too_big));
    rig.Text(CONFIG_SETTING_TEXT(Lun1FilePath), folder("l1", c.lun1_folder_too_big));
    rig.Text(CONFIG_SETTING_TEXT(Lun2FilePath), folder("l2", c.lun2_folder_too_big));
    rig.Text(CONFIG_SETTING_TEXT(Lun0CDROMPath), rig.File("cd.iso", c.image_too_big ? 3 * 1024 : 1024));
    EXPECT_EQ(rig.engine->CheckLunFileSize(), c.result);
  }
}

TEST(DgInitPiaTest, LunSourceThatDoesNotFitRefusesTheUpdate) {
  PiaRig rig;
  rig.setting.PartitionType = 1;  // the image is missing
  rig.Text(CONFIG_SETTING_TEXT(Lun0CDROMPath), u"missing.iso");
  rig.ExpectRefused(u"Update PIA - CheckLunFileSize() Error!\n");
}

// Layouts that computed in 32 bits would wrap or pass the drive's end: an image
// larger than the data capacity, and ratios above 100 in all, are refused.
TEST(DgInitPiaTest, LayoutsBeyondTheDriveAreRefused) {
  struct Case {
    const char* what;
    std::int32_t type;
    std::array<std::int32_t, 3> ratio;
    std::uint64_t image_bytes;
    std::uint32_t hidden_mb;
  };
  // 4 blocks: 32,768 sectors (16 MiB); the image is 17 MiB.
  constexpr std::uint64_t kLargeImage = 17u << 20;
  const std::vector<Case> cases = {
      {"4: image larger than the drive", 4, {0, 50, 0}, kLargeImage, 0},
      {"5: image larger than the drive", 5, {0, 50, 0}, kLargeImage, 0},
      {"7: image larger than the drive", 7, {0, 50, 50}, kLargeImage, 0},
      {"4: image within the drive, larger than the data", 4, {0, 50, 0}, 15u << 20, 2},
      {"2: LUN0 over 100 %", 2, {120, 0, 0}, 0, 0},
      {"4: LUN1 over 100 %", 4, {0, 150, 0}, 1024, 0},
      {"6: ratios above 100 in all", 6, {50, 40, 20}, 0, 0},
      {"7: ratios above 100 in all", 7, {0, 60, 50}, 1024, 0},
      {"6: a negative ratio", 6, {50, -10, 20}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PiaRig rig(4);
    rig.setting.PartitionType = c.type;
    rig.setting.Lun0SizeRatio = c.ratio[0];
    rig.setting.Lun1SizeRatio = c.ratio[1];
    rig.setting.Lun2SizeRatio = c.ratio[2];
    rig.setting.EnableHiddenArea = c.hidden_mb != 0;
    rig.setting.HiddenAreaSize = c.hidden_mb;
    if (c.image_bytes != 0) rig.Text(CONFIG_SETTING_TEXT(Lun0CDROMPath), rig.File("cd.iso", c.image_bytes));
    rig.ExpectRefused(u"Update PIA - Update PIA fail!\n");
  }
}

// N28 flash takes the capacity the GA check kept for the VX plane count; a
// hidden area whose block padding passes that capacity is refused rather than
// leaving a negative data capacity.
TEST(DgInitPiaTest, N28TakesTheGaCapacity) {
  PiaRig rig(960, u"MP_58201DE1H.bin");
  rig.Info().VXPlane(2);
  rig.engine->m_dwGaCapacity[0] = 100 * kUnit;
  rig.engine->m_dwGaCapacity[1] = 300 * kUnit;
  rig.engine->m_dwGaCapacity[2] = 500 * kUnit;
  ASSERT_EQ(rig.engine->DoUpdatePIA(), 1);
  EXPECT_EQ(rig.Pia().lun_capacity[0], 300 * kUnit);

  rig.engine->m_dwGaCapacity[1] = 30000;  // 14 MB fit, padded to 32,768 they do not
  rig.setting.EnableHiddenArea = 1;
  rig.setting.HiddenAreaSize = 14;
  rig.ExpectRefused(u"Update PIA - Update PIA fail!\n");
}

}  // namespace
