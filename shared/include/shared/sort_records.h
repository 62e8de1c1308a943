// The records, codes and constants that the block sorting library (BinSort) and its
// callers share: the input record, the option block inside the sort-out buffer, the
// sort-out offsets, the status codes, the two callback types, the caller token, the
// init-4 check value (also known to the simulated sorting firmware) and the log
// scramble table (also used by whatever reads the engine's logs).
//
// Both records are byte-exact and packed. The 4-byte address slot of the input record
// holds a handle of the process-wide registry (platform/handles.h), never a pointer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "shared/dg_callbacks.h"
#include "shared/spti_command.h"

// ---------------------------------------------------------------------------------
// Input record of a sorting run, filled by the caller.
#pragma pack(push, 1)
struct _stSortInput {
  std::uint8_t bPortID;        // +0  station port, 0-based
  std::uint8_t bIndex;         // +1  target byte passed back to both callbacks
  std::uint32_t handle;        // +2  caller's opaque user value (first argument of the command callback)
  std::uint8_t bVxChip;        // +6  controller: 5 = VXK537A, 6 = VXK641A
  std::uint8_t bVender;        // +7  flash maker ID byte
  std::uint8_t bPageType;      // +8  0 SLC, 1 MLC, 2 TLC, 3 ED3_2P, 4 ED3_4P, 5 ED3_1P
  std::uint8_t bFlashType;     // +9  0 Normal, 1 EF_NAND, 2 ED3
  std::uint16_t wMaxBlock;     // +10 blocks of the whole flash (little-endian)
  std::uint16_t wMaxPage;      // +12 pages per block
  std::uint8_t bMaxSector;     // +14 sectors per page
  std::uint16_t wPageSize;     // +15 bytes per page with the spare area
  std::uint8_t bType;          // +17 bits 0-2 sort type, bits 3-5 scan type
  std::uint8_t bVxEccIdx;      // +18 ECC index
  std::uint8_t bAllowEccLvl;   // +19 ECC level the sort accepts
  std::uint8_t bScramble;      // +20 nonzero: the controller scrambles written data
  std::uint32_t hSortOut;      // +21 registry handle of the caller's sort-out buffer (kSortOutHandleKind)
  std::uint8_t bPattern;       // +25 0 random, 1 0000, 2 AA55, 3 0123
  std::uint8_t bScanCnt;       // +26 scan repetitions
  std::uint8_t bScanBlkMode;   // +27 0 all, 1 even, 2 odd blocks
  std::uint8_t bFreqLevel;     // +28 first byte of the 19-byte timing block
  std::uint8_t bTiming[18];    // +29..+46 the rest of the timing block
};
#pragma pack(pop)

static_assert(sizeof(_stSortInput) == 47);
static_assert(offsetof(_stSortInput, bPortID) == 0);
static_assert(offsetof(_stSortInput, bIndex) == 1);
static_assert(offsetof(_stSortInput, handle) == 2);
static_assert(offsetof(_stSortInput, bVxChip) == 6);
static_assert(offsetof(_stSortInput, bVender) == 7);
static_assert(offsetof(_stSortInput, bPageType) == 8);
static_assert(offsetof(_stSortInput, bFlashType) == 9);
static_assert(offsetof(_stSortInput, wMaxBlock) == 10);
static_assert(offsetof(_stSortInput, wMaxPage) == 12);
static_assert(offsetof(_stSortInput, bMaxSector) == 14);
static_assert(offsetof(_stSortInput, wPageSize) == 15);
static_assert(offsetof(_stSortInput, bType) == 17);
static_assert(offsetof(_stSortInput, bVxEccIdx) == 18);
static_assert(offsetof(_stSortInput, bAllowEccLvl) == 19);
static_assert(offsetof(_stSortInput, bScramble) == 20);
static_assert(offsetof(_stSortInput, hSortOut) == 21);
static_assert(offsetof(_stSortInput, bPattern) == 25);
static_assert(offsetof(_stSortInput, bScanCnt) == 26);
static_assert(offsetof(_stSortInput, bScanBlkMode) == 27);
static_assert(offsetof(_stSortInput, bFreqLevel) == 28);
static_assert(offsetof(_stSortInput, bTiming) == 29);

