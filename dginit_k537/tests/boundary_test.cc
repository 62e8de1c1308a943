// The host boundary of the K537 engine: construction from the record, the
// configuration hand-over, the buffers the engine attaches to the host's tables
// and their release, the random data buffer, and 32 engines at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "dginit_k537/random_data.h"
#include "k537_host.h"

namespace dginit_k537::testing {
namespace {

namespace kind = dginit_k537_handle;

// An empty range passes, so n has to be nonzero for the check to mean anything.
bool AllAre(const std::uint8_t* p, std::size_t n, std::uint8_t v) {
  return std::all_of(p, p + n, [v](std::uint8_t b) { return b == v; });
}

// One set of inputs for the construction test. The expected values are computed from these fields,
// so a new case needs no further edits in the test body.
struct ConstructionCase {
  int remp;
  std::uint8_t cis63;        // the repeat-erase count
  std::uint8_t option_bits;  // record byte 98618
  bool b002;
};

class DgInitK537ConstructionTest : public ::testing::TestWithParam<ConstructionCase> {};

// Fills the host record before the engine exists, because the constructor is what copies it. Most
// option fields get values that differ from zero, so a field that is not copied shows up as a
// mismatch.
TEST_P(DgInitK537ConstructionTest, ReadsTheRecordFillsTheBuffersAndSendsNothing) {
  const ConstructionCase c = GetParam();
  K537Rig rig;
  K537HostRecord& host = *rig.record;
  _stSort_Info_K537& r = *host.info;
  host.cis_option[63] = c.cis63;
  r.bOptionBits = c.option_bits;
  r.nSortingTableExist = 2;
  r.nChangeOptMode = 1;
  r.bCapacityType = 3;
  r.bOption98542 = 0x42;
  r.bOption98543 = 0x43;
  r.bCISOption = 0x74;
  r.bAllowEccLvl = 9;
  r.fCapRate = 0.75f;
  for (std::uint32_t i = 0; i < kK537BinLevels; ++i) {
    const std::uint32_t mb = 64000 - i * 1000;
    // Level i gets 64000 - i * 1000, so level 0 is 64000 and level 19 is 45000, the two values
    // checked below. Copying bytes to a computed offset works whatever the alignment of the field
    // inside the record.
    std::memcpy(reinterpret_cast<std::uint8_t*>(&r) + offsetof(_stSort_Info_K537, dwBinLevel) + 4 * i, &mb, 4);
  }
  r.nFlash2Mix = 1;
  r.nPartialSorting = 1;
  r.nFastScan = 1;
  r.nSkipDgFlag = 1;
  r.bForceOption = 0x5C;
  r.bED3PseudoPlane = 1;
  r.nTopBinLevel = 7;
  r.nOption98709 = 98709;

  // Both arms must have one type, so the B002 engine is converted to a pointer to the base class.
  // The checks below then hold for either class.
  std::unique_ptr<CDgInitK537> e = c.b002 ? std::unique_ptr<CDgInitK537>(rig.MakeB002(c.remp)) : rig.Make(c.remp);

  EXPECT_EQ(e->m_stStatus.xResult, 1);
  EXPECT_EQ(e->m_stStatus.bStep, 1);
  EXPECT_EQ(e->m_stStatus.bErrorCode, 1);
  EXPECT_EQ(e->m_bCmdRepeatCnt, 1);
  EXPECT_EQ(e->m_bRootNotFound, 71);
  EXPECT_EQ(e->m_bRepeatEraseCount, c.cis63);
  // Only the top bit of the option byte counts: 0x80 and 0xFF give 1, 0x7F and 0x00 give 0.
  EXPECT_EQ(e->m_bWorkAroundErase, c.option_bits >> 7);
  // The fill of m_SortOut depends on remp: any nonzero value, such as 1 or 7 in the cases, gives
  // 0xFF, and zero gives 0x00. m_OrgSortOut is zero in both situations.
  EXPECT_TRUE(AllAre(e->m_SortOut, sizeof(e->m_SortOut), c.remp != 0 ? 0xFF : 0x00));
  EXPECT_TRUE(AllAre(e->m_OrgSortOut, sizeof(e->m_OrgSortOut), 0x00));
  EXPECT_TRUE(AllAre(e->m_BootData, sizeof(e->m_BootData), 0xFF));
  EXPECT_TRUE(AllAre(e->m_CETable240, sizeof(e->m_CETable240), 0xFF));
  EXPECT_EQ(std::u16string(e->m_szModuleDir), rig.folder.windows());

  // Copies of the record.
  EXPECT_EQ(e->m_bReMP, c.remp);
  EXPECT_EQ(e->m_bPortNum, rig.port);
  EXPECT_EQ(e->m_bTarget, r.bTarget);
  EXPECT_EQ(e->m_dwUserData, 0xB0A70000u + rig.port);
  EXPECT_EQ(e->m_enSortingTableExist, 2);
  EXPECT_EQ(e->m_bChangeOptMode, 1);
  EXPECT_EQ(e->m_bCapacityType, 3);
  EXPECT_EQ(e->m_bOption98542, 0x42);
  EXPECT_EQ(e->m_bOption98543, 0x43);
  EXPECT_EQ(e->m_bCISOptionByte, 0x74);
  EXPECT_EQ(e->m_bAllowEccLvl, 9);
  EXPECT_FLOAT_EQ(e->m_fCapRate, 0.75f);
  EXPECT_EQ(e->m_dwBinLevel[0], 64000u);
  EXPECT_EQ(e->m_dwBinLevel[19], 45000u);
  EXPECT_EQ(e->m_bFlash2Mix, 1);
  EXPECT_EQ(e->m_bPartialSorting, 1);
  EXPECT_EQ(e->m_bFastScan, 1);
  EXPECT_EQ(e->m_bSkipDgFlag, 1);
  EXPECT_EQ(e->m_bForceOption, 0x5C);
  // One record field feeds two members: bForceOption also sets the scan option.
  EXPECT_EQ(e->m_bScanOption, 0x5C);
  EXPECT_EQ(e->m_bED3PseudoPlane, 1);
  EXPECT_EQ(e->m_dwTopBinLevel, 7);
  EXPECT_EQ(e->m_nOption98709, 98709);

  // The slots, each resolved to the host's object.
  EXPECT_EQ(e->m_pPlaneBadTbl, &host.plane_bad);
  EXPECT_EQ(e->m_pVXBitTbl, &host.vx_bits);
  EXPECT_EQ(e->m_pBBTable, host.bb_table.data());
  EXPECT_EQ(e->m_pECCLevelTbl, host.ecc_levels.data());
  EXPECT_EQ(e->m_pVXECCLevelTbl, host.vx_ecc_levels[0].data());
  EXPECT_EQ(e->m_pVXECCLevelTblG1, host.vx_ecc_levels[1].data());
  EXPECT_EQ(e->m_pBadColumnTbl, host.bad_columns.data());
  EXPECT_EQ(e->m_pORCASortTbl, host.orca.data());
  EXPECT_EQ(e->m_pPageTblRecord, &host.page_tables);
  EXPECT_EQ(e->m_pCISOption, host.cis_option.data());
  for (std::size_t i = 0; i < kK537FlagBytes; ++i) EXPECT_EQ(e->m_ppCISVarByte[i], &host.flag_bytes[i]);
  for (std::size_t i = 0; i < kK537BootBufferEntries; ++i) {
    EXPECT_EQ(e->m_ppBootBuf[i], host.boot[0][i].data());
    EXPECT_EQ(e->m_ppBootBufG1[i], host.boot[1][i].data());
  }
  EXPECT_EQ(e->m_pBootInfo, host.BootInfo(0));
  EXPECT_EQ(e->m_pBootInfoG1, host.BootInfo(1));
  // The card mode pointers are not separate buffers but point into the boot info block, at bytes
  // 32, 36 and 38 of the group's own block. They are valid only as long as that block is.
  EXPECT_EQ(e->m_pFSCardMode, host.BootInfo(0) + 32);
  EXPECT_EQ(e->m_pExtCardMode, host.BootInfo(0) + 36);
  EXPECT_EQ(e->m_pVXCardMode, host.BootInfo(0) + 38);
  EXPECT_EQ(e->m_pFSCardModeG1, host.BootInfo(1) + 32);
  EXPECT_EQ(e->m_pExtCardModeG1, host.BootInfo(1) + 36);
  EXPECT_EQ(e->m_pVXCardModeG1, host.BootInfo(1) + 38);
  EXPECT_EQ(e->m_pBootBufEntry8, host.boot[0][8].data());
  EXPECT_EQ(e->m_bVXType, 1);
  EXPECT_NE(e->m_pfnCmdCallback, nullptr);
  EXPECT_NE(e->m_pfnProgressCallback, nullptr);
  EXPECT_EQ(e->m_pConfigInfo, nullptr);
  EXPECT_EQ(e->m_pHostSetting, nullptr);

  // Construction must only read the record. A command or progress call made from the constructor
  // would raise these counters.
  EXPECT_EQ(rig.host->CommandCalls(), 0u);
  EXPECT_EQ(rig.host->ProgressCalls(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DgInitK537ConstructionTest,
                         ::testing::Values(ConstructionCase{0, 0, 0x00, false}, ConstructionCase{1, 3, 0x80, false},
                                           ConstructionCase{7, 0xFF, 0x7F, true},
                                           ConstructionCase{0, 2, 0xFF, true}));

TEST(DgInitK537BoundaryTest, BootBuffersComeFromTheDriveBootDataBySections) {
  K537Rig rig;
  const std::vector<std::uint8_t> boot = rig.drive->WithState([](sim::DriveState& s) { return s.boot_data; });
  ASSERT_EQ(boot.size(), 9216u);
  const K537HostRecord& host = *rig.record;
  // Where each entry's bytes start in the boot data, and how many.
  struct Piece {
    // bytes is the part taken from the boot data and area is the size of the host's buffer, which
    // may be larger: entry 3 holds 2048 bytes in an area of 8192. Only the first bytes of each
    // area are compared.
    std::size_t entry, from, bytes, area;
  };
  // The pieces lie end to end, each starting where the one before stops, and the last ends at 8704
  // + 512 = 9216, the full size asserted above. Changing one length therefore moves the start of
  // all later entries.
  for (const Piece p : {Piece{0, 0, 1024, 1024}, Piece{1, 1024, 256, 256}, Piece{2, 1280, 256, 768},
                        Piece{3, 1536, 2048, 8192}, Piece{4, 3584, 1024, 2048}, Piece{5, 4608, 2560, 2560},
                        Piece{6, 7168, 1024, 1024}, Piece{7, 8192, 512, 512}, Piece{8, 8704, 512, 512}}) {
    // Both groups are expected to hold the same bytes, since they are compared with the same boot
    // data.
    for (int g = 0; g < 2; ++g) {
      SCOPED_TRACE(::testing::Message() << "entry " << p.entry << " group " << g);
      const std::vector<std::uint8_t>& area = host.boot[g][p.entry];
      ASSERT_EQ(area.size(), p.area);
      EXPECT_TRUE(std::equal(area.begin(), area.begin() + p.bytes, boot.begin() + p.from));
    }
  }
}

// Separates two situations: a zeroed record still constructs with xResult 1 and leaves its
// pointers null, while a null record pointer gives xResult 0 and a load error code.
TEST(DgInitK537BoundaryTest, AnEmptyRecordResolvesNothingAndANullOneFails) {
  _stSort_Info_K537 empty{};
  dginit_common::testing::ProgramFolder folder;
  Environment env;
  env.program_folder = folder.windows();
  CDgInitK537 e(&empty, u"\\B002\\", nullptr, 0, env);
  EXPECT_EQ(e.m_stStatus.xResult, 1);
  EXPECT_EQ(e.m_pBootInfo, nullptr);
  EXPECT_EQ(e.m_pFSCardMode, nullptr);
  EXPECT_EQ(e.m_pVXBitTbl, nullptr);
  EXPECT_EQ(e.m_pCISOption, nullptr);
  EXPECT_EQ(e.m_bRepeatEraseCount, 0);
  EXPECT_EQ(e.m_pfnCmdCallback, nullptr);
  // Without a callback nothing goes out and nothing is reported done.
  const _FS_MODE_ADDRESS_K537 fs{};
  EXPECT_EQ(e.EraseFSBlock(&fs, 0), 0);
  EXPECT_EQ(e.AttachVXBitTblBuffer(0, 64, 0xFF), nullptr);

  CDgInitK537 none(nullptr, u"\\B002\\", nullptr, 1, env);
  EXPECT_EQ(none.m_stStatus.xResult, 0);
  EXPECT_EQ(none.m_stStatus.bErrorCode, DG_LOAD_MEMORY_ERROR);
}

// A configuration replaces the CIS option pointer taken from the record. Handing over null
// afterwards clears only the configuration pointer; the CIS option pointer keeps its last value.
TEST(DgInitK537BoundaryTest, ConfigurationHandOverReplacesTheCisOptionPointer) {
  K537Rig rig;
  auto e = rig.Make();
  std::vector<std::uint8_t> cis(kK537CISOptionBytes);
  // The array stands in for a configuration table whose address alone is compared, and the
  // alignment makes it suitable for the cast to the table's pointer type.
  alignas(8) std::uint8_t table[64] = {};
  _stConfig_Info_K537 config{reinterpret_cast<_stConfigTbl_K537*>(table), nullptr, cis.data(), 0};
  e->DoSetConfigParam(&config);
  EXPECT_EQ(e->m_pConfigInfo, &config);
  EXPECT_EQ(e->m_pHostSetting, config.pConfigTbl);
  EXPECT_EQ(e->m_pCISOption, cis.data());
  e->DoSetConfigParam(nullptr);
  EXPECT_EQ(e->m_pConfigInfo, nullptr);
  EXPECT_EQ(e->m_pCISOption, cis.data());
}

TEST(DgInitK537BoundaryTest, TheProceduresAnswerTheirStepsUntilTheirDriversLand) {
  K537Rig rig;
  auto e = rig.Make();
  const _stDll_Status_K537 scan = e->fnDgInitScan();
  EXPECT_EQ(scan.xResult, 0);
  EXPECT_EQ(scan.bStep, STEP_SORT_CHECK);
  const _stDll_Status_K537 configure = e->fnDgInitConfigure();
  EXPECT_EQ(configure.xResult, 0);
  EXPECT_EQ(configure.bStep, STEP_FUNCTION_CONFIG);
  EXPECT_EQ(rig.host->CommandCalls(), 0u);
}

// --- The buffers the engine attaches, and their release -----------------------------

std::uint32_t SlotsInUse(const K537HostRecord& host) {
  // Each comparison adds 1 for a nonzero handle. Of the ECC level tables only group 0 is counted,
  // with two slots per level, so the full total is 4 + 2 * kK537EccLevels.
  std::uint32_t n = (host.vx_bits.hBitmap != 0) + (host.vx_bits.hCombinedBitmap != 0) +
                    (host.vx_bits.hSLCBitmap != 0) + (host.plane_bad.hSecondRows != 0);
  for (const _stVXEccLevelEntry_K537& entry : host.vx_ecc_levels[0])
    n += (entry.hXLCBitmap != 0) + (entry.hSLCBitmap != 0);
  return n;
}

// A copy would free the buffers attached to the host's tables twice.
static_assert(!std::is_copy_constructible_v<CDgInitK537> && !std::is_copy_assignable_v<CDgInitK537>);
static_assert(!std::is_copy_constructible_v<CDgInitK537_B002> && !std::is_copy_assignable_v<CDgInitK537_B002>);

TEST(DgInitK537BoundaryTest, DeletingAnUnscannedEngineFreesNothing) {
  K537Rig rig;
  // The baseline is taken after the rig is built, so handles registered during the rig's own setup
  // do not disturb the comparison.
  const std::uint32_t handles = platform::RegisteredHandleCount();
  rig.Make().reset();
  rig.MakeB002().reset();
  EXPECT_EQ(platform::RegisteredHandleCount(), handles);
  EXPECT_EQ(SlotsInUse(*rig.record), 0u);
}

// The parameter selects the class: true builds the B002 engine, false the base one.
class DgInitK537ReleaseTest : public ::testing::TestWithParam<bool> {};

// Under ASan a buffer freed twice or never fails the run; the handle count shows
// that every attached handle was released.
TEST_P(DgInitK537ReleaseTest, EveryAttachedBufferIsFreedOnceAndItsSlotCleared) {
  K537Rig rig;
  const std::uint32_t handles = platform::RegisteredHandleCount();
  std::unique_ptr<CDgInitK537> e = GetParam() ? std::unique_ptr<CDgInitK537>(rig.MakeB002()) : rig.Make();
  for (int which = 0; which < 3; ++which) {
    std::uint8_t* bitmap = e->AttachVXBitTblBuffer(which, 256 + 128, 0xFF);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_TRUE(AllAre(bitmap, 384, 0xFF));
  }
  // A second buffer in the same slot frees the first one.
  ASSERT_NE(e->AttachVXBitTblBuffer(0, 512, 0x00), nullptr);
  for (std::size_t level = 0; level < kK537EccLevels; ++level) ASSERT_TRUE(e->AttachVXEccLevelBuffers(level, 64, 0xFF));
  // The level count is one past the last valid index, so the call has to refuse it. The totals
  // below also show that the refused call left no handle behind.
  EXPECT_FALSE(e->AttachVXEccLevelBuffers(kK537EccLevels, 64, 0xFF));
  ASSERT_NE(e->AttachPlaneBadSecondRows(1024), nullptr);
  // Three bitmaps, two buffers per ECC level and one row array. The second attach to slot 0 adds
  // nothing, because it replaces a buffer already counted.
  EXPECT_EQ(SlotsInUse(*rig.record), 3u + 2 * kK537EccLevels + 1);
  EXPECT_EQ(platform::RegisteredHandleCount(), handles + 3 + 2 * kK537EccLevels + 1);
  // The slot holds a handle, not an address, so it is resolved with the kind the engine registers.
  // Reading 0x00 here rather than 0xFF proves that the slot refers to the replacement buffer.
  const auto* main = platform::ResolveHandleAs<std::uint8_t>(rig.record->vx_bits.hBitmap, kind::kEngineBuffer);
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(AllAre(main, 512, 0x00));

  // The engine goes first while the rig is still alive: its destructor clears slots that lie in
  // the rig's record, and the checks below read them.
  e.reset();
  EXPECT_EQ(SlotsInUse(*rig.record), 0u);
  EXPECT_EQ(platform::RegisteredHandleCount(), handles);
}

INSTANTIATE_TEST_SUITE_P(BaseAndB002, DgInitK537ReleaseTest, ::testing::Bool());

// The slot is already taken by a handle of the host's kind. The engine must refuse to attach its
// own array, and its destruction must leave both the slot and the registered handle untouched.
TEST(DgInitK537BoundaryTest, AHostsOwnSecondRowArrayStaysTheHosts) {
  K537Rig rig;
  std::vector<std::uint8_t> rows(1024, 0x11);
  platform::ScopedHandle own(rows.data(), kind::kHostRowArray);
  rig.record->plane_bad.hSecondRows = own.get();
  auto e = rig.Make();
  EXPECT_EQ(e->AttachPlaneBadSecondRows(1024), nullptr);
  e.reset();
  EXPECT_EQ(rig.record->plane_bad.hSecondRows, own.get());
  EXPECT_EQ(platform::ResolveHandleAs<std::uint8_t>(own.get(), kind::kHostRowArray), rows.data());
}

// --- Small operations ---------------------------------------------------------------

TEST(DgInitK537BoundaryTest, CeGroupCountStopsAtTheFirstFF) {
  struct Case {
    std::array<std::uint8_t, 4> table;
    std::uint8_t count;
  };
  // Entries after the first 0xFF are ignored, so 00 FF 02 03 counts 1. A table without 0xFF counts
  // 4, which shows that the scan also stops at the table's end.
  for (const Case c : {Case{{0xFF, 0x00, 0x01, 0x02}, 0}, Case{{0x00, 0xFF, 0x02, 0x03}, 1},
                       Case{{0x00, 0x01, 0x02, 0xFF}, 3}, Case{{0x00, 0x01, 0x02, 0x03}, 4}})
    EXPECT_EQ(CDgInitK537::GetCeGroupNum(c.table.data()), c.count);
}

TEST(DgInitK537BoundaryTest, RandomDataComesFromTheEnginesSeededGenerator) {
  std::mt19937 random(42);
  CRandomDataByteBuf buf(random);
  // A zero length succeeds without a buffer. It also draws nothing from the generator, or the
  // comparison with a fresh generator of the same seed would be out of step below.
  EXPECT_EQ(buf.Fill(0, 1), 1);
  EXPECT_EQ(buf.m_pData, nullptr);
  ASSERT_EQ(buf.Fill(100, 1), 1);
  EXPECT_EQ(buf.m_dwLength, 100u);
  EXPECT_EQ(buf.m_dwUnit, 1024u);
  EXPECT_EQ(buf.m_dwKind, 17u);
  ASSERT_NE(buf.m_pData, nullptr);
  EXPECT_EQ(buf.m_pCursor, buf.m_pData);
  std::mt19937 same(42);
  // Each byte is the low eight bits of one draw. The buffer holds 1040 bytes more than the
  // requested length, and these are random too, so Fill(100, 1) uses 1140 draws.
  for (std::size_t i = 0; i < 100 + 1040; ++i) ASSERT_EQ(buf.m_pData[i], static_cast<std::uint8_t>(same())) << i;
  // A refill frees the earlier buffer (ASan: no leak) and continues the sequence.
  ASSERT_EQ(buf.Fill(10, 1), 1);
  // The reference generator has made 1140 draws by now, so this compares the refill's first byte
  // with draw 1141.
  EXPECT_EQ(buf.m_pData[0], static_cast<std::uint8_t>(same()));
  ASSERT_EQ(buf.Fill(10, 0), 1);
  EXPECT_EQ(buf.m_dwLength, 10u);
}

// --- 32 engines at once ---------------------------------------------------------------

TEST(DgInitK537ThreadsTest, ThirtyTwoEnginesOnThirtyTwoThreads) {
  constexpr int kPorts = 32;
  std::vector<std::unique_ptr<K537Rig>> rigs;
  // The rigs are all built on the main thread before any worker starts, so the vector does not
  // grow while threads index it.
  for (int p = 0; p < kPorts; ++p) rigs.push_back(std::make_unique<K537Rig>(static_cast<std::uint8_t>(p)));
  // Each thread writes only its own int. A vector of bool packs its elements into shared words,
  // and parallel writes to neighbours would be a data race.
  std::vector<int> ok(kPorts, 0);
  std::vector<std::thread> threads;
  for (int p = 0; p < kPorts; ++p)
    threads.emplace_back([&rigs, &ok, p] {
      K537Rig& rig = *rigs[p];
      // Even ports run the base engine and odd ports the B002 one, so both classes are active at
      // the same time.
      auto e = p % 2 == 0 ? rig.Make() : std::unique_ptr<CDgInitK537>(rig.MakeB002());
      std::vector<std::uint8_t> memory(100, static_cast<std::uint8_t>(p));
      std::vector<std::uint8_t> back(100);
      const _FS_MODE_ADDRESS_K537 fs{0, 0, 9, 1, 0, 0, 1, 0};
      std::vector<std::uint8_t> page(17 * 512, static_cast<std::uint8_t>(p + 1));
      // The chain stops at the first step that fails, so the order matters: the test code runs
      // before the memory and flash operations, and a failure anywhere leaves ok at 0. The page
      // buffer holds 17 * 512 bytes to match the 17 sectors requested.
      const bool done = rig.RunTestCode(*e) && e->WriteMemory(0x0400, 2, memory.data(), 100) &&
                        e->ReadMemory(0x0400, 2, back.data(), 100) && back == memory &&
                        e->EraseFSBlock(&fs, 1) && e->WriteFSPageData(&fs, 0, 0, page.data(), 17, 0) &&
                        e->AttachVXBitTblBuffer(0, 384, 0xFF) != nullptr;
      // Declared after the engine because it draws from the engine's generator; locals are
      // destroyed in reverse order, so the buffer goes first.
      CRandomDataByteBuf random(e->m_Random);
      ok[p] = done && random.Fill(64, 1) == 1 ? 1 : 0;
    });
  // The results are read only after all threads have joined, which makes their writes visible
  // here.
  for (auto& t : threads) t.join();
  for (int p = 0; p < kPorts; ++p) {
    EXPECT_EQ(ok[p], 1) << "port " << p;
    // The user data carries the port, for example 0xB0A7001F for port 31, so a callback that
    // reached another engine's host would show here. The bitmap slot is 0 because each engine was
    // destroyed at the end of its thread.
    EXPECT_EQ(rigs[p]->host->UserDataSeen(), 0xB0A70000u + p) << "port " << p;
    EXPECT_EQ(rigs[p]->record->vx_bits.hBitmap, 0u) << "port " << p;
  }
}

}  // namespace
}  // namespace dginit_k537::testing
