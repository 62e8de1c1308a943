// The run context of one sorting run (sThrd) and what a run is given from outside.
//
// One context per run, on the heap, value-initialised (all zero) when created; a run
// owns it alone, so concurrent runs on different threads share nothing. Routines of
// the engine take the context first. Buffers are fixed arrays of the context.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "shared/sort_records.h"
#include "shared/spti_command.h"

namespace binsort {

// What the run is given besides its input record: the clock every wait uses, the seed
// of its pseudo-random generator and the host program's folder (Windows form, ending
// in a backslash). The library's entry point passes the calling thread's clock (the
// system clock unless the caller installed its own), a tick-counter seed and the
// program folder; tests pass a fake clock, a fixed seed and a temporary
// folder.
struct RunEnv {
  platform::Clock* clock = nullptr;
  std::uint32_t seed = 1;
  std::u16string host_folder;
  // Tests only: the run's n-th buffer allocation is refused (0: none is).
  std::size_t alloc_fail_at = 0;
};

inline constexpr std::size_t kCdbBytes = 16;
inline constexpr std::size_t kDataBufferCap = 0x2000;     // cap of the capped reads (controller 6)
inline constexpr std::size_t kDataBufferBytes = 0x20400;  // holds the largest transfer (256 sectors + 2)
inline constexpr std::size_t kTestBlockListBytes = 512;
inline constexpr std::size_t kPageListBytes = 0x3000;     // 6143 big-endian entries and the count
inline constexpr std::size_t kPageListCountOffset = 0x2FFE;
inline constexpr std::size_t kWriteBufferSectors = 255;
inline constexpr std::size_t kWriteBufferBytes = kWriteBufferSectors * 512;
inline constexpr std::size_t kStatusBlockBytes = 204;
inline constexpr std::size_t kBlockBitmapBytes = 8192;  // 1 bit per block
inline constexpr std::size_t kLevelTableBytes = 0x8000;  // 4 bits per block
inline constexpr std::size_t kShareSectionBytes = 0x20000;
inline constexpr std::size_t kShareSections = 8;
inline constexpr std::size_t kRetryMapBytes = 0x1000;   // 1 bit per block below 0x8000

// Controller addresses (controller 6 map; set by S_SetControllerAddressMap).
struct AddressMap {
  std::uint16_t var_base = 0;         // init-4 variable area
  std::uint16_t block_list = 0;
  std::uint16_t page_table = 0;
  std::uint16_t page_table_size = 0;
  std::uint16_t program_status = 0;
  std::uint16_t fmc_block = 0;
};

// Offsets into the init-4 variable area (control byte n = var_base + n).
namespace ctl {
inline constexpr std::uint16_t kGeometry = 0;
inline constexpr std::uint16_t kRunning = 0;
inline constexpr std::uint16_t kErrorFlag = 13;
inline constexpr std::uint16_t kReady = 26;
inline constexpr std::uint16_t kTiming = 0x40;
inline constexpr std::uint16_t kProgramRepeat = 89;
inline constexpr std::uint16_t kRbDelayMode = 90;
inline constexpr std::uint16_t kReadRetryFlag = 91;
inline constexpr std::uint16_t kB5 = 181;
inline constexpr std::uint16_t kB6 = 182;
inline constexpr std::uint16_t kFamily = 183;
inline constexpr std::uint16_t kMcabData = 362;
inline constexpr std::uint16_t kBcData = 378;
}  // namespace ctl

// The options of _stSortNewPara and the flags derived from them (filled by the set-up).
struct SortOptions {
  std::uint8_t bHY_ChkInterCB, bUseRBDelayBlk, xRandDmyOff, xDummyOff, xWorkAroundErase, xE3NandEd3;
  std::uint8_t bErsCnt, bWorkAroundEraseCnt, bSortClkSetting, bScanEcc;
  std::uint8_t xPeekStrongWeakPair, xCheckHWrite, xPartialSort, xUsePageMode, xED3BlockModeFirst;
  std::uint8_t xUse2Group, xDisableReadRetry, xChkScanUse2Plane, bSortSettings;
  std::uint8_t xReadAfterWriteFullBlk, xUseSeqSector, xBlcUseLowerEcc, bMaxWriteCnt, xOneTimeScan;
  std::uint8_t xGetEraseStatusFail, xGetProgStatusFail, bBclBytes, xDisableManualBCL;
  std::uint8_t xDS_TestStrong, bScanPopErase, xSGAP_DDR_SCAN, xSGAP_PE_STATUS;
};

inline constexpr std::size_t kPageMapBytes = 768;  // 1 bit per page

// One page set of a collector: the blocks that share one page bitmap (bit set = page
// failed). Marks: 0x81 the block-mode set, 0x82 the page-mode set, 0x80 tried and not
// merged; marked sets are not picked again.
struct PageSet {
  std::uint16_t count = 0;  // blocks
  std::uint16_t good = 0;   // clear page bits
  std::vector<std::uint8_t> blocks;  // kBlockBitmapBytes, bit = block (of the CE or of the drive)
  std::uint8_t pages[kPageMapBytes]{};
  std::uint8_t mark = 0;
};
using PageSetCollector = std::vector<PageSet>;
inline constexpr std::size_t kCeCollectors = 8;

// The sort-out image of the run's CE section: its page list (page-list form), the
// 150-byte information block (sort-out 0x800..), the stored page list (16-bit BE
// entries, counted by the block's word at +0x12), the record's page bitmap and a copy
// of the bad-column data.
inline constexpr std::size_t kSectionInfoBytes = 150;
struct SectionImage {
  std::uint8_t page_list[kPageListBytes]{};
  std::uint8_t info[kSectionInfoBytes]{};
  std::uint8_t stored_list[4096]{};
  std::uint8_t record_bitmap[288]{};
  std::uint8_t bc_data[2176]{};
};

struct sThrd {
  RunEnv env;
  DgProgressCallback progress_cb = nullptr;
  DgCmdCallback cmd_cb = nullptr;

