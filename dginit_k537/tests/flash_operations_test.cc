// Which flash is fitted and the flash-level operations: the SLC form of a sort-out,
// the good-block search, the boot-block erase, the read-retry switch, the firmware
// status, the page test read, the five-cycle page, the two text helpers, the
// scrambler, the internal copy-back decision and the copy-back test on a drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "k537_host.h"
#include "platform/debug_output.h"
#include "shared/k537_sort_out.h"
#include "sim/fault_injection.h"

namespace dginit_k537::testing {
namespace {

namespace kind = dginit_k537_handle;
namespace so = k537_sort_out;

// --- Flash families ----------------------------------------------------------------------

struct Predicate {
  // The key under which a predicate's answer is recorded; it must be spelled exactly as in the
  // cases' true_ones sets.
  const char* name;
  // Wraps the engine method so that one loop can run them all; a result other than 0 counts as
  // true.
  std::function<int(CDgInitK537&)> check;
};

// Every case runs this whole table, so a case checks the answers that must be 0 as well as those
// that must be 1. A predicate left out here is not covered by the exclusivity check.
const Predicate kPredicates[] = {
    {"Sandisk7THL", [](CDgInitK537& e) { return e.DoCheckSandisk7THLFlash(); }},
    {"RepeatPrg", [](CDgInitK537& e) { return e.DoCheckRepeatPrgFlash(); }},
    {"GoodBlkOnly", [](CDgInitK537& e) { return e.DoCheckGoodBlkOnly(); }},
    {"15nmED3", [](CDgInitK537& e) { return e.DoCheck15nmED3Flash(); }},
    {"SP1Support", [](CDgInitK537& e) { return e.DoCheckSP1SupportFlashList(); }},
    {"B95", [](CDgInitK537& e) { return e.DoCheckB95Flash(); }},
    {"Samsung19nmED3", [](CDgInitK537& e) { return e.DoCheckSamsung19nmED3(); }},
    {"HynixV3", [](CDgInitK537& e) { return e.DoCheckHynixV3(); }},
    {"HynixV2", [](CDgInitK537& e) { return e.DoCheckHynixV2(); }},
    {"ED3_OBP", [](CDgInitK537& e) { return e.DoCheckED3_OBP(); }},
    {"HiddenTestLLF", [](CDgInitK537& e) { return e.CheckNeedToDoHTestOnHiddenBlocksForLLF(); }},
    {"HiddenTestReMP", [](CDgInitK537& e) { return e.CheckNeedToDoHTestOnHiddenBlocksForReMP(); }},
};

using FlashId = std::array<std::uint8_t, 6>;
// An ID that none of the predicates matches, as the first case confirms. Cases about flash mode,
// ED3 type or flag bytes use it so that only the field under test can turn a predicate on.
constexpr FlashId kOtherId = {0x98, 0xDE, 0x94, 0x93, 0x76, 0x50};

// One flash setup and the exact set of predicates it must satisfy. The cases fill the members by
// position, so a new member in the middle would shift the values of every row.
struct FamilyCase {
  const char* name;
  FlashId id = kOtherId;
  std::uint8_t flash_mode = 0;  // FS card-mode byte 1 bits 0-2
  // Goes into BootInfo byte 159. In the cases, type 5 gives 15nmED3 only together with an ED3
  // flash mode, while type 3 gives Samsung19nmED3 even with mode 0.
  std::uint8_t ed3_type = 0;
  std::uint8_t byte492 = 0;
  // Goes into nHiddenBlkTest of the record. In the cases 1 asks for the hidden-block test in an
  // MP, 2 asks for it in a ReMP, and 3 asks for neither.
  std::int32_t hidden_test = 0;
  // Handed to rig.Make: 0 builds the engine for an MP, 1 for a ReMP.
  int remp = 0;
  std::uint8_t special_case = 0;  // BootInfo byte 501
  // The complete expected answer: a predicate that is true but not named here fails the case just
  // as a missing one does.
  std::set<std::string> true_ones;
};

// Writes each setup into the record, asks all predicates and compares the names of the true ones
// with the expected set. This catches an ID list that has grown to overlap another family's, which
// a test of one predicate at a time would miss.
TEST(DgInitK537FlashFamilyTest, EachFlashIsRecognisedByItsOwnPredicatesOnly) {
  // The rows also fix where a match ends. The Hynix V3 ID with 0x81 for 0x80 at the end matches
  // nothing, so the last byte counts. Byte 492 = 0xF5 has every bit but 1 and 3 set and must not
  // give GoodBlkOnly. A hidden-block test needs an ED3 mode: type 1 with flash mode 0 gives
  // nothing.
  const FamilyCase cases[] = {
      {"another flash", kOtherId, 0, 0, 0, 0, 0, 0, {}},
      {"7THL", {0x45, 0x4C, 0x98, 0xA3, 0x76, 0x51}, 0, 0, 0, 0, 0, 0, {"Sandisk7THL"}},
      {"repeat program, first", {0xAD, 0xDE, 0x94, 0xEB, 0x74, 0x44}, 0, 0, 0, 0, 0, 0, {"RepeatPrg"}},
      {"repeat program, second", {0xAD, 0xDE, 0x94, 0xDA, 0x74, 0xC4}, 0, 0, 0, 0, 0, 0, {"RepeatPrg"}},
      {"SP1 first", {0xAD, 0xD5, 0x94, 0x9A, 0x74, 0x42}, 0, 0, 0, 0, 0, 0, {"SP1Support"}},
      {"SP1 second", {0xAD, 0xDE, 0x94, 0xD2, 0x04, 0x43}, 0, 0, 0, 0, 0, 0, {"SP1Support"}},
      {"SP1 third", {0xAD, 0xD7, 0x94, 0x9A, 0x74, 0x42}, 0, 0, 0, 0, 0, 0, {"SP1Support"}},
      {"SP1 fourth", {0xAD, 0xD7, 0x94, 0xDA, 0x74, 0xC3}, 0, 0, 0, 0, 0, 0, {"SP1Support"}},
      {"B95 first", {0x2C, 0x84, 0x48, 0x63, 0xA9, 0x04}, 0, 0, 0, 0, 0, 0, {"B95"}},
      {"B95 second", {0x2C, 0xA4, 0xC9, 0x63, 0xA9, 0x04}, 0, 0, 0, 0, 0, 0, {"B95"}},
      {"B95 third", {0x2C, 0x84, 0x78, 0x63, 0xA9, 0x04}, 0, 0, 0, 0, 0, 0, {"B95"}},
      {"Hynix V3", {0xAD, 0x5C, 0x28, 0xBA, 0x00, 0x80}, 0, 0, 0, 0, 0, 0, {"HynixV3"}},
      {"Hynix V3 but the last byte", {0xAD, 0x5C, 0x28, 0xBA, 0x00, 0x81}, 0, 0, 0, 0, 0, 0, {}},
      {"Hynix V2", {0xAD, 0x5A, 0x14, 0xF3, 0x00, 0x70}, 0, 0, 0, 0, 0, 0, {"HynixV2"}},
      {"byte 492 bit 1", kOtherId, 0, 0, 0x02, 0, 0, 0, {"GoodBlkOnly"}},
      {"byte 492 bit 3", kOtherId, 0, 0, 0x08, 0, 0, 0, {"GoodBlkOnly"}},
      {"byte 492 other bits", kOtherId, 0, 0, 0xF5, 0, 0, 0, {}},
      {"15 nm ED3", kOtherId, 4, 5, 0, 0, 0, 0, {"15nmED3", "ED3_OBP"}},
      {"ED3 type 5 outside the ED3 modes", kOtherId, 3, 5, 0, 0, 0, 0, {}},
      {"19 nm type 3", kOtherId, 0, 3, 0, 0, 0, 0, {"Samsung19nmED3"}},
      {"19 nm type 4, ED3", kOtherId, 5, 4, 0, 0, 0, 0, {"Samsung19nmED3", "ED3_OBP"}},
      {"hidden test 1 in an MP", kOtherId, 4, 0, 0, 1, 0, 0, {"ED3_OBP", "HiddenTestLLF"}},
      {"hidden test 2 in a ReMP", kOtherId, 5, 0, 0, 2, 1, 0, {"ED3_OBP", "HiddenTestReMP"}},
      {"hidden test of a flash not ED3", kOtherId, 0, 0, 0, 1, 1, 0, {}},
      {"hidden test type 3", kOtherId, 4, 0, 0, 3, 0, 0, {"ED3_OBP"}},
      {"special case bit 7 in a ReMP", kOtherId, 4, 0, 0, 0, 1, 0x80, {"ED3_OBP", "HiddenTestReMP"}},
      {"special case bit 7 in an MP", kOtherId, 4, 0, 0, 0, 0, 0x80, {"ED3_OBP"}},
  };
  for (const FamilyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, because the SP1 result is also kept in an engine member and must
    // not carry over from the row before.
    K537Rig rig;
    std::uint8_t* b = rig.record->BootInfo();
    // The six ID bytes take BootInfo bytes 1 to 6; byte 0 is not part of the ID.
    std::copy(c.id.begin(), c.id.end(), b + 1);
    b[33] = c.flash_mode;
    b[159] = c.ed3_type;
    b[492] = c.byte492;
    b[501] = c.special_case;
    rig.record->info->nHiddenBlkTest = c.hidden_test;
    auto e = rig.Make(c.remp);
    std::set<std::string> found;
    for (const Predicate& p : kPredicates)
      if (p.check(*e) != 0) found.insert(p.name);
    EXPECT_EQ(found, c.true_ones);
    // Has to follow the loop over the predicates: the member must agree with the answer that
    // DoCheckSP1SupportFlashList has just given.
    EXPECT_EQ(e->m_bSP1Support, c.true_ones.count("SP1Support") != 0 ? 1 : 0);
  }
}

// Runs through all eight values of the three mode bits on one engine. The byte changes after Make,
// so the predicate has to read the record at each call and not a value kept from construction.
TEST(DgInitK537FlashFamilyTest, Ed3IsFlashModeFourOrFive) {
  K537Rig rig;
  auto e = rig.Make();
  for (std::uint8_t mode = 0; mode < 8; ++mode) {
    // Bits 4 to 6 stay set to show that the mode is masked out: mode 4 is stored as 0x74 and must
    // still count as ED3, which a comparison of the whole byte would miss.
    rig.record->BootInfo()[33] = static_cast<std::uint8_t>(0x70 | mode);  // ECC mode bits beside it
    EXPECT_EQ(e->DoCheckED3_OBP(), mode == 4 || mode == 5 ? 1 : 0) << int{mode};
  }
}

// --- The SLC form of a sort-out ---------------------------------------------------------

TEST(DgInitK537FlashOperationsTest, SlcFormOfASortOut) {
  // One geometry, with the size its bitmaps must have in the table and whether source and target
  // are the same buffer.
  struct Case {
    const char* name;
    K537Geometry g;
    // One bit a block over all CEs, in units of 32 bytes: 2 CEs of 768 blocks are 1,536 bits, so 6
    // * 32 = 192 bytes. A single block still takes a whole unit of 32.
    std::size_t moved;  // bytes of each bitmap
    bool in_place;
  };
  // In the last row 8 * 65,280 bits would be 65,280 bytes a bitmap. Two of them do not fit between
  // 0x2000 and 0xC000, so each is cut to half of that room, 0x5000 bytes.
  const Case cases[] = {
      {"2 CEs of 768 blocks", {false, false, 1, 1, 3, 0, 0x03}, 6 * 32, false},
      {"the same, in place", {false, false, 1, 1, 3, 0, 0x03}, 6 * 32, true},
      {"one block", {false, false, 1, 1, 1, 255, 0x01}, 32, false},
      // Bitmaps larger than the table would have room for stop at its end.
      {"8 CEs of 65,280 blocks", {false, false, 1, 255, 255, 0, 0xFF}, (0xC000 - 0x2000) / 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537Rig rig;
    auto e = rig.Make();
    SetGeometry(*e, c.g);
    Bytes source = Pattern(so::kTableBytes, 0x13);
    // 0x0B has bits 0, 1 and 3 set and the result 0x07 has bits 0, 1 and 2: the change turns bit 3
    // off and bit 2 on, and the two low bits are still set afterwards.
    source[so::kSortFlags] = 0x0B;
    // The expected table is built completely before the call and reads only from source. The
    // in-place case overwrites source, so nothing may be taken from it afterwards.
    Bytes expected = source;
    expected[so::kSortFlags] = 0x07;
    // The second bitmap moves down onto the first at 0x2000, and the place it came from is filled
    // with 0xFF. With 192 bytes, 0x20C0 to 0x217F goes to 0x2000 and 0x20C0 to 0x217F becomes
    // 0xFF.
    std::copy_n(source.begin() + 0x2000 + static_cast<std::ptrdiff_t>(c.moved), c.moved, expected.begin() + 0x2000);
    std::fill_n(expected.begin() + 0x2000 + static_cast<std::ptrdiff_t>(c.moved), c.moved, 0xFF);
    std::copy_n(source.begin() + 0x812, 2, expected.begin() + 0x800);
    // The 256 bytes at 0x1300 become the start of the table, and the rest up to 0x800 is zeroed.
    // The word just copied to 0x800 lies outside that range and survives.
    std::copy_n(source.begin() + 0x1300, 256, expected.begin());
    std::fill(expected.begin() + 0x100, expected.begin() + 0x800, 0x00);
    // Filled with a value of its own so that the comparison of the whole table also proves that
    // the unchanged parts were copied over.
    Bytes target(so::kTableBytes, 0xEE);
    if (c.in_place) {
      // With one buffer for both, a step that overwrites bytes a later step still has to read
      // would show up here as a difference.
      ASSERT_EQ(e->DoChange8LCToSLCMode(source.data(), source.data()), 1);
      EXPECT_EQ(source, expected);
    } else {
      ASSERT_EQ(e->DoChange8LCToSLCMode(source.data(), target.data()), 1);
      EXPECT_EQ(target, expected);
    }
  }
}

// --- The good-block search --------------------------------------------------------------

TEST(DgInitK537FlashOperationsTest, GoodBlockSearchInTheNativeBitmapAndTheLevelTables) {
  // One rig serves all the cases, so a search must leave the bitmaps as it found them. A block is
  // found if it is good in the bitmap searched and in at least one of the level tables included.
  K537Rig rig;
  auto e = rig.Make();
  SetGeometry(*e, {false, false, 2, 1, 1, 112, 0x01});  // 32 blocks
  ASSERT_EQ(e->GetPhysicalBlkCntPerCE(), 32);
  // Marks blocks as good: a clear bit is a good block, and bits count from the low end of each
  // byte. Block 20 is bit 4 of byte 2.
  const auto clear = [](std::uint8_t* bits, std::initializer_list<int> blocks) {
    for (int n : blocks) bits[n / 8] = static_cast<std::uint8_t>(bits[n / 8] & ~(1u << (n % 8)));
  };
  // Four bytes hold the 32 blocks; with 0xFF they start with no good block at all. Index 0 is the
  // native bitmap, index 2 the one used when the search is called with second set.
  std::uint8_t* main = e->AttachVXBitTblBuffer(0, 4, 0xFF);
  std::uint8_t* third = e->AttachVXBitTblBuffer(2, 4, 0xFF);
  ASSERT_NE(main, nullptr);
  ASSERT_NE(third, nullptr);
  clear(main, {3, 5, 6, 20});
  clear(third, {9, 11});
  // Level 0 gets no table here, so the tables run from 1 up. Each level has one bitmap for XLC and
  // one for SLC, and all of them start with no good block.
  for (std::size_t level = 1; level < kK537EccLevels; ++level) ASSERT_TRUE(e->AttachVXEccLevelBuffers(level, 4, 0xFF));
  const auto level_bits = [&rig](std::size_t level, bool slc) {
    const _stVXEccLevelEntry_K537& entry = rig.record->vx_ecc_levels[0][level];
    return platform::ResolveHandleAs<std::uint8_t>(slc ? entry.hSLCBitmap : entry.hXLCBitmap, kind::kEngineBuffer);
  };
  // Each good block of the native bitmap is put in one level only: 5 and 20 in level 1, 6 in level
  // 2, 3 in level 15. The block found therefore tells which tables were looked at.
  clear(level_bits(1, false), {5, 20});
  clear(level_bits(2, false), {6});
  clear(level_bits(15, false), {3});
  clear(level_bits(1, true), {11});
  clear(level_bits(2, true), {9});

  struct Case {
    const char* name;
    std::uint16_t start;
    // How many level tables to include, counted from level 1. More than 15 must behave like 15.
    std::uint8_t tables;
    // Chooses the pair to search: 0 the native bitmap with the XLC tables, 1 the third bitmap with
    // the SLC tables.
    int second;
    int two_group = -1;  // the current group of two-group mode; -1: off
    int block = -1;      // -1: none found
  };
  // The lowest block wins, not the lowest level: with 15 tables the answer from 0 is block 3 of
  // level 15, although level 1 has block 5. With 14 tables block 3 drops out and 5 follows. In
  // two-group mode only blocks of the current group count, odd ones for group 1 and even ones for
  // group 0, so group 0 passes over 3 and 5 and finds 6.
  const Case cases[] = {
      {"level 1", 0, 1, 0, -1, 5},
      {"from a start", 6, 1, 0, -1, 20},
      {"levels 1 and 2", 6, 2, 0, -1, 6},
      {"up to level 15", 0, 15, 0, -1, 3},
      {"up to level 14", 0, 14, 0, -1, 5},
      {"more than 15 tables", 0, 40, 0, -1, 3},
      {"none left", 21, 15, 0, -1, -1},
      {"the start past the blocks of a CE", 32, 15, 0, -1, -1},
      {"the third bitmap and the SLC tables", 0, 1, 1, -1, 11},
      {"the third bitmap, level 2", 0, 2, 1, -1, 9},
      {"two-group mode, group 1", 0, 15, 0, 1, 3},
      {"two-group mode, group 0", 0, 15, 0, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qv::K537BootInfo b = BootOf(*e);
    b.bmTwoGroup(c.two_group >= 0 ? 1 : 0);
    // With two-group mode off the current group is set to 7, a value that must have no influence
    // on the result.
    b.bCurGroup(static_cast<std::uint8_t>(c.two_group >= 0 ? c.two_group : 7));
    // Marker values: the search may fill in the block number but has to leave the level 0x5C as it
    // was, whether or not it finds a block.
    _stVxBlock_K537 found{0xAA, 0xAA, 0x5C, 0x1234};
    const int result = e->DoSearchGoodBlkUsingVxBitmapTbl(&found, c.start, c.tables, c.second);
    EXPECT_EQ(result, c.block >= 0 ? 1 : 0);
    if (c.block >= 0) {
      EXPECT_EQ(found.bBlockHigh, c.block >> 8);
      EXPECT_EQ(found.bBlockLow, c.block & 0xFF);
    }
    EXPECT_EQ(found.bEccLevel, 0x5C);
  }
}

// --- The boot-block erase ---------------------------------------------------------------

TEST(DgInitK537FlashOperationsTest, BootBlocksOfBothListsAreErasedByPlaneAndBlock) {
  // One erase as it is sent to the drive, with the plane already separated from the block number.
  struct Erase {
    std::uint8_t mode;  // plane << 2, the erase option 0x10
    std::uint16_t block;
  };
  struct Case {
    const char* name;
    std::uint8_t planes;
    bool ed3;
    std::uint8_t count;
    std::array<std::uint16_t, 2> copy0, copy1;  // the first words of each list
    std::vector<Erase> erases;                  // copy 0's, then copy 1's
  };
  // The low bits of a listed word select the plane and the rest is the block. With two planes
  // 0x0005 is plane 1 of block 2, sent as mode 1 << 2 = 0x04. With four planes 0x0007 is plane 3
  // of block 1, sent as 0x0C. In an ED3 mode 0x10 is added, so 0x04 becomes 0x14.
  const Case cases[] = {
      {"two planes: bit 0 the plane", 2, false, 2, {0x0005, 0x0010}, {0x0021, 0x0030},
       {{0x04, 0x02}, {0x00, 0x08}, {0x04, 0x10}, {0x00, 0x18}}},
      {"four planes: bits 0-1", 4, false, 1, {0x0007, 0}, {0x0021, 0}, {{0x0C, 0x01}, {0x04, 0x08}}},
      {"one plane", 1, false, 1, {0x00F5, 0}, {0x0021, 0}, {{0x00, 0xF5}, {0x00, 0x21}}},
      {"ED3: with the erase option", 2, true, 1, {0x0005, 0}, {0x0021, 0}, {{0x14, 0x02}, {0x14, 0x10}}},
  };
  // Runs one EraseBoot on the caller's rig and returns the erases in the order sent. The rig stays
  // with the caller because the erase counts of its drive are checked afterwards.
  const auto run = [](K537Rig& rig, std::uint8_t planes, bool ed3, std::uint8_t count,
                      const std::array<std::uint16_t, 2>& copy0, const std::array<std::uint16_t, 2>& copy1) {
    auto e = rig.Make();
    EXPECT_TRUE(rig.RunTestCode(*e));
    const qv::K537BootInfo b = BootOf(*e);
    b.FSPlanes(planes);
    b.FSFlashMode(ed3 ? 4 : 0);
    b.bBootBlkCnt(count);
    // All eight entries of both lists are filled, the spare ones with recognisable numbers, so
    // that an erase beyond the count shows up in the log with a block from 0x01xx or 0x02xx.
    for (std::size_t j = 0; j < 8; ++j) {
      b.wBootBlk(j, j < 2 ? copy0[j] : static_cast<std::uint16_t>(0x0100 + j));
      b.wBootBlk(8 + j, j < 2 ? copy1[j] : static_cast<std::uint16_t>(0x0200 + j));
    }
    // A leftover error from an earlier command; EraseBoot has to end with the status at 0 and not
    // report this old value.
    e->m_stStatus.xResult = 5;
    e->EraseBoot();
    EXPECT_EQ(e->m_stStatus.xResult, 0);
    std::vector<Erase> got;
    // 0x13 is the erase command: byte 2 of the CDB carries the mode, bytes 3 and 4 the block with
    // the high byte first.
    for (const LoggedCommand& l : rig.CommandsOf(0x13))
      got.push_back({l.cdb[2], static_cast<std::uint16_t>((l.cdb[3] << 8) | l.cdb[4])});
    return got;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537Rig rig;
    const std::vector<Erase> got = run(rig, c.planes, c.ed3, c.count, c.copy0, c.copy1);
    ASSERT_EQ(got.size(), c.erases.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].mode, c.erases[i].mode) << i;
      EXPECT_EQ(got[i].block, c.erases[i].block) << i;
    }
    // On the drive's two planes: the listed blocks once each, their neighbours not at all.
    rig.drive->WithState([&c](sim::DriveState& s) {
      for (const Erase& x : c.erases) {
        const auto plane = static_cast<std::uint8_t>((x.mode >> 2) & 3);
        // The simulated drive has two planes only, so the plane 3 erase of the four-plane case can
        // be checked in the command log but not in the flash.
        if (plane >= 2) continue;
        EXPECT_EQ(s.nand.EraseCount(sim::PhysBlock{0, plane, x.block}), 1u) << x.block;
        EXPECT_EQ(s.nand.EraseCount(sim::PhysBlock{0, plane, static_cast<std::uint16_t>(x.block + 1)}), 0u);
      }
    });
  }
  // A list holds 8 blocks: a larger count does not reach into the other list.
  K537Rig rig;
  // A count of 9 is cut to 8 for each list, which gives 16 erases. Taken as it stands it would
  // give 18, and entry 8 of the first list would already be the first word of the second, 0x0021.
  const std::vector<Erase> got = run(rig, 1, false, 9, {0x0005, 0x0006}, {0x0021, 0x0022});
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got[7].block, 0x0107);
  EXPECT_EQ(got[8].block, 0x0021);
}

// --- The read-retry switch and the firmware status -----------------------------------------

TEST(DgInitK537FlashOperationsTest, RetrySwitchSetsAndClearsItsTwoBits) {
  // Enabling sets bit 1 at 0x0043 and bit 2 at 0x0010, each in its own memory type, and disabling
  // clears them again. The other bits of the starting values 0x40 and 0xF0 must survive, so both
  // bytes have to be read before they are written.
  K537Rig rig;
  auto e = rig.Make();
  const std::uint8_t a = 0x40;
  const std::uint8_t b = 0xF0;
  rig.SetMemory(0x0043, std::span(&a, 1), 1);
  rig.SetMemory(0x0010, std::span(&b, 1), 2);
  ASSERT_EQ(e->EnableRetryFlash(), 1);
  EXPECT_EQ(rig.Memory(0x0043, 1, 1)[0], 0x42);
  EXPECT_EQ(rig.Memory(0x0010, 1, 2)[0], 0xF4);
  ASSERT_EQ(e->DisableRetryFlash(), 1);
  EXPECT_EQ(rig.Memory(0x0043, 1, 1)[0], 0x40);
  EXPECT_EQ(rig.Memory(0x0010, 1, 2)[0], 0xF0);
  // The first access that fails ends the switch.
  sim::FaultRule rule;
  // The fault hits only 0x0043, the first of the two addresses. That 0x0010 still holds 0xF0
  // afterwards shows that the second byte is not touched once the first has failed.
  rule.op = 0x00;
  rule.address = 0x0043;
  rule.times = 0;
  rig.drive->AddFault(rule);
  EXPECT_EQ(e->EnableRetryFlash(), 0);
  EXPECT_EQ(rig.Memory(0x0010, 1, 2)[0], 0xF0);
}

// The call fills the caller's buffer with all 32 bytes and returns the one at the index given. A
// result of 0 can therefore be a status byte of that value as well as a failure, a bad index or a
// missing buffer.
TEST(DgInitK537FlashOperationsTest, FirmwareStatusIsThirtyTwoBytesAt2E1) {
  K537Rig rig;
  auto e = rig.Make();
  const Bytes status = Pattern(32, 0x70);
  rig.SetMemory(0x02E1, status, 2);
  Bytes out(32, 0xEE);
  EXPECT_EQ(e->DoCheckFWStsInfo(19, out.data()), status[19]);
  EXPECT_EQ(out, status);
  EXPECT_EQ(e->DoCheckFWStsInfo(32, out.data()), 0);  // past the 32 bytes
  // The count is taken before the call without a buffer, to show that it is refused without
  // sending a command.
  const std::size_t sent = rig.host->Commands().size();
  EXPECT_EQ(e->DoCheckFWStsInfo(0, nullptr), 0);
  EXPECT_EQ(rig.host->Commands().size(), sent);
  sim::FaultRule rule;
  rule.op = 0x00;
  rule.times = 0;
  rig.drive->AddFault(rule);
  EXPECT_EQ(e->DoCheckFWStsInfo(19, out.data()), 0);
  // After a failed read the buffer is zeroed, so the status of the earlier successful call does
  // not remain in it.
  EXPECT_EQ(out, Bytes(32, 0));
}

// --- The page test read -----------------------------------------------------------------

TEST(DgInitK537FlashOperationsTest, PageTestReadPassesADecodedPageWithinTheLimit) {
  // A page passes if all of it can be decoded and its bit errors do not exceed the limit. The
  // output tells the two kinds of failure apart: over the limit it holds the count, while a page
  // that was not decoded leaves it alone.
  struct Case {
    const char* name;
    bool written;
    std::uint8_t bit_errors;  // each frame
    std::uint8_t limit;
    bool read_fails;
    int result;
    std::uint8_t output;  // 0xAA: left
  };
  // The limit is inclusive: 10 errors pass with limit 10 and fail with 9. The highest limit, 255,
  // does not help a page that cannot be decoded, is erased or cannot be read.
  const Case cases[] = {
      {"at the limit", true, 10, 10, false, 1, 10},
      {"over the limit", true, 10, 9, false, 0, 10},
      {"not decoded", true, 80, 255, false, 0, 0xAA},
      {"erased", false, 0, 255, false, 0, 0xAA},
      {"the read fails", true, 0, 255, true, 0, 0xAA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537Rig rig;
    auto e = rig.Make();
    ASSERT_TRUE(rig.RunTestCode(*e));
    // FS row 2 plane 0 is VX block 4 (two planes, one a VX block).
    const _FS_MODE_ADDRESS_K537 fs{0, 0, 2, 3, 0, 0, 0, 0};
    Bytes page = Pattern(17 * 512, 0x19);
    if (c.written) ASSERT_EQ(e->WriteFSPageData(&fs, 0, 0, page.data(), 17, 0), 1);
    // The bit errors are added after the write, with the same number in each of the eight frames,
    // so the count expected in the output is simply that number.
    rig.drive->WithState([&](sim::DriveState& s) {
      s.nand.SetBitErrors(sim::PhysPage{sim::PhysBlock{0, 0, 2}, 3}, std::vector<std::uint8_t>(8, c.bit_errors));
    });
    if (c.read_fails) {
      sim::FaultRule rule;
      rule.op = 0x14;
      rig.drive->AddFault(rule);
    }
    // Addresses the page just written in the other numbering: row 2 with two planes, plane 0, is
    // VX block 2 * 2 + 0 = 4; the page number 3 stays the same.
    const _VX_MODE_ADDRESS_K537 vx{0, 4, 3, 0, 0, 0, 0};
    Bytes buffer(17 * 512);
    std::uint8_t output = 0xAA;
    EXPECT_EQ(e->HTestReadVXPageOnePlanesAndCheckECCStatus(&vx, 17, buffer.data(), 0, c.limit, 0, &output), c.result);
    EXPECT_EQ(output, c.output);
  }
}

// --- Five-cycle page, bit-error text, dump, scrambler -----------------------------------------

TEST(DgInitK537FlashOperationsTest, PageNumberGoesIntoTheRowCyclesByThePlaneBitLocation) {
  // The location is the number of low bits in row cycles 2 and 3 that belong to the page; bits
  // above it hold other parts of the address and must be kept.
  struct Case {
    std::uint8_t location;
    std::uint16_t page;
    std::uint8_t c2, c3;  // before
    std::uint8_t want2, want3;
    int result;
  };
  // With location 6, page 0x1234 gives its low six bits 0x34, and the top two bits of 0xFF stay,
  // so cycle 2 becomes 0xF4 and cycle 3 is left alone. With 12, cycle 3 takes only its low half
  // from the page: 0xF0 becomes 0xFA. With 16 it is replaced completely by 0x0A.
  for (const Case c : {Case{6, 0x1234, 0xFF, 0x00, 0xF4, 0x00, 1}, Case{12, 0x0ABC, 0x00, 0xF0, 0xBC, 0xFA, 1},
                       Case{16, 0x0ABC, 0x00, 0xF0, 0xBC, 0x0A, 1},
                       // Past 16 bits both bytes are written all the same.
                       Case{20, 0x0ABC, 0x00, 0xF0, 0xBC, 0x0A, 0}}) {
    SCOPED_TRACE(int{c.location});
    K537Rig rig;
    auto e = rig.Make();
    e->m_bPlaneBitLocation = c.location;
    _st5Cycle_K537 cycles{{0x11, 0x22, c.c2, c.c3, 0x55}};
    EXPECT_EQ(e->SetPageNumberIn5CycleAddressForNormalPlaneMode(&cycles, c.page), c.result);
    EXPECT_EQ(cycles.c[2], c.want2);
    EXPECT_EQ(cycles.c[3], c.want3);
    // The column cycle and the last row cycle around the page bytes must come through unchanged.
    EXPECT_EQ(cycles.c[0], 0x11);
    EXPECT_EQ(cycles.c[4], 0x55);
    EXPECT_EQ(e->SetPageNumberIn5CycleAddressForNormalPlaneMode(nullptr, 1), 0);
  }
}

// The text has one hexadecimal pair for each sector, joined by dashes. A flagged sector shows FF
// or EE in place of its count, and the highest count returned leaves such sectors out.
TEST(DgInitK537FlashOperationsTest, BitErrorCountsAsText) {
  K537Rig rig;
  auto e = rig.Make();
  Bytes status(512, 0);
  const std::uint8_t counts[] = {0x05, 0x7F, 0x7E, 0x0A, 0x03};
  // The counts begin at byte 32 of the status sector. Sectors 1 and 2 get the largest numbers,
  // 0x7F and 0x7E, and are the flagged ones, so a maximum that included them would not be 0x0A.
  std::copy(std::begin(counts), std::end(counts), status.begin() + 32);
  status[56] = 0x02;  // sector 1 all ones
  status[64] = 0x06;  // sectors 1 and 2 uncorrectable: all ones comes first
  std::uint8_t most = 0x99;
  EXPECT_EQ(e->GetExtendedBitErrorCounts(status.data(), 5, &most), u"05-FF-EE-0A-03");
  EXPECT_EQ(most, 0x0A);  // of the counts printed
  // With no sectors the text is empty and the maximum is set back to 0; the 0x0A of the call
  // before must not remain.
  EXPECT_EQ(e->GetExtendedBitErrorCounts(status.data(), 0, &most), u"");
  EXPECT_EQ(most, 0);
  EXPECT_EQ(e->GetExtendedBitErrorCounts(status.data(), 2, nullptr), u"05-FF");
  // Sectors past the status sector's counts are not read.
  EXPECT_EQ(e->GetExtendedBitErrorCounts(status.data(), 1000, &most).size(), 480u * 3 - 1);
}

// The dump goes out in lines of 16 bytes, each with its offset in front. The last line of every
// 512 bytes also carries the number of sectors finished so far.
TEST(DgInitK537FlashOperationsTest, HexDumpSendsWholeLinesAndCountsSectors) {
  const std::u16string first = u"0x0000 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ";
  const std::u16string sector1 = u"0x01f0 F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF\r\n1\r\n";
  const std::u16string sector2 = u"0x03f0 F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF\r\n2\r\n";
  struct Case {
    std::size_t bytes;
    std::size_t lines;  // an incomplete last line is not sent
    std::vector<std::pair<std::size_t, std::u16string>> expected;
  };
  // 520 bytes are 32 full lines and 8 bytes over, which are not sent; 1,044 bytes are 65 lines and
  // 4 over.
  const Case cases[] = {
      {32, 2, {{0, first}, {1, u"0x0010 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F "}}},
      {520, 32, {{0, first}, {31, sector1}}},
      {1044, 65, {{31, sector1}, {63, sector2}, {64, u"0x0400 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    K537Rig rig;
    auto e = rig.Make();
    Bytes data(c.bytes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    platform::DebugCapture capture;
    e->OutputBufToMsg(data.data(), static_cast<std::uint32_t>(data.size()));
    const std::vector<std::u16string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), c.lines);
    for (const auto& [i, text] : c.expected) EXPECT_EQ(lines[i], text) << i;
  }
}

TEST(DgInitK537FlashOperationsTest, ScramblerChainsXorAndUndoesItself) {
  const std::uint8_t source[3] = {1, 2, 3};
  std::uint8_t target[3] = {};
  // The two functions take their buffers in the opposite sense: ScrambleData has the plain data
  // first and the scrambled second, and DeScrambleData also has the plain data first, where it is
  // now the output.
  CDgInitK537::ScrambleData(source, target, 3, 0x10);
  EXPECT_EQ(Bytes(target, target + 3), (Bytes{0x11, 0x13, 0x10}));
  std::uint8_t back[3] = {};
  CDgInitK537::DeScrambleData(back, target, 3, 0x10);
  EXPECT_EQ(Bytes(back, back + 3), (Bytes{1, 2, 3}));
  // The pair fixes the direction of the chain, which 1, 2, 3 cannot do, because 1 ^ 2 = 3 makes
  // both directions give the same bytes. Here the second byte goes in first: 0x5A ^ 0x34 = 0x6E,
  // then 0x6E ^ 0x12 = 0x7C.
  const std::uint8_t pair[2] = {0x12, 0x34};
  std::uint8_t scrambled_pair[2] = {};
  CDgInitK537::ScrambleData(pair, scrambled_pair, 2, 0x5A);
  EXPECT_EQ(Bytes(scrambled_pair, scrambled_pair + 2), (Bytes{0x6E, 0x7C}));
  CDgInitK537::DeScrambleData(back, scrambled_pair, 2, 0x5A);
  EXPECT_EQ(Bytes(back, back + 2), (Bytes{0x12, 0x34}));

  // Longer than 256 bytes, so that a count or index kept in one byte would fail to restore the
  // data.
  const Bytes long_source = Pattern(300, 0x5D);
  Bytes scrambled(300);
  Bytes restored(300);
  CDgInitK537::ScrambleData(long_source.data(), scrambled.data(), 300, 0xA7);
  CDgInitK537::DeScrambleData(restored.data(), scrambled.data(), 300, 0xA7);
  EXPECT_EQ(restored, long_source);

  std::uint8_t one = 0x42;
  std::uint8_t out = 0;
  CDgInitK537::ScrambleData(&one, &out, 1, 0x3C);
  EXPECT_EQ(out, 0x3C);  // one byte: the key itself
  CDgInitK537::DeScrambleData(&one, &out, 1, 0x3C);
  EXPECT_EQ(one, 0x00);
  // A count of 0 touches nothing.
  std::uint8_t untouched[2] = {7, 8};
  CDgInitK537::ScrambleData(source, untouched, 0, 0x10);
  CDgInitK537::DeScrambleData(untouched, untouched, 0, 0x10);
  EXPECT_EQ(Bytes(untouched, untouched + 2), (Bytes{7, 8}));
}

// --- The internal copy-back decision -----------------------------------------------------

TEST(DgInitK537FlashOperationsTest, InternalCopyBackDecision) {
  // The three outcomes are external, internal and neither; the two are never expected together.
  // Each outcome is read back from the BootInfo and from three flag bytes of the record.
  struct Case {
    const char* name;
    std::uint8_t copy_back_flags;  // sort-out 0x81C
    std::uint8_t sort_flags;       // sort-out 0x811
    std::uint8_t planes;
    std::uint8_t flash_code;
    bool pseudo;
    std::uint8_t engine_flags;  // m_bSortFlags
    bool internal;              // BootInfo byte 501 bit 1
    bool external;              // flag byte 3 bit 3 and flag byte 4 bit 2; flag byte 5 untouched
  };
  // The external request comes first. Otherwise the copy-back is internal unless one of two things
  // forbids it: pseudo planes on a two-plane flash without sort flag 4, or engine sort flag 2. The
  // latter is lifted in the row where flag 3 is set too and the flash code is 1; with code 2 it
  // still holds.
  const Case cases[] = {
      {"the sort-out asks for the external copy-back", 0x01, 0x00, 2, 0, false, 0x00, false, true},
      {"otherwise internal", 0x00, 0x00, 2, 0, false, 0x00, true, false},
      {"pseudo planes, two planes, sort flag 4 clear", 0x00, 0x00, 2, 0, true, 0x00, false, false},
      {"pseudo planes, two planes, sort flag 4 set", 0x00, 0x10, 2, 0, true, 0x00, true, false},
      {"pseudo planes, four planes", 0x00, 0x00, 4, 0, true, 0x00, true, false},
      {"two planes without pseudo planes", 0x00, 0x00, 2, 0, false, 0x00, true, false},
      {"engine sort flag 2", 0x00, 0x00, 2, 0, false, 0x04, false, false},
      {"engine sort flags 2 and 3, flash code 1", 0x00, 0x00, 2, 1, false, 0x0C, true, false},
      {"engine sort flags 2 and 3, flash code 2", 0x00, 0x00, 2, 2, false, 0x0C, false, false},
  };
  for (const Case& c : cases) {
    // Each case runs from all bits clear and from all bits set. Only this shows that the decision
    // both sets and clears its bits and that it leaves the neighbouring bits alone.
    for (const std::uint8_t initial : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", bytes from " << int{initial});
      K537Rig rig;
      auto e = rig.Make();
      const qv::K537BootInfo b = BootOf(*e);
      b.FSPlanes(c.planes);
      b.FSFlashCode(c.flash_code);
      b.bSpecialCase(initial);
      e->m_SortOut[so::kCopyBackFlags] = c.copy_back_flags;
      e->m_SortOut[so::kSortFlags] = c.sort_flags;
      e->m_bED3PseudoPlane = c.pseudo ? 1 : 0;
      e->m_bSortFlags = c.engine_flags;
      for (std::size_t f = 3; f <= 5; ++f) rig.record->flag_bytes[f] = initial;
      e->DoCheckED3InternalCopyBack();
      // Gives the byte expected when only the one bit is decided and the rest stays: from 0xFF
      // with bit 0x02 off it is 0xFD, from 0x00 with it on 0x02.
      const auto with = [initial](std::uint8_t bit, bool on) {
        return static_cast<std::uint8_t>(on ? initial | bit : initial & ~bit);
      };
      EXPECT_EQ(b.bSpecialCase(), with(0x02, c.internal));
      EXPECT_EQ(rig.record->flag_bytes[3], with(0x08, c.external));
      EXPECT_EQ(rig.record->flag_bytes[4], with(0x04, c.external));
      // Bit 2 of flag byte 5 follows the internal decision, but when the external copy-back is
      // chosen the byte is not written at all and keeps its starting value.
      EXPECT_EQ(rig.record->flag_bytes[5], c.external ? initial : with(0x04, c.internal));
    }
  }
}

// --- The copy-back test on a drive ---------------------------------------------------------

constexpr std::uint16_t kSlcPages = 4;
constexpr std::uint16_t kPages = 12;  // three sources of four strong pages each

// What varies between the copy-back cases: the good blocks, the ED3 type and the firmware files
// that exist. The defaults provide every file, so a case names only what it takes away.
struct CopyBackSetup {
  std::vector<int> good;  // good VX blocks in the native bitmap
  std::uint8_t ed3_type = 0;
  bool otp_file = true;
  bool copy_back_file = true;
  bool bank3_file = true;
};

// Two planes, one a VX block; plane set 1 (odd blocks) has the most good blocks.
std::unique_ptr<CDgInitK537> PrepareCopyBack(K537Rig& rig, const CopyBackSetup& setup) {
  // Each bank file carries different content. The optional ones are left out completely when the
  // setup says so, which makes the engine meet a missing file.
  rig.WriteFirmware("BankM0.bin", Tagged(sim::kK537BankCodeTag, 3072, 0x01));
  rig.WriteFirmware("BankM2.bin", Tagged(sim::kK537BankCodeTag, 3072, 0x02));
  if (setup.bank3_file) rig.WriteFirmware("BankM3.bin", Tagged(sim::kK537BankCodeTag, 3072, 0x03));
  if (setup.otp_file) rig.WriteFirmware("19NMOTP.bin", Tagged(sim::kK537CopyBackCodeTag, 4096, 0x04));
  if (setup.copy_back_file) rig.WriteFirmware("ED3_8CB.bin", Tagged(sim::kK537CopyBackCodeTag, 5120, 0x05));
  // The drive is given the same number of strong pages as the BootInfo gets below, and it has to
  // be in place before the test code starts.
  rig.drive->WithState([](sim::DriveState& s) {
    s.boot_data[54] = 0;
    s.boot_data[55] = kSlcPages;
  });
  auto e = rig.Make();
  EXPECT_TRUE(rig.RunTestCode(*e));
  SetGeometry(*e, {false, false, 2, 2, 2, 0, 0x01});  // 512 VX blocks
  const qv::K537BootInfo b = BootOf(*e);
  b.ED3_TYPE(setup.ed3_type);
  b.wSLCPagePerBlock(kSlcPages);
  b.wPagePerBlock(kPages);
  // Deliberately different from the 12 pages in use: this difference is what sets flag bit 1 in
  // the copy-back command checked below.
  b.wFlashPagePerBlock(64);
  b.bmTwoGroup(0);
  std::uint8_t* main = e->AttachVXBitTblBuffer(0, 64, 0xFF);
  // Clears the bits of the good blocks in a bitmap of 64 bytes, one bit for each of the 512 VX
  // blocks.
  for (int n : setup.good) main[n / 8] = static_cast<std::uint8_t>(main[n / 8] & ~(1u << (n % 8)));
  // Level 1 counts every block as good, so the native bitmap alone decides which blocks the test
  // may use.
  e->AttachVXEccLevelBuffers(1, 64, 0x00);
  // The plane set is chosen by these counts, not by counting the bitmap. Set 1 has the higher
  // number, 9, even in the case whose good blocks are all even, and that case depends on it.
  const std::uint16_t groups[4] = {1, 9, 0, 0};
  std::memcpy(rig.record->vx_bits.wGroupGoodCnt, groups, sizeof groups);
  // Bit 3 of this byte marks the external copy-back, as the decision test above shows; it starts
  // clear here.
  rig.record->flag_bytes[3] = 0x00;
  return e;
}

// Builds the expected list from rows of block, flags, failures and bit 1 failures. The rows are
// plain int so that the tests can write numbers and constants side by side without a cast for
// each.
std::vector<CopyBackBlock> Blocks(std::initializer_list<std::array<int, 4>> rows) {
  std::vector<CopyBackBlock> out;
  for (const auto& r : rows)
    out.push_back({static_cast<std::uint16_t>(r[0]), static_cast<std::uint8_t>(r[1]), static_cast<std::uint16_t>(r[2]),
                   static_cast<std::uint16_t>(r[3])});
  return out;
}

// Compares field by field, so a difference names the entry and the member. The size check ends
// only this function, not the calling test, and keeps the loop from reading past the shorter list.
void ExpectBlocks(const std::vector<CopyBackBlock>& got, const std::vector<CopyBackBlock>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].block, expected[i].block) << i;
    EXPECT_EQ(got[i].flags, expected[i].flags) << i;
    EXPECT_EQ(got[i].failures, expected[i].failures) << i;
    EXPECT_EQ(got[i].bit1_failures, expected[i].bit1_failures) << i;
  }
}

