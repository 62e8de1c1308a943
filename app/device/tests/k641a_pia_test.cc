// CK641A's USB descriptor, PIA and MP record operations on its CIS image: the
// bytes they leave, the failures with their code, and what reaches the traces.
// The drive's stored MP record is stood in by the subclass.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "cis_bytes_fixture.h"
#include "device/cis_records.h"
#include "device/device_exception.h"
#include "device/k641a.h"
#include "platform/debug_output.h"
#include "platform/fake_clock.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "test_util.h"

namespace qv::device {
namespace {

using testing::Hex;
using testing::Place;

// Checks the bytes CK641A leaves in its in-memory CIS image for the PIA, the MP record and the USB
// descriptors. PiaDevice opens the needed members to the tests and fixes the time, the version
// text and the drive's stored record, so the expected bytes are constants. A test edits settings_,
// takes a Device() of a given size, calls Update() and compares slices of the image or the failure
// it returned. The device holds a pointer to settings_, so edits made after its creation still
// reach it. Failures and partition types run as parameter tables.
constexpr std::time_t kMPTime = 1'797'469'323;  // 2026/12/17_01:02:03 UTC
// These three texts are unlike anything the layout trace prints, so a match in the captured lines
// can only come from the settings.
constexpr char16_t kPassword[] = u"Sesame-77";
constexpr char16_t kUsername[] = u"operator-x";
constexpr char16_t kHint[] = u"blue-door";

class PiaDevice : public CK641A {
 public:
  using CK641A::CK641A;
  using CK641A::BuildMPRecord;
  using CK641A::BuildUsbDescriptors;
  using CK641A::CheckLunFolderFits;
  using CK641A::UpdatePIA;

  // 1,000 blocks of 256 pages of 8 sectors unless `blocks` says otherwise;
  // alignment unit 16 pages = 128 sectors.
  void SetGeometry(std::uint16_t blocks) {
    m_BootData.fill(0);
    // The block count is stored high byte first: 1,000 is 03 E8.
    m_BootData[98] = static_cast<std::uint8_t>(blocks >> 8);
    m_BootData[99] = static_cast<std::uint8_t>(blocks);
    // High byte of the pages per block; byte 53 stays zero from the fill, giving 0x0100 = 256. A
    // block is then 256 x 8 = 2,048 sectors of 512 bytes, or 1 MiB, so the block count is also the
    // drive size in MiB.
    m_BootData[52] = 0x01;
    m_BootData[57] = 8;
    m_BootData[51] = 16;
  }
  std::array<std::uint8_t, kCisInfoCopyBytes>& Cis() { return m_CISInfo; }
  std::array<std::uint8_t, kIdPageBytes>& IdPageData() { return m_IDPage; }
  std::array<std::uint8_t, kBootDataBytes>& Boot() { return m_BootData; }
  void SetCardModeText(std::u16string text) { m_strCardModeText = std::move(text); }
  void SetDQSCalibration(int result) { m_nDQSCalibration = result; }
  int BinIndex() const { return m_nBinIndex; }

  std::optional<std::array<std::uint8_t, kMPRecordBytes>> stored_record;  // the drive's, decoded
  int stored_reads = 0;