  // Identity copied from the input.
  std::uint8_t bPortID = 0, bIndex = 0;
  std::uint32_t handle = 0;
  std::uint8_t bVxChip = 0, bVender = 0, bPageType = 0, bFlashType = 0;
  _stSortInput input{};  // the input as given (printed by SInit.txt)

  // Geometry.
  std::uint8_t bMaxCE = 0, bMaxZone = 0, bMaxPlane = 0, bMaxSector = 0, bMaxKOrg = 0, bMaxK = 0;
  std::uint16_t wMaxBlock = 0, wMaxBlockPerCE = 0, wMaxPage = 0, wPageSize = 0, wSlcPages = 0;
  std::uint8_t bDiesPerCE = 0, byAddress = 0, bSrcBlkCnt = 0, bInterBlkCnt = 0;
  std::uint16_t wBlkPerDie = 0, wValidBlkPerDie = 0;
  std::uint8_t bSortScanType = 0, bPattern = 0, bScanCnt = 0, bScanBlkMode = 0;
  std::uint8_t bMicronModel = 0;  // model code of the Micron table, 0 = none
  std::uint8_t bFlashGenCode = 0; // flash generation code
  std::uint8_t bEd3Model = 0;     // ED3 model byte (the model sub-type) of the boot information
  std::uint8_t bSamsung256 = 0;   // Samsung flash with 256 word lines
  std::uint8_t bEd3Flag = 0;      // bit 2: SLC-mode access; bit 3: TLC page list
  std::uint8_t bInit4Variant = 0; // the init-4 variant flag of the options
  char retry_file[48]{};          // retry-file name of the options
  std::uint8_t bRetrySet = 0;     // the retry set loaded last