// The even good blocks 2 and 4 are passed over because plane set 1 is in use. Of the odd ones the
// first three become sources, and each one after them is a target with a copy-back of its own.
TEST(DgInitK537CopyBackTest, ThreeSourcesAreCopiedOntoEveryFurtherGoodBlockOfThePlaneSet) {
  K537Rig rig;
  auto e = PrepareCopyBack(rig, {{1, 2, 3, 4, 5, 7, 9, 11}});
  ASSERT_EQ(e->DoCheckED3CopyBack(), kCopyBackDone);
  ExpectBlocks(e->m_CopyBackBlocks, Blocks({{1, kCopyBackSource, 0, 0},
                                            {3, kCopyBackSource, 0, 0},
                                            {5, kCopyBackSource, 0, 0},
                                            {7, kCopyBackTarget, 0, 0},
                                            {9, kCopyBackTarget, 0, 0},
                                            {11, kCopyBackTarget, 0, 0}}));
  const std::vector<LoggedCommand> jumps = rig.CommandsOf(0x02);
  std::vector<Bytes> copy_backs;
  // Other jumps are logged under the same command; the length of 15 bytes picks out the
  // copy-backs, which end in four block numbers of two bytes: three sources and the target.
  for (const LoggedCommand& j : jumps)
    if (j.cdb.size() == 15) copy_backs.push_back(j.cdb);
  ASSERT_EQ(copy_backs.size(), 3u);
  // Mode 3 at C803; flag bit 1: the flash's pages per block are not those in use.
  EXPECT_EQ(copy_backs[0], (Bytes{0xE0, 0x02, 0xC8, 0x03, 0x03, 0x00, 0x02, 0, 1, 0, 3, 0, 5, 0, 7}));
  EXPECT_EQ(copy_backs[2][14], 11);
  // The sources' strong pages lie one source after the other in every target.
  Bytes source(17 * 512);
  Bytes target(17 * 512);
  // Target page = source number * 4 + strong page. Block 5 is the third source, so its last strong
  // page, 3, must be found at 2 * 4 + 3 = 11, the last page of target 11.
  const _VX_MODE_ADDRESS_K537 first{0, 5, kSlcPages - 1, 0, 0, 0, 0};
  const _VX_MODE_ADDRESS_K537 last{0, 11, kPages - 1, 0, 0, 0, 0};
  ASSERT_EQ(e->ReadVXPageData(&first, 0, source.data(), 17), 1);
  ASSERT_EQ(e->ReadVXPageData(&last, 0, target.data(), 17), 1);
  // Only the first 16 of the 17 sectors are compared.
  EXPECT_TRUE(std::equal(source.begin(), source.begin() + 16 * 512, target.begin()));
  EXPECT_FALSE(rig.drive->WithState([](sim::DriveState& s) { return s.bank_main; }));  // switched off again
}

