// The records between a host and the flash initialisation engine of the K537
// controller (library DgInitK537): the sort-information record the host fills,
// the configuration record, the host tables the engine attaches its buffers to,
// and the handle kinds of the record's slots. The status, the step and error codes
// and the page-table record are those of both engines (shared/dginit_records.h).
//
// `_stSort_Info_K537` and the host-table records are byte-exact (packed,
// little-endian) because host and engine are built apart. Their address slots hold
// 32-bit handles of the process-wide registry (platform/handles.h), registered with
// the kinds below; the BootBuffer slots and the flag-byte slot name arrays of
// handles, one per entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/handles.h"
#include "shared/dg_callbacks.h"
#include "shared/dginit_records.h"

// Handle kinds of the record's slots and of the tables behind them.
namespace dginit_k537_handle {
using platform::HandleKindCode;
inline constexpr std::uint32_t kPlaneBadTable = HandleKindCode("JPBT");    // _stPlaneBadTbl_K537 (host table 0)
inline constexpr std::uint32_t kVXBitTable = HandleKindCode("JVBT");       // _stVXBitTbl_K537 (host table 1)
inline constexpr std::uint32_t kBBTable = HandleKindCode("JBBT");          // 8,192 bytes (host table 2)
inline constexpr std::uint32_t kEccLevelTable = HandleKindCode("JELT");    // 16,384 bytes (host table 3)
inline constexpr std::uint32_t kVXEccLevelTable = HandleKindCode("JVEL");  // _stVXEccLevelEntry_K537[16] (4 and 5)
inline constexpr std::uint32_t kBadColumnRecord = HandleKindCode("JBCR");  // host table 6
inline constexpr std::uint32_t kOrcaSortTable = HandleKindCode("JORC");    // host table 7
inline constexpr std::uint32_t kHostRowArray = HandleKindCode("JROW");     // a row array of the plane-bad record
inline constexpr std::uint32_t kBootBufferArray = HandleKindCode("JBBA");  // Handle32[9] (98544, 98548)
inline constexpr std::uint32_t kBootBufferEntry = HandleKindCode("JBBE");  // one entry of such an array
inline constexpr std::uint32_t kFlagByteTable = HandleKindCode("JFBT");    // Handle32[8] (98552)
inline constexpr std::uint32_t kFlagByte = HandleKindCode("JFLB");         // one host option byte of that table
inline constexpr std::uint32_t kCISOption = HandleKindCode("JCIS");        // the CIS option bytes (98556)
inline constexpr std::uint32_t kPageTableRecord = HandleKindCode("JPTR");  // _stPageTblRecord_K537 (98560)
inline constexpr std::uint32_t kPageList = HandleKindCode("JPGL");         // a table of that record
inline constexpr std::uint32_t kProgressCallback = HandleKindCode("JPCB");  // DgProgressCallback (98564)
inline constexpr std::uint32_t kCmdCallback = HandleKindCode("JCCB");      // DgCmdCallback (98568)
// A heap buffer the engine attached to a host table; the engine frees it.
inline constexpr std::uint32_t kEngineBuffer = HandleKindCode("JENG");
}  // namespace dginit_k537_handle

inline constexpr std::size_t kK537HostTables = 8;
inline constexpr std::size_t kK537BootBufferEntries = 9;  // entries 0-8 of each group
inline constexpr std::size_t kK537FlagBytes = 8;          // entries of the flag-byte table
inline constexpr std::size_t kK537BinLevels = 20;
inline constexpr std::size_t kK537BBTableBytes = 8192;
inline constexpr std::size_t kK537EccLevelTableBytes = 16384;
inline constexpr std::size_t kK537EccLevels = 16;
inline constexpr std::size_t kK537BootDataBytes = 9216;
inline constexpr std::size_t kK537SortOutBytes = 0xC000;
inline constexpr std::size_t kK537CISOptionBytes = 1024;

// The host tables of record offset 17, in this order.
enum enK537HostTable : std::size_t {
  K537_TABLE_PLANE_BAD = 0,
  K537_TABLE_VX_BIT = 1,
  K537_TABLE_BB = 2,
  K537_TABLE_ECC_LEVEL = 3,
  K537_TABLE_VX_ECC_LEVEL = 4,
  K537_TABLE_VX_ECC_LEVEL_G1 = 5,
  K537_TABLE_BAD_COLUMN = 6,
  K537_TABLE_ORCA = 7,
};