  SortOptions opt{};
  std::uint8_t bFlashOpt1 = 0, bFlashOpt2 = 0;  // flash quirk flags
  std::uint8_t bEd3Mode = 0;                    // ED3 mode byte (cell-mode byte of the CDBs)
  std::uint8_t bProgramRepeat = 0;              // program repeat count
  std::uint8_t bPreSortedList = 0;              // pre-sorted-list flag of the current CE section
  std::uint8_t xPairTableList = 0;              // the section's page list comes from the stored pair table
  std::uint8_t xSkipPostChecks = 0;             // no erase after the two-plane check, no post-scan checks
  std::uint8_t bTimingSource = 0;               // bit 0/1: timing bytes from input bytes 30/31

  // Set-up state (input initialisation and the flash model decisions).
  std::int8_t bExitState = 0;         // -1: no exit flag state yet
  _stSortNewPara* new_para = nullptr; // the caller's option block inside the sort-out buffer
  std::uint8_t bSPGA = 0;             // the SPGA setting
  std::uint8_t bFrameExtra = 0;       // extra bytes per ECC frame (8 or 12)
  std::uint8_t bBootFlag23 = 0;       // boot-information byte 0xC23 bit 1
  std::uint8_t bCellMode = 0;         // boot-information byte 0xC24 bits 0-2
  std::uint8_t bEd3Family = 0;        // the context's family byte
  std::uint8_t xKnownEd3Model = 0;    // a Micron, Hynix, Toshiba/SanDisk or Samsung row was recognised
  std::uint8_t xSlcErase = 0;         // SLC-erase flag
  std::uint8_t xSourceBlk = 0;        // source-block flag
  std::uint8_t bSetupCounter = 0;     // the counter of the defaults (5)
  std::uint8_t bPairCheck = 0;        // the second copy of bHY_ChkInterCB
  std::uint8_t xMaxWriteGiven = 0;    // bMaxWriteCnt came from the options
  std::uint8_t xRetryItem = 0;        // the retry-item flag of the quirk rows
  std::uint8_t xSkipB6 = 0;           // control byte 182 is left alone
  std::uint8_t xEraseAllBeforeVerify = 0;
  std::uint8_t bToggle5B = 0;         // control byte 0x5B was cleared at the init-4 start
  std::uint8_t mode_bytes[2]{};
  std::uint16_t wValue50 = 0;
  std::uint8_t partial_map[sortout::kPartialBytes]{};  // the partial-sort table of the sort-out
  std::uint8_t status_buf[512]{};
  std::uint8_t table4k[4096]{};
  std::uint8_t page_state[72960]{};
  std::vector<std::uint8_t> block_map;    // 1 bit per block
  std::vector<std::uint8_t> block_state;  // 2 bits per block

  // ECC state.
  std::uint8_t bVxEccIdx = 0, bVxEccIdxOrg = 0, bEccBase = 0, bEccInc = 0, bAllowEccLvl = 0, bModeBits = 0;

  // ECC levels: the base and increment of the last level computed, the thresholds
  // thr[0..15] and the two 4-bit-per-block level tables.
  std::uint8_t bLevelBase = 0, bLevelInc = 0;
  std::uint8_t thr[16]{};
  std::uint8_t slc_levels[kLevelTableBytes]{};
  std::uint8_t xlc_levels[kLevelTableBytes]{};
  std::uint8_t slc_result_map[kBlockBitmapBytes]{};  // blocks whose SLC result is to be cleared
  std::uint8_t xlc_result_map[kBlockBitmapBytes]{};
  std::uint8_t* share = nullptr;  // the shared sorting sections, when attached
  std::shared_ptr<void> share_owner;  // keeps the mapping or the private image alive
  std::uint8_t xSharePrivate = 0;     // the image is the run's own copy

