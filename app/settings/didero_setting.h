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
  char16_t PWD[64];     // scrambled text, as the file holds it
  char16_t QC_PWD[64];  // scrambled text, as the file holds it
  int REMEMBER_PWD;
  int REMEMBER_QC_PWD;
};

struct _stFlashSetting {
  char16_t FlashTypeName[64];  // no key: the flash of the drives in production
  char16_t ForceFlashName[64];
  int ForceFlash;
  char16_t FlashID[13];
  BYTE CENum;
  BYTE FlashNum;
  BYTE FlashChannel;
  BYTE FlashInterface;
  BYTE FlashReadCycleTime;
  BYTE FlashWriteCycleTime;
  BYTE OptimizeType;
  int ChangeOptimize;
  char16_t ChangeTypePercentage[10];
  char16_t ChangeSLCModePercentage[10];
  int ScanMode;
  BYTE LLFCheck;
  BYTE ScanLevel;
  BYTE ECC;
  BYTE Pattern;
  BYTE ScanBlockMode;
  int LLFRevise;
  BYTE LLFScanTimes;
  BYTE MultiPlane;
  BYTE CacheProgram;
  BYTE SortingCapacityType;
  int InitITimeout;
  int InitIITimeout;
  int CompareOptimization;
  int PartialSorting;
  BYTE FastScan;
  int EnableMixedFunction;
  BYTE MixedFuncAtBinNum;
  BYTE MixedFuncVXType;
};

struct _stPartitionSetting {
  int PartitionType;
  int DefAllocSize;
  int Bootable;
  int SecurityMode;
  char16_t Password[32];  // plain text: the drive and the engines need it; never traced
  char16_t PwdHint[32];
  char16_t Username[32];
  char16_t PwdRetryTimes[32];
  int EnableHiddenArea;
  int HiddenAreaSize;
  int Lun0SizeRatio;
  int Lun1SizeRatio;
  int Lun2SizeRatio;
  char16_t Lun0Label[32];
  char16_t Lun1Label[32];
  char16_t Lun2Label[32];
  char16_t Lun0CDROMPath[260];
  char16_t Lun0FilePath[260];
  char16_t Lun1FilePath[260];
  char16_t Lun2FilePath[260];
  char16_t HiddenFilePath[260];
  int Lun0FileSystem;
  int Lun1FileSystem;
  int Lun2FileSystem;
  int Lun0HDDType;
  int Lun1HDDType;
  int Lun2HDDType;
  int Lun0ReadOnly;
  int Lun1ReadOnly;
  int Lun2ReadOnly;
  int WriteMBR;
  BYTE LEDIdle;
  BYTE LEDFrequency;
  int EnableLEDFrequency;
  int EnableHWWriteProtect;
  int DisableFSFormat;  // key EnableFSFormat of section DIDero, inverted
};

// SNCount, ReservedIncRUK and SerialIncRUK change while jobs run: worker threads
// go through serial_state.h for them.
struct _stProductInfo {
  WORD VID;
  WORD PID;
  char16_t SCSIVendor[9];
  char16_t SCSIProduct[17];
  char16_t USBVendor[128];
  char16_t USBProduct[128];
  BYTE SNType;
  char16_t SN[21];
  char16_t SNPrefix[11];
  UINT64 SNStart;
  UINT64 SNCount;
  int SNDigit;
  int Power;
  int Power_U3;
  int SNUserDefine;
  int SNZeroStuffing;
  int AddPrefixYYMMDD;
  char16_t ModelIncRUK[2];
  char16_t OptionIncRUK[2];
  char16_t IdentificationIncRUK[2];
  char16_t ReservedIncRUK[4];
  char16_t SerialIncRUK[8];
  char16_t SerialFixRUK[19];
  char16_t DisplayFullSerialRUK[19];
  int Serial18DigitalRUK;
  int SNSettingChanged;  // no key: set by the product-info page
};

inline constexpr int kBinCount = 20;