#pragma pack(push, 1)

struct _stSort_Info_K537 {
  std::uint8_t bPort;                    // 0
  std::uint8_t bTarget;                  // 1
  std::uint32_t dwUserData;              // 2: handed back to the command callback
  std::uint8_t bFlags;                   // 6: bit 3 the sort-out comes from files
  float fCapRate;                        // 7: 255.0 = not set
  std::int32_t nChangeOptMode;           // 11
  std::uint8_t bVxChip;                  // 15
  std::uint8_t bAllowEccLvl;             // 16
  std::uint32_t hHostTables[kK537HostTables];  // 17: enK537HostTable
  std::uint8_t bType;                    // 49
  std::uint8_t bPattern;                 // 50
  std::uint8_t bScanCnt;                 // 51
  std::uint8_t bScanBlkMode;             // 52
  std::int32_t nRequiredBlkA;            // 53
  std::int32_t nRequiredBlkB;            // 57
  std::int32_t nResultWord;              // 61
  std::uint8_t bHole65[4];               // 65
  std::int32_t nOption69;                // 69
  std::uint8_t bOption73;                // 73
  std::uint8_t bCISOption;               // 74
  std::uint8_t bPlaneModeDecision;       // 75: 0 from the capacity rate, 1 keep, 2 change
  std::uint8_t bOption76;                // 76
  std::uint8_t bReserved77[98304];       // 77: not read by the engine
  std::uint32_t dwBinLevel[kK537BinLevels];         // 98381: MB, largest first
  std::uint32_t dwDefaultBinLevel[kK537BinLevels];  // 98461: written by the engine
  std::uint8_t bCapacityType;            // 98541
  std::uint8_t bOption98542;             // 98542
  std::uint8_t bOption98543;             // 98543
  std::uint32_t hBootBufG0;              // 98544
  std::uint32_t hBootBufG1;              // 98548
  std::uint32_t hFlagByteTable;          // 98552
  std::uint32_t hCISOption;              // 98556
  std::uint32_t hPageTblRecord;          // 98560
  std::uint32_t hProgressCallback;       // 98564
  std::uint32_t hCmdCallback;            // 98568
  std::uint8_t bFreqLevel;               // 98572
  std::uint8_t bTiming[18];              // 98573
  std::uint8_t bRepeatEraseCount;        // 98591
  std::int32_t nSetBinLevels;            // 98592
  std::uint8_t bSortOption98596;         // 98596
  std::uint8_t bSortOption98597;         // 98597
  std::uint8_t bSortOptions;             // 98598
  std::uint8_t bED3PseudoPlane;          // 98599
  std::uint8_t bSizeUpgrade;             // 98600
  std::int32_t nOption98601;             // 98601
  std::uint8_t bProgramCntLimit;         // 98605
  std::int32_t nOption98606;             // 98606
  std::uint8_t bSortOption98610;         // 98610
  std::uint8_t bHole98611[3];            // 98611
  std::int32_t nSortOption98614;         // 98614
  std::uint8_t bOptionBits;              // 98618: bit 7 work-around erase
  std::uint8_t bUsbInitFeature;          // 98619
  std::int32_t nGroupMode;               // 98620
  std::uint8_t bSortOption98624;         // 98624
  std::uint8_t bOption98625;             // 98625
  std::uint8_t bOption98626;             // 98626
  std::int32_t nRefuseRBFail;            // 98627
  std::int32_t nOption98631;             // 98631
  std::int32_t nH2Optimize;              // 98635
  std::uint16_t wBadColumnParamA;        // 98639
  std::uint16_t wBadColumnParamB;        // 98641
  std::uint8_t bOption98643;             // 98643
  std::int32_t nFlash2Mix;               // 98644
  std::int32_t nOption98648;             // 98648
  std::int32_t nSortingTableExist;       // 98652: 1 ZOT table, 2 ORCA table, else BinSort
  std::uint8_t bSysBlkEntries[4][8];     // 98656
  std::int32_t nHiddenBlkTest;           // 98688
  std::int32_t nPartialSorting;          // 98692
  std::int32_t nFastScan;                // 98696
  std::int32_t nSkipDgFlag;              // 98700
  std::uint8_t bForceOption;             // 98704
  std::int32_t nTopBinLevel;             // 98705
  std::int32_t nOption98709;             // 98709
};

