/*
 * Checks the layout of the 1024-byte boot record that BootInfo writes and ConstBootInfo reads.
 * Offsets are pinned at compile time; the tests then go through a view laid over a Record array
 * and compare raw bytes, since view and array share the same storage. A table of hand-written
 * bytes settles the byte order of the multi-byte fields. A generated list of elements, each with
 * offset, mask, getter and setter, feeds two shared checks. The closing tests cover named bits and
 * the values derived from the bytes.
 */
#include "shared/boot_info.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "view_elements.h"

namespace {

using qv::BootInfo;
using qv::ConstBootInfo;
using qv::kBootInfoBytes;
namespace off = qv::boot_info_offset;

using Record = std::array<std::uint8_t, kBootInfoBytes>;

// Offsets written out by hand from the record's table.
static_assert(kBootInfoBytes == 1024);
// An offset that moves in the header stops the build here, before any test runs. The right-hand
// numbers have to stay literals: computed from the same constants, they would prove nothing.
static_assert(off::bCardMode == 0x000 && off::FlashID == 0x001 && off::bCisByte15Copy == 0x00B);
static_assert(off::bCEMask == 0x010 && off::BootString == 0x011 && off::CEGroupTable == 0x018);
static_assert(off::bPhyCETable == 0x01C && off::bFS_Card_Mode == 0x020 && off::bOpt_Card_Mode == 0x024);
static_assert(off::bVX_Card_Mode == 0x026 && off::bFS_RB_TBL == 0x028 && off::bBootPageMark == 0x02A);
static_assert(off::wGeometryWord0 == 0x030 && off::wVX_PlanePageNum == 0x032 && off::wUserPageNum == 0x034);
static_assert(off::wStrongPageNum == 0x036 && off::bVX_Plane == 0x038 && off::bVX_SectorPerPage == 0x039);
static_assert(off::bSectorPerPage == 0x03A && off::bVX_ZonePerCEGrp == 0x03B && off::bVX_ZonePerCE == 0x03C);
static_assert(off::ModeScramble == 0x03D && off::wPagePerBlock == 0x042 && off::bV3V4Preset == 0x044);
static_assert(off::bBadColumnSectPerCE == 0x046 && off::bCapSectorPerPage == 0x047);
static_assert(off::bFS_SectorPerPlane == 0x048 && off::bFS_ZonePerCE == 0x049 && off::bFS_ZonePerCE_1P == 0x04A);
static_assert(off::bZonePerDie == 0x04B && off::bVXSectorPerPageCopy == 0x04C && off::bExtraCodeMark == 0x04E);
static_assert(off::wSysBlkListEnd == 0x050 && off::wFirstFreeRunEnd == 0x052 && off::bDataFreeQueueBlkNum == 0x054);
static_assert(off::bLinkTblBlkNum == 0x055 && off::bLinkPagePerBlk == 0x056 && off::bLinkPageCopyNum == 0x057);
static_assert(off::PlaneBitLocation == 0x05D && off::bCisByte29Copy == 0x05E && off::bExtraCodeType == 0x05F);
static_assert(off::wZoneInfoEntryNum == 0x060 && off::wUserBlkNum == 0x062 && off::bLastSysBlk == 0x064);
static_assert(off::bSwapRetryStage == 0x067 && off::bDDRDummyCycle == 0x068);
static_assert(off::bU2_PLL_DIV == 0x06A && off::bU2_PLL_PI_Lo == 0x06B && off::bU2_PLL_PI_Hi == 0x06C);
static_assert(off::bU3_PLL_DIV == 0x06D && off::bU3_PLL_PI_Lo == 0x06E && off::bU3_PLL_PI_Hi == 0x06F);
static_assert(off::b8LCMode0 == 0x093 && off::b8LCMode1 == 0x094 && off::ED3_TYPE == 0x09F);
static_assert(off::wFirstStrongPage == 0x0C0 && off::bBootE8 == 0x0E8 && off::bRootSearchClear == 0x0FA);
static_assert(off::bBootDataBlkNum == 0x0FC && off::bHalfSectorPerPage == 0x0FD && off::bFirstStrongPageNum == 0x0FE);
static_assert(off::TotalECCSectorNum == 0x100 && off::bBootSectionNum == 0x101 && off::SectionSize == 0x102);
static_assert(off::wChainBlkHigh == 0x110 && off::bBitmapBlkNum == 0x120 && off::bBitmapPageNum == 0x121);
static_assert(off::bCtrlRevisionCopy == 0x122 && off::bReservationClear == 0x123 && off::bISPCopyNum == 0x124);
static_assert(off::bVXBitmapChunkNum == 0x125 && off::bISPBlkNum == 0x126 && off::bISPPageNum == 0x127);
// The distances give the room for each word array: wChainBlk has 0x20 bytes or 16 words, wCISBlk
// has 4 bytes or two words, and wISPBlk runs from 0x154 to 0x174, again 16 words. The table test
// below writes the last word of each, at index 15, 1 and 15.
static_assert(off::ZoneInfoBlk == 0x128 && off::wChainBlk == 0x130 && off::wCISBlk == 0x150 && off::wISPBlk == 0x154);
static_assert(off::SortTblBlk == 0x174 && off::dwMPRecordValue == 0x184 && off::wOnlySLCModeGoodBlkCnt1P == 0x188);
static_assert(off::wOnlySLCModeGoodBlkCnt2P == 0x18A && off::wOnlySLCModeGoodBlkCnt4P == 0x18C);
static_assert(off::wISPSectorNum == 0x194 && off::ExtraCodePageAddr == 0x196 && off::wBadColumnSectStart == 0x1B0);
static_assert(off::SortOutCopy820 == 0x1C0 && off::wRootBlk == 0x1D0 && off::RootClear == 0x1D8);
static_assert(off::bFlashFlags == 0x1DC && off::bDgDebugInfo0 == 0x1DD && off::bDgDebugInfo1 == 0x1DE);
static_assert(off::bUpgradeEccLevel == 0x1DF && off::wUpgradeBlkNum == 0x1E0 && off::wBadVXBlkNum == 0x1E2);
static_assert(off::wBadBlkCE0 == 0x1E4 && off::wBadBlkCE1 == 0x1E6 && off::bScanClear == 0x1E8);
static_assert(off::bLinkCopyPageNum == 0x1EA && off::bOnePassBinName == 0x1EB && off::bRBFailFlag == 0x1EC);
static_assert(off::bSortOutAttr == 0x1ED && off::bBBTblBlkNum == 0x1EE && off::bBBTblPageNum == 0x1EF);
// wEccLvlTblPageNum is a word at an odd offset: it takes 0x1F1 and 0x1F2, and bFirstEccLevel
// follows at 0x1F3. Words in this record must not be assumed to be aligned.
static_assert(off::bEccLvlTblBlkNum == 0x1F0 && off::wEccLvlTblPageNum == 0x1F1 && off::bFirstEccLevel == 0x1F3);
static_assert(off::bEccLevel == 0x1F4 && off::bSpecialCaseFlag == 0x1F5 && off::bFlashOpParamB == 0x1F6);
static_assert(off::bGroupOrder == 0x1F7 && off::wFirstGroupLinkedBlk == 0x1F8 && off::bExtraLogPageNum == 0x1FA);
static_assert(off::wDummyPageNum == 0x1FB && off::bRandomDummyBlkNum == 0x1FD && off::wRandomDummyPageNum == 0x1FE);
// BootBadColumn spans 0x1C0 bytes, which is 224 words. BootBadColumnType has 56 bytes, which is
// 448 single bits, and ends just before bRootBadMask at 0x3F8.
static_assert(off::BootBadColumn == 0x200 && off::BootBadColumnType == 0x3C0 && off::bRootBadMask == 0x3F8);
static_assert(off::bMPCount == 0x3F9 && off::bOnePassAttribute == 0x3FA && off::bRootBadBefore == 0x3FB);
static_assert(off::bAASearchMark == 0x3FC && off::bOnePassAttributeKept == 0x3FD);
// From here on the names are parts of bytes, so several share one offset. Only the byte is pinned;
// a wrong shift or mask passes these lines and is left to the bit tests below.
static_assert(off::FlashMaker == 0x20 && off::bmEnbadColumn == 0x20 && off::Flash_Type == 0x20);
static_assert(off::FSPlane == 0x21 && off::bmECCMode == 0x21 && off::bmFSScanMark == 0x21 && off::ExtIntBits == 0x22);
static_assert(off::bmRetryExtraCode == 0x23 && off::bmFWSLCMode == 0x23 && off::bmFirstProduction == 0x23);
static_assert(off::bmEccFrameException == 0x23 && off::bmInterface == 0x24 && off::bmRBDelay == 0x24);
static_assert(off::bmQuickSortHardReset == 0x25 && off::bmPlaneDecision == 0x25 && off::bmExtBadColumn == 0x25);
static_assert(off::bmOptScanMark == 0x25 && off::bmHiddenPageMode == 0x26 && off::bmRandomPageMode == 0x26);
static_assert(off::bmPageModeOption == 0x26 && off::bmPageModeOver15 == 0x26 && off::VXPlane == 0x27);
static_assert(off::ExtIntMode == 0x27 && off::ModeConv == 0x3D && off::SizeFrame == 0x3D && off::ConvType == 0x3D);
static_assert(off::ExtBiCSSeed == 0x3D && off::ExtBiCSRemap == 0x3D && off::bPageBitNumber == 0x5D);
static_assert(off::bmTablesUpgraded == 0x1DC && off::bmFlagsReMPClear == 0x1DC && off::bmMultiPlaneAllowed == 0x1DC);
static_assert(off::bmIgnoreRB == 0x1DC && off::bmDDRInterface == 0x1DC && off::bmUnusablePlane == 0x1DC);
static_assert(off::bmOnePassSortInfo == 0x1DE && off::bmSortTblListed == 0x1DE && off::bmMLCInternalCB == 0x1F5);
static_assert(off::bmInternalCB == 0x1F5 && off::bmTwinLog == 0x1F5 && off::bmNativeMultiPlane == 0x1F5);
static_assert(off::bmTwoGroup == 0x1F5 && off::bmDummyWritePage == 0x1F5 && off::bmRandomDummy == 0x1F5);

// --- Multi-byte fields against the bytes written out by hand --------------------------

struct WordCase {
  const char* name;
  // The setters can be called on a const view because the view refers to the record and does not
  // contain it.
  std::function<void(const BootInfo&)> write;
  std::size_t offset;
  std::vector<std::uint8_t> bytes;
};

// The two bytes of each word value differ, so a swapped order cannot pass: 0x0102 is 01 02 with
// the high byte first and 02 01 with the low byte first. Array cases use a high index to check the
// stride as well: wISPBlk[15] lands at 0x154 + 2 * 15 = 0x172.
TEST(BootInfoTest, MultiByteFieldsLandAtTheirOffsetInTheirByteOrder) {
  const std::vector<WordCase> cases = {
      {"wGeometryWord0", [](const BootInfo& b) { b.wGeometryWord0(0x0102); }, 0x030, {0x01, 0x02}},
      {"wVX_PlanePageNum", [](const BootInfo& b) { b.wVX_PlanePageNum(0x0480); }, 0x032, {0x04, 0x80}},
      {"wUserPageNum", [](const BootInfo& b) { b.wUserPageNum(0x0240); }, 0x034, {0x02, 0x40}},
      {"wStrongPageNum", [](const BootInfo& b) { b.wStrongPageNum(0x00C0); }, 0x036, {0x00, 0xC0}},
      {"wPagePerBlock", [](const BootInfo& b) { b.wPagePerBlock(0x0900); }, 0x042, {0x09, 0x00}},
      {"wSysBlkListEnd", [](const BootInfo& b) { b.wSysBlkListEnd(0x1234); }, 0x050, {0x12, 0x34}},
      {"wFirstFreeRunEnd", [](const BootInfo& b) { b.wFirstFreeRunEnd(0xABCD); }, 0x052, {0xAB, 0xCD}},
      {"wZoneInfoEntryNum", [](const BootInfo& b) { b.wZoneInfoEntryNum(0x0010); }, 0x060, {0x00, 0x10}},
      {"wUserBlkNum", [](const BootInfo& b) { b.wUserBlkNum(0x0FA0); }, 0x062, {0x0F, 0xA0}},
      {"wFirstStrongPage[7]", [](const BootInfo& b) { b.wFirstStrongPage(7, 0x0203); }, 0x0CE, {0x02, 0x03}},
      {"wChainBlkHigh[5]", [](const BootInfo& b) { b.wChainBlkHigh(5, 0x0405); }, 0x11A, {0x04, 0x05}},
      {"wChainBlk[15]", [](const BootInfo& b) { b.wChainBlk(15, 0x0607); }, 0x14E, {0x06, 0x07}},
      {"wCISBlk[1]", [](const BootInfo& b) { b.wCISBlk(1, 0x0809); }, 0x152, {0x08, 0x09}},
      {"wISPBlk[15]", [](const BootInfo& b) { b.wISPBlk(15, 0x0A0B); }, 0x172, {0x0A, 0x0B}},
      {"dwMPRecordValue", [](const BootInfo& b) { b.dwMPRecordValue(0x01020304); }, 0x184, {1, 2, 3, 4}},
      {"wOnlySLCModeGoodBlkCnt1P", [](const BootInfo& b) { b.wOnlySLCModeGoodBlkCnt1P(0x0C0D); }, 0x188, {0x0C, 0x0D}},
      {"wOnlySLCModeGoodBlkCnt2P", [](const BootInfo& b) { b.wOnlySLCModeGoodBlkCnt2P(0x0E0F); }, 0x18A, {0x0E, 0x0F}},
      {"wOnlySLCModeGoodBlkCnt4P", [](const BootInfo& b) { b.wOnlySLCModeGoodBlkCnt4P(0x1011); }, 0x18C, {0x10, 0x11}},
      {"wISPSectorNum", [](const BootInfo& b) { b.wISPSectorNum(0x0180); }, 0x194, {0x01, 0x80}},
      // The controller takes the bad-column section starts low byte first.
      {"wBadColumnSectStart[0]", [](const BootInfo& b) { b.wBadColumnSectStart(0, 0x0123); }, 0x1B0, {0x23, 0x01}},
      {"wBadColumnSectStart[6]", [](const BootInfo& b) { b.wBadColumnSectStart(6, 0x4567); }, 0x1BC, {0x67, 0x45}},
      {"wRootBlk[2]", [](const BootInfo& b) { b.wRootBlk(2, 0x1234); }, 0x1D4, {0x34, 0x12}},
      {"wRootBlk[3]", [](const BootInfo& b) { b.wRootBlk(3, 0xFFFE); }, 0x1D6, {0xFE, 0xFF}},
      {"wUpgradeBlkNum", [](const BootInfo& b) { b.wUpgradeBlkNum(0x0201); }, 0x1E0, {0x01, 0x02}},
      {"wBadVXBlkNum", [](const BootInfo& b) { b.wBadVXBlkNum(520); }, 0x1E2, {0x02, 0x08}},
      {"wBadBlkCE0", [](const BootInfo& b) { b.wBadBlkCE0(0x1314); }, 0x1E4, {0x13, 0x14}},
      {"wBadBlkCE1", [](const BootInfo& b) { b.wBadBlkCE1(0x1516); }, 0x1E6, {0x15, 0x16}},
      {"wEccLvlTblPageNum", [](const BootInfo& b) { b.wEccLvlTblPageNum(0x0102); }, 0x1F1, {0x01, 0x02}},
      {"wFirstGroupLinkedBlk", [](const BootInfo& b) { b.wFirstGroupLinkedBlk(0x1718); }, 0x1F8, {0x17, 0x18}},
      {"wDummyPageNum", [](const BootInfo& b) { b.wDummyPageNum(0x191A); }, 0x1FB, {0x19, 0x1A}},
      {"wRandomDummyPageNum", [](const BootInfo& b) { b.wRandomDummyPageNum(0x1B1C); }, 0x1FE, {0x1B, 0x1C}},
      {"BootBadColumnEntry[223]", [](const BootInfo& b) { b.BootBadColumnEntry(223, 0x1D1E); }, 0x3BE, {0x1D, 0x1E}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record raw{};
    // The background is not zero, so a stray write of zero beside the field also shows up when the
    // whole records are compared.
    raw.fill(0xEE);
    c.write(BootInfo(raw));
    Record expected{};
    expected.fill(0xEE);
    std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.offset));
    EXPECT_EQ(raw, expected);
  }
}

