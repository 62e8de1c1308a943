// The shared records byte for byte, the library under both names and its version.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "binsort/context.h"
#include "binsort/settings_log.h"
#include "platform/handles.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/sort_records.h"
#include "utility/utility.h"

namespace {

// Multi-byte fields are stored low byte first and packed without padding, so the 32-bit handle
// starts at offset 2 and the word at 15 on an odd address. A field added, widened or moved shifts
// what follows it, and the checks after that point read a neighbour's bytes.
TEST(SortRecords, InputFieldsSitAtTheirOffsets) {
  // 47 bytes written out by hand: every field gets distinct bytes.
  const std::uint8_t bytes[47] = {
      0x03,                    // +0 bPortID
      0x01,                    // +1 bIndex
      0x78, 0x56, 0x34, 0x12,  // +2 handle
      0x06,                    // +6 bVxChip
      0x2C,                    // +7 bVender
      0x03,                    // +8 bPageType
      0x02,                    // +9 bFlashType
      0x34, 0x12,              // +10 wMaxBlock
      0x00, 0x09,              // +12 wMaxPage
      0x20,                    // +14 bMaxSector
      0xA8, 0x47,              // +15 wPageSize
      0x49,                    // +17 bType
      0x07,                    // +18 bVxEccIdx
      0x05,                    // +19 bAllowEccLvl
      0x01,                    // +20 bScramble
      0xDD, 0xCC, 0xBB, 0xAA,  // +21 sort-out handle
      0x02,                    // +25 bPattern
      0x04,                    // +26 bScanCnt
      0x01,                    // +27 bScanBlkMode
      0x11,                    // +28 bFreqLevel
      0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31,
      0x32};                   // +29..+46
  _stSortInput in;
  // The length comes from the record, so the array must stay exactly as long as the struct.
  std::memcpy(&in, bytes, sizeof in);
  EXPECT_EQ(in.bPortID, 3);
  EXPECT_EQ(in.bIndex, 1);
  // The braces copy the field into an aligned temporary. EXPECT_EQ takes its arguments by
  // reference, and a reference must not bind to a misaligned integer.
  EXPECT_EQ(std::uint32_t{in.handle}, 0x12345678u);
  EXPECT_EQ(in.bVxChip, 6);
  EXPECT_EQ(in.bVender, 0x2C);
  EXPECT_EQ(in.bPageType, 3);
  EXPECT_EQ(in.bFlashType, 2);
  EXPECT_EQ(std::uint16_t{in.wMaxBlock}, 0x1234);
  EXPECT_EQ(std::uint16_t{in.wMaxPage}, 0x0900);
  EXPECT_EQ(in.bMaxSector, 0x20);
  // Bytes A8 47 give 0x47A8, which is 18344.
  EXPECT_EQ(std::uint16_t{in.wPageSize}, 18344);
  EXPECT_EQ(in.bType, 0x49);
  EXPECT_EQ(in.bVxEccIdx, 7);
  EXPECT_EQ(in.bAllowEccLvl, 5);
  EXPECT_EQ(in.bScramble, 1);
  EXPECT_EQ(std::uint32_t{in.hSortOut}, 0xAABBCCDDu);
  EXPECT_EQ(in.bPattern, 2);
  EXPECT_EQ(in.bScanCnt, 4);
  EXPECT_EQ(in.bScanBlkMode, 1);
  EXPECT_EQ(in.bFreqLevel, 0x11);
  // Checking both ends fixes the array's place: 0x21 at +29 and, 17 bytes on, 0x32 at +46, the
  // last byte of the record.
  EXPECT_EQ(in.bTiming[0], 0x21);
  EXPECT_EQ(in.bTiming[17], 0x32);
}

TEST(SortRecords, OptionBlockFieldsSitAtTheirOffsets) {
  std::uint8_t bytes[82];
  // Each byte holds 0x80 plus its own offset, so a field's value tells where it sits. The last is
  // 0x80 + 81 = 0xD1, so nothing wraps and no two bytes are equal.
  for (int i = 0; i < 82; ++i) bytes[i] = static_cast<std::uint8_t>(0x80 + i);
  _stSortNewPara p;
  std::memcpy(&p, bytes, sizeof p);
  const struct {
    std::uint8_t value;
    int offset;
  } fields[] = {
      {p.bOption, 0x00},        {p.bSortClkSetting, 0x01},     {p.bScanEcc, 0x02},
      {p.bOption3, 0x03},       {p.bOption4, 0x04},            {p.xUse2Group, 0x05},
      {p.xDisableReadRetry, 0x06}, {p.xChkScanUse2Plane, 0x07}, {p.xDisableManualBCL, 0x08},
      {p.xReadAfterWriteFullBlk, 0x0B}, {p.xBlcUseLowerEcc, 0x0D}, {p.bMaxWriteCnt, 0x0E},
      {p.xOneTimeScan, 0x0F},   {p.bScanPopErase, 0x11},       {p.bSortSettings, 0x12},
      {p.bDiesPerCE, 0x13},     {p.wBlkPerDie[0], 0x14},       {p.wValidBlkPerDie[1], 0x17},
      {p.bInit4Variant, 0x18},  {p.szRetryFile[0], 0x20},      {p.szRetryFile[47], 0x4F},
      {p.wValue50[1], 0x51},
  };
  for (const auto& f : fields) EXPECT_EQ(f.value, 0x80 + f.offset) << "offset " << f.offset;
  // The file name's offset in the caller's buffer has its own constant, which must move together
  // with the option block's start and the name's 0x20 within it.
  EXPECT_EQ(sortout::kNewPara + 0x20, sortout::kRetryFileName);
}

TEST(SortRecords, TheSortOutSlotHoldsARegistryHandle) {
  // Declared before both handles, so the buffer outlives them.
  std::vector<std::uint8_t> sort_out(sortout::kCallerBytes);
  platform::ScopedHandle handle(sort_out.data(), kSortOutHandleKind);
  _stSortInput in{};
  in.hSortOut = handle.get();
  EXPECT_EQ(binsort::ResolveSortOut(in.hSortOut), sort_out.data());
  // The same pointer is registered under another kind, so only the kind can cause the refusal.
  platform::ScopedHandle other(sort_out.data(), platform::HandleKindCode("BTBF"));
  EXPECT_EQ(binsort::ResolveSortOut(other.get()), nullptr);  // another kind is refused
  EXPECT_EQ(binsort::ResolveSortOut(0), nullptr);
}

TEST(SortRecords, TokenIsSeventeenNonzeroBytesAndAZero) {
  for (std::size_t i = 0; i < 17; ++i) EXPECT_NE(kSortCallerToken[i], 0) << i;
  // The closing zero lets the token also be read as a C string of length 17.
  EXPECT_EQ(kSortCallerToken[17], 0);
}

TEST(SortLibrary, LoadsByBothNamesAndReportsItsFileVersion) {
  for (const char16_t* name : {u"BinSort_K537.dll", u"BinSort_K537_B.dll"})
    EXPECT_NE(platform::SharedLibrary::Load(name), nullptr) << platform::SharedLibraryFileName(name);
  std::u16string version;
  const std::filesystem::path file =
      platform::ProgramFolderNative() / platform::SharedLibraryFileName(u"BinSort_K537.dll");
  ASSERT_EQ(utility::GetFileVerInfo(platform::WindowsPath(file), &version), 1);
  // The expected text is built from the version resource of the library file in the program's
  // folder, so no version number is fixed here.
  EXPECT_EQ(binsort::S_GetVersionText(), binsort::S_VersionTextOf(platform::ToUtf8(version)));
  // One-digit parts are padded to two digits, while 30 stays as it is.
  EXPECT_EQ(binsort::S_VersionTextOf("1.2.30.4"), "01.02.30.04");
  EXPECT_EQ(binsort::S_VersionTextOf(""), "");
}

TEST(SortStatus, OnlyModeOneChangesAndStickyCodesStay) {
  binsort::RunEnv env;
  auto t = binsort::NewContext(env, nullptr, nullptr);
  binsort::SetSortStatus(*t, 2, 0x0E);
  EXPECT_EQ(t->st.status, 0);
  binsort::SetSortStatus(*t, 1, 0x0E);
  EXPECT_EQ(t->st.status, 0x0E);
  // A nonzero status alone does not stop the sort: 0x0E is recorded, yet the run goes on.
  EXPECT_FALSE(binsort::IsSortStopped(*t));
  for (std::uint8_t sticky : {0x84, 0x8E, 0x92, 0x96}) {
    // Assigned directly, because SetSortStatus would keep the sticky code left by the previous
    // round.
    t->st.status = sticky;
    binsort::SetSortStatus(*t, 1, 1);
    EXPECT_EQ(t->st.status, sticky);
    EXPECT_TRUE(binsort::IsSortStopped(*t));
  }
  // 0x94 lies between the sticky 0x92 and 0x96 but can be replaced, so stickiness is neither a
  // range nor a test of the high bit.
  t->st.status = 0x94;
  binsort::SetSortStatus(*t, 1, 1);
  EXPECT_EQ(t->st.status, 1);
}

}  // namespace