static_assert(sizeof(_stSort_Info_K537) == 98713);
static_assert(offsetof(_stSort_Info_K537, bPort) == 0);
static_assert(offsetof(_stSort_Info_K537, bTarget) == 1);
static_assert(offsetof(_stSort_Info_K537, dwUserData) == 2);
static_assert(offsetof(_stSort_Info_K537, bFlags) == 6);
static_assert(offsetof(_stSort_Info_K537, fCapRate) == 7);
static_assert(offsetof(_stSort_Info_K537, nChangeOptMode) == 11);
static_assert(offsetof(_stSort_Info_K537, bVxChip) == 15);
static_assert(offsetof(_stSort_Info_K537, bAllowEccLvl) == 16);
static_assert(offsetof(_stSort_Info_K537, hHostTables) == 17);
static_assert(offsetof(_stSort_Info_K537, bType) == 49);
static_assert(offsetof(_stSort_Info_K537, bPattern) == 50);
static_assert(offsetof(_stSort_Info_K537, bScanCnt) == 51);
static_assert(offsetof(_stSort_Info_K537, bScanBlkMode) == 52);
static_assert(offsetof(_stSort_Info_K537, nRequiredBlkA) == 53);
static_assert(offsetof(_stSort_Info_K537, nRequiredBlkB) == 57);
static_assert(offsetof(_stSort_Info_K537, nResultWord) == 61);
static_assert(offsetof(_stSort_Info_K537, bHole65) == 65);
static_assert(offsetof(_stSort_Info_K537, nOption69) == 69);
static_assert(offsetof(_stSort_Info_K537, bOption73) == 73);
static_assert(offsetof(_stSort_Info_K537, bCISOption) == 74);
static_assert(offsetof(_stSort_Info_K537, bPlaneModeDecision) == 75);
static_assert(offsetof(_stSort_Info_K537, bOption76) == 76);
static_assert(offsetof(_stSort_Info_K537, bReserved77) == 77);
static_assert(offsetof(_stSort_Info_K537, dwBinLevel) == 98381);
static_assert(offsetof(_stSort_Info_K537, dwDefaultBinLevel) == 98461);
static_assert(offsetof(_stSort_Info_K537, bCapacityType) == 98541);
static_assert(offsetof(_stSort_Info_K537, bOption98542) == 98542);
static_assert(offsetof(_stSort_Info_K537, bOption98543) == 98543);
static_assert(offsetof(_stSort_Info_K537, hBootBufG0) == 98544);
static_assert(offsetof(_stSort_Info_K537, hBootBufG1) == 98548);
static_assert(offsetof(_stSort_Info_K537, hFlagByteTable) == 98552);
static_assert(offsetof(_stSort_Info_K537, hCISOption) == 98556);
static_assert(offsetof(_stSort_Info_K537, hPageTblRecord) == 98560);
static_assert(offsetof(_stSort_Info_K537, hProgressCallback) == 98564);
static_assert(offsetof(_stSort_Info_K537, hCmdCallback) == 98568);
static_assert(offsetof(_stSort_Info_K537, bFreqLevel) == 98572);
static_assert(offsetof(_stSort_Info_K537, bTiming) == 98573);
static_assert(offsetof(_stSort_Info_K537, bRepeatEraseCount) == 98591);
static_assert(offsetof(_stSort_Info_K537, nSetBinLevels) == 98592);
static_assert(offsetof(_stSort_Info_K537, bSortOption98596) == 98596);
static_assert(offsetof(_stSort_Info_K537, bSortOption98597) == 98597);
static_assert(offsetof(_stSort_Info_K537, bSortOptions) == 98598);
static_assert(offsetof(_stSort_Info_K537, bED3PseudoPlane) == 98599);
static_assert(offsetof(_stSort_Info_K537, bSizeUpgrade) == 98600);
static_assert(offsetof(_stSort_Info_K537, nOption98601) == 98601);
static_assert(offsetof(_stSort_Info_K537, bProgramCntLimit) == 98605);
static_assert(offsetof(_stSort_Info_K537, nOption98606) == 98606);
static_assert(offsetof(_stSort_Info_K537, bSortOption98610) == 98610);
static_assert(offsetof(_stSort_Info_K537, bHole98611) == 98611);
static_assert(offsetof(_stSort_Info_K537, nSortOption98614) == 98614);
static_assert(offsetof(_stSort_Info_K537, bOptionBits) == 98618);
static_assert(offsetof(_stSort_Info_K537, bUsbInitFeature) == 98619);
static_assert(offsetof(_stSort_Info_K537, nGroupMode) == 98620);
static_assert(offsetof(_stSort_Info_K537, bSortOption98624) == 98624);
static_assert(offsetof(_stSort_Info_K537, bOption98625) == 98625);
static_assert(offsetof(_stSort_Info_K537, bOption98626) == 98626);
static_assert(offsetof(_stSort_Info_K537, nRefuseRBFail) == 98627);
static_assert(offsetof(_stSort_Info_K537, nOption98631) == 98631);
static_assert(offsetof(_stSort_Info_K537, nH2Optimize) == 98635);
static_assert(offsetof(_stSort_Info_K537, wBadColumnParamA) == 98639);
static_assert(offsetof(_stSort_Info_K537, wBadColumnParamB) == 98641);
static_assert(offsetof(_stSort_Info_K537, bOption98643) == 98643);
static_assert(offsetof(_stSort_Info_K537, nFlash2Mix) == 98644);
static_assert(offsetof(_stSort_Info_K537, nOption98648) == 98648);
static_assert(offsetof(_stSort_Info_K537, nSortingTableExist) == 98652);
static_assert(offsetof(_stSort_Info_K537, bSysBlkEntries) == 98656);
static_assert(offsetof(_stSort_Info_K537, nHiddenBlkTest) == 98688);
static_assert(offsetof(_stSort_Info_K537, nPartialSorting) == 98692);
static_assert(offsetof(_stSort_Info_K537, nFastScan) == 98696);
static_assert(offsetof(_stSort_Info_K537, nSkipDgFlag) == 98700);
static_assert(offsetof(_stSort_Info_K537, bForceOption) == 98704);
static_assert(offsetof(_stSort_Info_K537, nTopBinLevel) == 98705);
static_assert(offsetof(_stSort_Info_K537, nOption98709) == 98709);

