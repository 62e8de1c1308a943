// The K537 boot information view and the K537 sort-out offsets against the
// record's table, written out by hand.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shared/k537_boot_info.h"
#include "shared/k537_sort_out.h"
#include "view_elements.h"

namespace {

using qv::ConstK537BootInfo;
using qv::K537BootInfo;
using qv::kK537BootInfoBytes;
namespace k537_off = qv::k537_boot_info_offset;
namespace so = k537_sort_out;

using K537Record = std::array<std::uint8_t, kK537BootInfoBytes>;

// Offsets are decimal here, as in the record's table, and a mismatch stops the build. The static
// checks cover single fields and array starts; the order of the bytes within a word is left to the
// tests below.
static_assert(k537_off::bVXType == 0 && k537_off::bFlashID == 1 && k537_off::bFlashOperation9 == 9);
static_assert(k537_off::bFlashOperation13 == 13 && k537_off::bCEMap == 16 && k537_off::bPhyCETable == 24);
static_assert(k537_off::bFS_Card_Mode == 32 && k537_off::bExt_Card_Mode == 36 && k537_off::bVX_Card_Mode == 38);
static_assert(k537_off::wVXPagePerBlock == 50 && k537_off::wPagePerBlock == 52 && k537_off::wSLCPagePerBlock == 54);
static_assert(k537_off::bVXPlane == 56 && k537_off::bVXSectorPerPage == 57 && k537_off::bSectorPerPage == 58);
static_assert(k537_off::bVX_ZonePerCEGrp == 59 && k537_off::wFlashPagePerBlock == 66);
static_assert(k537_off::bFlashSectorPerPage == 72 && k537_off::wRandomDummyPageCnt == 77);
static_assert(k537_off::bLinkPagePerBlk == 84 && k537_off::bLinkPageStep == 85 && k537_off::bLinkPageStepMul == 86);
static_assert(k537_off::ED3_TYPE == 159 && k537_off::wStrongPage == 192 && k537_off::wOption230 == 230);
static_assert(k537_off::bBootPageKB == 253 && k537_off::bStrongPageCnt == 254 && k537_off::bPageTblSect == 260);
static_assert(k537_off::bBCTSectCnt == 261 && k537_off::SortOutCopy842 == 432 && k537_off::SortOutCopy820 == 448);
static_assert(k537_off::bSpecialFlags2 == 476 && k537_off::bDebugInfo == 477 && k537_off::bRBFailFlag == 492);
static_assert(k537_off::bSortFlags == 493 && k537_off::bAllowEccLvl == 499 && k537_off::bAllowEccLvlCopy == 500);
static_assert(k537_off::bSpecialCase == 501 && k537_off::bProgramCnt == 502 && k537_off::bPageLimit == 506);
static_assert(k537_off::bSysBlkOnBad == 507 && k537_off::bSet508 == 508 && k537_off::bSysBlkOnBadKept == 509);
static_assert(k537_off::bFSPlaneCnt == 70 && k537_off::bRandomDummyBlkCnt == 79 && k537_off::bBootDataKB == 256);
static_assert(k537_off::wRandomDummyTblPageCnt == 109 && k537_off::wBootBlkExt == 272 && k537_off::bBitmapBlkCnt == 288);
static_assert(k537_off::bBitmapPageCnt == 289 && k537_off::wSwapCodeBlk == 340 && k537_off::wBadBlockCnt == 482);
static_assert(k537_off::wBadBlkCE0 == 484 && k537_off::wBadBlkCE1 == 486 && k537_off::bBBTableBlkCnt == 494);
// wECCTablePageCnt is a word at an odd offset: it fills 497 and 498, directly before bAllowEccLvl
// at 499.
static_assert(k537_off::bBBTablePageCnt == 495 && k537_off::bECCTableBlkCnt == 496 && k537_off::wECCTablePageCnt == 497);

// These offsets belong to the sort-out table, a separate buffer of 0xC000 bytes, and not to the
// boot record above. kBootInfoCopy at 0xC00 has 0x400 bytes before kBinLevels begins at 0x1000.
static_assert(so::kUserPageCnt == 0x800 && so::kSectorPerPage == 0x810 && so::kSortFlags == 0x811);
static_assert(so::kStrongPageCnt == 0x812 && so::kEccLevelIdx == 0x814 && so::kRBFailFlag == 0x81B);
static_assert(so::kZotBadColumnGroups == 0x820 && so::kBadColumnStart == 0x840 && so::kBadColumnCount == 0x850);
static_assert(so::kPageListForm == 0x88F && so::kStoredTag == 0x8F0 && so::kBootInfoCopy == 0xC00);
static_assert(so::kBinLevels == 0x1000 && so::kStrongPageTable == 0x1300 && so::kSortNewPara == 0x1400);
static_assert(so::kInitCodePath == 0x1420 && so::kBadColumns == 0x1700 && so::kBadColumnKinds == 0x1F00);
// The block bitmap has 0x1FF0 bytes at most, because the two capacities and the bitmap length
// occupy the end of the same 0x2000-byte stretch. A longer bitmap would overwrite them.
static_assert(so::kBlockBitmap == 0x2000 && so::kCapacityG0 == 0x3FF0 && so::kCapacityG1 == 0x3FF2);
static_assert(so::kBitmapLength == 0x3FF4 && so::kEccLevels == 0x4000 && so::kEccLevelsG1 == 0x6000);
static_assert(so::kGroup1PageBitmap == 0x8000 && so::kTableBytes == 0xC000);

// Byte order is a matter of the single field, even among neighbours: wSLCBootBlkCnt stores 0x0102
// as 02 01 at 488, while wECCTablePageCnt stores 0x0304 as 03 04 at 497. The indexed cases check
// the stride too, as wRootBlk[5] at 474 is 464 + 2 * 5.
TEST(K537BootInfoTest, MultiByteFieldsLandAtTheirOffsetInTheirByteOrder) {
  struct Case {
    const char* name;
    std::function<void(const K537BootInfo&)> write;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"wVXPagePerBlock", [](const K537BootInfo& b) { b.wVXPagePerBlock(0x0102); }, 50, {0x01, 0x02}},
      {"wPagePerBlock", [](const K537BootInfo& b) { b.wPagePerBlock(0x0180); }, 52, {0x01, 0x80}},
      {"wSLCPagePerBlock", [](const K537BootInfo& b) { b.wSLCPagePerBlock(0x00C0); }, 54, {0x00, 0xC0}},
      {"wFlashPagePerBlock", [](const K537BootInfo& b) { b.wFlashPagePerBlock(0x0300); }, 66, {0x03, 0x00}},
      {"wRandomDummyPageCnt", [](const K537BootInfo& b) { b.wRandomDummyPageCnt(0x1234); }, 77, {0x12, 0x34}},
      {"wStrongPage[7]", [](const K537BootInfo& b) { b.wStrongPage(7, 0x0A0B); }, 206, {0x0A, 0x0B}},
      {"wBootBlk[9]", [](const K537BootInfo& b) { b.wBootBlk(9, 0x0C0D); }, 322, {0x0C, 0x0D}},
      // The controller takes these low byte first.
      {"wOption230", [](const K537BootInfo& b) { b.wOption230(0x0040); }, 230, {0x40, 0x00}},
      {"wRootBlk[5]", [](const K537BootInfo& b) { b.wRootBlk(5, 0x1234); }, 474, {0x34, 0x12}},
      {"wSLCBootBlkCnt", [](const K537BootInfo& b) { b.wSLCBootBlkCnt(0x0102); }, 488, {0x02, 0x01}},
      {"wECCTablePageCnt", [](const K537BootInfo& b) { b.wECCTablePageCnt(0x0304); }, 497, {0x03, 0x04}},
      {"wRandomDummyTblPageCnt", [](const K537BootInfo& b) { b.wRandomDummyTblPageCnt(0x0506); }, 109, {0x05, 0x06}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537Record raw{};
    // A non-zero fill makes a write beside the field visible even when the value written there is
    // zero.
    raw.fill(0xEE);
    c.write(K537BootInfo(raw));
    K537Record expected{};
    expected.fill(0xEE);
    std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.offset));
    // Compares the whole record, so the field's bytes and all its neighbours are checked in one
    // step.
    EXPECT_EQ(raw, expected);
  }
}