struct _stCapacitySetting {
  BYTE Type;
  BYTE ExtraReserve;
  int Min;
  int Max;
  int BadBlock;
  char16_t BinName[kBinCount][260];
  int BinCapacity[kBinCount];
  int BinFixCapacity;
  int SelectBinSGAP[kBinCount][4];  // S, G, A, P of each bin
  int BinColor[kBinCount];
  int BinColorSGAP[4];
  char16_t BlockModeString[260];
  char16_t PageModeString[260];
  char16_t SectorModeString[260];
  int BlockModeColor;
  int PageModeColor;
  int SectorModeColor;
  char16_t SpeedFirstString[260];
  char16_t CapacityFirstString[260];
  int SpeedFirstColor;
  int CapacityFirstColor;
  int ShowSortMode_Detech;
  int ShowOptimizeMode_Detech;
  int ShowBinLevel_Detech;
  BYTE MainStatusTextColor_Detech;
  BYTE SubStatusTextColor_Detech;
  int ShowSortMode_MPed;
  int ShowOptimizeMode_MPed;
  int ShowBinLevel_MPed;
  int ShowSerialNumber_MPed;
  int ShowBadBlockNumber_MPed;
  int ShowMPTime_MPed;
  int ShowToggle_MPed;
  BYTE MainStatusTextColor_MPed;
  BYTE SubStatusTextColor_MPed;
};

struct _stOtherSetting {
  BYTE SRE;
  BYTE FlashType;
  char16_t FlashName[64];
  char16_t FlashID[13];
  BYTE AutoMPDelayTime;
  BYTE SpeedTest;
  BYTE BurnInType;
  BYTE BurnInCycle;
  BYTE BurnInPercent;
  char16_t IniComment[260];  // plain text; only the file holds it scrambled
  int FinishedProduct;
  int DoNotShowNextTime;
  BYTE OPSBinRule;
  BYTE GCToACBin;
  BYTE Show4PlaneInfo;
  int HubCyclerWhenExit;
};

struct _stRemoteIOSetting {
  int EnableAutoHandler;
  BYTE CommMode;
  BYTE ComPort;
  int BaudRate;
  BYTE DataBit;
  BYTE StopBit;
  BYTE Parity;
  char16_t ServerIP[64];
  int ServerPort;
  int RemoteIOSettingChanged;  // no key: set by the remote I/O page
};

struct _stQCSetting {
  int Check_VID;
  int Check_PID;
  int Check_SCSIVendor;
  int Check_SCSIProduct;
  int Check_USBVendor;
  int Check_USBProduct;
  int Check_Power;
  int Check_MPVersion;
  int Check_SN;
  int Check_MPDate;
  int Check_FlashType;
  int Check_FlashID;
  int Check_ChannelA;
  int Check_ChannelB;
  int Check_FWBinName;
  int Check_Capacity;
  int Check_Partition;
  int Check_HiddenArea;
  int Check_H2Data;
  int Check_Format;
  int Check_Lun0;
  int Check_Lun1;
  int Check_Lun2;
  int Check_EmptyLun;
  int Check_CopyTest;
  WORD VID;
  WORD PID;
  char16_t SCSIVendor[9];
  char16_t SCSIProduct[17];
  char16_t USBVendor[128];
  char16_t USBProduct[128];
  int Power;
  char16_t MPVersion[128];
  int SNType;
  char16_t SN[128];
  char16_t SN0[128];
  char16_t SN1[128];
  char16_t MPDate[17];
  char16_t FlashName[128];
  char16_t FlashID0[13];
  char16_t FlashID1[13];
  char16_t FlashID2[13];
  int ChannelA;
  int ChannelB;
  char16_t FWBinName[260];
  int CapacityMin;
  int CapacityMax;
  int Partition;
  char16_t Lun0Label[32];
  char16_t Lun1Label[32];
  char16_t Lun2Label[32];
  char16_t Lun0CDROMPath[260];
  char16_t Lun0FilePath[260];
  char16_t Lun1FilePath[260];
  char16_t Lun2FilePath[260];
  char16_t HiddenFilePath[260];
  int Lun0FileSystem;
  int Lun1FileSystem;
  int Lun2FileSystem;
  int Lun0HDDType;
  int Lun1HDDType;
  int Lun2HDDType;
  int Lun0ReadOnly;
  int Lun1ReadOnly;
  int Lun2ReadOnly;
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
