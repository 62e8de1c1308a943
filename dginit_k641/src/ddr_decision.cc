// The DDR and cache decision of Init-1: whether the flash interface runs in DDR
// mode (two detections, or the attributes of the earlier production in a ReMP),
// the cache test of every die, and the bad-column format that goes with the
// decision, committed to the controller (SDR) or the boot buffer (DDR).
#include <algorithm>
#include <cstring>

#include "dginit_k641/dginit_k641.h"

namespace so = dginit_k641::sort_out;

namespace {

constexpr std::uint8_t kInterface = 0x20;    // m_stOnePassAttr bit 5
constexpr std::uint8_t kBCExist = 0x04;      // bit 2
constexpr std::uint8_t kCacheEnable = 0x02;  // bit 1
constexpr std::uint8_t kReMPTaken = kInterface | kBCExist | kCacheEnable;
constexpr std::uint8_t kThisRunKept = kInterface | kCacheEnable;
constexpr std::uint8_t kHynix = 1;
constexpr std::uint8_t kVxSlcMode = 0x08;        // bVX_Card_Mode [0] bit 3
constexpr std::uint8_t kTwoByteFormat = 0x40;    // bOpt_Card_Mode [1] bit 6
constexpr unsigned kOneByteFormatBit = 7;        // sort-out 0x81C
constexpr std::uint8_t kNoBinName = 78;          // 'N'
constexpr std::uint8_t kForceRetest = 0x04;      // m_bForceOption bit 2
constexpr std::uint8_t kForceRetest2 = 0x02;     // m_bForceOption2 bit 1
constexpr std::uint8_t kNoFirstDetection = 8;    // record byte 200510
constexpr std::uint8_t kProducedHere = 3;        // BootInfo byte 103 of a drive of this engine
constexpr std::uint16_t kSectionStarts = 0xC958;
constexpr std::uint16_t kControllerTable = 0x4000;
constexpr std::uint16_t kControllerTypeBits = 0x4800;
constexpr std::size_t kTableEntryBytes = 2048;
constexpr std::size_t kTwoByteTypeBits = 128;
constexpr std::size_t kOneByteTypeBits = 256;
constexpr std::size_t kSectionWords = 7;
constexpr std::uint8_t kKeepAllBadColumns = 2;

bool Has(std::uint8_t attr, std::uint8_t bit) { return (attr & bit) != 0; }

}  // namespace

int CDgInitK641::DoCheckDDRAndCacheTesting() {
  if (m_pstBoot == nullptr) return 1;
  const qv::BootInfo b = Boot();
  const auto extended = static_cast<int>((b.bOpt_Card_Mode()[1] >> 6) & 1);
  const bool ddr_only = DoCheckDDROnlyFlash() != 0;
  bool converted = false;  // a detection of this run made the two-byte table
  if (m_bIsYDIDero == 0 && Has(b.bVX_Card_Mode()[0], kVxSlcMode) && b.FlashMaker() == kHynix) {
    DbgTcharPrint(u"[DoCheckDDRAndCacheTesting] Hynix SLC Mode can not turn to DDR mode\n");
  } else {
    const bool bc = EnBC != 0 || b.VXPlane() == 1;
    TurnOnOffXdataBadColumnSetting(bc ? 1 : 0, extended);
    if (!ddr_only) converted = DecideDDRInterface(bc, extended);
  }

  if (TakeOverEarlierAttributes() == 0) {
    for (std::uint32_t die = 0; die < CEGroups() && die < 8; ++die) {
      if (((m_bDieMask >> die) & 1) != 0) continue;
      int stop = 0;
      if (DoCheckCacheTesting(static_cast<std::uint8_t>(die), &stop) != 1) return 0;
      if (stop != 0) break;
    }
  }
  if (CACHE_DISABLE != 0) m_stOnePassAttr = static_cast<std::uint8_t>(m_stOnePassAttr & ~kCacheEnable);
  if (ddr_only) m_stOnePassAttr = static_cast<std::uint8_t>(m_stOnePassAttr | kInterface);

  // A table the two-byte format cannot take keeps the flash in SDR mode.
  if (Has(m_stOnePassAttr, kInterface) && !CommitDDRBadColumns(converted)) {
    DbgTcharPrint(u"[DoCheckDDRAndCacheTesting] Bad column table can not be two-byte, DDR mode off\n");
    m_stOnePassAttr = static_cast<std::uint8_t>(m_stOnePassAttr & ~kInterface);
  }
  if (!Has(m_stOnePassAttr, kInterface)) {
    CommitSDRBadColumns();
    return 1;
  }
  if (m_bVXExtIntMode == 2) m_stOnePassAttr = static_cast<std::uint8_t>(m_stOnePassAttr | kCacheEnable);
  return 1;
}