TEST(BootInfoTest, ReadsMultiByteFieldsInTheirByteOrder) {
  Record raw{};
  raw[0x034] = 0x02;
  raw[0x035] = 0x40;
  raw[0x1D4] = 0x34;
  raw[0x1D5] = 0x12;
  // The same two bytes, 01 02, stand in both fields: wUpgradeBlkNum takes the low byte first and
  // reads 0x0201, while wEccLvlTblPageNum takes the high byte first and reads 0x0102. The order
  // belongs to the field and cannot be guessed from its neighbours.
  raw[0x1E0] = 0x01;
  raw[0x1E1] = 0x02;
  raw[0x1F1] = 0x01;
  raw[0x1F2] = 0x02;
  raw[0x1B2] = 0xCD;
  raw[0x1B3] = 0xAB;
  const ConstBootInfo b{std::span<const std::uint8_t, kBootInfoBytes>(raw)};
  EXPECT_EQ(b.wUserPageNum(), 0x0240);
  EXPECT_EQ(b.wRootBlk(2), 0x1234);
  EXPECT_EQ(b.wUpgradeBlkNum(), 0x0201);
  EXPECT_EQ(b.wEccLvlTblPageNum(), 0x0102);
  EXPECT_EQ(b.wBadColumnSectStart(1), 0xABCD);
}