 protected:
  int ReadStoredMPRecord(std::span<std::uint8_t, kMPRecordBytes> out) override {
    ++stored_reads;
    // Done before the check for a record, so a read that fails overwrites the image as well. PIA
    // bytes that were in the image before this call would show up as D5.
    m_CISInfo.fill(0xD5);  // as the real read does: the drive's CIS replaces the member
    if (!stored_record) return 0;
    std::copy(stored_record->begin(), stored_record->end(), out.begin());
    return 1;
  }
  std::time_t CurrentMPTime() const override { return kMPTime; }
  std::u16string ProgramVersionText() const override { return u"1.0.2.3"; }
};

class K641APiaTest : public ::testing::Test {
 public:
  // The record holds the time as local text, so the zone is fixed; tzset makes the C library take
  // the new value.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    auto& part = settings_.PartitionSetting;
    // Type 2 with a ratio of 50 splits the drive into two LUNs, 500 MiB each on the default 1,000
    // blocks.
    part.PartitionType = 2;
    part.Lun0SizeRatio = 50;
    platform::CopyToField(part.Password, 32, kPassword);
    platform::CopyToField(part.Username, 32, kUsername);
    platform::CopyToField(part.PwdHint, 32, kHint);
    platform::CopyToField(settings_.DIDeroOption.MPBinFileName, 260, u"Bin\\AA01\\fw_aa.bin");
    platform::CopyToField(settings_.DIDeroOption.MPBinFileName_BA, 260, u"Bin\\BA01\\fw_ba.bin");
  }
  // The block count is the size in MiB, so Device(9) is a 9 MiB drive whose limit small files can
  // reach.
  std::unique_ptr<PiaDevice> Device(std::uint16_t blocks = 1000) {
    auto device = std::make_unique<PiaDevice>(3, &settings_, clock_);
    device->SetGeometry(blocks);
    return device;
  }
  // The code and rollback flag UpdatePIA throws; nullopt when it succeeds.
  std::optional<std::pair<std::uint32_t, bool>> Update(PiaDevice& device) {
    try {
      device.UpdatePIA();
    } catch (const CTQDeviceException& e) {
      return std::make_pair(e.ErrorCode(), e.Rollback());
    }
    return std::nullopt;
  }
  // Works on a copy, so unscrambling the record for a comparison leaves the device's image as it
  // was.
  static std::array<std::uint8_t, kCisMPRecordBytes> ClearRecord(PiaDevice& device) {
    std::array<std::uint8_t, kCisMPRecordBytes> record;
    std::copy_n(device.Cis().begin() + kCisMPRecordOffset, kCisMPRecordBytes, record.begin());
    UnscrambleMPRecord(record);
    return record;
  }
  // A file of `bytes` (sparse) at `name` below the temporary folder.
  void MakeFile(const std::string& name, std::uintmax_t bytes) {
    const auto path = temp_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path).close();
    std::filesystem::resize_file(path, bytes);
  }
  // The folder is created even if no file follows, and the setting gets it as a Windows path, the
  // form the device expects.
  void SetFolder(char16_t* field, const std::string& name) {
    std::filesystem::create_directories(temp_ / name);
    platform::CopyToField(field, 260, platform::WindowsPath(temp_ / name));
  }

  _stDIDeroSetting settings_{};
  platform::FakeClock clock_;
  platform_test::TempDir temp_;
};

// 64 bits wide, because the largest test file, 4,097 of these, does not fit in 32.
constexpr std::uint64_t kMiB = 1024 * 1024;

TEST_F(K641APiaTest, PiaBytesOfTwoLuns) {
  auto device = Device();
  // A filler that is not zero shows both kinds of mistake: a PIA byte that was not written, and a
  // write in front of the PIA.
  device->Cis().fill(0x77);
  ASSERT_EQ(Update(*device), std::nullopt);
  // 2,048,000 sectors: LUN 1 at 1,024,000 (a multiple of 128).
  std::vector<std::uint8_t> expected = Hex(
      "00 1F 40 00  00 0F A0 00  00 0F A0 00  00 00 00 00  00 00 00 00  00 00 00 00"
      "00 00 00 00  00 0F A0 00  00 00 00 00  00 00 00 00  00 00 00 00  06 02 00 00"
      "53 65 73 61 6D 65 2D 37 37 00 00 00 00 00 00 00"    // Sesame-77
      "6F 70 65 72 61 74 6F 72 2D 78 00 00 00 00 00 00"    // operator-x
      "62 6C 75 65 2D 64 6F 6F 72 00 00 00 00 00 00 00");  // blue-door
  // The rest of the area must be zero, so the build has to clear it and not just write the used
  // fields.
  expected.resize(kCisPiaBytes, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(device->Cis().begin() + kCisPiaOffset,
                                      device->Cis().begin() + kCisPiaOffset + kCisPiaBytes),
            expected);
  EXPECT_TRUE(std::all_of(device->Cis().begin(), device->Cis().begin() + kCisPiaOffset,
                          [](std::uint8_t b) { return b == 0x77; }));
}

