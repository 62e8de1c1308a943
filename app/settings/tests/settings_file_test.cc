/*
 * Checks the reading and writing of station settings files against a record in memory. Files are
 * built in the fixture's folder, passed through load, import, save, export or single-key writes,
 * and then judged by the record's fields, by the text under a key or by the exact bytes. The first
 * tests cover defaults, key order, hand-edited values and failed writes. The later ones start from
 * one full export, break it or cut sections out of it, and check that import and download take the
 * sections present or refuse the file without changing anything.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "settings_test_util.h"

namespace settings {
namespace {

using platform_test::kBom;
using platform_test::Le;
using platform_test::ReadBytes;
using platform_test::WriteBytes;

// Section DIDero of a file written from the defaults by the writer with a path.
const char kDefaultDIDero[] =
    "[DIDero]\r\n"
    "Disable_360=1\r\nSwitch_Speed_Mode=15.00\r\nbScanOption=1\r\nbSortOption=1\r\n"
    "LoadSortingFile=0\r\nSkipDGFlag=0\r\nECC_FMC_CLOCK=0\r\nForceOption=0\r\nForceOption2=0\r\n"
    "LoadShareTable=0\r\nbRefillFreeQ=0\r\nbTurnOnBCDuringWriteRoot=0\r\n"
    "bDisable1PIntCopyBackForSpFW=0\r\nbSLCOnlyMaxECCForHiddenFreeQ=15\r\nbCISRepeatEraseCount=0\r\n"
    "ActionItem=0\r\nDoAutoMP=0\r\nManualRefresh=0\r\nbEraseFWCodeAfterMP=0\r\nEraseBoot=1\r\n"
    "EraseBootForFormatError=1\r\nEnableFSFormat=1\r\nbTarnwellCustom_2x4Hub=0\r\n"
    "bGetDescOnDevArrival=0\r\nbOnlyScanVXDev=1\r\nReverseSortingBoardPortIndex=0\r\n"
    "bNoSerialSortingBoard=0\r\nLocationMode=0\r\nbPortNumberForPortIdxByPlugSeq_Hub=0\r\n"
    "wUpToexFATCapGBForDfltFS=128\r\nbShowAllUSBStorageDev=0\r\n"
    "ClusterSize_4_KB=\",\"\r\nClusterSize_8_KB=\",\"\r\nClusterSize_16_KB=\",\"\r\n"
    "ClusterSize_32_KB=\",\"\r\nClusterSize_64_KB=\",\"\r\n"
    "ForceLogQ=0\r\nCheckSelfTestDevice=0\r\nHiddenQ=0\r\nDataQ=0\r\nLogNum=0\r\nZone0Log=0\r\n"
    "ForceMPVXType=255\r\nDoCopyTestByVXMode=1\r\nUpSpeedVXTypeIdx=\r\nUpCapacityVXTypeIdx=\r\n"
    "VendorIndex=0\r\nEnableLogResult=0\r\nDoJump0BeforeRefresh=0\r\n"
    "MPBinFileName=\"\"\r\nMPBinFileName_BA=\"\"\r\nReadFlashIDBinFileName=\"\"\r\n"
    "ReadFlashIDBinFileName_BA=\"\"\r\nImportIniFilePath=\"\"\r\n"
    "LoadSingleSC=1\r\nbDgBinSetting=1\r\nbSortingClock=4\r\nManualSetCISOptionClockValue=0\r\n"
    "C51RWClk=0\r\nDQSDelay=0\r\nFlashReadCLK=0\r\nFlashWriteCLK=0\r\nRModeMaxCnt=0\r\n"
    "NoMarkBad=0\r\nExtraLog=1\r\nExtraPage=0\r\nExtraBlock=0\r\nSLCTwoPlaneEnable=0\r\n"
    "bUsePageMode=0\r\nForceDGFlashSDRMode=0\r\nbDGOption=0\r\nbLinkOption=0\r\nbDisableRR=0\r\n"
    "bRelaxativeChangeOptMode=0\r\nLoadSingleT=0\r\nbRBOption=0\r\nDCISClock=0\r\n"
    "HFThreshold=0\r\nCheck8LCErase=0\r\nCEAlwaysOnByCardMode=0\r\nHorizontalTest=0\r\n"
    "LoadZOTBuf=0\r\nEnSWP=0\r\nbDoReID=0\r\nbReID_Cmd=00\r\nbReID_Addr=00\r\n"
    "bReID_DieParam_01=00\r\nbReID_DieParam_02=00\r\nCACHE_DISABLE=0\r\nDisaleCacheProgram=0\r\n"
    "EnBC=0\r\nEn8LCVerify=0\r\nEnable_Sector_Index=0\r\nEnable_Block_ECC=0\r\n"
    "Enable_Block_ECC_Number=8\r\nEnable_Block_SLC_ECC_Number=5\r\nForce_InternalCopy=0\r\n"
    "UseProgramEraseFailBlock=1\r\nUseRBFailBlock=1\r\nUseSLCRetryBlock=1\r\n"
    "VXPlanePercentage=10\r\nUse_PEF_TOff_Cache=0\r\nPEF_DIV=6\r\n";

using SettingsFileTest = settings_test::SettingsFolder;

TEST_F(SettingsFileTest, HeaderOnlyFileLoadsEveryDefault) {
  _stDIDeroSetting rec;
  // The 0xCD fill tells a default written by the loader from a field it did not touch, because an
  // untouched field still reads as 0xCD bytes.
  std::memset(&rec, 0xCD, sizeof rec);
  ASSERT_EQ(LoadStationSettings(rec, Station("[DIDero]")), 1);
  const auto& o = rec.DIDeroOption;
  EXPECT_EQ(o.Disable_360, 1);
  EXPECT_FLOAT_EQ(o.Switch_Speed_Mode, 15.0f);
  EXPECT_EQ(o.bSLCOnlyMaxECCForHiddenFreeQ, 15);
  EXPECT_EQ(o.ForceMPVXType, 255);
  EXPECT_EQ(o.wUpToexFATCapGBForDfltFS, 128);
  EXPECT_EQ(o.bOnlyScanVXDev, 1);
  // With no key in the file the list slots get 255, checked at the first slot of one list and at
  // index 14 of the other.
  EXPECT_EQ(o.UpSpeedVXTypeIdx[0], 255);
  EXPECT_EQ(o.UpCapacityVXTypeIdx[14], 255);
  EXPECT_EQ(std::u16string(o.ClusterSize_32_KB), u",");
  EXPECT_EQ(std::u16string(o.MPBinFileName), u"");
  // The file's key is EnableFSFormat, and the record holds its opposite in the block of another
  // section, so the default of 1 arrives as 0.
  EXPECT_EQ(rec.PartitionSetting.DisableFSFormat, 0);
  EXPECT_EQ(o.PEF_DIV, 6);
  EXPECT_EQ(o.EnableLog, 0);  // key of section Other
  // Fields without a key keep what they held.
  EXPECT_EQ(o.CardModePartNo[0], 0xCDCD);
  EXPECT_EQ(rec.FlashSetting.FlashTypeName[0], 0xCDCD);
  EXPECT_EQ(rec.ProductInfo.SNSettingChanged, static_cast<int>(0xCDCDCDCD));
  EXPECT_EQ(rec.RemoteIOSetting.RemoteIOSettingChanged, static_cast<int>(0xCDCDCDCD));
  EXPECT_EQ(rec.PortSerialReuse[31].Pending, 0xCDCDCDCDu);
}

TEST_F(SettingsFileTest, ExportOfDefaultsMatchesTheFileWrittenByHand) {
  ASSERT_TRUE(ExportSettings(DefaultSettings(), Path("export.ini")));
  EXPECT_EQ(ReadBytes(Native("export.ini")).substr(0, 2), kBom);
  EXPECT_EQ(SectionOf("export.ini", "DIDero"), kDefaultDIDero);
}

// The file starts with a bare header, so its key order afterwards is the order in which the save
// wrote the keys. The export puts the 21 keys from EnSWP to PEF_DIV at the end of the section;
// here they sit directly after DoJump0BeforeRefresh, which leaves LoadZOTBuf last.
TEST_F(SettingsFileTest, StationSaveWritesEngineKeysAfterDoJump0BeforeRefresh) {
  std::u16string p = Station("[DIDero]");
  ASSERT_TRUE(SaveStationSettings(DefaultSettings(), p));
  auto keys = platform::GetPrivateProfileKeys(u"DIDero", p);
  ASSERT_EQ(keys.size(), 103u);
  auto at = [&](std::u16string_view k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
  EXPECT_EQ(at(u"EnSWP"), at(u"DoJump0BeforeRefresh") + 1);
  EXPECT_EQ(at(u"PEF_DIV"), at(u"DoJump0BeforeRefresh") + 21);
  EXPECT_EQ(at(u"MPBinFileName"), at(u"PEF_DIV") + 1);
  EXPECT_EQ(keys.back(), u"LoadZOTBuf");
}

TEST_F(SettingsFileTest, MissingFileLeavesTheRecordAndSaysSo) {
  _stDIDeroSetting rec = DefaultSettings();
  rec.DIDeroOption.ActionItem = 2;
  platform::DebugCapture cap;
  std::u16string p = Path("none.ini");
  EXPECT_EQ(LoadStationSettings(rec, p), 0);
  EXPECT_FALSE(ImportSettings(rec, qc_, p));
  EXPECT_EQ(rec.DIDeroOption.ActionItem, 2);
  EXPECT_EQ(cap.Count(u"[LoadMPSettingIni].Ini FilePath(" + p + u") Not Exists !!\n"), 2u);
}

TEST_F(SettingsFileTest, ValuesFromAFileEditedByHand) {
  // The values press on the limits of the reader: a number too large for a byte, digits followed
  // by letters, flags that are neither 0 nor 1, sixteen entries for a list of fifteen, a quoted
  // path ending in a space, and text longer than its field.
  std::string body = "[DIDero]\r\nSkipDGFlag=300\r\nVendorIndex=7abc\r\nEnableFSFormat=0\r\n"
                     "DoAutoMP=2\r\nSwitch_Speed_Mode=20.5\r\nLoadZOTBuf=5\r\n"
                     "UpCapacityVXTypeIdx=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,1\r\n"
                     "ImportIniFilePath=\"C:\\x\\a, \"\r\nClusterSize_64_KB=" +
                     std::string(400, '9') + "\r\nbShowAllUSBStorageDev=7\r\nActionItem=-5\r\n";
  // The same file goes through both readers because they treat an oversized number differently:
  // 300 becomes 300 - 256 = 44 in the station load and stays 300 in the import.
  _stDIDeroSetting station = DefaultSettings(), imported = DefaultSettings();
  ASSERT_EQ(LoadStationSettings(station, Station(body)), 1);
  ASSERT_TRUE(ImportSettings(imported, qc_, Path("DIDero.ini")));
  const auto& o = station.DIDeroOption;
  EXPECT_EQ(o.SkipDGFlag, 44);  // low 8 bits of 300
  EXPECT_EQ(imported.DIDeroOption.SkipDGFlag, 300);
  EXPECT_EQ(o.VendorIndex, 7);
  EXPECT_EQ(station.PartitionSetting.DisableFSFormat, 1);
  EXPECT_EQ(o.DoAutoMP, 2);
  EXPECT_FLOAT_EQ(o.Switch_Speed_Mode, 20.5f);
  // This flag is reduced to 0 or 1 on the way in, so 5 becomes 1, while DoAutoMP and
  // bShowAllUSBStorageDev keep the number from the file.
  EXPECT_EQ(o.LoadZOTBuf, 1);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(o.UpCapacityVXTypeIdx[i], i + 1);
  EXPECT_EQ(std::u16string(o.ImportIniFilePath), u"C:\\x\\a, ");
  EXPECT_EQ(std::u16string(o.ClusterSize_64_KB), std::u16string(259, u'9'));
  EXPECT_EQ(o.bShowAllUSBStorageDev, 7);
  EXPECT_EQ(o.ActionItem, -5);

  ASSERT_TRUE(SaveSettingsToPath(station, Path("DIDero.ini")));
  std::u16string p = Path("DIDero.ini");
  auto text = [&](const char16_t* key) {
    return platform::GetPrivateProfileStringW(u"DIDero", key, u"?", 1024, p);
  };
  // The record holds 2 here but the save writes 0, so the value does not survive a save and
  // reload, as the second load below confirms. The negative ActionItem does survive.
  EXPECT_EQ(text(u"DoAutoMP"), u"0");
  EXPECT_EQ(text(u"EnableFSFormat"), u"0");
  EXPECT_EQ(text(u"Switch_Speed_Mode"), u"20.50");
  EXPECT_EQ(text(u"ActionItem"), u"-5");
  EXPECT_EQ(text(u"UpCapacityVXTypeIdx"), u"1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15");
  EXPECT_EQ(text(u"ImportIniFilePath"), u"C:\\x\\a, ");
  _stDIDeroSetting again = DefaultSettings();
  ASSERT_EQ(LoadStationSettings(again, p), 1);
  EXPECT_EQ(again.DIDeroOption.DoAutoMP, 0);
  EXPECT_EQ(again.DIDeroOption.ActionItem, -5);
}

TEST_F(SettingsFileTest, ExportReplacesTheFileAndImportKeepsTheImageNames) {
  // Stale keys are placed both in a section the export does not write and in one it does, to tell
  // a replaced file from one updated key by key.
  WriteBytes(Native("x.ini"), kBom + Le("[Old]\r\nStale=1\r\n[DIDero]\r\nStale=2\r\n"));
  _stDIDeroSetting rec = DefaultSettings();
  std::memcpy(rec.DIDeroOption.MPBinFileName, u"exported.bin", 26);
  ASSERT_TRUE(ExportSettings(rec, Path("x.ini")));
  std::u16string p = Path("x.ini");
  EXPECT_EQ(platform::GetPrivateProfileStringW(u"Old", u"Stale", u"gone", 260, p), u"gone");
  EXPECT_EQ(platform::GetPrivateProfileStringW(u"DIDero", u"Stale", u"gone", 260, p), u"gone");

  _stDIDeroSetting target = DefaultSettings();
  std::memcpy(target.DIDeroOption.MPBinFileName, u"mine.bin", 18);
  std::memcpy(target.DIDeroOption.MPBinFileName_BA, u"mine_ba.bin", 24);
  // 99 differs from the file's 6, so the last check shows that the import did take values while it
  // left the two names alone.
  target.DIDeroOption.PEF_DIV = 99;
  ASSERT_TRUE(ImportSettings(target, qc_, p));
  EXPECT_EQ(std::u16string(target.DIDeroOption.MPBinFileName), u"mine.bin");
  EXPECT_EQ(std::u16string(target.DIDeroOption.MPBinFileName_BA), u"mine_ba.bin");
  EXPECT_EQ(target.DIDeroOption.PEF_DIV, 6);
}

TEST_F(SettingsFileTest, SingleKeyWritesUseTheKeyForm) {
  std::u16string p = Station("[DIDero]\r\nActionItem=0\r\nVendorIndex=0\r\n");
  _stDIDeroSetting rec = DefaultSettings();
  rec.DIDeroOption.ActionItem = 3;
  rec.DIDeroOption.DoAutoMP = 1;
  rec.DIDeroOption.VendorIndex = 3;
  ASSERT_TRUE(WriteSettingKey(rec, u"DIDero", u"ActionItem", p));
  ASSERT_TRUE(WriteSettingKey(rec, u"DIDero", u"DoAutoMP", p));
  ASSERT_TRUE(WriteVendorIndexKey(rec, p));
  EXPECT_FALSE(WriteSettingKey(rec, u"DIDero", u"NoSuchKey", p));
  // Keys already present keep their line, and a new one goes to the end of the section. The held
  // VendorIndex of 3 is written as 1, and the rejected NoSuchKey leaves no trace.
  EXPECT_EQ(ReadBytes(Native("DIDero.ini")),
            kBom + Le("[DIDero]\r\nActionItem=3\r\nVendorIndex=1\r\nDoAutoMP=1\r\n"));
}

// The folder no/dir does not exist and none of the three writers creates it; the failure has to
// reach the caller as false.
TEST_F(SettingsFileTest, SaveThatCannotWriteFails) {
  EXPECT_FALSE(SaveStationSettings(DefaultSettings(), Path("no/dir/DIDero.ini")));
  EXPECT_FALSE(ExportSettings(DefaultSettings(), Path("no/dir/x.ini")));
  EXPECT_FALSE(SaveSettingsToPath(DefaultSettings(), Path("no/dir/x.ini")));
}

// Files from outside the station: a record whose every section differs from the
// one the station holds, exported, then broken in the ways files break.
class OutsideFileTest : public settings_test::SettingsFolder {
 protected:
  OutsideFileTest() : held_(DefaultSettings()), other_(DefaultSettings()) {
    // One value in each section, so that a test sees which sections were taken.
    other_.DIDeroOption.ActionItem = 2;
    other_.PasswordSetting.REMEMBER_PWD = 1;
    other_.FlashSetting.FlashReadCycleTime = 3;
    other_.PartitionSetting.PartitionType = 2;
    other_.ProductInfo.VID = 0x1234;
    other_.CapacitySetting.ExtraReserve = 33;
    other_.OtherSetting.AutoMPDelayTime = 9;
    other_.RemoteIOSetting.ServerPort = 5001;
    other_.QCSetting.Check_VID = 1;
    // EXPECT_TRUE is used because the fatal ASSERT macros return from the function and so do not
    // compile in a constructor.
    EXPECT_TRUE(ExportSettings(other_, Path("other.ini")));
    exported_ = ReadBytes(Native("other.ini"));
  }
  // The held record with the sections of `other_` named in `taken` (file order,
  // one character per section: "1" taken).
  _stDIDeroSetting Expected(const std::string& taken) const {
    // The nine positions follow the order of the lines below, from DIDeroOption to QCSetting. The
    // values have to match those the constructor puts in other_. For example, 000000100 gives the
    // held record with only AutoMPDelayTime changed to 9.
    _stDIDeroSetting e = held_;
    if (taken[0] == '1') e.DIDeroOption.ActionItem = 2;
    if (taken[1] == '1') e.PasswordSetting.REMEMBER_PWD = 1;
    if (taken[2] == '1') e.FlashSetting.FlashReadCycleTime = 3;
    if (taken[3] == '1') e.PartitionSetting.PartitionType = 2;
    if (taken[4] == '1') e.ProductInfo.VID = 0x1234;
    if (taken[5] == '1') e.CapacitySetting.ExtraReserve = 33;
    if (taken[6] == '1') e.OtherSetting.AutoMPDelayTime = 9;
    if (taken[7] == '1') e.RemoteIOSetting.ServerPort = 5001;
    if (taken[8] == '1') e.QCSetting.Check_VID = 1;
    return e;
  }
  // The export without one section, or cut `extra` bytes after the text `what`.
  std::string Without(const std::string& section) const {
    // Adding 4 to next skips the line break, two UTF-16 characters of two bytes, so the following
    // header starts where the removed one did. The last section has no header after it, and the
    // text then ends at the cut. A name that is not in the export would return it unchanged.
    const std::size_t at = exported_.find(Le("[" + section + "]"));
    const std::size_t next = exported_.find(Le("\r\n["), at);
    return exported_.substr(0, at) + (next == std::string::npos ? "" : exported_.substr(next + 4));
  }
  std::string CutAfter(const std::string& what, std::size_t extra) const {
    return exported_.substr(0, exported_.find(Le(what)) + Le(what).size() + extra);
  }
  struct Broken {
    const char* what;
    std::string bytes;
  };
  // These files have to be refused as a whole. The header alone is among them although
  // LoadStationSettings accepts it and fills in defaults: import and download want at least one
  // key that the reader knows.
  std::vector<Broken> BrokenFiles() const {
    std::string noise(700, '\0');
    // A fixed seed gives the same noise in every run, so a failure can be repeated. The unsigned
    // arithmetic wraps at 32 bits, and the top byte is used because the low bits of such a
    // generator repeat quickly.
    std::uint32_t x = 12345;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    return {
        {"random bytes", noise},
        {"UTF-16 cut inside a key of [Capacity]", CutAfter("[Capacity]\r\nType=", 0)},
        {"UTF-16 cut inside a character of [Capacity]", CutAfter("[Capacity]\r\nTy", 1)},
        {"UTF-16 without its byte-order mark", exported_.substr(2)},
        {"none of the nine sections", kBom + Le("[Old]\r\nActionItem=1\r\n")},
        {"sections without a key the reader reads", kBom + Le("[DIDero]\r\nA=1\r\n[Other]\r\n")},
        {"the export's header alone", kBom + Le("[DIDero]")},
        {"empty", ""},
    };
  }

  static bool SameBlocks(const _stDIDeroSetting& a, const _stDIDeroSetting& b) {
    // Raw bytes are compared, padding included, so both records should grow from the same starting
    // values. What lies beyond kSettingBlocksSize is ignored.
    return std::memcmp(&a, &b, kSettingBlocksSize) == 0;
  }

  _stDIDeroSetting held_;
  _stDIDeroSetting other_;
  std::string exported_;
};

TEST_F(OutsideFileTest, ImportRefusesABrokenFileAndChangesNothing) {
  for (const Broken& b : BrokenFiles()) {
    SCOPED_TRACE(b.what);
    WriteBytes(Native("in.ini"), b.bytes);
    _stDIDeroSetting rec = held_;
    // Import delivers the QC section through its own argument, so this copy and the record both
    // have to be checked for changes.
    _stQCSetting qc = held_.QCSetting;
    platform::DebugCapture cap;
    EXPECT_FALSE(ImportSettings(rec, qc, Path("in.ini")));
    EXPECT_TRUE(SameBlocks(rec, held_));
    EXPECT_EQ(std::memcmp(&qc, &held_.QCSetting, sizeof qc), 0);
    EXPECT_EQ(cap.Count(u"[LoadMPSettingIni].Ini FilePath(" + Path("in.ini") + u") Is No Settings File !!\n"), 1u);
  }
}

TEST_F(OutsideFileTest, ImportTakesOnlyTheSectionsTheFileHolds) {
  const std::string stray_mark = kBom + std::string("\xFF\xFE", 2) + exported_.substr(2);
  const struct {
    const char* what;
    std::string bytes;
    std::string taken;
  } cases[] = {
      {"whole", exported_, "111111111"},
      {"[Partition] removed", Without("Partition"), "111011111"},
      {"[QCSetting] removed", Without("QCSetting"), "111111110"},
      // The header is no header behind the mark: the section is not found.
      {"a stray U+FEFF before [DIDero]", stray_mark, "011111111"},
      {"[Other] alone", kBom + Le("[Other]\r\nAutoMPDelayTime=9\r\n"), "000000100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(Native("in.ini"), c.bytes);
    _stDIDeroSetting rec = held_;
    _stQCSetting qc = held_.QCSetting;
    ASSERT_TRUE(ImportSettings(rec, qc, Path("in.ini")));
    // Import leaves the QC values in qc; they are copied into the record so that one comparison
    // covers all nine sections.
    rec.QCSetting = qc;
    const _stDIDeroSetting expected = Expected(c.taken);
    EXPECT_TRUE(SameBlocks(rec, expected));
  }
}

TEST_F(OutsideFileTest, DownloadReplacesWholeTakesSomeSectionsOrRefuses) {
  // The station's file: the held record with a line of its own in [Other].
  ASSERT_TRUE(ExportSettings(held_, Path("DIDero.ini")));
  const std::u16string station = Path("DIDero.ini");
  ASSERT_TRUE(platform::WritePrivateProfileStringW(u"Other", u"LogAtt", u"1", station));
  const std::string before = ReadBytes(Native("DIDero.ini"));
  for (const Broken& b : BrokenFiles()) {
    EXPECT_EQ(TakeSettingsFile(b.bytes, station), TakeResult::kNotSettings) << b.what;
    EXPECT_EQ(ReadBytes(Native("DIDero.ini")), before) << b.what;
  }
  // Some sections: those replace the station's, the rest stays as it was.
  EXPECT_EQ(TakeSettingsFile(Without("Other"), station), TakeResult::kTaken);
  _stDIDeroSetting loaded = DefaultSettings();
  ASSERT_EQ(LoadStationSettings(loaded, station), 1);
  // QC gets the same values on both sides, which takes it out of this comparison.
  loaded.QCSetting = held_.QCSetting;
  _stDIDeroSetting expected = Expected("111111010");
  expected.QCSetting = held_.QCSetting;
  EXPECT_TRUE(SameBlocks(loaded, expected));
  // LogAtt and the held delay of 3, not the 9 from other_, show that a section absent from the
  // download stays as it was in the station's file.
  EXPECT_EQ(platform::GetPrivateProfileStringW(u"Other", u"LogAtt", u"", 8, station), u"1");
  EXPECT_EQ(platform::GetPrivateProfileStringW(u"Other", u"AutoMPDelayTime", u"", 8, station),
            u"3");
  // Every section: the file as it came.
  EXPECT_EQ(TakeSettingsFile(exported_, station), TakeResult::kTaken);
  // With every section present the download is stored byte for byte, so the added LogAtt line is
  // gone.
  EXPECT_EQ(ReadBytes(Native("DIDero.ini")), exported_);
  // Good content with a missing folder tells a failed write from a refused file.
  EXPECT_EQ(TakeSettingsFile(exported_, Path("no/dir/DIDero.ini")), TakeResult::kWriteFailed);
}

}  // namespace
}  // namespace settings