// The native-mode (VX) bit table (host table 1): three bitmaps the engine attaches
// (a set bit: the VX block is not usable) and their counts.
struct _stVXBitTbl_K537 {
  std::uint32_t hBitmap;          // 0: main bitmap
  std::uint32_t hCombinedBitmap;  // 4: clear = usable in both modes
  std::uint32_t hSLCBitmap;       // 8: clear = usable only in SLC mode (random dummy: good hidden block)
  std::uint16_t wGoodCnt;         // 12
  std::uint16_t wMainEnd;         // 14: bit index after the last CE's real blocks
  std::uint16_t wSecondEnd;       // 16: the same for the SLC bitmap
  std::uint16_t wSLCCnt;          // 18
  std::uint16_t wCombinedCnt;     // 20
  std::uint16_t wBadCnt;          // 22
  std::uint16_t wGroupGoodCnt[4];  // 24: good count per plane group
  std::uint8_t bBestGroup;        // 32
  std::uint8_t bBlk0Good;         // 33
};
static_assert(sizeof(_stVXBitTbl_K537) == 34);
static_assert(offsetof(_stVXBitTbl_K537, hBitmap) == 0);
static_assert(offsetof(_stVXBitTbl_K537, hCombinedBitmap) == 4);
static_assert(offsetof(_stVXBitTbl_K537, hSLCBitmap) == 8);
static_assert(offsetof(_stVXBitTbl_K537, wGoodCnt) == 12);
static_assert(offsetof(_stVXBitTbl_K537, wMainEnd) == 14);
static_assert(offsetof(_stVXBitTbl_K537, wSecondEnd) == 16);
static_assert(offsetof(_stVXBitTbl_K537, wSLCCnt) == 18);
static_assert(offsetof(_stVXBitTbl_K537, wCombinedCnt) == 20);
static_assert(offsetof(_stVXBitTbl_K537, wBadCnt) == 22);
static_assert(offsetof(_stVXBitTbl_K537, wGroupGoodCnt) == 24);
static_assert(offsetof(_stVXBitTbl_K537, bBestGroup) == 32);
static_assert(offsetof(_stVXBitTbl_K537, bBlk0Good) == 33);