// --- Every field touches its own bytes only --------------------------------------------

using Element = qv::testing::ViewElement<BootInfo>;

// Each field list applies the element macro it is given to its fields, and the expansions rely on
// the local names View and all, so neither may be renamed. A field added to one of these lists is
// tested with no change here. VXPlaneRaw and the two indexed accessors are added by hand.
std::vector<Element> AllElements() {
  using View = BootInfo;
  std::vector<Element> all;
  QV_BOOT_INFO_U8(QV_TEST_ELEMENT_U8)
  QV_BOOT_INFO_BE16(QV_TEST_ELEMENT_W16)
  QV_BOOT_INFO_LE16(QV_TEST_ELEMENT_W16)
  QV_BOOT_INFO_BE32(QV_TEST_ELEMENT_W32)
  QV_BOOT_INFO_BE16_ARRAY(QV_TEST_ELEMENT_ARRAY)
  QV_BOOT_INFO_LE16_ARRAY(QV_TEST_ELEMENT_ARRAY)
  QV_BOOT_INFO_BYTES(QV_TEST_ELEMENT_BYTES)
  QV_BOOT_INFO_BITS(QV_TEST_ELEMENT_BITS)
  all.push_back({"VXPlaneRaw", 0x027, 1, 0x1C, 0x1C, [](const BootInfo& b) { return std::uint32_t{b.VXPlaneRaw()}; },
                 [](const BootInfo& b, std::uint32_t v) { b.VXPlaneRaw(static_cast<std::uint8_t>(v)); }});
  // Index 37 gives offset 0x200 + 74 = 0x24A. The index is captured by value because the lambdas
  // are called after the loop has ended.
  for (std::size_t i = 0; i < qv::kBootBadColumnEntries; i += 37)
    all.push_back({"BootBadColumnEntry[" + std::to_string(i) + "]", 0x200 + 2 * i, 2, 0xFF, 0xFFFF,
                   [i](const BootInfo& b) { return std::uint32_t{b.BootBadColumnEntry(i)}; },
                   [i](const BootInfo& b, std::uint32_t v) { b.BootBadColumnEntry(i, static_cast<std::uint16_t>(v)); }});
  // 29 leaves 5 when divided by 8, so eight samples in a row meet all eight bit positions. Index
  // 29 is bit 5 of byte 0x3C3, mask 0x20.
  for (std::size_t i = 0; i < qv::kBootBadColumnTypeBits; i += 29)
    all.push_back({"BootBadColumnTypeBit[" + std::to_string(i) + "]", 0x3C0 + i / 8, 1,
                   static_cast<std::uint8_t>(1u << (i % 8)), 1,
                   [i](const BootInfo& b) { return std::uint32_t{b.BootBadColumnTypeBit(i)}; },
                   [i](const BootInfo& b, std::uint32_t v) { b.BootBadColumnTypeBit(i, v != 0); }});
  return all;
}