bool CDgInitK641::DecideDDRInterface(bool bc, int extended) {
  const auto set_interface = [this](bool on) {
    m_stOnePassAttr = static_cast<std::uint8_t>(on ? m_stOnePassAttr | kInterface : m_stOnePassAttr & ~kInterface);
  };
  if (Change2DDRMode(1, 0) == 0) {
    DbgTcharPrint(u"[DoDetectDDRMode] Change to DDR Mode Failed, skip DDR test");
    TurnOnOffXdataBadColumnSetting(1, extended);
    m_bDDRTestResult = 2;
    set_interface(false);
    // The switch may have failed after the flash went to DDR (at the calibration
    // table or the delay): the flash leaves in SDR mode all the same.
    Change2SDRMode(1, 0);
    return false;
  }
  bool passed = false;
  const char16_t* message =
      u"[DoCheckDDRAndCacheTesting] Force enable bad column when auto ecc is enabled or bad quality\n";
  const bool first = m_bInitECCMode == SortOut().Byte(so::kEccMode) && IsFlashGoodQuality() != 0 &&
                     m_pstSortInfo != nullptr && m_pstSortInfo->bForceOption2 != kNoFirstDetection;
  if (first) {
    m_nDDRTestBCMode = bc ? 2 : 0;
    if (DoDetectDDRMode() != 0) {
      DbgTcharPrint(u"[DoCheckDDRAndCacheTesting] 1st DDR Mode Test Pass\n");
      passed = true;
    } else {
      message = u"[DoCheckDDRAndCacheTesting] 1st DDR Mode Test Fail\n";
    }
  }
  if (!passed) {
    DbgTcharPrint(message);
    TurnOnOffXdataBadColumnSetting(1, extended);
    m_nDDRTestBCMode = m_bCENum == 1 ? 2 : 1;
    passed = DoDetectDDRMode() != 0;
    DbgTcharPrint(passed ? u"[DoCheckDDRAndCacheTesting] 2nd DDR Mode Test Pass\n"
                         : u"[DoCheckDDRAndCacheTesting] 2nd DDR Mode Test Fail\n");
  }
  m_bDDRTestResult = passed ? 0 : 1;
  set_interface(passed);
  DbgTcharPrint(Change2SDRMode(1, 0) != 0 ? u"[DoCheckDDRAndCacheTesting] Change to SDR Mode Successed!\n"
                                          : u"[DoCheckDDRAndCacheTesting] Change to SDR Mode Failed!\n");
  // A passed detection leaves its two-byte table in the buffer.
  return passed;
}

int CDgInitK641::TakeOverEarlierAttributes() {
  const qv::BootInfo b = Boot();
  const int state = m_enMPInitialState;
  if (state == 0) return 0;
  if ((state == 1 || state == 2) &&
      (b.VXPlane() != m_bPreVXPlaneMode || b.bOnePassBinName() == kNoBinName || Has(m_bForceOption, kForceRetest)))
    return 0;
  if (Has(m_bForceOption2, kForceRetest2)) return 0;
  DbgTcharPrint(u"[DoCheckDDRAndCacheTesting] ReMP flow not change Cache and DDR mode!!\n");
  const std::uint8_t found = m_stOnePassAttr;
  std::uint8_t attr = static_cast<std::uint8_t>((found & ~kReMPTaken) | (b.bOnePassAttribute() & kReMPTaken));
  const auto s = b.BootString();
  const bool ours = std::equal(s.begin(), s.end(), "BOOTDG") && b.bSwapRetryStage() == kProducedHere;
  if (ours) attr = static_cast<std::uint8_t>((attr & ~kThisRunKept) | (found & kThisRunKept));
  m_stOnePassAttr = attr;
  DbgTcharPrint(u"[DoCheckDDRAndCacheTesting] m_stOnePassAttr.bmInterface = %d", (attr >> 5) & 1);
  DbgTcharPrint(u"[DoCheckDDRAndCacheTesting] m_stOnePassAttr.bmBCExist = %d", (attr >> 2) & 1);
  DbgTcharPrint(u"[DoCheckDDRAndCacheTesting] m_stOnePassAttr.bmCacheEnable = %d", (attr >> 1) & 1);
  return 1;
}