inline constexpr std::size_t kSortTimingBytes = 19;  // bFreqLevel and bTiming

// ---------------------------------------------------------------------------------
// The engine's option block at sort-out offset 0x1400. Multi-byte values are
// big-endian, kept as bytes. The flash initialisation engine places its 260-byte
// init-4 path at the same sort-out offset 0x1420 as the retry-file name at +0x20:
// the name is the first 48 bytes of that path.
#pragma pack(push, 1)
struct _stSortNewPara {
  std::uint8_t bOption;                 // +0x00 bit 1 bHY_ChkInterCB, 3 bUseRBDelayBlk, 4 xRandDmyOff,
                                        //       5 xDummyOff, 6 xWorkAroundErase, 7 xE3NandEd3
  std::uint8_t bSortClkSetting;         // +0x01 0..8, else 0
  std::uint8_t bScanEcc;                // +0x02
  std::uint8_t bOption3;                // +0x03 bit 0 xPeekStrongWeakPair, 1 xCheckHWrite, 2 xPartialSort
  std::uint8_t bOption4;                // +0x04 bit 0 xUsePageMode, 1 xED3BlockModeFirst
  std::uint8_t xUse2Group;              // +0x05
  std::uint8_t xDisableReadRetry;       // +0x06
  std::uint8_t xChkScanUse2Plane;       // +0x07
  std::uint8_t xDisableManualBCL;       // +0x08 (when 1)
  std::uint8_t bReserved09[2];          // +0x09
  std::uint8_t xReadAfterWriteFullBlk;  // +0x0B
  std::uint8_t bReserved0C;             // +0x0C
  std::uint8_t xBlcUseLowerEcc;         // +0x0D
  std::uint8_t bMaxWriteCnt;            // +0x0E below 2 means 3
  std::uint8_t xOneTimeScan;            // +0x0F
  std::uint8_t bReserved10;             // +0x10
  std::uint8_t bScanPopErase;           // +0x11
  std::uint8_t bSortSettings;           // +0x12 bit 0 xSGAP_DDR_SCAN, bit 1 xSGAP_PE_STATUS
  std::uint8_t bDiesPerCE;              // +0x13
  std::uint8_t wBlkPerDie[2];           // +0x14 big-endian
  std::uint8_t wValidBlkPerDie[2];      // +0x16 big-endian
  std::uint8_t bInit4Variant;           // +0x18 1: the second layout of the init-4 variable area
  std::uint8_t bReserved19[7];          // +0x19
  std::uint8_t szRetryFile[48];         // +0x20 retry-file name (first 48 bytes of the init-4 path)
  std::uint8_t wValue50[2];             // +0x50 a 16-bit value kept by the engine
};
#pragma pack(pop)

static_assert(sizeof(_stSortNewPara) == 82);
static_assert(offsetof(_stSortNewPara, bSortClkSetting) == 0x01);
static_assert(offsetof(_stSortNewPara, bScanEcc) == 0x02);
static_assert(offsetof(_stSortNewPara, bOption3) == 0x03);
static_assert(offsetof(_stSortNewPara, bOption4) == 0x04);
static_assert(offsetof(_stSortNewPara, xUse2Group) == 0x05);
static_assert(offsetof(_stSortNewPara, xDisableReadRetry) == 0x06);
static_assert(offsetof(_stSortNewPara, xChkScanUse2Plane) == 0x07);
static_assert(offsetof(_stSortNewPara, xDisableManualBCL) == 0x08);
static_assert(offsetof(_stSortNewPara, xReadAfterWriteFullBlk) == 0x0B);
static_assert(offsetof(_stSortNewPara, xBlcUseLowerEcc) == 0x0D);
static_assert(offsetof(_stSortNewPara, bMaxWriteCnt) == 0x0E);
static_assert(offsetof(_stSortNewPara, xOneTimeScan) == 0x0F);
static_assert(offsetof(_stSortNewPara, bScanPopErase) == 0x11);
static_assert(offsetof(_stSortNewPara, bSortSettings) == 0x12);
static_assert(offsetof(_stSortNewPara, bDiesPerCE) == 0x13);
static_assert(offsetof(_stSortNewPara, wBlkPerDie) == 0x14);
static_assert(offsetof(_stSortNewPara, wValidBlkPerDie) == 0x16);
static_assert(offsetof(_stSortNewPara, bInit4Variant) == 0x18);
static_assert(offsetof(_stSortNewPara, szRetryFile) == 0x20);
static_assert(offsetof(_stSortNewPara, wValue50) == 0x50);

