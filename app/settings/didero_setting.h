// The settings record: the in-memory mirror of the settings file.
//
// Nine blocks, one per file section and in file-section order, followed by the
// per-port serial-number reuse table, which is never stored in the file. The
// nine blocks lie one after the other so that a dialog can copy them back whole
// without touching the reuse table. Texts are fixed UTF-16 fields whose width
// counts the terminating 0.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using UINT64 = std::uint64_t;

struct _stDIDeroOption {
  BYTE bScanOption;
  BYTE bSortOption;
  int ActionItem;
  int DoAutoMP;
  int ManualRefresh;
  int bEraseFWCodeAfterMP;

  char16_t CardModePartNo[50];  // no key: the card-mode text last selected

  int EraseBoot;
  int EraseBootForFormatError;
  int bTarnwellCustom_2x4Hub;
  int bGetDescOnDevArrival;
  int bOnlyScanVXDev;
  int ReverseSortingBoardPortIndex;
  int bNoSerialSortingBoard;

  BYTE LocationMode;
  BYTE bPortNumberForPortIdxByPlugSeq_Hub;
  WORD wUpToexFATCapGBForDfltFS;

  char16_t ClusterSize_4_KB[260];
  char16_t ClusterSize_8_KB[260];
  char16_t ClusterSize_16_KB[260];
  char16_t ClusterSize_32_KB[260];
  char16_t ClusterSize_64_KB[260];

  BYTE bShowAllUSBStorageDev;
  int ForceLogQ;
  int CheckSelfTestDevice;
  BYTE HiddenQ;
  BYTE DataQ;
  BYTE LogNum;
  BYTE Zone0Log;
  BYTE ForceMPVXType;
  int DoCopyTestByVXMode;

  BYTE UpSpeedVXTypeIdx[15];
  BYTE UpCapacityVXTypeIdx[15];
  BYTE VendorIndex;
  int EnableLogResult;
  int DoJump0BeforeRefresh;

  int EnSWP;
  int bDoReID;
  BYTE bReID_Cmd;
  BYTE bReID_Addr;
  BYTE bReID_DieParam_01;
  BYTE bReID_DieParam_02;
  int CACHE_DISABLE;
  BYTE ECC_FMC_CLOCK;
  int DisaleCacheProgram;
  float Switch_Speed_Mode;
  int EnBC;
  int En8LCVerify;
  int Enable_Sector_Index;
  int Enable_Block_ECC;
  BYTE Enable_Block_ECC_Number;
  BYTE Enable_Block_SLC_ECC_Number;
  int Disable_360;
  int Force_InternalCopy;
  int UseProgramEraseFailBlock;
  int UseRBFailBlock;
  int UseSLCRetryBlock;
  WORD VXPlanePercentage;
  WORD Use_PEF_TOff_Cache;
  WORD PEF_DIV;

  char16_t MPBinFileName[260];
  char16_t MPBinFileName_BA[260];
  char16_t ReadFlashIDBinFileName[260];
  char16_t ReadFlashIDBinFileName_BA[260];
  char16_t ImportIniFilePath[260];

  int LoadSingleSC;
  int LoadSortingFile;
  int bDgBinSetting;
  BYTE bSortingClock;
  int ManualSetCISOptionClockValue;
  BYTE C51RWClk;
  BYTE DQSDelay;
  BYTE FlashReadCLK;
  BYTE FlashWriteCLK;
  BYTE RModeMaxCnt;
  BYTE NoMarkBad;
  BYTE ExtraLog;
  int ExtraPage;
  BYTE ExtraBlock;
  int SLCTwoPlaneEnable;
  int bUsePageMode;
  int ForceDGFlashSDRMode;
  BYTE bDGOption;
  BYTE bLinkOption;
  BYTE bDisableRR;
  BYTE bRelaxativeChangeOptMode;
  int LoadSingleT;
  int bRBOption;
  int DCISClock;
  BYTE HFThreshold;
  int Check8LCErase;
  int CEAlwaysOnByCardMode;
  int HorizontalTest;
  int LoadZOTBuf;
  int SkipDGFlag;
  int ForceOption;
  int ForceOption2;
  int LoadShareTable;
  int bRefillFreeQ;
  int bTurnOnBCDuringWriteRoot;
  int bDisable1PIntCopyBackForSpFW;
  BYTE bSLCOnlyMaxECCForHiddenFreeQ;
  BYTE bCISRepeatEraseCount;

  int EnableLog;  // key of section Other
};

struct _stPasswordSetting {
  int Reserved;
};

struct _stFlashSetting {
  int Reserved;
};

struct _stPartitionSetting {
  int DisableFSFormat;  // key EnableFSFormat of section DIDero, inverted
};

struct _stProductInfo {
  int Reserved;
};

struct _stCapacitySetting {
  int Reserved;
};

struct _stOtherSetting {
  int Reserved;
};

struct _stRemoteIOSetting {
  int Reserved;
};

struct _stQCSetting {
  int Reserved;
};

struct _stPortSerialReuse {
  std::uint32_t Pending;
  char16_t WaitingSerial[64];
};

inline constexpr int kPortCount = 32;

struct _stDIDeroSetting {
  _stDIDeroOption DIDeroOption;
  _stPasswordSetting PasswordSetting;
  _stFlashSetting FlashSetting;
  _stPartitionSetting PartitionSetting;
  _stProductInfo ProductInfo;
  _stCapacitySetting CapacitySetting;
  _stOtherSetting OtherSetting;
  _stRemoteIOSetting RemoteIOSetting;
  _stQCSetting QCSetting;
  _stPortSerialReuse PortSerialReuse[kPortCount];
};

// The nine blocks a cancelled dialog restores: everything before the reuse table.
inline constexpr std::size_t kSettingBlocksSize = offsetof(_stDIDeroSetting, PortSerialReuse);
