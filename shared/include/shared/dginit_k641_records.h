// The records between the production job engine and the flash initialisation
// engine of the K641 controller (library DgInitK641): the sort-information record
// the host fills, the configuration record, the status the engine returns, the two
// callbacks; the status, the step and error codes with their texts and the
// page-table record are those of both engines (shared/dginit_records.h).
//
// `_stSort_Info_K641` is byte-exact (packed, little-endian) because the host and
// the engine are built apart. Its address slots hold 32-bit handles of the
// process-wide registry (platform/handles.h), registered with the kinds below;
// the BootBuffer slots name arrays of kBootBufferEntryCount handles, one per entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/handles.h"
#include "shared/boot_info.h"
#include "shared/dg_callbacks.h"
#include "shared/dginit_records.h"
#include "shared/spti_command.h"

// Handle kinds of the record's slots (four-character codes, see platform/handles.h).
namespace dginit_k641_handle {
using platform::HandleKindCode;
inline constexpr std::uint32_t kHostBitmap = HandleKindCode("KHBM");       // 8,192 bytes (slot 545)
inline constexpr std::uint32_t kEccLevelTable = HandleKindCode("KELT");    // 0x8000 bytes (549)
inline constexpr std::uint32_t kHostFlagWord = HandleKindCode("KHFW");     // 2,056 bytes: int flag, then the default BCT (553)
inline constexpr std::uint32_t kHostPointer = HandleKindCode("KHPT");      // any host buffer (557)
inline constexpr std::uint32_t kBootBufferArray = HandleKindCode("KBBA");  // Handle32[13] (200356, 200360)
inline constexpr std::uint32_t kBootBufferEntry = HandleKindCode("KBBE");  // one entry of such an array
inline constexpr std::uint32_t kCISImage = HandleKindCode("KCIS");         // 1,024 bytes (200364)
inline constexpr std::uint32_t kPageTableRecord = HandleKindCode("KPTR");  // _stPageTblRecord_K641 (200368)
inline constexpr std::uint32_t kPageList = HandleKindCode("KPGL");         // a table of that record: 16-bit big-endian pages
inline constexpr std::uint32_t kProgressCallback = HandleKindCode("KPCB"); // DgProgressCallback (200372)
inline constexpr std::uint32_t kCmdCallback = HandleKindCode("KCCB");      // DgCmdCallback (200376)
}  // namespace dginit_k641_handle

inline constexpr std::size_t kSortOutAreaBytes = 0x18000;
inline constexpr std::size_t kSortOutBytes = 0xC000;
inline constexpr std::size_t kHostBitmapBytes = 8192;
inline constexpr std::size_t kEccLevelTableBytes = 0x8000;
inline constexpr std::size_t kHostFlagBufferBytes = 2056;
inline constexpr std::size_t kCISImageBytes = 1024;

#pragma pack(push, 1)