// One ECC level of the VX ECC-level table (host tables 4 and 5, 16 entries): the
// two bitmaps the engine attaches (a clear bit: a VX block of that level) and counts.
struct _stVXEccLevelEntry_K537 {
  std::uint32_t hXLCBitmap;  // 0
  std::uint32_t hSLCBitmap;  // 4
  std::uint16_t wXLCCnt;     // 8
  std::uint16_t wSLCCnt;     // 10
};
static_assert(sizeof(_stVXEccLevelEntry_K537) == 12);
static_assert(offsetof(_stVXEccLevelEntry_K537, hXLCBitmap) == 0);
static_assert(offsetof(_stVXEccLevelEntry_K537, hSLCBitmap) == 4);
static_assert(offsetof(_stVXEccLevelEntry_K537, wXLCCnt) == 8);
static_assert(offsetof(_stVXEccLevelEntry_K537, wSLCCnt) == 10);

// The plane-bad row table (host table 0): one 16-bit little-endian word per block
// row in each array, their length in 512-byte sectors.
struct _stPlaneBadTbl_K537 {
  std::uint32_t hMainRows;    // 0: host array (kHostRowArray)
  std::uint32_t hSecondRows;  // 4: SLC or hidden-block rows; the host's, or one the engine attaches
  std::uint16_t wSectors;     // 8
};
static_assert(sizeof(_stPlaneBadTbl_K537) == 10);
static_assert(offsetof(_stPlaneBadTbl_K537, hMainRows) == 0);
static_assert(offsetof(_stPlaneBadTbl_K537, hSecondRows) == 4);
static_assert(offsetof(_stPlaneBadTbl_K537, wSectors) == 8);

// The block record of a good-block search: the VX block number high and low
// (the first bytes serve as a VX address in the page commands), an ECC level and
// a 16-bit word, low byte first (a pick's next bit index).
struct _stVxBlock_K537 {
  std::uint8_t bBlockHigh;  // 0: the zone of 256 blocks
  std::uint8_t bBlockLow;   // 1
  std::uint8_t bEccLevel;   // 2
  std::uint16_t wIndex;     // 3
};
static_assert(sizeof(_stVxBlock_K537) == 5);
static_assert(offsetof(_stVxBlock_K537, bBlockHigh) == 0);
static_assert(offsetof(_stVxBlock_K537, bBlockLow) == 1);
static_assert(offsetof(_stVxBlock_K537, bEccLevel) == 2);
static_assert(offsetof(_stVxBlock_K537, wIndex) == 3);

// One candidate system (root) block: built from a flash address, filled by the
// system-block search; the share-table writer takes its five-cycle bytes.
struct _RootBlkStatus_K537 {
  std::int32_t nUnusable;      // 0: 1 = bad in the bad-block bitmap, or outside the CE
  std::int32_t nPageInTable;   // 4: the record's page is in the page table in use
  std::uint8_t bErrorCount;    // 8: of the root page; 71 = empty record
  std::uint8_t bEmpty;         // 9: 71 in an empty record, else 0
  std::uint8_t bBlockHigh;     // 10: FS block
  std::uint8_t bBlockLow;      // 11
  std::uint8_t bPlane;         // 12: FS plane
  std::uint16_t wPage;         // 13: page in the block, low byte first
  std::uint8_t bColumnHigh;    // 15: column address of 1 KB chunk k: k x 1024
  std::uint8_t bColumnLow;     // 16
  std::uint8_t bCycleBlockHigh;  // 17: the five-cycle form: block high, low, plane
  std::uint8_t bCycleBlockLow;   // 18
  std::uint8_t bCyclePlane;      // 19
  std::int32_t nChunk;         // 20: 0 (a root record: the chunk k)
  std::uint32_t dwRowAddress;  // 24: the full row address; its low three bytes the row cycles
  std::uint8_t bEccLevel;      // 28: 0xAB = outside the CE
};
static_assert(sizeof(_RootBlkStatus_K537) == 29);
static_assert(offsetof(_RootBlkStatus_K537, nUnusable) == 0);
static_assert(offsetof(_RootBlkStatus_K537, nPageInTable) == 4);
static_assert(offsetof(_RootBlkStatus_K537, bErrorCount) == 8);
static_assert(offsetof(_RootBlkStatus_K537, bEmpty) == 9);
static_assert(offsetof(_RootBlkStatus_K537, bBlockHigh) == 10);
static_assert(offsetof(_RootBlkStatus_K537, bBlockLow) == 11);
static_assert(offsetof(_RootBlkStatus_K537, bPlane) == 12);
static_assert(offsetof(_RootBlkStatus_K537, wPage) == 13);
static_assert(offsetof(_RootBlkStatus_K537, bColumnHigh) == 15);
static_assert(offsetof(_RootBlkStatus_K537, bColumnLow) == 16);
static_assert(offsetof(_RootBlkStatus_K537, bCycleBlockHigh) == 17);
static_assert(offsetof(_RootBlkStatus_K537, bCycleBlockLow) == 18);
static_assert(offsetof(_RootBlkStatus_K537, bCyclePlane) == 19);
static_assert(offsetof(_RootBlkStatus_K537, nChunk) == 20);
static_assert(offsetof(_RootBlkStatus_K537, dwRowAddress) == 24);
static_assert(offsetof(_RootBlkStatus_K537, bEccLevel) == 28);
inline constexpr std::uint8_t kK537RootOutsideCE = 0xAB;