// Writing back what was just read exposes a getter and setter that disagree on shift, mask or byte
// order. A pair that is wrong in the same way still passes, which is why the hand-written offsets
// are tested separately.
TEST(BootInfoTest, WritingTheCurrentValueOfAnyFieldChangesNoByte) {
  const auto elements = AllElements();
  // Lists that expanded to nothing would leave the shared checks nothing to compare, so the count
  // is held above a floor.
  EXPECT_GT(elements.size(), 400u);  // every field and every element of the arrays
  qv::testing::ExpectWritingCurrentValuesChangesNoByte<BootInfo, kBootInfoBytes>(elements);
}

// Fields that share a byte must change their own bits and write the rest back as it was:
// VXPlaneRaw owns mask 0x1C of byte 0x027 and has to leave the bits of 0xE3 alone.
TEST(BootInfoTest, EachFieldChangesOnlyItsOwnBytesAndBits) {
  qv::testing::ExpectEachFieldChangesOnlyItsOwnBits<BootInfo, kBootInfoBytes>(AllElements());
}

// --- Named bits and the derived values --------------------------------------------------

TEST(BootInfoTest, CardModeBitsByName) {
  Record raw{};
  const BootInfo b(raw);
  raw[0x20] = 0x9A;  // type 9, bad columns on, maker 2
  // In binary this is 1011 0010: the top bit is the scan mark, the 110 that ends at bit 3 reads 6,
  // and the low 010 reads 2.
  raw[0x21] = 0xB2;  // scan mark, ECC mode 6, two planes
  raw[0x27] = 0x70;  // ext-int 3, four native planes
  EXPECT_EQ(b.Flash_Type(), 9);
  EXPECT_EQ(b.bmEnbadColumn(), 1);
  EXPECT_EQ(b.FlashMaker(), 2);
  EXPECT_EQ(b.FSPlane(), 2);
  EXPECT_EQ(b.bmECCMode(), 6);
  EXPECT_EQ(b.bmFSScanMark(), 1);
  EXPECT_EQ(b.VXPlane(), 4);
  // The raw form leaves the bits in place, 0x70 & 0x1C = 0x10, while VXPlane turns the same bits
  // into the count 4.
  EXPECT_EQ(b.VXPlaneRaw(), 0x10);
  EXPECT_EQ(b.ExtIntMode(), 3);
  for (const auto& [raw_bits, planes] : {std::pair{0x04, 1}, {0x08, 2}, {0x10, 4}}) {
    // 0xE3 sets every bit outside the mask 0x1C. A plane count turns on one bit of that mask, so 4
    // makes the byte 0xF3. The byte is reset in each round so that the bit of the round before
    // does not remain.
    raw[0x27] = 0xE3;
    b.VXPlane(static_cast<std::uint8_t>(planes));
    EXPECT_EQ(raw[0x27], 0xE3 | raw_bits);
  }
  b.bSpecialCaseFlag(0);
  b.bmTwoGroup(1);
  b.bmRandomDummy(1);
  EXPECT_EQ(raw[0x1F5], 0x50);
  b.bFlashFlags(0);
  // This field is wider than one bit: the value 2 sets one bit and leaves the lowest bit of the
  // field clear. Together with bmIgnoreRB the byte becomes 0x90, which has just two bits set.
  b.bmUnusablePlane(2);
  b.bmIgnoreRB(1);
  EXPECT_EQ(raw[0x1DC], 0x90);
}

