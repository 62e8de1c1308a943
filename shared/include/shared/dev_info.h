// The device information record: what the station knows of one drive, filled
// by GetDevInfo for the progress reports, the result texts and the main
// window's reports. The caller provides the record and clears it beforehand.
// Packed; every offset is part of the format. Texts are UTF-16, 260 characters
// with their terminator.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

struct _stDevInfo {
  std::int32_t nCEMapMatch;        // CE bitmap equals the ID page's CE map
  std::int32_t nShareTableFlag;    // completed from the drive's share table
  std::uint8_t bSwapCode;          // the controller runs its swap code
  char16_t szControllerModel[260];
  std::uint8_t bCEID[8][6];        // first 6 ID bytes per CE, 0xFF when absent
  std::uint8_t bCECount;
  std::uint8_t bBinLevel;          // 1..20, 0 = none
  std::uint8_t bFlashTypeCode;     // 0 SD, 1 TG, 2 OF, 3 ST, 4 other
  std::uint8_t bSortMode;          // 0 block, 1 page, 2 sector
  std::uint8_t bPlanesInUse;
  std::uint8_t bFlashPlanes;
  std::uint16_t wVID;
  std::uint16_t wPID;
  std::uint16_t wBadBlocks;
  std::uint16_t wBlocks;           // good + bad
  std::uint64_t qwTotalCapacity;   // 512-byte sectors
  std::uint64_t qwLunCapacity[4];  // 512-byte sectors of LUN 0..3
  char16_t szFirmware[260];
  char16_t szSerialNumber[260];
  char16_t szScsiVendor[260];
  char16_t szScsiProduct[260];
  char16_t szPartNumber[260];
  char16_t szStoredMPTime[260];
  char16_t szStoredBinFile[260];
  char16_t szStoredToolTag[260];
  char16_t szStoredVersion[260];
  char16_t szMPTime[260];          // "%H:%M:%S" since the job started
  std::int32_t nBinColor;          // low 24 bits of the bin's colour
  std::uint8_t bGradeCode;         // 1..8 from the share table
  char16_t szGradeText[260];
  std::int32_t nSelfTestFlag;
  std::uint8_t bFlaggedIDByte1;
  std::uint8_t bFlaggedIDByte2;
  std::uint8_t bSLCFlag;
  // Fields that the engine-driven device class adds after the station's own;
  // the station's device class leaves them as the caller cleared them.
  std::int32_t nToggleFlag;        // 1: the flash runs its toggle (DDR) interface
  std::uint8_t bEngineDriven;      // 1: filled from what the engine left on the drive
  std::uint8_t bInterfaceCode;     // boot byte 36 bits 0-2
  std::uint16_t wGoodBlocks;       // good blocks by the block weights of the boot data
  char16_t szFlashTypeLetters[16]; // grade letters and bin-name characters
  std::uint8_t bSubBackground;     // first display switch: boot image byte 1,020 is 0xAA
  std::uint8_t bMainBackground;    // second display switch: the SLC flag by ForceOption2
  std::uint8_t bRecordInterface;   // stored MP record byte 23
  std::uint8_t bRecordCECount;     // stored MP record byte 22, plus 1
  std::uint8_t bRecordFlag;        // bit 0 of stored MP record byte 100
  std::uint8_t bEngineReserved[496];
};

#pragma pack(pop)

static_assert(sizeof(_stDevInfo) == 6904);
static_assert(offsetof(_stDevInfo, nCEMapMatch) == 0);
static_assert(offsetof(_stDevInfo, nShareTableFlag) == 4);
static_assert(offsetof(_stDevInfo, bSwapCode) == 8);
static_assert(offsetof(_stDevInfo, szControllerModel) == 9);
static_assert(offsetof(_stDevInfo, bCEID) == 529);
static_assert(offsetof(_stDevInfo, bCECount) == 577);
static_assert(offsetof(_stDevInfo, bBinLevel) == 578);
static_assert(offsetof(_stDevInfo, bFlashTypeCode) == 579);
static_assert(offsetof(_stDevInfo, bSortMode) == 580);
static_assert(offsetof(_stDevInfo, bPlanesInUse) == 581);
static_assert(offsetof(_stDevInfo, bFlashPlanes) == 582);
static_assert(offsetof(_stDevInfo, wVID) == 583);
static_assert(offsetof(_stDevInfo, wPID) == 585);
static_assert(offsetof(_stDevInfo, wBadBlocks) == 587);
static_assert(offsetof(_stDevInfo, wBlocks) == 589);
static_assert(offsetof(_stDevInfo, qwTotalCapacity) == 591);
static_assert(offsetof(_stDevInfo, qwLunCapacity) == 599);
static_assert(offsetof(_stDevInfo, szFirmware) == 631);
static_assert(offsetof(_stDevInfo, szSerialNumber) == 1151);
static_assert(offsetof(_stDevInfo, szScsiVendor) == 1671);
static_assert(offsetof(_stDevInfo, szScsiProduct) == 2191);
static_assert(offsetof(_stDevInfo, szPartNumber) == 2711);
static_assert(offsetof(_stDevInfo, szStoredMPTime) == 3231);
static_assert(offsetof(_stDevInfo, szStoredBinFile) == 3751);
static_assert(offsetof(_stDevInfo, szStoredToolTag) == 4271);
static_assert(offsetof(_stDevInfo, szStoredVersion) == 4791);
static_assert(offsetof(_stDevInfo, szMPTime) == 5311);
static_assert(offsetof(_stDevInfo, nBinColor) == 5831);
static_assert(offsetof(_stDevInfo, bGradeCode) == 5835);
static_assert(offsetof(_stDevInfo, szGradeText) == 5836);
static_assert(offsetof(_stDevInfo, nSelfTestFlag) == 6356);
static_assert(offsetof(_stDevInfo, bFlaggedIDByte1) == 6360);
static_assert(offsetof(_stDevInfo, bFlaggedIDByte2) == 6361);
static_assert(offsetof(_stDevInfo, bSLCFlag) == 6362);
static_assert(offsetof(_stDevInfo, nToggleFlag) == 6363);
static_assert(offsetof(_stDevInfo, bEngineDriven) == 6367);
static_assert(offsetof(_stDevInfo, bInterfaceCode) == 6368);
static_assert(offsetof(_stDevInfo, wGoodBlocks) == 6369);
static_assert(offsetof(_stDevInfo, szFlashTypeLetters) == 6371);
static_assert(offsetof(_stDevInfo, bSubBackground) == 6403);
static_assert(offsetof(_stDevInfo, bMainBackground) == 6404);
static_assert(offsetof(_stDevInfo, bRecordInterface) == 6405);
static_assert(offsetof(_stDevInfo, bRecordCECount) == 6406);
static_assert(offsetof(_stDevInfo, bRecordFlag) == 6407);
static_assert(offsetof(_stDevInfo, bEngineReserved) == 6408);
