/*
 * Checks how an engine takes over the host's record: the byte layout, the resolving of handles,
 * the presets written at construction, the trace lines and the first failures of a scan. Tests
 * that alter the record, the boot data or the settings do so before Make, because the constructor
 * already reads them. Results are taken from the engine's members and from the host buffers it
 * writes to. A closing group calls the two host callbacks directly, without an engine, to pin the
 * stop and unplug behaviour that other tests build on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine_fixture.h"
#include "platform/debug_output.h"

namespace {

using dginit_k641::testing::EngineRig;
namespace kind = dginit_k641_handle;

// Offsets written out by hand from the record's table.
static_assert(offsetof(_stSort_Info_K641, bPort) == 0 && offsetof(_stSort_Info_K641, bTarget) == 1);
// A 4-byte field at offset 2 shows that the record is packed to single bytes; natural alignment
// would move dwUserData to 4 and shift what follows. A change of packing or of a field's size
// stops the build here.
static_assert(offsetof(_stSort_Info_K641, dwUserData) == 2 && offsetof(_stSort_Info_K641, bFlags) == 6);
static_assert(offsetof(_stSort_Info_K641, fCapRate) == 7 && offsetof(_stSort_Info_K641, fSLCModeCapRate) == 11);
static_assert(offsetof(_stSort_Info_K641, nChangeOptimize) == 15 && offsetof(_stSort_Info_K641, nHWWriteProtect) == 19);
static_assert(offsetof(_stSort_Info_K641, bVxChip) == 23 && offsetof(_stSort_Info_K641, bAllowEcc) == 24);
// The distance between two neighbours pins the size of the first one: szBinSortVersion takes 545 -
// 25 = 520 bytes.
static_assert(offsetof(_stSort_Info_K641, szBinSortVersion) == 25 && offsetof(_stSort_Info_K641, hHostBitmap) == 545);
static_assert(offsetof(_stSort_Info_K641, hEccLevelTbl) == 549 && offsetof(_stSort_Info_K641, hHostFlag) == 553);
static_assert(offsetof(_stSort_Info_K641, hHostPointer) == 557 && offsetof(_stSort_Info_K641, bType) == 561);
static_assert(offsetof(_stSort_Info_K641, bPattern) == 562 && offsetof(_stSort_Info_K641, bScanCnt) == 563);
static_assert(offsetof(_stSort_Info_K641, bScanBlkMode) == 564 && offsetof(_stSort_Info_K641, n565) == 565);
static_assert(offsetof(_stSort_Info_K641, n569) == 569 && offsetof(_stSort_Info_K641, nBitmapDone) == 573);
static_assert(offsetof(_stSort_Info_K641, nLoadSingleT) == 577 && offsetof(_stSort_Info_K641, bRModeMaxCnt) == 581);
static_assert(offsetof(_stSort_Info_K641, bOptimizeType) == 582 && offsetof(_stSort_Info_K641, bPlaneRequest) == 583);
static_assert(offsetof(_stSort_Info_K641, bCacheProgram) == 584 && offsetof(_stSort_Info_K641, bSortOutArea1) == 585);
// Both sort-out areas have the same size: 98889 - 585 and 197193 - 98889 each give 98304 bytes.
static_assert(offsetof(_stSort_Info_K641, bSortOutArea2) == 98889 && offsetof(_stSort_Info_K641, bHostBlock) == 197193);
static_assert(offsetof(_stSort_Info_K641, dwBinLevelTbl) == 200273 && offsetof(_stSort_Info_K641, bCapacityType) == 200353);
static_assert(offsetof(_stSort_Info_K641, bHostOption) == 200354 && offsetof(_stSort_Info_K641, bSortingCapacityType) == 200355);
static_assert(offsetof(_stSort_Info_K641, hBootBufG0) == 200356 && offsetof(_stSort_Info_K641, hBootBufG1) == 200360);
static_assert(offsetof(_stSort_Info_K641, hCISImage) == 200364 && offsetof(_stSort_Info_K641, hPageTblRecord) == 200368);
static_assert(offsetof(_stSort_Info_K641, hProgressCallback) == 200372 && offsetof(_stSort_Info_K641, hCmdCallback) == 200376);
static_assert(offsetof(_stSort_Info_K641, bFreqLevel) == 200380 && offsetof(_stSort_Info_K641, bTiming) == 200381);
static_assert(offsetof(_stSort_Info_K641, bFlashOperation) == 200399 && offsetof(_stSort_Info_K641, nDgBinSetting) == 200400);
static_assert(offsetof(_stSort_Info_K641, bSortingClock) == 200404 && offsetof(_stSort_Info_K641, bScanOption) == 200405);
static_assert(offsetof(_stSort_Info_K641, bSortOption) == 200406 && offsetof(_stSort_Info_K641, bED3PseudoPlane) == 200407);
static_assert(offsetof(_stSort_Info_K641, bExtraBlock) == 200408 && offsetof(_stSort_Info_K641, nExtraPage) == 200409);
static_assert(offsetof(_stSort_Info_K641, bExtraLog) == 200413 && offsetof(_stSort_Info_K641, nSLCTwoPlaneEnable) == 200414);
static_assert(offsetof(_stSort_Info_K641, nUsePageMode) == 200418 && offsetof(_stSort_Info_K641, nDisableRR) == 200422);
static_assert(offsetof(_stSort_Info_K641, bCisOption64) == 200426 && offsetof(_stSort_Info_K641, bCisOption65) == 200427);
static_assert(offsetof(_stSort_Info_K641, bCisOption66) == 200428 && offsetof(_stSort_Info_K641, nRelaxativeChangeOptMode) == 200429);
static_assert(offsetof(_stSort_Info_K641, bDGOption) == 200433 && offsetof(_stSort_Info_K641, bLinkOption) == 200434);
static_assert(offsetof(_stSort_Info_K641, nRBOption) == 200436 && offsetof(_stSort_Info_K641, nIgnoreRB) == 200440);
static_assert(offsetof(_stSort_Info_K641, nCompareOptimization) == 200444 && offsetof(_stSort_Info_K641, wDefaultBadColumn1) == 200448);
static_assert(offsetof(_stSort_Info_K641, wDefaultBadColumn2) == 200450 && offsetof(_stSort_Info_K641, bDCISClock) == 200452);
static_assert(offsetof(_stSort_Info_K641, nCheck8LCErase) == 200453 && offsetof(_stSort_Info_K641, bShareTblEntries) == 200457);
static_assert(offsetof(_stSort_Info_K641, nHostValue) == 200489 && offsetof(_stSort_Info_K641, nFastScan) == 200497);
static_assert(offsetof(_stSort_Info_K641, nSkipDGFlag) == 200501 && offsetof(_stSort_Info_K641, nFinishedProduct) == 200505);
static_assert(offsetof(_stSort_Info_K641, bForceOption) == 200509 && offsetof(_stSort_Info_K641, bForceOption2) == 200510);
static_assert(offsetof(_stSort_Info_K641, bOnePassSortOption) == 200511 && offsetof(_stSort_Info_K641, bOPSBinRule) == 200512);
static_assert(offsetof(_stSort_Info_K641, nFixMin) == 200513 && offsetof(_stSort_Info_K641, nFixMax) == 200517);
// bHostSettings covers 200849 - 200521 = 328 bytes.
static_assert(offsetof(_stSort_Info_K641, bHostSettings) == 200521 && offsetof(_stSort_Info_K641, n2MixVXMode) == 200849);
static_assert(offsetof(_stSort_Info_K641, nSortingTableExist) == 200853 && offsetof(_stSort_Info_K641, nUsbMPSpeedMode) == 200857);
// The last field starts at 200861 and takes 4 bytes, so a size of 200865 leaves no padding at the
// end.
static_assert(offsetof(_stSort_Info_K641, nMPInitialState) == 200861 && sizeof(_stSort_Info_K641) == 200865);
static_assert(offsetof(_stConfigTbl_K641, nHiddenFreeQBlkNum) == 4 && offsetof(_stConfigTbl_K641, nDataFreeQBlkNum) == 8);
static_assert(offsetof(_stConfigTbl_K641, MaxLogCnt) == 12 && offsetof(_stConfigTbl_K641, MaxZone0Log) == 16);
static_assert(offsetof(_stConfigTbl_K641, nBlockLimit) == 20 && offsetof(_stConfigTbl_K641, nBinLevelNum) == 24);
static_assert(offsetof(_stConfigTbl_K641, dwBinLevelMask) == 28 && offsetof(_stConfigTbl_K641, nBinLevelSelected) == 32);
static_assert(sizeof(_stConfigTbl_K641) == 36);

// Reads the packed fields back as raw bytes, which catches a wrong byte order that the offset
// checks above cannot see.
TEST(DgInitRecordTest, LittleEndianFieldsAtTheirBytes) {
  auto info = std::make_unique<_stSort_Info_K641>();
  std::memset(info.get(), 0, sizeof(*info));
  // The value fills bytes 2 to 5 with the low byte first, so 0x44 is expected at 2 and 0x11 at 5.
  info->dwUserData = 0x11223344;
  info->nMPInitialState = 3;
  info->wDefaultBadColumn2 = 0xA1B2;
  const auto* raw = reinterpret_cast<const std::uint8_t*>(info.get());
  EXPECT_EQ(raw[2], 0x44);
  EXPECT_EQ(raw[5], 0x11);
  EXPECT_EQ(raw[200861], 3);
  EXPECT_EQ(raw[200450], 0xB2);
  EXPECT_EQ(raw[200451], 0xA1);
}

// The texts are compared literally, since they mix identifiers and prose: one code gives its own
// name, another a sentence.
TEST(DgInitRecordTest, StepAndErrorTextsOfTheHost) {
  EXPECT_EQ(DgInitStepName(STEP_FUNCTION_SCAN), "STEP_FUNCTION_SCAN");
  EXPECT_EQ(DgInitStepName(STEP_WRITE_ZONEINFO_BLOCK), "STEP_WRITE_ZONEINFO_BLOCK");
  // A number without a step gives an empty string, both for 10 and for 200.
  EXPECT_EQ(DgInitStepName(10), "");
  EXPECT_EQ(DgInitStepName(200), "");
  EXPECT_EQ(DgInitErrorText(DG_LOAD_MEMORY_ERROR), "DG_LOAD_MEMORY_ERROR");
  EXPECT_EQ(DgInitErrorText(DG_BUILD_LINK_TABLE_FAIL), "Build Link Table failed");
  EXPECT_EQ(DgInitErrorText(DG_NO_ROOT_BLOCK_FOUND_ROM_CODE_IGNORE_RB), "DG NO ROOT BLOCK FOUND ROM CODE IGNORE RB");
  // A defined error code can have an empty text too, so a caller cannot take an empty result as
  // proof of an unknown code.
  EXPECT_EQ(DgInitErrorText(UFD_DLL_DDR_TEST_FAIL), "");
  EXPECT_EQ(DgInitErrorText(UFD_DLL_CACHE_TEST_FAIL), "UFD_DLL_CACHE_TEST_FAIL");
}

// Follows each handle from the record to the pointer the constructor stored, and compares it with
// the address of the host's own buffer. Equal contents would not be enough, because the engine has
// to work on the host's memory.
TEST(DgInitEngineTest, EverySlotResolvesToWhatTheHostRegistered) {
  EngineRig rig;
  auto engine = rig.Make();
  const auto& r = *rig.record;
  EXPECT_EQ(engine->m_stStatus.xResult, 1);
  EXPECT_EQ(engine->m_pbHostBitmap, r.bitmap.data());
  EXPECT_EQ(engine->m_pbEccLevelTbl, r.ecc_levels.data());
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(engine->m_pnHostFlag), r.flag_buffer.data());
  EXPECT_EQ(engine->m_pbCISImage, r.cis.data());
  EXPECT_EQ(engine->m_pstPageTblRecord, &r.page_tables);
  EXPECT_EQ(engine->m_pfnDgCmdCallback, &dginit_k641::testing::TestHost::CommandCallback);
  EXPECT_EQ(engine->m_pfnDgProgressCallback, &dginit_k641::testing::TestHost::ProgressCallback);
  for (std::size_t e = 0; e < qv::kBootBufferEntryCount; ++e) {
    EXPECT_EQ(engine->m_ppBootBufG0[e], r.boot->group0[e]) << e;
    EXPECT_EQ(engine->m_ppBootBufG1[e], r.boot->group1[e]) << e;
  }
  // The group 0 pointers lead into the boot image and the group 1 pointers into the separate copy,
  // at equal offsets: the FS card mode is at byte 32 in both.
  EXPECT_EQ(engine->m_pstBoot, r.boot->image());
  EXPECT_EQ(engine->m_pstBootG1, r.boot->copy.data());
  EXPECT_EQ(engine->m_pbExtCrdMod, r.boot->image() + 0x4A00);
  EXPECT_EQ(engine->m_pstFsCrdMod, r.boot->image() + 32);
  EXPECT_EQ(engine->m_pstVxCrdMod, r.boot->image() + 38);
  EXPECT_EQ(engine->m_pstFsCrdModG1, r.boot->copy.data() + 32);
  EXPECT_EQ(engine->m_dwUserData, 0xC0FFEE03u);
  EXPECT_EQ(engine->m_bPort, 3);
}

// A slot is resolved by number and kind together. The test breaks each condition once and expects
// a null pointer, while the untouched ECC slot still resolves.
TEST(DgInitEngineTest, ReleasedOrWronglyTypedSlotsResolveToNothing) {
  EngineRig rig;
  auto& r = *rig.record->info;
  // The bitmap slot names the ECC table handle (another kind); the CIS handle is gone.
  r.hHostBitmap = r.hEccLevelTbl;
  // Reset unregisters the handle, but the record goes on carrying its number, so the slot now
  // names something that no longer exists.
  const std::uint32_t cis = r.hCISImage;
  for (auto& h : rig.record->handles)
    if (h.get() == cis) h.Reset();
  // This handle is registered and valid, but as a command callback, so the progress slot must
  // refuse it.
  r.hProgressCallback = r.hCmdCallback;
  auto engine = rig.Make();
  EXPECT_EQ(engine->m_pbHostBitmap, nullptr);
  EXPECT_EQ(engine->m_pbCISImage, nullptr);
  EXPECT_EQ(engine->m_pfnDgProgressCallback, nullptr);
  EXPECT_NE(engine->m_pbEccLevelTbl, nullptr);
  // Without a progress callback the engine cannot run: Init-1 fails at once.
  const _stDll_Status_K641 s = engine->fnDgInitScan();
  EXPECT_EQ(s.xResult, 0);
  EXPECT_EQ(s.bErrorCode, DG_LOAD_MEMORY_ERROR);
  // The failure comes before the first command, so the drive sees nothing of it.
  EXPECT_EQ(rig.host->CommandCalls(), 0u);
}

// With handle 0 for the group 0 array the constructor has no BootInfo to preset and must skip that
// step rather than fail.
TEST(DgInitEngineTest, AMissingBootBufferArrayLeavesTheRecordsAloneAndFailsInitOne) {
  EngineRig rig;
  rig.record->info->hBootBufG0 = 0;
  // The copy has to be taken before Make. The file name below is one of the V4 family, whose
  // presets would otherwise be written to BootInfo.
  const auto before = rig.record->boot->layout.work;
  auto engine = rig.Make(u"MP_58201DF6C.bin");
  EXPECT_EQ(engine->m_pstBoot, nullptr);
  EXPECT_EQ(rig.record->boot->layout.work, before);
  EXPECT_EQ(engine->fnDgInitScan().xResult, 0);
}

// --- The constructor's sort-out and BootInfo presets --------------------------------

enum class Start { kMpPlain, kSortOutFile, kImportedTable, kFlashMix, kReMP };
// The family comes from the MP file name alone: DE69 counts as V3, DF6C as V4, and the close
// neighbour DE6A as neither.
enum class Family { kV3, kV4, kOther };

// One combination of how a production starts and which flash family the file name shows. The
// sort-out copy depends on the start; the page presets depend on both, as a ReMP skips them.
struct CtorCase {
  Start start;
  Family family;
};

std::string CaseName(const CtorCase& c) {
  // Both arrays are indexed by the enum values, so their order must follow the declarations of
  // Start and Family.
  static const char* kStarts[] = {"MpPlain", "SortOutFile", "ImportedTable", "FlashMix", "ReMP"};
  static const char* kFamilies[] = {"V3", "V4", "Other"};
  return std::string(kStarts[static_cast<int>(c.start)]) + "_" + kFamilies[static_cast<int>(c.family)];
}

class DgInitConstructorTest : public ::testing::TestWithParam<CtorCase> {};

// Fills both BootInfo records with values that differ from each preset, constructs the engine and
// checks what was overwritten and what was kept. Group 1 serves as a control for the fields that
// are preset in group 0 only.
TEST_P(DgInitConstructorTest, FillsTheSortOutAndPresetsBothRecords) {
  const CtorCase c = GetParam();
  EngineRig rig;
  auto& r = *rig.record->info;
  // The pattern runs from 1 to 251 and has no zero, so copied bytes differ from cleared ones. Its
  // period of 251 does not fit a power of two: byte 0 holds 1, byte 256 holds 6, and a copy
  // shifted by 256 would show.
  for (std::size_t i = 0; i < kSortOutAreaBytes; ++i) r.bSortOutArea1[i] = static_cast<std::uint8_t>(i % 251 + 1);
  // Each start is chosen by one field of the record. With none of them set the engine treats the
  // run as a plain first production.
  switch (c.start) {
    case Start::kMpPlain: break;
    case Start::kSortOutFile: r.bFlags = 0x08; break;
    case Start::kImportedTable: r.nSortingTableExist = 4; break;
    case Start::kFlashMix: r.n2MixVXMode = 1; break;
    case Start::kReMP: r.nMPInitialState = 1; break;
  }
  // A BootInfo is a view on the boot buffers, not a copy. The same g0 and g1 therefore show the
  // engine's writes after Make, and setting through the const references of the loop below reaches
  // the buffers.
  const qv::BootInfo g0 = rig.record->boot->Group0Info();
  const qv::BootInfo g1 = rig.record->boot->Group1Info();
  for (const qv::BootInfo& b : {g0, g1}) {
    b.bMPCount(4);
    b.bRootBadMask(0x0F);
    b.bFS_Card_Mode()[3] = 0x21;
    b.wPagePerBlock(0x0100);
    b.bV3V4Preset()[0] = 0x11;
    b.bV3V4Preset()[1] = 0x22;
    // 0xFFFF stands for a count that is not set and 0x0123 for a real one; the ReMP case has to
    // tell them apart.
    b.wOnlySLCModeGoodBlkCnt1P(0xFFFF);
    b.wOnlySLCModeGoodBlkCnt2P(0x0123);
    b.wOnlySLCModeGoodBlkCnt4P(0xFFFF);
  }
  const char16_t* name = c.family == Family::kV3   ? u"MP_58201DE69_A.bin"
                         : c.family == Family::kV4 ? u"MP_58201DF6C_A.bin"
                                                   : u"MP_58201DE6A.bin";
  auto engine = rig.Make(name);
  EXPECT_EQ(engine->DoCheckV3Flash(), c.family == Family::kV3);
  EXPECT_EQ(engine->DoCheckV4Flash(), c.family == Family::kV4);

  const std::uint8_t* buf = engine->m_bSortOutBuf;
  const std::uint8_t* area = r.bSortOutArea1;
  // These three starts copy only the first kSortOutBytes of the area and leave the rest of the
  // buffer zero. A flash mix takes the whole area, and a plain MP takes nothing although the area
  // is filled.
  const bool half = c.start == Start::kSortOutFile || c.start == Start::kImportedTable || c.start == Start::kReMP;
  if (c.start == Start::kMpPlain) {
    EXPECT_TRUE(std::all_of(buf, buf + kSortOutBytes, [](std::uint8_t v) { return v == 0; }));
  } else if (half) {
    EXPECT_TRUE(std::equal(area, area + kSortOutBytes, buf));
    EXPECT_TRUE(std::all_of(buf + kSortOutBytes, buf + kSortOutAreaBytes, [](std::uint8_t v) { return v == 0; }));
  } else {
    EXPECT_TRUE(std::equal(area, area + kSortOutAreaBytes, buf));
  }

  // A ReMP continues an existing production, so the earlier values stay in place; the checks below
  // this branch apply to the other four starts.
  if (c.start == Start::kReMP) {
    // A ReMP counts one more production and clears the unset SLC-only counts of group 0.
    EXPECT_EQ(g0.bMPCount(), 5);
    EXPECT_EQ(g0.wOnlySLCModeGoodBlkCnt1P(), 0);
    EXPECT_EQ(g0.wOnlySLCModeGoodBlkCnt2P(), 0x0123);
    EXPECT_EQ(g0.wOnlySLCModeGoodBlkCnt4P(), 0);
    EXPECT_EQ(g0.bRootBadMask(), 0x0F);
    EXPECT_EQ(g0.bFS_Card_Mode()[3], 0x21);
    EXPECT_EQ(g0.wPagePerBlock(), 0x0100);
    EXPECT_EQ(g1.bMPCount(), 4);
    EXPECT_EQ(g1.wOnlySLCModeGoodBlkCnt1P(), 0xFFFF);
    return;
  }
  // A new production sets the count to 1 whatever it was before, and in group 0 only.
  EXPECT_EQ(g0.bMPCount(), 1);
  EXPECT_EQ(g1.bMPCount(), 4);
  EXPECT_EQ(g0.bRootBadMask(), 0);
  EXPECT_EQ(g1.bRootBadMask(), 0);
  // The constructor sets bit 6 and keeps the other bits: 0x21 becomes 0x61, in both groups.
  EXPECT_EQ(g0.bFS_Card_Mode()[3], 0x61);
  EXPECT_EQ(g1.bFS_Card_Mode()[3], 0x61);
  EXPECT_EQ(g0.wOnlySLCModeGoodBlkCnt1P(), 0xFFFF);
  // Bytes 0x42 and 0x43 hold wPagePerBlock with the high byte first, and the two preset bytes
  // follow. V3 thus gets 0x0480 = 1152 pages and V4 0x06C0 = 1728, while the other family keeps
  // the 0x0100, 0x11 and 0x22 written above.
  const std::array<std::uint8_t, 4> preset = {g0.bytes()[0x42], g0.bytes()[0x43], g0.bytes()[0x44], g0.bytes()[0x45]};
  switch (c.family) {
    case Family::kV3: EXPECT_EQ(preset, (std::array<std::uint8_t, 4>{0x04, 0x80, 0x48, 0x00})); break;
    case Family::kV4: EXPECT_EQ(preset, (std::array<std::uint8_t, 4>{0x06, 0xC0, 0x36, 0x00})); break;
    case Family::kOther: EXPECT_EQ(preset, (std::array<std::uint8_t, 4>{0x01, 0x00, 0x11, 0x22})); break;
  }
  EXPECT_EQ(g1.wPagePerBlock(), 0x0100);  // the presets are group 0's
}

// Five starts times three families give 15 cases, so a start added to the enum must be added here
// as well to be tested.
std::vector<CtorCase> AllCtorCases() {
  std::vector<CtorCase> all;
  for (Start s : {Start::kMpPlain, Start::kSortOutFile, Start::kImportedTable, Start::kFlashMix, Start::kReMP})
    for (Family f : {Family::kV3, Family::kV4, Family::kOther}) all.push_back({s, f});
  return all;
}

// gtest needs unique test names made of letters, digits and underscores, which CaseName supplies.
INSTANTIATE_TEST_SUITE_P(StartsAndFamilies, DgInitConstructorTest, ::testing::ValuesIn(AllCtorCases()),
                         [](const auto& info) { return CaseName(info.param); });

// Prepares an engine the way a retry does, with the sort-out kept from the run before, and checks
// which inputs are copied and which are held by address.
TEST(DgInitEngineTest, PreparationForARetry) {
  EngineRig rig;
  auto engine = rig.Make();
  std::vector<std::uint8_t> kept(kSortOutAreaBytes);
  // The factor 13 is odd, so the low byte takes all 256 values before it repeats.
  for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = static_cast<std::uint8_t>(i * 13 + 7);
  engine->SetSortotBuffer(kept.data());
  engine->SetOrgSortout(kept.data());
  engine->SetForceSDR_SectorIndex(3);
  // After the setters the engine has the caller's address as well as a copy of the contents, so
  // the kept buffer must live as long as that pointer is used.
  EXPECT_EQ(engine->m_pbHostSortOut, kept.data());
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), engine->m_bSortOutBuf));
  EXPECT_EQ(engine->m_bRetryStage, 3);
  _stConfigTbl_K641 table{};
  _stConfig_Info_K641 config{&table, nullptr, 0};
  // The configuration is held by pointer: config and table stay the caller's, and a later change
  // to them is visible to the engine.
  engine->DoSetConfigParam(&config);
  EXPECT_EQ(engine->m_pstConfigInfo, &config);
  EXPECT_EQ(engine->m_pstConfigTbl, &table);
}

TEST(DgInitEngineTest, ToolVersionCopiedOrLeftEmpty) {
  EngineRig rig;
  EXPECT_EQ(std::u16string_view(rig.Make(u"x.bin", 0, u"QV520 MP 2.0")->m_szToolVersion), u"QV520 MP 2.0");
  EXPECT_EQ(std::u16string_view(rig.Make(u"x.bin", 0, nullptr)->m_szToolVersion), u"");
  // 400 characters are cut to 259. The view ends at the terminator, so this also shows that the
  // cut text is still terminated.
  const std::u16string long_text(400, u'v');
  EXPECT_EQ(std::u16string_view(rig.Make(u"x.bin", 0, long_text.c_str())->m_szToolVersion).size(), 259u);
}

// Pins the nonzero starting values. A constructor that merely cleared the object would fail here,
// as the counts must be 1 and the die mask must have all eight bits set.
TEST(DgInitEngineTest, CountersStartAsTheCommandLayerNeedsThem) {
  EngineRig rig;
  auto engine = rig.Make();
  EXPECT_EQ(engine->m_bProgramCnt, 1);
  EXPECT_EQ(engine->m_bEraseCnt, 1);
  EXPECT_EQ(engine->m_bCENum, 1);
  EXPECT_EQ(engine->m_bVXExtIntMode, 1);
  EXPECT_EQ(engine->m_bDieMask, 0xFF);
  EXPECT_EQ((engine->m_stStatus.xResult), 1);
  EXPECT_EQ(engine->m_stStatus.bStep, 1);
  EXPECT_EQ(engine->m_stStatus.bErrorCode, 1);
  EXPECT_TRUE(std::all_of(std::begin(engine->m_bBootData), std::end(engine->m_bBootData),
                          [](std::uint8_t v) { return v == 0xFF; }));
}

// Construction and destruction must work on host memory alone, since no command or progress
// callback may be made before a scan is asked for.
TEST(DgInitEngineTest, ConstructAndDeleteTouchNoDevice) {
  EngineRig rig;
  rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
  // The drive's count is compared with its value before Make instead of zero, so commands from the
  // setup would not matter.
  const auto counters_before = rig.drive->Counters().commands;
  {
    platform::DebugCapture capture;
    auto engine = rig.Make();
    // The engine is released while the capture still exists; the destructor's line would be missed
    // otherwise.
    engine.reset();
    EXPECT_TRUE(capture.Contains(u"[3]: [~CDgInitK641] Free all Done.\n"));
  }
  EXPECT_EQ(rig.host->CommandCalls(), 0u);
  EXPECT_EQ(rig.host->ProgressCalls(), 0u);
  EXPECT_EQ(rig.drive->Counters().commands, counters_before);
}

// In state 3 the scan enters the ReMP procedure. It fails on this rig, and the step in the status
// shows how far it came.
TEST(DgInitEngineTest, ScanInStateThreeEndsInTheReMPProcedure) {
  EngineRig rig;
  rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
  platform::DebugCapture capture;
  rig.record->info->nMPInitialState = 3;
  auto engine = rig.Make();
  // Init-1 of state 3 ends in the ReMP procedure, which reports its own step.
  const _stDll_Status_K641 scan = engine->fnDgInitScan();
  EXPECT_EQ(scan.xResult, 0);
  EXPECT_EQ(scan.bStep, STEP_READ_REMP_TABLES);
  EXPECT_TRUE(capture.Contains(u"[3]: \n-------------------K641 Process...-------------------\n"));
  EXPECT_TRUE(capture.Contains(u"[3]: [fnDgInitScan] ReMP without sort out table - Init I start\n"));
}

// Sets single bits in the boot data and the CIS image and looks for them in the trace, which ties
// each printed field to its byte.
TEST(DgInitEngineTest, TraceBlockAndDestructorLinesWithEnableLog) {
  EngineRig rig;
  rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
  const qv::BootInfo b = rig.record->boot->Group0Info();
  std::copy_n("VXK641", 6, b.BootString().begin());
  b.ED3_TYPE(0x25);
  // In 0x49 the high nibble gives Flash_Type=4 and bit 3 gives bmEnbadColumn=1 in the expected
  // line.
  b.bFS_Card_Mode()[0] = 0x49;  // type 4, bad columns, maker 1
  b.bFS_Card_Mode()[1] = 0x02;
  b.bFS_Card_Mode()[3] = 0x20;  // bmFWSLCMode
  b.bVX_Card_Mode()[1] = 0x08;
  rig.record->info->bCisOption64 = 0x80;
  // CIS byte 0x0D is printed as Arg6, the only argument that is not zero.
  rig.record->cis[0x0D] = 0xAB;
  platform::DebugCapture capture;
  auto engine = rig.Make();
  engine->DoInitializationTrace();
  engine.reset();
  const auto lines = capture.Lines();
  const std::vector<std::u16string> expected = {
      u"[3]: [Ini Value] m_en2MixVXMode=0, m_bED3PseudoPlane=0, m_bWorkAroundEraseFlag=1, m_enUsbMPSpeedMode=0, "
      u"m_bOnePassSortOption=0x00\n",
      u"[3]: [Boot Info] BootString[6]= VXK641\n",
      u"[3]: [CIS Value] Arg1=0x00,Arg2=0x00,Arg3=0x00,Arg4=0x00,Arg5=0x00,Arg6=0xAB \n",
      u"[3]: [CIS Value] Byte 64,65,66 = 0x80, 0x00, 0x00\n",
      u"[3]: [FS Card Mode] FSPlane=2,Flash_Type=4,bmFWSLCMode=1,bmEnbadColumn=1 \n",
      u"[3]: [VX Card Mode] VXPlane=2 \n",
      u"[3]: [Initialization] m_bCENum  = 0x01, m_bVXExtIntMode = 0x01, m_bBinLevelMask = 0x00\n",
      u"[3]: [~CDgInitK641] Free VxBitTbl\n",
      u"[3]: [~CDgInitK641] Free all Done.\n",
  };
  // Each line must appear exactly once, which also catches a trace that is printed twice; a plain
  // search would let that pass.
  for (const auto& line : expected) EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << platform::ToUtf8(line);
  EXPECT_TRUE(capture.Contains(u"[3]: [Boot Info] ED3_TYPE=0x25, PlaneBitLocation=0,"));
  // The space after the folder is part of the search, so the printed path must end there without a
  // trailing separator.
  EXPECT_TRUE(capture.Contains(u"m_szModuleDir=" + rig.folder.windows() + u" "));
}

// Without the setting even a scan and the destructor stay silent, so the trace has to be asked for
// by EnableLog.
TEST(DgInitEngineTest, NoTraceWithoutEnableLog) {
  EngineRig rig;
  platform::DebugCapture capture;
  auto engine = rig.Make();
  engine->DoInitializationTrace();
  engine->fnDgInitScan();
  engine.reset();
  EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace

namespace {

using dginit_k641::testing::TestHost;

// Sends one flash ID read straight through the callback and returns its result: 0 for a failure,
// nonzero for success. The callback is static, so the port argument has to match a rig that is
// alive.
int SendFlashId(std::uint8_t port, std::uint32_t user) {
  std::uint8_t cdb[10] = {0xE0, 0x10, 0x06, 0x90, 0, 0, 0, 0, 1, 0};
  std::vector<std::uint8_t> data(512);
  SptiCommand request{kSptiDataIn, 10, cdb, 512, data.data()};
  return TestHost::CommandCallback(user, 0, &request, 5, port);
}

// The callback changes the status in place, so the value returned here is what the host answered.
std::uint8_t Progress(std::uint8_t port, std::uint8_t status) {
  TestHost::ProgressCallback(port, 0, &status, 0.5f);
  return status;
}

// Runs four commands against one port: a good one, one the controller refuses, the one at which
// the drive goes away, and one after that.
TEST(DgInitTestHostTest, CommandsReachTheDriveAndAGoneDriveAnswersAtOnce) {
  EngineRig rig(5);
  std::uint8_t bad_cdb[12] = {0xE0, 0xFD};  // not a command of the controller
  SptiCommand bad{kSptiNoData, 12, bad_cdb, 0, nullptr};
  EXPECT_NE(SendFlashId(5, 77), 0);
  EXPECT_EQ(TestHost::CommandCallback(77, 0, &bad, 5, 5), 0);
  EXPECT_EQ(rig.host->UserDataSeen(), 77u);
  // The count includes the two commands already sent, so the next one is the third and fails.
  rig.host->DriveGoneAtCommand(3);
  EXPECT_EQ(SendFlashId(5, 77), 0);
  const auto sent = rig.drive->Counters().commands;
  EXPECT_EQ(SendFlashId(5, 77), 0);
  // The fourth command is answered by the host alone: the drive's own counter does not move.
  EXPECT_EQ(rig.drive->Counters().commands, sent);
  const auto log = rig.host->Commands();
  // The host logs all four commands, including the last, which the drive never received.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].cdb[1], 0x10);
  EXPECT_EQ(log[0].length, 512u);
  EXPECT_EQ(log[0].result, 1);
  EXPECT_EQ(log[2].result, 0);
}

// The first report carries bit 6, and 0x41 comes back as 0x01. The third is the chosen stop.
TEST(DgInitTestHostTest, ProgressClearsBitSixAndStops) {
  EngineRig rig(6);
  rig.host->StopAtProgressCall(3);
  EXPECT_EQ(Progress(6, 0x41), 0x01);
  EXPECT_EQ(Progress(6, 0x00), 0x00);
  EXPECT_EQ(Progress(6, 0x00), kStopStatus);
  // 145 and 147 come back unchanged even after the stop, so these two values are not replaced by
  // kStopStatus.
  EXPECT_EQ(Progress(6, 145), 145);
  EXPECT_EQ(Progress(6, 147), 147);
  // The second rig uses another port and so has a host of its own. Once its drive is gone, a
  // progress report is answered with a stop although none was requested.
  EngineRig gone(7);
  gone.host->DriveGoneAtCommand(1);
  EXPECT_EQ(SendFlashId(7, 0), 0);
  EXPECT_EQ(Progress(7, 0x00), kStopStatus);
}

}  // namespace