namespace sortout {

// Size of the caller's sort-out buffer and the part the engine reads and writes.
inline constexpr std::size_t kCallerBytes = 0x18000;
inline constexpr std::size_t kMinBytes = 0xC000;

// Read by the engine.
inline constexpr std::size_t kPagePair0 = 0x000;  // three 768-byte page-pair tables
inline constexpr std::size_t kPagePair1 = 0x400;
inline constexpr std::size_t kPagePair2 = 0x800;
inline constexpr std::size_t kPagePairBytes = 768;
inline constexpr std::size_t kBootInfo = 0xC00;   // 1024-byte copy of the boot information
inline constexpr std::size_t kFlashId = 0xC01;    // six flash ID bytes
inline constexpr std::size_t kRealCeTable = 0xC10;
inline constexpr std::size_t kPlanes = 0xC21;     // bits 0-2
inline constexpr std::size_t kBootFlags23 = 0xC23;  // bit 1
inline constexpr std::size_t kCellMode = 0xC24;   // bits 0-2
inline constexpr std::size_t kSlcPages = 0xC36;   // 16-bit big-endian
inline constexpr std::size_t kEd3Model = 0xC9F;
inline constexpr std::size_t kFlashParams = 0x1000;  // 160 bytes
inline constexpr std::size_t kFlashParamBytes = 160;
inline constexpr std::size_t kNewPara = 0x1400;   // _stSortNewPara
inline constexpr std::size_t kRetryFileName = kNewPara + offsetof(_stSortNewPara, szRetryFile);
static_assert(kRetryFileName == 0x1420);
inline constexpr std::size_t kGivenBadBitmap = 0x2000;  // 8192 bytes, 1 bit per block
inline constexpr std::size_t kGivenBadBytes = 8192;
inline constexpr std::size_t kPartialBitmap = 0x4000;   // 4096 bytes
inline constexpr std::size_t kPartialBytes = 4096;

// Written by the engine.
inline constexpr std::size_t kXlcPageBitmap = 0x000;  // good-page bitmaps of the pictures
inline constexpr std::size_t kXlcGoodPages = 0x800;   // 16-bit big-endian
inline constexpr std::size_t kSlcPageBitmap = 0xF00;
inline constexpr std::size_t kSlcGoodPages = 0x812;   // 16-bit big-endian
inline constexpr std::size_t kBlockBitmap = 0x2000;   // XLC block bitmap; the SLC one follows at + 32 x zones
inline constexpr std::size_t kFinalEccIndex = 0x814;
inline constexpr std::size_t kDieFailFlags = 0x8A0;   // 64 bytes
inline constexpr std::size_t kMceDieTag = 0x8E0;      // "MCEDIE"
inline constexpr std::size_t kMceDieOne = 0x8E6;
inline constexpr std::size_t kMceDieZero = 0x8E7;
inline constexpr std::size_t kSummaryFlags = 0x8E9;
inline constexpr std::size_t kXlcPagePerBlk = 0x8EA;
inline constexpr std::size_t kSlcPagePerBlk = 0x8EC;
inline constexpr std::size_t kFtParamBest = 0x8EE;
inline constexpr std::size_t kFtParamOrg = 0x8EF;
inline constexpr std::size_t kBadColumnPair = 0x8F4;
inline constexpr std::size_t kSummaryOne = 0x8F6;
inline constexpr std::size_t kMaxBlockBe = 0x90A;
inline constexpr std::size_t kRetryItemCount = 0x91F;
inline constexpr std::size_t kRetryItems = 0x934;     // 64 bytes
inline constexpr std::size_t kVersionText = 0x9F2;    // 14 bytes with the terminator
inline constexpr std::size_t kVersionTextBytes = 14;

}  // namespace sortout