void CDgInitK641::CommitSDRBadColumns() {
  const qv::BootInfo b = Boot();
  if (SortOut().Flag(so::kSpecialCase, kOneByteFormatBit)) {
    b.bOpt_Card_Mode()[1] = static_cast<std::uint8_t>(b.bOpt_Card_Mode()[1] & ~kTwoByteFormat);
    TurnOnOffXdataBadColumnSetting(1, 0);
  }
  WriteMemory(kSectionStarts, 2, m_pstBoot + qv::boot_info_offset::wBadColumnSectStart,
              static_cast<std::uint16_t>(2 * kSectionWords));
  WriteMemory(kControllerTable, 2, m_bSortOutBuf + so::kBadColumns, kTableEntryBytes);
  WriteMemory(kControllerTypeBits, 2, m_bSortOutBuf + so::kBadColumnBits, kOneByteTypeBits);
}

bool CDgInitK641::CommitDDRBadColumns(bool converted) {
  const qv::BootInfo b = Boot();
  const so::SortOutTable t = SortOut();
  // DDR-only flash and a ReMP that takes DDR over ran no detection: the table is
  // converted here, keeping every bad column, rather than taking an empty buffer.
  if (!converted) {
    std::fill(std::begin(m_bTwoByteBCBuf), std::end(m_bTwoByteBCBuf), 0);
    std::memcpy(m_bTwoByteBCBuf, m_bSortOutBuf + so::kBadColumns, kTableEntryBytes + kTwoByteTypeBits);
    std::uint8_t* bits = m_bTwoByteBCBuf + kTableEntryBytes;
    const std::uint8_t mode = b.bmECCMode();
    const int ok = Enable_Sector_Index != 0
                       ? DoTransformOneByteBadColumn2TwoByteForSectorIndex(m_bTwoByteBCBuf, bits, mode, kKeepAllBadColumns)
                       : DoTransformOneByteBadColumn2TwoByte(m_bTwoByteBCBuf, bits, mode, kKeepAllBadColumns);
    if (ok == 0) return false;  // the engine's table and its format marks stay as they are
  }
  t.SetFlag(so::kSpecialCase, kOneByteFormatBit, false);
  b.bOpt_Card_Mode()[1] = static_cast<std::uint8_t>(b.bOpt_Card_Mode()[1] | kTwoByteFormat);
  std::memcpy(m_bSortOutBuf + so::kBadColumns, m_bTwoByteBCBuf, kTableEntryBytes);
  std::memcpy(m_bSortOutBuf + so::kBadColumnBits, m_bTwoByteBCBuf + kTableEntryBytes, kTwoByteTypeBits);
  if (std::uint8_t* area = m_ppBootBufG0[qv::kBootEntryBadColumn])
    std::memcpy(area, m_bSortOutBuf + so::kBadColumns, kTableEntryBytes + kTwoByteTypeBits);
  // The conversion left the two-byte section starts and lengths in the working copy.
  const so::SortOutTable work(std::span<std::uint8_t>(m_bSortOutWork, sizeof m_bSortOutWork));
  for (std::size_t i = 0; i < 8; ++i) {
    t.SetBe16(so::kBadColumnFirst + 2 * i, work.Be16(so::kBadColumnFirst + 2 * i));
    t.SetBe16(so::kBadColumnCount + 2 * i, work.Be16(so::kBadColumnCount + 2 * i));
  }
  for (std::size_t i = 0; i < kSectionWords; ++i)
    b.wBadColumnSectStart(i, work.Be16(so::kBadColumnFirst + 2 * (i + 1)));
  return true;
}
