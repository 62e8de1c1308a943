// Section DIDero: station-wide options, in the order the writer with a path emits them.
#include "settings/sections.h"

namespace settings {
namespace {

// Binds each row to DIDeroOption, with the field's name doubling as the key text. Optional
// trailing arguments carry extra marks such as kKeepOnImport. The macro is undefined after the
// table because the short name is defined anew, for another block, in other section files.
#define K(name, form, dflt, ...) QV_KEY(DIDeroOption, name, form, dflt, __VA_ARGS__)

// Row order matters, as it is the order of the keys in a written file. EnableFSFormat is spelled
// out as a KeyDef because its field lies in PartitionSetting, has another name and holds the
// opposite sense: the default "1" stands for DisableFSFormat 0. Rows of form kFlag name int
// fields; a BYTE switch such as bShowAllUSBStorageDev uses kDecimal instead. Two fields of the
// block have no row here: CardModePartNo has no key at all, and EnableLog belongs to section
// Other.
const KeyDef kKeys[] = {
    K(Disable_360, kFlag, u"1"),
    K(Switch_Speed_Mode, kReal, u"15"),
    K(bScanOption, kDecimal, u"1"),
    K(bSortOption, kDecimal, u"1"),
    K(LoadSortingFile, kFlag, u"0"),
    K(SkipDGFlag, kDecimalText, u"0"),
    K(ECC_FMC_CLOCK, kDecimal, u"0"),
    K(ForceOption, kDecimalText, u"0"),
    K(ForceOption2, kDecimalText, u"0"),
    K(LoadShareTable, kDecimalText, u"0"),
    K(bRefillFreeQ, kFlagDecimalText, u"0"),
    K(bTurnOnBCDuringWriteRoot, kFlagDecimalText, u"0"),
    K(bDisable1PIntCopyBackForSpFW, kFlagDecimalText, u"0"),
    K(bSLCOnlyMaxECCForHiddenFreeQ, kDecimalText, u"15"),
    K(bCISRepeatEraseCount, kDecimalText, u"0"),
    K(ActionItem, kDecimal, u"0"),
    K(DoAutoMP, kFlag, u"0"),
    K(ManualRefresh, kFlag, u"0"),
    K(bEraseFWCodeAfterMP, kFlag, u"0"),
    K(EraseBoot, kFlag, u"1"),
    K(EraseBootForFormatError, kFlag, u"1"),
    KeyDef{u"EnableFSFormat", Form::kInvertedFlag, QV_SETTING_FIELD(PartitionSetting, DisableFSFormat),
           u"1"},
    K(bTarnwellCustom_2x4Hub, kFlag, u"0"),
    K(bGetDescOnDevArrival, kFlag, u"0"),
    K(bOnlyScanVXDev, kFlag, u"1"),
    K(ReverseSortingBoardPortIndex, kFlag, u"0"),
    K(bNoSerialSortingBoard, kFlag, u"0"),
    K(LocationMode, kDecimal, u"0"),
    K(bPortNumberForPortIdxByPlugSeq_Hub, kDecimal, u"0"),
    K(wUpToexFATCapGBForDfltFS, kDecimal, u"128"),
    K(bShowAllUSBStorageDev, kDecimal, u"0"),
    K(ClusterSize_4_KB, kClusterList, u","),
    K(ClusterSize_8_KB, kClusterList, u","),
    K(ClusterSize_16_KB, kClusterList, u","),
    K(ClusterSize_32_KB, kClusterList, u","),
    K(ClusterSize_64_KB, kClusterList, u","),
    K(ForceLogQ, kFlag, u"0"),
    K(CheckSelfTestDevice, kFlag, u"0"),
    K(HiddenQ, kDecimal, u"0"),
    K(DataQ, kDecimal, u"0"),
    K(LogNum, kDecimal, u"0"),
    K(Zone0Log, kDecimal, u"0"),
    K(ForceMPVXType, kDecimal, u"255"),
    K(DoCopyTestByVXMode, kFlag, u"1"),
    K(UpSpeedVXTypeIdx, kCardModeList, u""),
    K(UpCapacityVXTypeIdx, kCardModeList, u""),
    K(VendorIndex, kDecimalText, u"0"),
    K(EnableLogResult, kFlag, u"0"),
    K(DoJump0BeforeRefresh, kFlag, u"0"),
    K(MPBinFileName, kQuotedText, u"", kKeepOnImport),
    K(MPBinFileName_BA, kQuotedText, u"", kKeepOnImport),
    K(ReadFlashIDBinFileName, kQuotedText, u""),
    K(ReadFlashIDBinFileName_BA, kQuotedText, u""),
    K(ImportIniFilePath, kQuotedText, u""),
    K(LoadSingleSC, kFlag, u"1"),
    K(bDgBinSetting, kFlag, u"1"),
    K(bSortingClock, kDecimal, u"4"),
    K(ManualSetCISOptionClockValue, kFlag, u"0"),
    K(C51RWClk, kHex, u"0"),
    K(DQSDelay, kHex, u"0"),
    K(FlashReadCLK, kHex, u"0"),
    K(FlashWriteCLK, kHex, u"0"),
    K(RModeMaxCnt, kDecimal, u"0"),
    K(NoMarkBad, kDecimal, u"0"),
    K(ExtraLog, kDecimal, u"1"),
    K(ExtraPage, kFlag, u"0"),
    K(ExtraBlock, kDecimal, u"0"),
    K(SLCTwoPlaneEnable, kFlag, u"0"),
    K(bUsePageMode, kFlag, u"0"),
    K(ForceDGFlashSDRMode, kFlag, u"0"),
    K(bDGOption, kDecimal, u"0"),
    K(bLinkOption, kDecimal, u"0"),
    K(bDisableRR, kDecimal, u"0"),
    K(bRelaxativeChangeOptMode, kDecimal, u"0"),
    K(LoadSingleT, kFlag, u"0"),
    K(bRBOption, kFlag, u"0"),
    K(DCISClock, kFlag, u"0"),
    K(HFThreshold, kDecimal, u"0"),
    K(Check8LCErase, kFlag, u"0"),
    K(CEAlwaysOnByCardMode, kFlag, u"0"),
    K(HorizontalTest, kFlag, u"0"),
    K(LoadZOTBuf, kFlagNormalised, u"0"),
    K(EnSWP, kFlag, u"0"),
    K(bDoReID, kFlag, u"0"),
    K(bReID_Cmd, kHex2, u"00"),
    K(bReID_Addr, kHex2, u"00"),
    K(bReID_DieParam_01, kHex2, u"00"),
    K(bReID_DieParam_02, kHex2, u"00"),
    K(CACHE_DISABLE, kFlag, u"0"),
    K(DisaleCacheProgram, kFlag, u"0"),
    K(EnBC, kFlag, u"0"),
    K(En8LCVerify, kFlag, u"0"),
    K(Enable_Sector_Index, kFlag, u"0"),
    K(Enable_Block_ECC, kFlag, u"0"),
    K(Enable_Block_ECC_Number, kDecimal, u"8"),
    K(Enable_Block_SLC_ECC_Number, kDecimal, u"5"),
    K(Force_InternalCopy, kFlag, u"0"),
    K(UseProgramEraseFailBlock, kFlag, u"1"),
    K(UseRBFailBlock, kFlag, u"1"),
    K(UseSLCRetryBlock, kFlag, u"1"),
    K(VXPlanePercentage, kDecimal, u"10"),
    K(Use_PEF_TOff_Cache, kDecimal, u"0"),
    K(PEF_DIV, kDecimal, u"6"),
};
// Catches a row added or lost by accident, but not two rows swapped or a wrong default. A new
// DIDeroOption field without a row passes unnoticed too, and is then not covered by this table.
static_assert(std::size(kKeys) == 103);

#undef K

// The station's own save writes the engine keys right after DoJump0BeforeRefresh.
const OrderMove kStationMoves[] = {{u"EnSWP", u"PEF_DIV", u"DoJump0BeforeRefresh"}};

}  // namespace

// Hands out the one section object, built on the first call, with the table and the station's
// reordering. The move names its range by the end keys alone: the 21 rows from EnSWP to PEF_DIV,
// last in the table, come between DoJump0BeforeRefresh and MPBinFileName in the station's save.
// Keep those rows together, and change the texts in kStationMoves when one of the three named keys
// is renamed; the count check does not cover them.
const SectionDef& DIDeroSection() {
  static const SectionDef section{u"DIDero", kKeys, kStationMoves};
  return section;
}

}  // namespace settings