  // Blocks and pages.
  std::uint8_t known_bad[kBlockBitmapBytes]{};
  std::uint8_t plane_disable[64]{};  // per CE x 8 + die: bit p = plane p disabled
  std::uint8_t die_disable[64]{};
  std::uint8_t bad_plane_mask = 0;
  std::uint32_t capacity_table[40]{};
  std::uint8_t list_default[kPageListBytes]{};
  std::uint8_t list_a[kPageListBytes]{};  // the controller's page groups
  std::uint8_t list_b[kPageListBytes]{};
  std::uint8_t list_c[kPageListBytes]{};
  std::uint8_t list_section[kPageListBytes]{};    // the CE section's own list
  std::uint8_t list_presorted[kPageListBytes]{};  // the section's pre-sorted list
  std::uint8_t list_alternate[kPageListBytes]{};  // the section's alternate list

  // Word-line tables built at set-up (rows of page numbers).
  std::uint16_t wl_n18[792][4]{};
  std::uint16_t wl_n28[1188][4]{};
  std::uint16_t wl_b37r[520][3]{};

  // Read-retry items: the first item count and order seen in the run (first writer
  // wins), and the retry bitmaps of the scans (blocks that needed read retry).
  std::uint8_t bRRItemCnt = 0;
  std::uint8_t bRRItemOrder[64]{};
  std::uint8_t slc_retry_map[kRetryMapBytes]{};
  std::uint8_t xlc_retry_map[kRetryMapBytes]{};

  // Bad columns: the group masks, per-group column bitmaps (bit c = column c, LSB
  // first; set = bad) and per-slot frame starts (slot = plane + 4 x CE, 16 big-endian
  // starts each) of the bad-column table, and what the group map builds from them.
  std::uint16_t bBCTGroup[16]{};
  std::vector<std::uint8_t> pbyBCTBitmap[16];
  std::uint8_t wFrameStart[16][32]{};
  std::uint8_t pbyPlaneFrameRow[16][64]{};
  std::uint8_t pbyBCData[2176]{};     // filled with 0xFF when the context is made
  std::uint8_t bBCSlotGroup[16]{};
  std::uint8_t wBCGroupStart[16]{};   // 8 big-endian values
  std::uint8_t wBCGroupCount[16]{};
  std::uint8_t bFmcKind = 0;          // high nibble of the controller's FMC byte 36
  // The bad-column table build: the group grid, the bad-column list (0xFFFF = empty)
  // and each CE/plane slot's run of it, the pages each group's last sampling counted,
  // the spare bytes behind the ECC frames, the ECC index of the fallback, the list
  // entries still free and the ED3 SLC-only flag. The bad-plane mask is bad_plane_mask.
  std::uint8_t bBCTRows = 0, bBCTCols = 0;
  std::uint16_t wBCList[1024]{};
  struct BcSlot {
    std::uint16_t start, count;
  } sBCSlot[16]{};
  std::uint16_t wBCTTestPage[16]{};
  std::uint16_t wDummyBytes = 0;
  std::uint8_t bBCTEccIdx = 0;
  std::uint16_t wBCFreeEntry = 0;

  // Whole-drive erase steps.
  std::uint16_t wTestBlkCnt = 0;  // test-block count (TestBlk, or DFSCNT in DFS mode); 0 = no limit
  std::uint8_t bVerifySkip = 0;   // set: the erase verify is skipped
  std::uint8_t xAllBad = 0;       // the page pre-test found no usable page: every block bad

  // Ready/busy test, initial bad map and status failures.
  std::uint8_t given_bad[kBlockBitmapBytes]{};   // starts as the caller's given-bad blocks
  std::uint8_t extra_bad[kBlockBitmapBytes]{};   // more bad blocks merged into both bitmaps
  std::uint8_t rb_long[4096]{};                  // blocks that answered ready/busy code 3
  std::uint8_t status_fail[2 * kBlockBitmapBytes]{};  // the ED3 SLC part at bMaxZone x 32
  std::uint32_t rb_good = 0, rb_high = 0, rb_bad = 0, rb_long_count = 0;
  std::uint8_t bTwoPlaneNow = 0;