struct _stSort_Info_K641 {
  std::uint8_t bPort;                 // 0
  std::uint8_t bTarget;               // 1
  std::uint32_t dwUserData;           // 2: the host's opaque value, handed back to both callbacks
  std::uint8_t bFlags;                // 6: bit 3 sort-out area 1 holds a sort-out file
  float fCapRate;                     // 7
  float fSLCModeCapRate;              // 11
  std::int32_t nChangeOptimize;       // 15
  std::int32_t nHWWriteProtect;       // 19
  std::uint8_t bVxChip;               // 23
  std::uint8_t bAllowEcc;             // 24
  char16_t szBinSortVersion[260];     // 25
  std::uint32_t hHostBitmap;          // 545
  std::uint32_t hEccLevelTbl;         // 549
  std::uint32_t hHostFlag;            // 553
  std::uint32_t hHostPointer;         // 557
  std::uint8_t bType;                 // 561
  std::uint8_t bPattern;              // 562
  std::uint8_t bScanCnt;              // 563
  std::uint8_t bScanBlkMode;          // 564
  std::int32_t n565;                  // 565: 64
  std::int32_t n569;                  // 569: 64
  std::int32_t nBitmapDone;           // 573: written by the engine after the bitmap build
  std::int32_t nLoadSingleT;          // 577
  std::uint8_t bRModeMaxCnt;          // 581
  std::uint8_t bOptimizeType;         // 582
  std::uint8_t bPlaneRequest;         // 583
  std::uint8_t bCacheProgram;         // 584
  std::uint8_t bSortOutArea1[kSortOutAreaBytes];  // 585
  std::uint8_t bSortOutArea2[kSortOutAreaBytes];  // 98889
  std::uint8_t bHostBlock[3080];      // 197193
  std::uint32_t dwBinLevelTbl[20];    // 200273
  std::uint8_t bCapacityType;         // 200353
  std::uint8_t bHostOption;           // 200354
  std::uint8_t bSortingCapacityType;  // 200355
  std::uint32_t hBootBufG0;           // 200356
  std::uint32_t hBootBufG1;           // 200360
  std::uint32_t hCISImage;            // 200364
  std::uint32_t hPageTblRecord;       // 200368
  std::uint32_t hProgressCallback;    // 200372
  std::uint32_t hCmdCallback;         // 200376
  std::uint8_t bFreqLevel;            // 200380
  std::uint8_t bTiming[18];           // 200381
  std::uint8_t bFlashOperation;       // 200399
  std::int32_t nDgBinSetting;         // 200400
  std::uint8_t bSortingClock;         // 200404
  std::uint8_t bScanOption;           // 200405
  std::uint8_t bSortOption;           // 200406
  std::uint8_t bED3PseudoPlane;       // 200407
  std::uint8_t bExtraBlock;           // 200408
  std::int32_t nExtraPage;            // 200409
  std::uint8_t bExtraLog;             // 200413
  std::int32_t nSLCTwoPlaneEnable;    // 200414
  std::int32_t nUsePageMode;          // 200418
  std::int32_t nDisableRR;            // 200422
  std::uint8_t bCisOption64;          // 200426
  std::uint8_t bCisOption65;          // 200427
  std::uint8_t bCisOption66;          // 200428
  std::int32_t nRelaxativeChangeOptMode;  // 200429
  std::uint8_t bDGOption;             // 200433
  std::uint8_t bLinkOption;           // 200434
  std::uint8_t bReserved200435;
  std::int32_t nRBOption;             // 200436
  std::int32_t nIgnoreRB;             // 200440
  std::int32_t nCompareOptimization;  // 200444
  std::uint16_t wDefaultBadColumn1;   // 200448
  std::uint16_t wDefaultBadColumn2;   // 200450
  std::uint8_t bDCISClock;            // 200452
  std::int32_t nCheck8LCErase;        // 200453
  std::uint8_t bShareTblEntries[32];  // 200457
  std::int32_t nHostValue;            // 200489
  std::uint8_t bReserved200493[4];
  std::int32_t nFastScan;             // 200497
  std::int32_t nSkipDGFlag;           // 200501
  std::int32_t nFinishedProduct;      // 200505
  std::uint8_t bForceOption;          // 200509
  std::uint8_t bForceOption2;         // 200510
  std::uint8_t bOnePassSortOption;    // 200511
  std::uint8_t bOPSBinRule;           // 200512
  std::int32_t nFixMin;               // 200513
  std::int32_t nFixMax;               // 200517
  std::uint8_t bHostSettings[320];    // 200521
  std::uint8_t bReserved200841[8];
  std::int32_t n2MixVXMode;           // 200849
  std::int32_t nSortingTableExist;    // 200853
  std::int32_t nUsbMPSpeedMode;       // 200857
  std::int32_t nMPInitialState;       // 200861
};
static_assert(sizeof(_stSort_Info_K641) == 200865);

// The host's configuration values, handed over before Init-2.
struct _stConfigTbl_K641 {
  std::uint32_t dwCapacity;        // 0: not read by the engine
  std::uint32_t nHiddenFreeQBlkNum;  // 4
  std::uint32_t nDataFreeQBlkNum;  // 8
  std::uint32_t MaxLogCnt;         // 12
  std::uint32_t MaxZone0Log;       // 16
  std::uint32_t nBlockLimit;       // 20
  std::uint32_t nBinLevelNum;      // 24
  std::uint32_t dwBinLevelMask;    // 28
  std::uint32_t nBinLevelSelected; // 32
};
static_assert(sizeof(_stConfigTbl_K641) == 36);

#pragma pack(pop)

struct _stConfigSetting_K641;  // the MP settings of the CIS and record builders (dginit_k641_config_setting.h)

// Call-boundary record (never stored): built by the host on its stack before Init-2.
struct _stConfig_Info_K641 {
  _stConfigTbl_K641* pstConfigTbl;
  _stConfigSetting_K641* pstConfigSetting;
  int xStop;
};