TEST_F(K641APiaTest, TraceShowsTheLayout) {
  auto device = Device();
  platform::DebugCapture capture;
  ASSERT_EQ(Update(*device), std::nullopt);
  // The ranges end at the last sector, one below the sum of offset and size: 0x1F4000 sectors end
  // at 0x1F3FFF. Dividing the sectors by 2,048 gives the MB figure. The whole list is compared, so
  // one extra trace line fails the test.
  const std::vector<std::u16string> expected = {
      u"\n",
      u"dwTotalCapacity(0x1F4000 Sectors, 1000 MB), Range(0x0 ~ 0x1F3FFF)\n",
      u"dwLun0Capacity(0xFA000 Sectors, 500 MB), dwLun0LBAOffset(0x0), Range(0x0 ~ 0xF9FFF)\n",
      u"dwLun1Capacity(0xFA000 Sectors, 500 MB), dwLun1LBAOffset(0xFA000), "
      u"Range(0xFA000 ~ 0x1F3FFF)\n",
      u"\n"};
  EXPECT_EQ(capture.Lines(), expected);
}

TEST_F(K641APiaTest, SecureLunTextsNeverReachTheTraces) {
  // Started before the device is created, so traces from its construction are searched too.
  platform::DebugCapture capture;
  auto device = Device();
  ASSERT_EQ(Update(*device), std::nullopt);
  settings_.PartitionSetting.EnableHiddenArea = 1;  // then a failing run
  // The run has to fail, or the traces of the error path would not be among those searched.
  ASSERT_NE(Update(*device), std::nullopt);
  SetFolder(settings_.PartitionSetting.Lun0FilePath, "lun0");
  MakeFile("lun0/big.bin", 600 * kMiB);
  // Switched off again so that the third run gets past the hidden area and fails on 600 MiB of
  // files in a 500 MiB LUN.
  settings_.PartitionSetting.EnableHiddenArea = 0;
  ASSERT_NE(Update(*device), std::nullopt);
  // Without captured lines the search below would pass without having checked anything.
  ASSERT_FALSE(capture.Lines().empty());
  for (std::u16string_view secret : {std::u16string_view(kPassword), std::u16string_view(kUsername),
                                     std::u16string_view(kHint)})
    EXPECT_FALSE(capture.Contains(secret)) << platform::ToUtf8(secret);
}

TEST_F(K641APiaTest, MPRecordOfTheRun) {
  auto device = Device();
  device->Cis()[kCisDQSDelayU2] = 0x1A;
  device->Cis()[kCisDQSDelayU3] = 0x2B;
  device->Boot()[32] = 0x21;  // ECC setting 0: level 8
  device->SetCardModeText(u"PN01_98DE_2_TLC");
  device->SetDQSCalibration(1);
  settings_.FlashSetting.OptimizeType = 2;
  settings_.FlashSetting.ScanMode = 0x103;
  settings_.FlashSetting.LLFCheck = 1;
  settings_.FlashSetting.ScanLevel = 4;
  settings_.CapacitySetting.Type = 0;
  settings_.DIDeroOption.CheckSelfTestDevice = 1;
  ASSERT_EQ(Update(*device), std::nullopt);
  // Starts as zeros, so the gaps between the fields and the unused ends of the texts must be zero
  // in the record as well.
  std::array<std::uint8_t, kCisMPRecordBytes> expected{};
  Place(expected, 0, {'1', '.', '0', '.', '2', '.', '3'});
  // The time text has 19 characters and ends at byte 38, directly in front of the next field, so
  // there is no terminator between them.
  Place(expected, 20, {'2', '0', '2', '6', '/', '1', '2', '/', '1', '7', '_', '0', '1', ':', '0',
                       '2', ':', '0', '3'});
  // Unlike the PIA, the capacity is stored low byte first: E8 03 00 00 is 1,000.
  Place(expected, 39, Hex("02 03 01 04 08 00  E8 03 00 00"));  // 1,000 MiB over both LUNs
  // The file name goes in without its folders: Bin\AA01\fw_aa.bin becomes fw_aa.bin.
  const std::string card = "PN01_98DE_2_TLC", bin = "fw_aa.bin", tag = "QV520DIDero_201012D";
  Place(expected, 49, {card.begin(), card.end()});
  Place(expected, 149, {bin.begin(), bin.end()});
  Place(expected, 199, {tag.begin(), tag.end()});
  // The last two bytes repeat the DQS delays put into the image above, so the record depends on
  // what the image held when UpdatePIA was called.
  Place(expected, 249, Hex("03 1A 2B"));
  EXPECT_EQ(ClearRecord(*device), expected);
  EXPECT_EQ(device->stored_reads, 0);  // only Update Information keeps the drive's record
}