  // Page test and page-map merges.
  std::uint32_t dwSlcPageCnt = 0, dwXlcPageCnt = 0, dwSlcBlkCnt = 0, dwXlcBlkCnt = 0;
  std::uint32_t dwSlcPagePerBlk = 0, dwXlcPagePerBlk = 0;
  std::uint16_t wSlcGoodPage = 0;
  std::uint8_t pbySlcTestPageMap[kPageMapBytes]{};  // the page test's chosen SLC pages (set = failed)
  std::uint8_t xlc_test_page_map[kPageMapBytes]{};
  std::uint8_t pbySLCBlkBMP[kBlockBitmapBytes]{};   // merges: set = block not used
  std::uint8_t slc_page_map[kPageMapBytes]{};       // merges: set = page not used
  std::uint8_t xlc_blk_bmp[kBlockBitmapBytes]{};
  std::uint8_t xlc_page_map[kPageMapBytes]{};
  std::uint8_t xED3SLC = 0;        // the flash is used in SLC mode
  std::uint8_t xEvenOddCheck = 0;  // set while the even/odd page check scans run
  std::uint8_t bPageListType = 0;  // the page-list type of the running page test
  // Parameter list of the read-parameter sweep: byte 0 0xFF = not in use (as made).
  std::uint8_t param_list[17]{};
  std::uint8_t bFTParamCnt = 0xFF;   // values in the list; 0xFF = no list (the plain page test)
  std::uint8_t bFTParamBest = 0;     // the sweep's best value (the flash is left at it)
  std::uint8_t bFTParamOrg = 0xFF;   // the value the flash held before the sweep
  std::uint32_t dwGoodPageCnt = 0, dwGoodPageEcc = 0;  // the last read phase's good pages and their ECC sum
  PageSetCollector ce_page_sets[kCeCollectors];      // per-CE page sets the scans collect
  PageSetCollector slc_page_sets;                    // drive-wide page sets of the SLC scan
  std::uint8_t xSlcPageMapStored = 0;  // pbySlcTestPageMap / wSlcGoodPage hold the page test's SLC pages

  // SLC-cache block scan.
  std::uint8_t xReScan = 0;           // the SLC scan runs again on the stored SLC pages only
  std::uint8_t xRestrictedList = 0;   // a Q scan type restricted the section's page list
  std::uint8_t xForcedPageMode = 0;   // the section forces page mode
  std::uint8_t bAltCeSelector = 0;    // CE selector of the alternate (SLC-mode) section data
  std::uint8_t xCacheTest = 0;        // the SLC-cache test runs
  std::uint8_t bySLCMaxECC = 0;
  std::vector<std::uint8_t> real_slc_cache;  // blocks the controller's SLC cache absorbed; empty = none
  std::uint32_t dwRealSlcCache = 0, dwSlcCacheResult = 0, dwNormalSlcEmpty = 0;
  std::uint8_t sync_fail[kBlockBitmapBytes]{};  // blocks whose first page was not blank after the erase

  // Sort-out sections: the section image, the stored-list buffer (page-list form) and
  // the facts the information block records.
  SectionImage section;
  std::uint8_t stored_list_buf[kPageListBytes]{};
  std::uint8_t xStoredListOption = 0;  // the section's pages come from the stored list
  std::uint8_t xTlcScanRan = 0;        // the TLC scan sequence ran
  std::uint8_t xRealSlcCounted = 0;    // the real SLC cache was counted
  std::uint8_t xCacheTestResult = 0;   // an SLC-cache test result is present
  std::uint32_t dwReadMode = 0xFFFFFFFF;  // the read mode chosen; all ones when none