// The two kinds of failure are handled differently. Source 3 is marked as failed and block 7 moves
// up as the third source. Target 11 stays a target with its failures counted, and the test goes on
// to 13 and still ends as done.
TEST(DgInitK537CopyBackTest, AFailingSourceIsDroppedAndATargetsFailureCounted) {
  K537Rig rig;
  auto e = PrepareCopyBack(rig, {{1, 3, 5, 7, 9, 11, 13}});
  rig.drive->WithState([](sim::DriveState& s) { s.config.k537_failing_blocks = {3, 11}; });
  ASSERT_EQ(e->DoCheckED3CopyBack(), kCopyBackDone);
  ExpectBlocks(e->m_CopyBackBlocks, Blocks({{1, kCopyBackSource, 0, 0},
                                            {3, kCopyBackFailed, 0, 0},
                                            {5, kCopyBackSource, 0, 0},
                                            {7, kCopyBackSource, 0, 0},
                                            {9, kCopyBackTarget, 0, 0},
                                            {11, kCopyBackTarget, 1, 1},
                                            {13, kCopyBackTarget, 0, 0}}));
}

// The ED3 type decides which piece is loaded: types 3 and 4 need the OTP file and do without the
// copy-back file, type 0 the reverse. The last two rows have all files but not three good blocks
// in the plane set.
TEST(DgInitK537CopyBackTest, PiecesAndBlocksTheTestNeeds) {
  struct Case {
    const char* name;
    CopyBackSetup setup;
    std::uint8_t result;
  };
  const std::vector<int> good = {1, 3, 5, 7};
  const Case cases[] = {
      {"19 nm types load the OTP piece", {good, 3, true, false}, kCopyBackDone},
      {"type 4 as well", {good, 4, true, false}, kCopyBackDone},
      {"other types the copy-back piece", {good, 0, true, false}, kCopyBackFailedTest},
      {"a 19 nm type without the OTP piece", {good, 4, false, true}, kCopyBackFailedTest},
      {"no third bank code", {good, 0, true, true, false}, kCopyBackFailedTest},
      {"fewer than three good blocks", {{1, 3}, 0}, kCopyBackFailedTest},
      {"none in the plane set", {{0, 2, 4, 6}, 0}, kCopyBackFailedTest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537Rig rig;
    auto e = PrepareCopyBack(rig, c.setup);
    EXPECT_EQ(e->DoCheckED3CopyBack(), c.result);
    const std::vector<LoggedCommand> jumps = rig.CommandsOf(0x02);
    const bool copied =
        std::any_of(jumps.begin(), jumps.end(), [](const LoggedCommand& j) { return j.cdb.size() == 15; });
    // A case that fails must do so before the first copy-back is sent, so the drive has not been
    // asked to copy anything.
    EXPECT_EQ(copied, c.result == kCopyBackDone);
  }
}

// Sources and targets share one count of page operations: 24 for the sources and 13 * 12 = 156 for
// the targets make 180, so exactly one report, at 100, is due.
TEST(DgInitK537CopyBackTest, ProgressEveryHundredPagesAndAStopEndsTheTest) {
  std::vector<int> odd;
  for (int n = 1; n < 32; n += 2) odd.push_back(n);  // 3 sources (24 page operations) and 13 targets of 12
  {
    K537Rig rig;
    auto e = PrepareCopyBack(rig, {odd});
    std::vector<float> fractions;
    rig.host->on_progress = [&fractions](float f) { fractions.push_back(f); };
    ASSERT_EQ(e->DoCheckED3CopyBack(), kCopyBackDone);
    EXPECT_EQ(fractions, std::vector<float>{0.1f});
    EXPECT_EQ(e->m_CopyBackBlocks.size(), 16u);
  }
  {
    K537Rig rig;
    auto e = PrepareCopyBack(rig, {odd});
    // The stop is answered at the first report. By then the sources and six targets account for 24
    // + 6 * 12 = 96 operations, so the seventh target is interrupted partway.
    rig.host->StopAtProgressCall(1);
    ASSERT_EQ(e->DoCheckED3CopyBack(), kCopyBackStopped);
    // Page operation 100 is the fifth read of the seventh target.
    EXPECT_EQ(e->m_CopyBackBlocks.size(), 10u);
    // A stopped test has to switch the bank code off again, just as a completed one does.
    EXPECT_FALSE(rig.drive->WithState([](sim::DriveState& s) { return s.bank_main; }));
  }
}

}  // namespace
}  // namespace dginit_k537::testing