// Registry kind of the sort-out buffer handle at input +21.
inline constexpr std::uint32_t kSortOutHandleKind = 0x534F5254;  // "SORT"

// ---------------------------------------------------------------------------------
// Status byte of a run. Bit 7: failed or must stop; bit 6: the engine's "more than
// 1000 ms since the last refresh" flag that the caller clears.
namespace sortstatus {
inline constexpr std::uint8_t kDone = 1;
inline constexpr std::uint8_t kErasing = 2;
inline constexpr std::uint8_t kScanning = 6;
inline constexpr std::uint8_t kStarted = 8;
inline constexpr std::uint8_t kChecking = 14;
inline constexpr std::uint8_t kBadInput = 0x81;
inline constexpr std::uint8_t kFewTestBlocks = 0x83;
inline constexpr std::uint8_t kStop = 0x84;
inline constexpr std::uint8_t kScanTypeUnsupported = 0x89;
inline constexpr std::uint8_t kOutOfMemory = 0x8D;
inline constexpr std::uint8_t kFewGoodBlocks = 0x8E;
inline constexpr std::uint8_t kBadToken = 0x8F;
inline constexpr std::uint8_t kInit4Failed = 0x90;
inline constexpr std::uint8_t kStoppedAtExit = 0x91;
inline constexpr std::uint8_t kDeviceLost = 0x92;
inline constexpr std::uint8_t kDeviceLostAtExit = 0x93;
inline constexpr std::uint8_t kFlashUnsupported = 0x94;
inline constexpr std::uint8_t kControllerError = 0x96;
inline constexpr std::uint8_t kRetrySetFailed = 0x97;
inline constexpr std::uint8_t kPause = 0x98;
inline constexpr std::uint8_t kFailedBit = 0x80;
inline constexpr std::uint8_t kStaleBit = 0x40;
}  // namespace sortstatus

// ---------------------------------------------------------------------------------
// The callbacks the caller lends a run (shared/dg_callbacks.h) are both called on the
// calling thread.

// The caller token: 17 nonzero bytes and a terminating zero. A version check between
// the flash initialisation engine and BinSort, not access control.
inline constexpr std::array<std::uint8_t, 18> kSortCallerToken = {
    0x51, 0x56, 0xB5, 0x2E, 0x9A, 0x13, 0xC7, 0x64, 0xF0,
    0x3D, 0x88, 0x21, 0xE9, 0x5C, 0x07, 0xAE, 0x42, 0x00};

// The 16-bit value the sorting firmware answers in bytes 69-70 (big-endian) of the
// init-4 handshake (mode 2).
inline constexpr std::uint16_t kInit4CheckValue = 0x5A3C;

// The 512-byte table that obfuscates the engine's log (XOR with a running index).
// Obfuscation only: it keeps casual readers out of the log, nothing more.
namespace sortlog {
inline constexpr std::size_t kScrambleTableBytes = 512;
constexpr std::array<std::uint8_t, kScrambleTableBytes> MakeScrambleTable() {
  std::array<std::uint8_t, kScrambleTableBytes> t{};
  std::uint32_t x = 0x2545F491u;
  for (std::size_t i = 0; i < t.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    t[i] = static_cast<std::uint8_t>(x >> 11);
  }
  return t;
}
inline constexpr std::array<std::uint8_t, kScrambleTableBytes> kScrambleTable = MakeScrambleTable();
}  // namespace sortlog