TEST(K537BootInfoTest, CardModeAndSpecialCaseBitsByName) {
  K537Record raw{};
  // The fields do not split at the middle of the byte: 0x45 shifted right by five gives the 2
  // planes, and the low bits 0101 give the code 5.
  raw[32] = 0x45;  // two FS planes, flash code 5
  raw[33] = 0x35;  // ECC mode 3, flash mode 5 (ED3)
  raw[39] = 0x10;  // four VX planes
  // The span refers to raw and does not copy it, so the changes made to raw[33] in the loop below
  // are seen through b.
  const ConstK537BootInfo b{std::span<const std::uint8_t, kK537BootInfoBytes>(raw)};
  EXPECT_EQ(b.FSPlanes(), 2);
  EXPECT_EQ(b.FSFlashCode(), 5);
  EXPECT_EQ(b.FSFlashMode(), 5);
  EXPECT_EQ(b.FSEccMode(), 3);
  EXPECT_EQ(b.VXPlanes(), 4);
  // Modes 4 and 5 count as ED3. The values 3 and 6 on either side check that the range is neither
  // wider nor open at one end.
  for (const auto& [mode, ed3] : {std::pair{3, false}, {4, true}, {5, true}, {6, false}}) {
    raw[33] = static_cast<std::uint8_t>(mode);
    EXPECT_EQ(b.IsED3(), ed3) << mode;
  }
  const K537BootInfo w(raw);
  w.bmInternalCB(1);
  w.bmTwoGroup(1);
  w.bmReMPHiddenTest(1);
  // 0x92 is bits 7, 4 and 1, one for each of the three calls. The byte was zero before, so each
  // setter has to keep the bits set by the earlier ones.
  EXPECT_EQ(raw[501], 0x92);
}