  // XLC block scan: the SLC working blocks per [CE][die][plane][slot] (0xFFFF = empty),
  // whether that table is valid, and the drive-wide word-line sets the scan collects.
  std::uint16_t wSlcBlk[4][8][4][3]{};
  std::uint8_t xSlcBlkTableValid = 0;
  std::uint8_t xNoSlcTable = 0;  // the SLC block table could not be built or proven
  std::uint8_t bCeSelector = 0;  // CE selector of the running CE section's commands
  std::uint16_t wSectionBlkMask[2]{};  // block-number masks of the CE section: a block sharing a bit is left out
  // CE sections: their count, CE/plane masks (bit = plane + 4 x CE) and two records each
  // (native pages, then SLC pages); the second record of the running section; the
  // mode word the records carry.
  std::uint8_t bSectionCount = 0;
  std::uint16_t wSectionMask[8]{};
  std::vector<std::uint8_t> section_records;
  std::uint8_t alt_section[24192]{};
  std::uint32_t dwModeWord = 0;
  PageSetCollector xlc_page_sets;

  // Allocations: the n-th one (1-based) fails when set (a test knob).
  std::size_t alloc_count = 0, alloc_fail_at = 0;

  // Status byte and, right behind it, the progress fraction.
#pragma pack(push, 1)
  struct {
    std::uint8_t status;
    float fraction;
  } st{};
#pragma pack(pop)
  float progress_base = 0, progress_span = 0;

  std::uint8_t timing[kSortTimingBytes]{};
  std::uint8_t flash_id[6 + sortout::kFlashParamBytes]{};  // ID, then the parameter bytes
  std::uint8_t die_fail[64]{};
  AddressMap addr{};

  // Command layer.
  std::uint8_t cdb[kCdbBytes]{};
  SptiCommand spti{};
  bool exiting = false;          // set while init-4 is left: no progress report, no skip
  bool status_guard = false;     // set while the status block is read after a failure
  bool last_command_failed = false;  // the command callback of the last command failed
  platform::Millis last_refresh{0};

  // Buffers.
  std::uint8_t* sort_out = nullptr;  // the caller's sort-out buffer
  std::uint8_t data[kDataBufferBytes]{};
  std::uint8_t test_blocks[kTestBlockListBytes]{};
  std::uint8_t page_list[kPageListBytes]{};
  std::uint8_t page_list2[kPageListBytes]{};
  std::uint8_t write_buf[kWriteBufferBytes]{};

  // Log state.
  std::uint16_t log_att = 0;
  std::FILE* log_file = nullptr;
  std::uint16_t scramble_index = 0;
  std::int64_t start_seconds = 0;
  std::int64_t run_seconds = 0;

  // Pseudo-random generator of the run (the runtime's rand() of the engine).
  std::uint32_t rand_state = 1;

  ~sThrd();
};

// A zero-filled context for one run with its environment and callbacks. The start
// time is taken from the run's clock.
std::unique_ptr<sThrd> NewContext(const RunEnv& env, DgProgressCallback progress, DgCmdCallback command);

// The caller's sort-out buffer behind the handle at input +21 (registered as
// kSortOutHandleKind, at least sortout::kMinBytes long), or null.
std::uint8_t* ResolveSortOut(std::uint32_t handle);

// The next number 0..32767 of the run's generator.
int S_Rand(sThrd& t);
// `n` bytes of the run's generator, byte i the low byte of the i-th S_Rand: the
// sequence and the state after it are those of n calls, drawn sixteen at a time.
void S_RandBytes(sThrd& t, std::uint8_t* p, std::size_t n);

// Status rules: only mode 1 changes the byte, and never over a sticky code.
bool IsStickyStatus(std::uint8_t code);
void SetSortStatus(sThrd& t, std::uint8_t mode, std::uint8_t code);
bool IsSortStopped(const sThrd& t);

// The controller-6 address map (the init-4 variant flag moves the variable area and
// the block list).
void S_SetControllerAddressMap(sThrd& t, bool variant);

// Milliseconds and seconds on the run's clock.
platform::Millis NowMillis(const sThrd& t);

}  // namespace binsort