// A section size of 0xFF reads as 0 sectors, like a stored 0: index 4 holds the first and index 7
// the second. The other sizes come back as stored.
TEST(BootInfoTest, SectionSectorsTreatsZeroAndFFAsAbsent) {
  Record raw{};
  const BootInfo b(raw);
  const std::array<std::uint8_t, 12> sizes = {2, 2, 16, 4, 0xFF, 2, 1, 0, 4, 1, 4, 4};
  std::copy(sizes.begin(), sizes.end(), b.SectionSize().begin());
  const std::array<std::uint8_t, 12> expected = {2, 2, 16, 4, 0, 2, 1, 0, 4, 1, 4, 4};
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(b.SectionSectors(i), expected[i]) << i;
}

// The count is the position of the first 0xFF, not the number of usable entries: F0 F1 FF F3 gives
// 2 although F3 follows. A table with no 0xFF gives 4, and since the bytes after it are zero here,
// a scan that ran past the fourth entry would count too many.
TEST(BootInfoTest, CEGroupCountStopsAtTheFirstFF) {
  const std::vector<std::pair<std::array<std::uint8_t, 4>, std::size_t>> cases = {
      {{0xF0, 0xF1, 0xFF, 0xF3}, 2}, {{0x00, 0x01, 0x02, 0x03}, 4}, {{0xFF, 0x00, 0x01, 0x02}, 0},
      {{0x10, 0xFF, 0xFF, 0xFF}, 1}};
  for (const auto& [table, count] : cases) {
    Record raw{};
    raw.fill(0x00);  // byte 0x1C after the table is not an end mark
    std::copy(table.begin(), table.end(), raw.begin() + 0x18);
    EXPECT_EQ(ConstBootInfo(std::span<const std::uint8_t, kBootInfoBytes>(raw)).CEGroupCount(), count);
  }
}

// Index i lives in byte 0x3C0 + i / 8 at bit i % 8. So 9 is bit 1 of 0x3C1, value 0x02, and 447 is
// bit 7 of 0x3F7, value 0x80, the last bit before bRootBadMask.
TEST(BootInfoTest, BootBadColumnTypeBitsLeastSignificantFirst) {
  Record raw{};
  const BootInfo b(raw);
  b.BootBadColumnTypeBit(0, true);
  b.BootBadColumnTypeBit(9, true);
  b.BootBadColumnTypeBit(447, true);
  EXPECT_EQ(raw[0x3C0], 0x01);
  EXPECT_EQ(raw[0x3C1], 0x02);
  EXPECT_EQ(raw[0x3F7], 0x80);
  EXPECT_EQ(raw[0x3F8], 0x00);  // the root mask after the area stays
  b.BootBadColumnTypeBit(9, false);
  EXPECT_EQ(raw[0x3C1], 0x00);
  EXPECT_TRUE(b.BootBadColumnTypeBit(447));
}

}  // namespace
