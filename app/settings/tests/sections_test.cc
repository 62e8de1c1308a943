// Every section but DIDero: the defaults as the export writes them, and round trips
// of files written by hand with tricky values, byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/debug_output.h"
#include "platform/profile.h"
#include "settings/settings_file.h"
#include "settings/settings_lists.h"
#include "settings_test_util.h"

namespace settings {
namespace {

using settings_test::kBom;
using settings_test::Le;
using settings_test::Repeat;

// The order of keys in these texts is part of what is tested: the export is compared with them
// byte for byte, so a new or moved key must be changed here too.
const std::string kDefaultPassword =
    "[PASSWORD]\r\nPWD=\r\nQC_PWD=\r\nREMEMBER_PWD=0\r\nREMEMBER_QC_PWD=0\r\n";

// The order of an export, with FastScan between ECC and Pattern. The station's save puts that key
// last, so this text does not fit its output.
const std::string kDefaultFlash =
    "[FlashSetting]\r\nForceFlashName=\r\nForceFlash=0\r\nFlashID=\r\nCENum=1\r\nFlashNum=0\r\n"
    "FlashChannel=0\r\nFlashInterface=0\r\nFlashReadCycleTime=0\r\nFlashWriteCycleTime=0\r\n"
    "OptimizeType=0\r\nChangeOptimize=0\r\nChangeTypePercentage=\r\nChangeSLCModePercentage=\r\n"
    "ScanMode=0\r\nLLFCheck=0\r\nScanLevel=0\r\nECC=0\r\nFastScan=0\r\nPattern=0\r\n"
    "ScanBlockMode=0\r\nLLFRevise=0\r\nLLFScanTimes=0\r\nMultiPlane=0\r\nCacheProgram=0\r\n"
    "SortingCapacityType=0\r\nInitITimeout=600\r\nInitIITimeout=600\r\nCompareOptimization=0\r\n"
    "PartialSorting=0\r\nEnableMixedFunction=0\r\nMixedFuncAtBinNum=1\r\nMixedFuncVXType=1\r\n";

const std::string kDefaultPartition =
    "[Partition]\r\nPartitionType=0\r\nDefAllocSize=0\r\nBootable=0\r\nSecurityMode=0\r\n"
    "Password=\r\nPwdHint=\r\nUsername=\r\nPwdRetryTimes=\r\nEnableHiddenArea=0\r\n"
    "HiddenAreaSize=0\r\nLun0SizeRatio=0\r\nLun1SizeRatio=0\r\nLun2SizeRatio=0\r\nLun0Label=\r\n"
    "Lun1Label=\r\nLun2Label=\r\nLun0CDROMPath=\r\nLun0FilePath=\r\nLun1FilePath=\r\n"
    "Lun2FilePath=\r\nHiddenFilePath=\r\nLun0FileSystem=0\r\nLun1FileSystem=0\r\n"
    "Lun2FileSystem=0\r\nLun0HDDType=0\r\nLun1HDDType=0\r\nLun2HDDType=0\r\nLun0ReadOnly=0\r\n"
    "Lun1ReadOnly=0\r\nLun2ReadOnly=0\r\nWriteMBR=0\r\nLEDIdle=0\r\nLEDFrequency=0\r\n"
    "EnableLEDFrequency=0\r\nEnableHWWriteProtect=0\r\n";

// VID and PID are four hex digits without a prefix; the numbers after them, 64-bit counters
// included, are decimal.
const std::string kDefaultProductInfo =
    "[ProductInfo]\r\nVID=6E2B\r\nPID=537A\r\nSCSIVendor=\r\nSCSIProduct=\r\nUSBVendor=\r\n"
    "USBProduct=\r\nSNType=0\r\nSN=\r\nSNPrefix=\r\nSNStart=0\r\nSNCount=0\r\nSNDigit=0\r\n"
    "SNZeroStuffing=0\r\nAddPrefixYYMMDD=1\r\nSNUserDefine=14\r\nPower=200\r\nPower_U3=304\r\n"
    "ModelIncRUK=\r\nOptionIncRUK=\r\nIdentificationIncRUK=\r\nReservedIncRUK=\r\n"
    "SerialIncRUK=\r\nSerialFixRUK=\r\nDisplayFullSerialRUK=\r\nSerial18DigitalRUK=0\r\n";

// The lists have three forms. Twenty empty names leave 19 bare commas, numbers are joined with a
// comma and a blank, and SelectBinSGAP is 20 rows of 4 digits with nothing between them.
const std::string kDefaultCapacity =
    "[Capacity]\r\nType=0\r\nExtraReserve=0\r\nMin=0\r\nMax=0\r\nBadBlock=0\r\n"
    "BinName=" + Repeat(",", 19) + "\r\n"
    "BinCapacity=" + Repeat("0, ", 19) + "0\r\n"
    "BinColor=" + Repeat("0, ", 19) + "0\r\n"
    "BinFixCapacity=1048575\r\n"
    "SelectBinSGAP=" + Repeat("0", 80) + "\r\n"
    "BinColorSGAP=0, 0, 0, 0\r\nBlockModeString=\r\nPageModeString=\r\nSectorModeString=\r\n"
    "BlockModeColor=0\r\nPageModeColor=0\r\nSectorModeColor=0\r\nSpeedFirstString=\r\n"
    "CapacityFirstString=\r\nSpeedFirstColor=0\r\nCapacityFirstColor=0\r\n"
    "ShowSortMode_Detech=1\r\nShowOptimizeMode_Detech=1\r\nShowBinLevel_Detech=1\r\n"
    "MainStatusTextColor_Detech=0\r\nSubStatusTextColor_Detech=0\r\nShowSortMode_MPed=1\r\n"
    "ShowOptimizeMode_MPed=1\r\nShowBinLevel_MPed=1\r\nShowSerialNumber_MPed=1\r\n"
    "ShowBadBlockNumber_MPed=1\r\nShowMPTime_MPed=1\r\nShowToggle_MPed=1\r\n"
    "MainStatusTextColor_MPed=0\r\nSubStatusTextColor_MPed=0\r\n";

// FlashID appears here and in [FlashSetting]; they are separate fields of the record. EnableLog is
// written here although the record keeps it in DIDeroOption.
const std::string kDefaultOther =
    "[Other]\r\nSRE=20\r\nFlashType=2\r\nFlashName=\r\nFlashID=\r\nAutoMPDelayTime=3\r\n"
    "SpeedTest=0\r\nBurnInType=0\r\nBurnInCycle=0\r\nBurnInPercent=100\r\nFinishedProduct=1\r\n"
    "DoNotShowNextTime=0\r\nIniComment=\r\nOPSBinRule=0\r\nGCToACBin=0\r\nShow4PlaneInfo=0\r\n"
    "HubCyclerWhenExit=0\r\nEnableLog=0\r\n";

const std::string kDefaultRemoteIO =
    "[RemoteIO]\r\nEnableAutoHandler=0\r\nCommMode=1\r\nComPort=1\r\nBaudRate=9600\r\n"
    "DataBit=7\r\nStopBit=1\r\nParity=0\r\nServerIP=\r\nServerPort=7000\r\n";

// FWBinName carries its quotes even when empty, so that blanks at either end of a name survive the
// next load.
const std::string kDefaultQC =
    "[QCSetting]\r\nCheck_VID=0\r\nCheck_PID=0\r\nCheck_SCSIVendor=0\r\nCheck_SCSIProduct=0\r\n"
    "Check_USBVendor=0\r\nCheck_USBProduct=0\r\nCheck_Power=0\r\nCheck_MPVersion=0\r\n"
    "Check_SN=0\r\nCheck_MPDate=0\r\nCheck_FlashType=0\r\nCheck_FlashID=0\r\nCheck_ChannelA=0\r\n"
    "Check_ChannelB=0\r\nCheck_FWBinName=0\r\nCheck_Capacity=0\r\nCheck_Partition=0\r\n"
    "Check_HiddenArea=0\r\nCheck_H2Data=0\r\nCheck_Format=0\r\nCheck_Lun0=0\r\nCheck_Lun1=0\r\n"
    "Check_Lun2=0\r\nCheck_EmptyLun=0\r\nCheck_CopyTest=0\r\nVID=6E2B\r\nPID=537A\r\n"
    "SCSIVendor=\r\nSCSIProduct=\r\nUSBVendor=\r\nUSBProduct=\r\nPower=200\r\nMPVersion=\r\n"
    "SNType=0\r\nSN=\r\nSN0=\r\nSN1=\r\nMPDate=\r\nFlashName=\r\nFlashID0=\r\nFlashID1=\r\n"
    "FlashID2=\r\nChannelA=0\r\nChannelB=0\r\nFWBinName=\"\"\r\nCapacityMin=0\r\nCapacityMax=0\r\n"
    "Partition=0\r\nLun0Label=\r\nLun1Label=\r\nLun2Label=\r\nLun0CDROMPath=\r\nLun0FilePath=\r\n"
    "Lun1FilePath=\r\nLun2FilePath=\r\nHiddenFilePath=\r\nLun0FileSystem=0\r\nLun1FileSystem=0\r\n"
    "Lun2FileSystem=0\r\nLun0HDDType=0\r\nLun1HDDType=0\r\nLun2HDDType=0\r\nLun0ReadOnly=0\r\n"
    "Lun1ReadOnly=0\r\nLun2ReadOnly=0\r\n";

// Sets the value of `key` in a section text written by hand.
void Put(std::string& section, const std::string& key, const std::string& value) {
  // The line break in front and the "=" behind make the whole key match: "SN" finds neither
  // "SNType" nor "SNStart", and "VID" does not stop at "Check_VID". The section header supplies
  // the break for the first key.
  std::size_t at = section.find("\r\n" + key + "=");
  ASSERT_NE(at, std::string::npos) << key;
  // Steps over the line break so that it stays in the text; the replacement then runs up to the
  // next one.
  at += 2;
  section.replace(at, section.find("\r\n", at) - at, key + "=" + value);
}

class SectionsTest : public settings_test::SettingsFolder {
 protected:
  // The station's load of a station file holding `body`, over the defaults.
  _stDIDeroSetting StationLoad(const std::string& body) {
    // Starting from the defaults makes the expected result of a missing key known; the tests then
    // state only what their body changes.
    _stDIDeroSetting rec = DefaultSettings();
    EXPECT_EQ(LoadStationSettings(rec, Station(body)), 1);
    return rec;
  }
  _stDIDeroSetting Import(const std::string& body) {
    // The same text can go through this and StationLoad, which shows where the two loaders differ.
    // The QC section lands in qc_ and not in the returned record.
    _stDIDeroSetting rec = DefaultSettings();
    Station(body);
    EXPECT_TRUE(ImportSettings(rec, qc_, Path("DIDero.ini")));
    return rec;
  }
  // One section of the export of `rec`.
  std::string Exported(const _stDIDeroSetting& rec, const char* section) {
    // A new export replaces the "out.ini" of an earlier call, so a test may ask for several
    // sections in turn.
    EXPECT_TRUE(ExportSettings(rec, Path("out.ini")));
    return SectionOf("out.ini", section);
  }
};

TEST_F(SectionsTest, ExportOfDefaultsHoldsEverySectionInOrder) {
  ASSERT_TRUE(ExportSettings(DefaultSettings(), Path("out.ini")));
  // Taken from the output itself: this test proves that DIDero comes first and is not empty, while
  // its content is not checked here.
  std::string didero = SectionOf("out.ini", "DIDero");
  ASSERT_FALSE(didero.empty());
  // Comparing the whole file also rules out extra sections, blank lines between them and a missing
  // byte-order mark.
  EXPECT_EQ(settings_test::ReadBytes(Native("out.ini")),
            kBom + Le(didero + kDefaultPassword + kDefaultFlash + kDefaultPartition +
                      kDefaultProductInfo + kDefaultCapacity + kDefaultOther + kDefaultRemoteIO +
                      kDefaultQC));
}

TEST_F(SectionsTest, StationSaveSkipsPasswordAndQCAndWritesFastScanLast) {
  std::u16string p = Station("[PASSWORD]\r\nPWD=AA-BB\r\n[QCSetting]\r\nCheck_VID=7\r\n");
  _stDIDeroSetting rec = DefaultSettings();
  // Both values differ from what the file holds, so a save that wrote these sections would be
  // noticed.
  rec.PasswordSetting.PWD[0] = u'X';
  rec.QCSetting.Check_VID = 1;
  ASSERT_TRUE(SaveStationSettings(rec, p));
  // The key list is checked as well as the value: a save of this section would have added
  // REMEMBER_PWD and the others.
  EXPECT_EQ(platform::GetPrivateProfileKeys(u"PASSWORD", p), std::vector<std::u16string>{u"PWD"});
  EXPECT_EQ(platform::GetPrivateProfileStringW(u"PASSWORD", u"PWD", u"", 64, p), u"AA-BB");
  EXPECT_EQ(platform::GetPrivateProfileKeys(u"QCSetting", p).size(), 1u);
  auto flash = platform::GetPrivateProfileKeys(u"FlashSetting", p);
  ASSERT_EQ(flash.size(), 32u);
  // Index 17 is where an export has FastScan. With that key moved to the end, Pattern takes its
  // place and the count stays at 32.
  EXPECT_EQ(flash[17], u"Pattern");
  EXPECT_EQ(flash.back(), u"FastScan");
  for (const char16_t* s : {u"Partition", u"ProductInfo", u"Capacity", u"Other", u"RemoteIO"})
    EXPECT_FALSE(platform::GetPrivateProfileKeys(s, p).empty());
}

TEST_F(SectionsTest, PasswordAndFlashSettingRoundTrip) {
  // The values are chosen to be too long, too large, quoted or not numeric, so that each kind of
  // conversion shows.
  const std::string body =
      "[PASSWORD]\r\nPWD=" + std::string(70, 'A') + "\r\nQC_PWD=\"0A-FF\"\r\nREMEMBER_PWD=2\r\n"
      "[FlashSetting]\r\nForceFlashName=\"quoted tail, \"\r\nFlashID=0123456789ABCDEF\r\n"
      "CENum=300\r\nFastScan=300\r\nPartialSorting=5\r\nEnableMixedFunction=-1\r\n"
      "ChangeTypePercentage=1234567890AB\r\nMixedFuncVXType=abc\r\nScanMode=-2\r\n";
  _stDIDeroSetting rec = StationLoad(body);
  const auto& f = rec.FlashSetting;
  // Texts are cut to the field less its terminator: 70 characters become 63 in a field of 64.
  EXPECT_EQ(std::u16string(rec.PasswordSetting.PWD), std::u16string(63, u'A'));
  EXPECT_EQ(std::u16string(rec.PasswordSetting.QC_PWD), u"0A-FF");
  EXPECT_EQ(rec.PasswordSetting.REMEMBER_PWD, 2);
  // The quotes keep the blank at the end through the load, and are not part of the value.
  EXPECT_EQ(std::u16string(f.ForceFlashName), u"quoted tail, ");
  EXPECT_EQ(std::u16string(f.FlashID), u"0123456789AB");
  // The field keeps the low byte: 300 - 256 = 44. It is neither clamped to 255 nor refused.
  EXPECT_EQ(f.CENum, 44);
  EXPECT_EQ(f.FastScan, 44);
  // These two are reduced to 0 or 1 while loading, so 5 and -1 both become 1. ScanMode below keeps
  // its -2.
  EXPECT_EQ(f.PartialSorting, 1);
  EXPECT_EQ(f.EnableMixedFunction, 1);
  EXPECT_EQ(std::u16string(f.ChangeTypePercentage), u"123456789");
  // Text without digits gives 0, not the default of 1; the default is for a key that is missing.
  EXPECT_EQ(f.MixedFuncVXType, 0);
  // The body has no such key, and the loaders disagree on its default: 600 for the station's load,
  // 200 for an import.
  EXPECT_EQ(f.InitIITimeout, 600);
  EXPECT_EQ(Import(body).FlashSetting.InitIITimeout, 200);
  EXPECT_EQ(Import(body).FlashSetting.FastScan, 44);

  // REMEMBER_PWD was loaded as 2 but is written as 0. Unlike PartialSorting, it is reduced on the
  // way out, so record and file differ after an export.
  EXPECT_EQ(Exported(rec, "PASSWORD"), "[PASSWORD]\r\nPWD=" + std::string(63, 'A') +
                                           "\r\nQC_PWD=0A-FF\r\nREMEMBER_PWD=0\r\nREMEMBER_QC_PWD=0\r\n");
  EXPECT_EQ(Exported(rec, "FlashSetting"),
            "[FlashSetting]\r\nForceFlashName=quoted tail, \r\nForceFlash=0\r\nFlashID=0123456789AB\r\n"
            "CENum=44\r\nFlashNum=0\r\nFlashChannel=0\r\nFlashInterface=0\r\nFlashReadCycleTime=0\r\n"
            "FlashWriteCycleTime=0\r\nOptimizeType=0\r\nChangeOptimize=0\r\n"
            "ChangeTypePercentage=123456789\r\nChangeSLCModePercentage=\r\nScanMode=-2\r\nLLFCheck=0\r\n"
            "ScanLevel=0\r\nECC=0\r\nFastScan=44\r\nPattern=0\r\nScanBlockMode=0\r\nLLFRevise=0\r\n"
            "LLFScanTimes=0\r\nMultiPlane=0\r\nCacheProgram=0\r\nSortingCapacityType=0\r\n"
            "InitITimeout=600\r\nInitIITimeout=600\r\nCompareOptimization=0\r\nPartialSorting=1\r\n"
            "EnableMixedFunction=1\r\nMixedFuncAtBinNum=1\r\nMixedFuncVXType=0\r\n");
}

TEST_F(SectionsTest, PartitionRoundTripNeverTracesThePassword) {
  // Opened before the load, so that the lines of both the load and the export below are caught.
  platform::DebugCapture capture;
  const std::string secret = "Secret-" + std::string(33, 'p');
  _stDIDeroSetting rec = StationLoad(
      "[Partition]\r\nPassword=" + secret + "\r\nPwdRetryTimes=abc\r\nEnableHWWriteProtect=7\r\n"
      "Lun0Label=\"My Disk \"\r\nLun0FilePath=" + std::string(300, 'f') + "\r\nWriteMBR=-3\r\n"
      "LEDIdle=257\r\nDefAllocSize=4x\r\n");
  const auto& p = rec.PartitionSetting;
  // The secret has 40 characters and the field keeps 31, so the prefix looked for in the trace is
  // still in the cut value.
  EXPECT_EQ(std::u16string(p.Password), platform::FromUtf8(secret.substr(0, 31)));
  EXPECT_EQ(std::u16string(p.PwdRetryTimes), u"abc");
  EXPECT_EQ(p.EnableHWWriteProtect, 1);
  EXPECT_EQ(std::u16string(p.Lun0Label), u"My Disk ");
  EXPECT_EQ(std::u16string(p.Lun0FilePath), std::u16string(259, u'f'));
  // A full signed number, in contrast to LEDIdle, which keeps the low byte: 257 becomes 1.
  EXPECT_EQ(p.WriteMBR, -3);
  EXPECT_EQ(p.LEDIdle, 1);
  // Digits count up to the first other character.
  EXPECT_EQ(p.DefAllocSize, 4);

  std::string out = Exported(rec, "Partition");
  // Beginning with the defaults and changing eight keys also proves that the other keys of the
  // section came through untouched.
  std::string want = kDefaultPartition;
  Put(want, "DefAllocSize", "4");
  Put(want, "Password", secret.substr(0, 31));
  Put(want, "PwdRetryTimes", "abc");
  Put(want, "Lun0Label", "My Disk ");
  Put(want, "Lun0FilePath", std::string(259, 'f'));
  Put(want, "WriteMBR", "-3");
  Put(want, "LEDIdle", "1");
  Put(want, "EnableHWWriteProtect", "1");
  EXPECT_EQ(out, want);
  // Looking for the start of the secret finds a shortened password too, which a search for the
  // whole text would miss.
  for (const auto& line : capture.Lines()) EXPECT_EQ(line.find(u"Secret-"), std::u16string::npos);
}

TEST_F(SectionsTest, ProductInfoRoundTripKeepsHexIdsAndSixtyFourBitCounters) {
  _stDIDeroSetting rec = StationLoad(
      "[ProductInfo]\r\nVID=16e2b\r\nPID=0x641a\r\nSCSIVendor=ABCDEFGHIJKL\r\n"
      "SCSIProduct=" + std::string(20, 'P') + "\r\nSNType=9\r\nSN=" + std::string(25, '1') + "\r\n"
      "SNStart=18446744073709551615\r\nSNCount=4294967296\r\nModelIncRUK=XY\r\n"
      "ReservedIncRUK=12345\r\nSerialIncRUK=00AF\r\nSerial18DigitalRUK=2\r\nPower=-1\r\n");
  const auto& p = rec.ProductInfo;
  // Hex ids keep their low 16 bits, so 16e2b loses its leading 1. Lower case and a "0x" prefix are
  // accepted, yet the export writes plain upper-case digits.
  EXPECT_EQ(p.VID, 0x6E2B);
  EXPECT_EQ(p.PID, 0x641A);
  EXPECT_EQ(std::u16string(p.SCSIVendor), u"ABCDEFGH");
  EXPECT_EQ(std::u16string(p.SCSIProduct), std::u16string(16, u'P'));
  EXPECT_EQ(p.SNType, 9);
  EXPECT_EQ(std::u16string(p.SN), std::u16string(20, u'1'));
  EXPECT_EQ(p.SNStart, 18446744073709551615ull);
  // 4294967296 is 2^32, which would read as 0 if the value passed through 32 bits on its way.
  EXPECT_EQ(p.SNCount, 4294967296ull);
  // The field holds one character and its terminator, so "XY" loses its second letter;
  // ReservedIncRUK keeps three in the same way.
  EXPECT_EQ(std::u16string(p.ModelIncRUK), u"X");
  EXPECT_EQ(std::u16string(p.ReservedIncRUK), u"123");
  EXPECT_EQ(p.Serial18DigitalRUK, 2);
  // The key is missing from the body, so the default remains.
  EXPECT_EQ(p.AddPrefixYYMMDD, 1);

  EXPECT_EQ(Exported(rec, "ProductInfo"),
            "[ProductInfo]\r\nVID=6E2B\r\nPID=641A\r\nSCSIVendor=ABCDEFGH\r\nSCSIProduct=" +
                std::string(16, 'P') + "\r\nUSBVendor=\r\nUSBProduct=\r\nSNType=9\r\nSN=" +
                std::string(20, '1') +
                "\r\nSNPrefix=\r\nSNStart=18446744073709551615\r\nSNCount=4294967296\r\nSNDigit=0\r\n"
                "SNZeroStuffing=0\r\nAddPrefixYYMMDD=1\r\nSNUserDefine=14\r\nPower=-1\r\nPower_U3=304\r\n"
                "ModelIncRUK=X\r\nOptionIncRUK=\r\nIdentificationIncRUK=\r\nReservedIncRUK=123\r\n"
                "SerialIncRUK=00AF\r\nSerialFixRUK=\r\nDisplayFullSerialRUK=\r\nSerial18DigitalRUK=0\r\n");

  struct Case {
    const char* text;
    UINT64 value;
  };
  // The first text is one above the largest 64-bit value and gives 0, as ParseDecimalU64 does.
  // Trailing letters end the number, while leading ones leave nothing to read.
  for (const Case& c : {Case{"18446744073709551616", 0}, Case{"123abc", 123}, Case{"x5", 0}}) {
    EXPECT_EQ(StationLoad(std::string("[ProductInfo]\r\nSNStart=") + c.text + "\r\n").ProductInfo.SNStart,
              c.value)
        << c.text;
  }
}

TEST_F(SectionsTest, CapacityRoundTripOfListsWithEmptyItemsAndNegativeColours) {
  // The lists are shorter than 20 items and have gaps, which shows how items keep their places and
  // what fills the rest.
  _stDIDeroSetting rec = StationLoad(
      "[Capacity]\r\nType=2\r\nBinName=8G, 16 G,,x\r\nBinCapacity=100,,300\r\n"
      "BinColor=-1, 2147483648,-2147483649, 7z\r\nSelectBinSGAP=1012x1\r\nBinColorSGAP=1,2,3,4,5\r\n"
      "BlockModeColor=-1\r\nPageModeColor=  12abc\r\nShowSortMode_Detech=2\r\n"
      "SectorModeString=\"Sector, \"\r\n");
  const auto& c = rec.CapacitySetting;
  EXPECT_EQ(std::u16string(c.BinName[0]), u"8G");
  // Names are split at the comma alone, so the blank belongs to the name and must come back in the
  // export.
  EXPECT_EQ(std::u16string(c.BinName[1]), u" 16 G");
  EXPECT_EQ(std::u16string(c.BinName[2]), u"");
  EXPECT_EQ(std::u16string(c.BinName[3]), u"x");
  EXPECT_EQ(std::u16string(c.BinName[19]), u"");
  EXPECT_EQ(c.BinCapacity[0], 100);
  // An empty item counts as 0 but keeps its position, so 300 stays at index 2 and does not move
  // up.
  EXPECT_EQ(c.BinCapacity[1], 0);
  EXPECT_EQ(c.BinCapacity[2], 300);
  EXPECT_EQ(c.BinCapacity[19], 0);
  EXPECT_EQ(c.BinColor[0], -1);
  // Colours beyond the int range are clamped to its ends and do not wrap: 2147483648 becomes
  // 2147483647.
  EXPECT_EQ(c.BinColor[1], 2147483647);
  // Spelt as a subtraction because 2147483648 does not fit an int, so negating it would not give
  // an int constant.
  EXPECT_EQ(c.BinColor[2], -2147483647 - 1);
  EXPECT_EQ(c.BinColor[3], 7);
  const int sgap[6] = {1, 0, 1, 0, 0, 1};
  // The digits fill the rows from left to right, four to a row. Anything but "1" gives 0, so "2"
  // and "x" use up a place, and the sixth character lands in row 1, column 1.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(c.SelectBinSGAP[i / 4][i % 4], sgap[i]) << i;
  EXPECT_EQ(c.SelectBinSGAP[19][3], 0);
  // The text has a fifth number, which is dropped: the list holds four.
  EXPECT_EQ(c.BinColorSGAP[3], 4);
  EXPECT_EQ(c.BlockModeColor, -1);
  EXPECT_EQ(c.PageModeColor, 12);
  EXPECT_EQ(c.BinFixCapacity, 1048575);
  EXPECT_EQ(std::u16string(c.SectorModeString), u"Sector, ");

  rec.CapacitySetting.SelectBinSGAP[19][3] = 2;  // only 1 is written as "1"
  rec.CapacitySetting.SelectBinSGAP[19][2] = 1;
  std::string want = kDefaultCapacity;
  Put(want, "Type", "2");
  // Three commas inside the text and 16 behind it make the 19 that separate 20 names.
  Put(want, "BinName", "8G, 16 G,,x" + std::string(16, ','));
  Put(want, "BinCapacity", "100, 0, 300, " + Repeat("0, ", 16) + "0");
  Put(want, "BinColor", "-1, 2147483647, -2147483648, 7, " + Repeat("0, ", 15) + "0");
  // 6 + 72 + 2 = 80 digits. The last two are row 19, columns 2 and 3, where the 2 set above is
  // written as "0".
  Put(want, "SelectBinSGAP", "101001" + std::string(72, '0') + "10");
  Put(want, "BinColorSGAP", "1, 2, 3, 4");
  Put(want, "SectorModeString", "Sector, ");
  Put(want, "BlockModeColor", "-1");
  Put(want, "PageModeColor", "12");
  // Loaded as 2 and written as 0, as with REMEMBER_PWD.
  Put(want, "ShowSortMode_Detech", "0");
  EXPECT_EQ(Exported(rec, "Capacity"), want);
}

TEST_F(SectionsTest, BinNamesTooLongForTheListLoseWholeNamesFromTheEnd) {
  _stDIDeroSetting rec = DefaultSettings();
  // A different letter per name makes it visible which names were lost, and that no name was cut
  // in the middle.
  for (int i = 0; i < kBinCount; ++i)
    platform::CopyToField(rec.CapacitySetting.BinName[i], 260, std::u16string(20, u'a' + i));
  // The check reports the problem beforehand. The export below does not refuse such a record: it
  // succeeds, shortens the list and leaves a line in the debug output.
  EXPECT_FALSE(NameListFits(&rec.CapacitySetting.BinName[0][0], 260, kBinCount));
  platform::DebugCapture capture;
  ASSERT_TRUE(ExportSettings(rec, Path("out.ini")));
  EXPECT_TRUE(capture.Contains(u"[FormatNameList]"));
  _stDIDeroSetting back = DefaultSettings();
  ASSERT_TRUE(ImportSettings(back, qc_, Path("out.ini")));
  // 12 names of 20 characters and 19 commas fit in 259 characters; 13 do not.
  for (int i = 0; i < kBinCount; ++i)
    EXPECT_EQ(std::u16string(back.CapacitySetting.BinName[i]),
              i < 12 ? std::u16string(20, u'a' + i) : std::u16string())
        << i;
}

TEST(NameListFits, RefusesCommasAndOverlongLists) {
  char16_t names[3][8] = {u"8G", u"", u"16G"};
  // The function takes a flat pointer, the width of one name and the number of names. An empty
  // name in the middle is allowed.
  EXPECT_TRUE(NameListFits(&names[0][0], 8, 3));
  // Written to the file, this name would come back as two, "1" and "5G", and push the later names
  // on by one place.
  platform::CopyToField(names[1], 8, u"1,5G");
  EXPECT_FALSE(NameListFits(&names[0][0], 8, 3));
}

TEST_F(SectionsTest, OtherAndRemoteIORoundTrip) {
  _stDIDeroSetting rec = StationLoad(
      "[Other]\r\nIniComment=09-DF\r\nFinishedProduct=2\r\nEnableLog=5\r\nOPSBinRule=300\r\n"
      "GCToACBin=7x\r\nBurnInPercent=250\r\nFlashID=ABCDEF0123456789\r\n"
      "[RemoteIO]\r\nCommMode=0\r\nServerIP=  10.0.0.1  \r\nBaudRate=115200\r\nServerPort=-1\r\n");
  // Set in memory after the load and never written, so the reload at the end can show that loading
  // leaves it alone.
  rec.RemoteIOSetting.RemoteIOSettingChanged = 1;
  // The file holds the scrambled form, and the record holds the readable comment; the export below
  // must give the same pairs again.
  EXPECT_EQ(std::u16string(rec.OtherSetting.IniComment), u"A");
  EXPECT_EQ(rec.OtherSetting.FinishedProduct, 2);
  EXPECT_EQ(rec.DIDeroOption.EnableLog, 5);
  EXPECT_EQ(rec.OtherSetting.OPSBinRule, 44);
  // Both loaders keep the low byte of this key, 300 - 256 = 44.
  EXPECT_EQ(Import("[Other]\r\nOPSBinRule=300\r\n").OtherSetting.OPSBinRule, 44);
  EXPECT_EQ(rec.OtherSetting.GCToACBin, 7);
  EXPECT_EQ(std::u16string(rec.OtherSetting.FlashID), u"ABCDEF012345");
  EXPECT_EQ(rec.RemoteIOSetting.CommMode, 0);
  // Blanks around a value without quotes are removed.
  EXPECT_EQ(std::u16string(rec.RemoteIOSetting.ServerIP), u"10.0.0.1");

  // FinishedProduct was loaded as 2 and EnableLog as 5, yet both are written as 0. BurnInPercent
  // goes out as 250, with no limit at 100.
  EXPECT_EQ(Exported(rec, "Other"),
            "[Other]\r\nSRE=20\r\nFlashType=2\r\nFlashName=\r\nFlashID=ABCDEF012345\r\n"
            "AutoMPDelayTime=3\r\nSpeedTest=0\r\nBurnInType=0\r\nBurnInCycle=0\r\nBurnInPercent=250\r\n"
            "FinishedProduct=0\r\nDoNotShowNextTime=0\r\nIniComment=09-DF\r\nOPSBinRule=44\r\n"
            "GCToACBin=7\r\nShow4PlaneInfo=0\r\nHubCyclerWhenExit=0\r\nEnableLog=0\r\n");
  EXPECT_EQ(Exported(rec, "RemoteIO"),
            "[RemoteIO]\r\nEnableAutoHandler=0\r\nCommMode=0\r\nComPort=1\r\nBaudRate=115200\r\n"
            "DataBit=7\r\nStopBit=1\r\nParity=0\r\nServerIP=10.0.0.1\r\nServerPort=-1\r\n");
  ASSERT_EQ(LoadStationSettings(rec, Path("out.ini")), 1);
  EXPECT_EQ(rec.RemoteIOSetting.RemoteIOSettingChanged, 1);  // not stored in the file
}

TEST_F(SectionsTest, CommentsOfEveryKindSurviveSaveAndLoad) {
  struct Case {
    const char* stored;
    std::u16string comment;
  };
  // Stored texts scrambled by hand from the algorithm, independently of the code.
  const Case cases[] = {{"09-DF", u"A"},
                        {"CD-06-E8", u"Ab"},
                        {"81-51-7E-3B-FC-1E", u"\u00E9\u4E2D"},
                        {"4A", u""},    // one pair without a dash
                        {"", u""},
                        {"-", u""},
                        {"09--DF", u""}};  // an empty item
  // The stored form has a pair for each UTF-8 byte and one for the terminator, so "A" takes two
  // pairs, and the two accented and Chinese characters take 2 + 3 + 1 = 6. Malformed texts give an
  // empty comment and do not make the load fail.
  for (const Case& c : cases) {
    _stDIDeroSetting rec = StationLoad(std::string("[Other]\r\nIniComment=") + c.stored + "\r\n");
    EXPECT_EQ(std::u16string(rec.OtherSetting.IniComment), c.comment) << c.stored;
  }
  _stDIDeroSetting rec = DefaultSettings();
  // The opposite direction of the third case: setting and exporting must give the same pairs that
  // the load accepted.
  ASSERT_TRUE(SetIniComment(rec, u"\u00E9\u4E2D"));
  ASSERT_TRUE(ExportSettings(rec, Path("c.ini")));
  EXPECT_EQ(platform::GetPrivateProfileStringW(u"Other", u"IniComment", u"?", 260, Path("c.ini")),
            u"81-51-7E-3B-FC-1E");
}

TEST_F(SectionsTest, CommentTooLongToReloadIsRefusedWhenSetAndCutWhenWritten) {
  _stDIDeroSetting rec = DefaultSettings();
  const std::u16string fits(85, u'c');  // 85 bytes and the terminator: 257 characters stored
  EXPECT_TRUE(SetIniComment(rec, fits));
  // 86 bytes and the terminator would need 87 * 3 - 1 = 260 characters, one more than a load into
  // 260 with its terminator can take.
  EXPECT_FALSE(SetIniComment(rec, fits + u"c"));
  // This has 85 characters as well, but the last one takes two bytes in UTF-8: the limit is on
  // bytes.
  EXPECT_FALSE(SetIniComment(rec, std::u16string(84, u'c') + u"\u00E9"));
  // The two refused calls left the earlier comment in place.
  EXPECT_EQ(std::u16string(rec.OtherSetting.IniComment), fits);
  // What the stored form holds of a comment, in characters: 85 bytes of UTF-8.
  const struct {
    std::u16string comment;
    std::size_t held;
  } held[] = {
      {fits, 85},
      {fits + u"c", 85},
      {std::u16string(84, u'c') + u"\u00E9", 84},
      {std::u16string(40, u'\u4E2D'), 28},
      {u"", 0},
  };
  for (const auto& h : held) EXPECT_EQ(IniCommentCharsHeld(h.comment), h.held) << h.comment.size();
  std::u16string emoji;
  for (int i = 0; i < 22; ++i) emoji += u"\U0001F600";
  // The result counts UTF-16 units, two for each emoji, so 21 of them give 42. The 22nd would need
  // bytes 85 to 88.
  EXPECT_EQ(IniCommentCharsHeld(emoji), 42u);  // 21 whole pairs of 4 bytes

  // A field filled past the limit another way is cut after its last whole character.
  platform::CopyToField(rec.OtherSetting.IniComment, 260, std::u16string(84, u'c') + u"\u00E9tail");
  platform::DebugCapture capture;
  ASSERT_TRUE(ExportSettings(rec, Path("c.ini")));
  EXPECT_TRUE(capture.Contains(u"[EncodeIniComment]"));
  // Read with room for 1024 characters, so that a stored text that was too long would show in the
  // size and not be cut by the read.
  std::u16string stored = platform::GetPrivateProfileStringW(u"Other", u"IniComment", u"", 1024, Path("c.ini"));
  // 84 bytes of text and the terminator make 85 pairs with 84 dashes between them, 254 characters.
  EXPECT_EQ(stored.size(), 85u * 3 - 1);
  _stDIDeroSetting back = DefaultSettings();
  ASSERT_EQ(LoadStationSettings(back, Path("c.ini")), 1);
  EXPECT_EQ(std::u16string(back.OtherSetting.IniComment), std::u16string(84, u'c'));
}

TEST_F(SectionsTest, QCSettingGoesIntoTheCallersBlockOnImport) {
  // Mixes switches of 2, numbers without digits, a quoted name with outer blanks and an overlong
  // serial number.
  const std::string body =
      "[QCSetting]\r\nCheck_FWBinName=2\r\nCheck_Capacity=2\r\nPower=x\r\nFWBinName=\" fw.bin \"\r\n"
      "ChannelA=  -2\r\nVID=zz\r\nSN=" + std::string(130, '9') + "\r\nLun1ReadOnly=3\r\n";
  _stDIDeroSetting rec = DefaultSettings();
  // A value the file does not contain, so a change to the record's own block can be seen.
  rec.QCSetting.Check_VID = 9;
  Station(body);
  ASSERT_TRUE(ImportSettings(rec, qc_, Path("DIDero.ini")));
  EXPECT_EQ(rec.QCSetting.Check_VID, 9);  // the record's own block is not touched
  EXPECT_EQ(qc_.Check_FWBinName, 2);
  EXPECT_EQ(qc_.Check_Capacity, 2);
  // Power and VID are present but unreadable and become 0, while PID is missing and takes its
  // default.
  EXPECT_EQ(qc_.Power, 0);
  EXPECT_EQ(std::u16string(qc_.FWBinName), u" fw.bin ");
  // Blanks before the sign are skipped.
  EXPECT_EQ(qc_.ChannelA, -2);
  EXPECT_EQ(qc_.VID, 0);
  EXPECT_EQ(qc_.PID, 0x537A);
  // 130 digits are cut to 127, which leaves room for the terminator.
  EXPECT_EQ(std::u16string(qc_.SN), std::u16string(127, u'9'));
  EXPECT_EQ(qc_.Lun1ReadOnly, 3);

  // The export takes the QC section from the record, so the imported block has to be copied in
  // first.
  rec.QCSetting = qc_;
  // The defaults stand for the keys not changed below. Check_FWBinName, Check_Capacity and
  // Lun1ReadOnly, loaded as 2, 2 and 3, are therefore expected as 0 in the file.
  std::string want = kDefaultQC;
  Put(want, "Power", "0");
  Put(want, "FWBinName", "\" fw.bin \"");
  Put(want, "ChannelA", "-2");
  // Ids are padded to four hex digits, so 0 is written as "0000", while Power is a plain "0".
  Put(want, "VID", "0000");
  Put(want, "SN", std::string(127, '9'));
  EXPECT_EQ(Exported(rec, "QCSetting"), want);
}

}  // namespace
}  // namespace settings