TEST_F(K641APiaTest, SecondControllerVariantNamesItsOwnBinFile) {
  auto device = Device();
  // The value 17 in this ID page byte makes the record name MPBinFileName_BA instead of
  // MPBinFileName.
  device->IdPageData()[136] = 17;
  ASSERT_EQ(Update(*device), std::nullopt);
  const auto record = ClearRecord(*device);
  EXPECT_EQ(std::string(record.begin() + 149, record.begin() + 158), "fw_ba.bin");
}

TEST_F(K641APiaTest, UpdateInformationKeepsTheStoredRecord) {
  settings_.DIDeroOption.ActionItem = 1;
  auto device = Device();
  std::array<std::uint8_t, kMPRecordBytes> stored;
  // Neighbouring bytes differ, so a record copied with a shift or cut short would not match.
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<std::uint8_t>(i * 7 + 1);
  device->stored_record = stored;
  ASSERT_EQ(Update(*device), std::nullopt);
  EXPECT_EQ(device->stored_reads, 1);
  std::array<std::uint8_t, kCisMPRecordBytes> scrambled = stored;
  // The stored record is handed over decoded, so the image must hold it scrambled again, otherwise
  // unchanged.
  ScrambleMPRecord(scrambled);
  EXPECT_TRUE(std::equal(scrambled.begin(), scrambled.end(),
                         device->Cis().begin() + kCisMPRecordOffset));
}

TEST_F(K641APiaTest, UpdateInformationKeepsTheNewPia) {
  auto device = Device();
  ASSERT_EQ(Update(*device), std::nullopt);
  // The image of a normal MP run is the reference. The PIA starts at byte 512, so the first 672
  // bytes include its beginning.
  const auto mp_pia = std::vector<std::uint8_t>(device->Cis().begin(), device->Cis().begin() + 672);
  settings_.DIDeroOption.ActionItem = 1;
  for (bool readable : {true, false}) {
    auto update = Device();
    // An all-zero record is enough, since the test compares the image in front of byte 672 and not
    // the record. Both rounds go through the read that fills the image with D5, so they pass only
    // if the new PIA is in place after it.
    if (readable) update->stored_record.emplace();
    ASSERT_EQ(Update(*update), std::nullopt);
    EXPECT_EQ(std::vector<std::uint8_t>(update->Cis().begin(), update->Cis().begin() + 672), mp_pia)
        << "stored record readable: " << readable;
  }
}

TEST_F(K641APiaTest, UpdateInformationWithoutStoredRecordBuildsANewOne) {
  settings_.DIDeroOption.ActionItem = 1;
  auto device = Device();
  ASSERT_EQ(Update(*device), std::nullopt);
  // The read was tried once and gave nothing; the tag at byte 199 then shows that a new record was
  // built in its place.
  EXPECT_EQ(device->stored_reads, 1);
  const auto record = ClearRecord(*device);
  EXPECT_EQ(std::string(record.begin() + 199, record.begin() + 218), "QV520DIDero_201012D");
}

TEST_F(K641APiaTest, BinIndexOfTheDrive) {
  settings_.CapacitySetting.Type = 2;
  // On a 1,000 MiB drive the bin of 2,000 does not fit and the one of 900 is the first that does.
  // Its index is reported as 2, so bins count from 1.
  const int bins[] = {2000, 900, 500};
  std::copy(std::begin(bins), std::end(bins), settings_.CapacitySetting.BinCapacity);
  // Bit 1 belongs to the second bin and fixes its capacity, so the PIA gets 900 MiB rather than
  // the drive's full 1,000.
  settings_.CapacitySetting.BinFixCapacity = 0x2;
  auto device = Device();
  platform::DebugCapture capture;
  ASSERT_EQ(Update(*device), std::nullopt);
  EXPECT_EQ(device->BinIndex(), 2);
  // Bin 2 is fixed at 900 MiB: 1,843,200 sectors.
  EXPECT_EQ(std::vector<std::uint8_t>(device->Cis().begin() + 512, device->Cis().begin() + 516),
            Hex("00 1C 20 00"));
  const auto lines = capture.Lines();
  // The layout trace has two bare line feeds of its own, as TraceShowsTheLayout lists them; the
  // third comes from the bin.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), u"\n"), 3);  // the bin's line feed first
}