using K537Element = qv::testing::ViewElement<K537BootInfo>;

// The macros find View and all by name in this function, so both names have to stay. Arrays yield
// an element for each index, and bit fields carry a mask, so fields that share a byte can be told
// apart.
std::vector<K537Element> AllK537Elements() {
  using View = K537BootInfo;
  std::vector<K537Element> all;
  QV_K537_BOOT_INFO_U8(QV_TEST_ELEMENT_U8)
  QV_K537_BOOT_INFO_BE16(QV_TEST_ELEMENT_W16)
  QV_K537_BOOT_INFO_LE16(QV_TEST_ELEMENT_W16)
  QV_K537_BOOT_INFO_BE16_ARRAY(QV_TEST_ELEMENT_ARRAY)
  QV_K537_BOOT_INFO_LE16_ARRAY(QV_TEST_ELEMENT_ARRAY)
  QV_K537_BOOT_INFO_BYTES(QV_TEST_ELEMENT_BYTES)
  QV_K537_BOOT_INFO_BITS(QV_TEST_ELEMENT_BITS)
  return all;
}

// Runs two checks over one list. Writing back the current values shows that getter and setter
// agree; changing one field at a time shows that its neighbours stay as they were. A pair that
// shares the same wrong offset could pass the first, so the fixed offsets above are needed as
// well.
TEST(K537BootInfoTest, EveryFieldTouchesItsOwnBytesAndBitsOnly) {
  const std::vector<K537Element> elements = AllK537Elements();
  qv::testing::ExpectWritingCurrentValuesChangesNoByte<K537BootInfo, kK537BootInfoBytes>(elements);
  qv::testing::ExpectEachFieldChangesOnlyItsOwnBits<K537BootInfo, kK537BootInfoBytes>(elements);
}

}  // namespace
