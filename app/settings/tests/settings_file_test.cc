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
  std::memset(&rec, 0xCD, sizeof rec);
  ASSERT_EQ(LoadStationSettings(rec, Station("[DIDero]")), 1);
  const auto& o = rec.DIDeroOption;
  EXPECT_EQ(o.Disable_360, 1);
  EXPECT_FLOAT_EQ(o.Switch_Speed_Mode, 15.0f);
  EXPECT_EQ(o.bSLCOnlyMaxECCForHiddenFreeQ, 15);
  EXPECT_EQ(o.ForceMPVXType, 255);
  EXPECT_EQ(o.wUpToexFATCapGBForDfltFS, 128);
  EXPECT_EQ(o.bOnlyScanVXDev, 1);
  EXPECT_EQ(o.UpSpeedVXTypeIdx[0], 255);
  EXPECT_EQ(o.UpCapacityVXTypeIdx[14], 255);
  EXPECT_EQ(std::u16string(o.ClusterSize_32_KB), u",");
  EXPECT_EQ(std::u16string(o.MPBinFileName), u"");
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
  std::string body = "[DIDero]\r\nSkipDGFlag=300\r\nVendorIndex=7abc\r\nEnableFSFormat=0\r\n"
                     "DoAutoMP=2\r\nSwitch_Speed_Mode=20.5\r\nLoadZOTBuf=5\r\n"
                     "UpCapacityVXTypeIdx=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,1\r\n"
                     "ImportIniFilePath=\"C:\\x\\a, \"\r\nClusterSize_64_KB=" +
                     std::string(400, '9') + "\r\nbShowAllUSBStorageDev=7\r\nActionItem=-5\r\n";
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
  EXPECT_EQ(ReadBytes(Native("DIDero.ini")),
            kBom + Le("[DIDero]\r\nActionItem=3\r\nVendorIndex=1\r\nDoAutoMP=1\r\n"));
}

TEST_F(SettingsFileTest, SaveThatCannotWriteFails) {
  EXPECT_FALSE(SaveStationSettings(DefaultSettings(), Path("no/dir/DIDero.ini")));
  EXPECT_FALSE(ExportSettings(DefaultSettings(), Path("no/dir/x.ini")));
  EXPECT_FALSE(SaveSettingsToPath(DefaultSettings(), Path("no/dir/x.ini")));
}

}  // namespace
}  // namespace settings