#pragma pack(pop)

// The host's configuration counts (pConfigTbl): signed 32-bit fields the
// planners read and update.
#pragma pack(push, 1)
struct _stConfigTbl_K537 {
  std::int32_t nConfig0;            // 0
  std::int32_t nHiddenFreeQBlkNum;  // 4
  std::int32_t nDataFreeQBlkNum;    // 8
  std::int32_t nMaxLogCnt;          // 12: at most 4
  std::int32_t nLogParam;           // 16: set to 3 by the reservation
  std::int32_t nBlockLimit;         // 20: capacity type 4
  std::int32_t nBinLevelCnt;        // 24
  std::int32_t nBinMask;            // 28
  std::int32_t nChosenBin;          // 32: index + 1
};
#pragma pack(pop)
static_assert(sizeof(_stConfigTbl_K537) == 36);
static_assert(offsetof(_stConfigTbl_K537, nHiddenFreeQBlkNum) == 4);
static_assert(offsetof(_stConfigTbl_K537, nDataFreeQBlkNum) == 8);
static_assert(offsetof(_stConfigTbl_K537, nMaxLogCnt) == 12);
static_assert(offsetof(_stConfigTbl_K537, nLogParam) == 16);
static_assert(offsetof(_stConfigTbl_K537, nBlockLimit) == 20);
static_assert(offsetof(_stConfigTbl_K537, nBinLevelCnt) == 24);
static_assert(offsetof(_stConfigTbl_K537, nBinMask) == 28);
static_assert(offsetof(_stConfigTbl_K537, nChosenBin) == 32);

// The host's configuration settings the engine reads (packed; bytes without a
// field here are the CIS code's). Paths are ANSI texts of 260 bytes, ended by a
// 0 byte or the end of their field.
inline constexpr std::size_t kK537SettingPathBytes = 260;
#pragma pack(push, 1)
struct _stConfigSetting_K537 {
  std::uint8_t bFields0[496];                       // 0
  char szLun0ImagePath[kK537SettingPathBytes];      // 496: the CD-ROM image of LUN modes 1, 4, 5 and 7
  char szLun0FolderPath[kK537SettingPathBytes];     // 756
  char szLun1Path[kK537SettingPathBytes];           // 1016: the folder (or file) of unit 1
  char szLun2Path[kK537SettingPathBytes];           // 1276: the folder (or file) of unit 2
  std::uint8_t bFields1536[2967 - 1536];            // 1536
  std::int32_t nLunMode;                            // 2967: 0-7
  std::uint8_t bFields2971[12];                     // 2971: the LUN percentages
};
#pragma pack(pop)
static_assert(offsetof(_stConfigSetting_K537, szLun0ImagePath) == 496);
static_assert(offsetof(_stConfigSetting_K537, szLun0FolderPath) == 756);
static_assert(offsetof(_stConfigSetting_K537, szLun1Path) == 1016);
static_assert(offsetof(_stConfigSetting_K537, szLun2Path) == 1276);
static_assert(offsetof(_stConfigSetting_K537, nLunMode) == 2967);
static_assert(sizeof(_stConfigSetting_K537) == 2983);

// Call-boundary record (never stored): built by the host after the scan; the
// engine keeps its address until it is deleted.
struct _stConfig_Info_K537 {
  _stConfigTbl_K537* pConfigTbl;
  _stConfigSetting_K537* pConfigSetting;
  std::uint8_t* pCISOption;  // the host's 1,024-byte CIS image
  std::int32_t nStop;        // set to 1 by the engine on a stop during the hidden-block pick
};