// Each failure of the PIA build: 62519 with rollback.
struct FailureCase {
  const char* name;
  // May be null when the files alone cause the failure. The lambdas in the table capture nothing,
  // which lets them convert to this plain pointer.
  void (*arrange)(_stDIDeroSetting&);
  std::uint16_t blocks;                                             // 1 MiB each
  std::vector<std::pair<std::string, std::uintmax_t>> lun0_files;  // one LUN with these files
};

class K641APiaFailureTest : public K641APiaTest,
                            public ::testing::WithParamInterface<FailureCase> {};

const FailureCase kFailures[] = {
    {"HiddenAreaOfSizeZero", [](_stDIDeroSetting& s) { s.PartitionSetting.EnableHiddenArea = 1; },
     1000, {}},
    {"HiddenAreaLargerThanDrive",
     [](_stDIDeroSetting& s) {
       s.PartitionSetting.EnableHiddenArea = 1;
       // One MiB more than the 1,000 the drive has.
       s.PartitionSetting.HiddenAreaSize = 1001;
     },
     1000, {}},
    {"PasswordLongerThanItsSlot",
     [](_stDIDeroSetting& s) {
       // 17 characters for a slot of 16 bytes. The settings field holds 32, so the text arrives
       // there whole and it is the PIA build that must refuse it.
       platform::CopyToField(s.PartitionSetting.Password, 32, u"0123456789abcdefg");
     },
     1000, {}},
    {"Lun0FolderOf10MiBOn9MiB", nullptr, 9, {{"a.bin", 6 * kMiB}, {"b.bin", 4 * kMiB}}},
    {"FilesInSubFoldersCount", nullptr, 9, {{"a.bin", 1 * kMiB}, {"deep/er/b.bin", 9 * kMiB}}},
    // 4 GiB + 1 MiB: its low 32 bits alone would fit.
    {"FileSizesCountAll64Bits", nullptr, 1000, {{"huge.bin", 4096 * kMiB + kMiB}}},
};

TEST_P(K641APiaFailureTest, Throws62519WithRollback) {
  if (GetParam().arrange) GetParam().arrange(settings_);
  if (!GetParam().lun0_files.empty()) {
    // Type 0 gives the whole drive to a single LUN, so the files are measured against the full
    // block count.
    settings_.PartitionSetting.PartitionType = 0;
    SetFolder(settings_.PartitionSetting.Lun0FilePath, "lun0");
    for (const auto& [name, bytes] : GetParam().lun0_files) MakeFile("lun0/" + name, bytes);
  }
  auto device = Device(GetParam().blocks);
  EXPECT_EQ(Update(*device), std::make_pair(std::uint32_t{62519}, true));
}

// The names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Failures, K641APiaFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(K641APiaTest, Lun1FolderTooLarge) {
  SetFolder(settings_.PartitionSetting.Lun1FilePath, "lun1");
  MakeFile("lun1/a.bin", 501 * kMiB);  // LUN 1 holds 500 MiB
  auto device = Device();
  EXPECT_EQ(Update(*device), std::make_pair(std::uint32_t{62519}, true));
}

TEST_F(K641APiaTest, CdromImageLargerThanItsLun) {
  // With type 1 the content of LUN 0 is an image file instead of a folder: 10 MiB here against a
  // drive of 9.
  settings_.PartitionSetting.PartitionType = 1;
  MakeFile("cd.iso", 10 * kMiB);
  platform::CopyToField(settings_.PartitionSetting.Lun0CDROMPath, 260,
                        platform::WindowsPath(temp_ / "cd.iso"));
  auto device = Device(9);
  EXPECT_EQ(Update(*device), std::make_pair(std::uint32_t{62519}, true));
}

TEST_F(K641APiaTest, FolderThatFillsItsLunExactlyFits) {
  settings_.PartitionSetting.PartitionType = 0;
  SetFolder(settings_.PartitionSetting.Lun0FilePath, "lun0");
  MakeFile("lun0/a.bin", 5 * kMiB);
  MakeFile("lun0/sub/b.bin", 4 * kMiB);
  // 5 MiB and 4 MiB in a subfolder make exactly 9, so a total equal to the LUN size must count as
  // fitting.
  auto device = Device(9);
  EXPECT_EQ(Update(*device), std::nullopt);
  EXPECT_EQ(device->CheckLunFolderFits(1), 1);  // no folder set: fits
  EXPECT_EQ(device->CheckLunFolderFits(3), 0);  // no such LUN
}

TEST_F(K641APiaTest, UsbDescriptorsFromTheSettings) {
  auto& product = settings_.ProductInfo;
  product.VID = 0xABCD;
  product.PID = 0x0102;
  product.Power = 200;
  product.Power_U3 = 800;
  platform::CopyToField(product.USBVendor, 128, u"V");
  auto device = Device();
  device->SetDeviceString(u"SN1");
  device->IdPageData()[194] = 0x80;
  // The call below returns this byte, 0x81, and not the 0x80 set at 194, whose bit 0 is clear.
  device->IdPageData()[193] = 0x81;  // second flagged byte, bit 0 set
  EXPECT_EQ(device->BuildUsbDescriptors(), 0x81);
  const auto& cis = device->Cis();
  // USB stores 16-bit fields low byte first, so VID 0xABCD appears as CD AB and PID 0x0102 as 02
  // 01.
  EXPECT_EQ(std::vector<std::uint8_t>(cis.begin() + 128, cis.begin() + 146),
            Hex("12 01 10 02 00 00 00 40 CD AB 02 01 10 02 02 01 04 01"));
  // Both fields end up as 100 from different settings: USB 2 counts power in units of 2 mA, 200 /
  // 2, and SuperSpeed in units of 8 mA, 800 / 8.
  EXPECT_EQ(cis[154], 100);
  EXPECT_EQ(cis[410], 100);
  // A string descriptor's length counts its own two header bytes: 2 + 3 x 2 = 8 for SN1 in UTF-16.
  // The two zeros after it lie outside that length.
  EXPECT_EQ(std::vector<std::uint8_t>(cis.begin() + 288, cis.begin() + 298),
            Hex("08 03 53 00 4E 00 31 00 00 00"));
  EXPECT_EQ(cis[462], 0x06);
}

// Which LUN contents each partition type checks.
class LunCheckDevice : public PiaDevice {
 public:
  using PiaDevice::PiaDevice;
  using CK641A::CheckLunContentFits;
  // Reports a fit every time, so the walk over the LUNs is not cut short and asked holds the full
  // list in order.
  int CheckLunFolderFits(int lun) override {
    asked.push_back(lun);
    return 1;
  }
  std::vector<int> asked;
};

struct ContentCase {
  int partition_type;
  std::vector<int> folders;
};

class K641ALunContentTest : public K641APiaTest,
                            public ::testing::WithParamInterface<ContentCase> {};

TEST_P(K641ALunContentTest, FoldersOfTheLayout) {
  settings_.PartitionSetting.PartitionType = GetParam().partition_type;
  LunCheckDevice device(3, &settings_, clock_);
  // No CD-ROM path is set here, so the types that also check an image must accept its absence;
  // type 8 asks for no folder and succeeds as well.
  EXPECT_EQ(device.CheckLunContentFits(), 1);
  EXPECT_EQ(device.asked, GetParam().folders);
}

INSTANTIATE_TEST_SUITE_P(Types, K641ALunContentTest,
                         ::testing::Values(ContentCase{0, {0}}, ContentCase{1, {}},
                                           ContentCase{2, {0, 1}}, ContentCase{3, {0, 1}},
                                           ContentCase{4, {1}}, ContentCase{5, {1}},
                                           ContentCase{6, {0, 1, 2}}, ContentCase{7, {1, 2}},
                                           ContentCase{8, {}}));

TEST_F(K641APiaTest, CdromImageIsCheckedAgainstLun0) {
  MakeFile("cd.iso", 9 * kMiB + 1024);
  platform::CopyToField(settings_.PartitionSetting.Lun0CDROMPath, 260,
                        platform::WindowsPath(temp_ / "cd.iso"));
  // The four types that check the image. Since the folder check is overridden to succeed, a 0 can
  // come only from the image, which exceeds the 0x4800 sectors of LUN 0 by two.
  for (int type : {1, 4, 5, 7}) {
    settings_.PartitionSetting.PartitionType = type;
    LunCheckDevice device(3, &settings_, clock_);
    // LUN 0 of 9 MiB: the image is 1 KiB too large.
    std::copy_n(Hex("00 00 48 00").begin(), 4, device.Cis().begin() + 516);
    EXPECT_EQ(device.CheckLunContentFits(), 0) << "type " << type;
  }
}

}  // namespace
}  // namespace qv::device
