// The flash interface: the SDR/DDR switches by NAND SET FEATURES, the clock,
// interface, DQS-delay, dummy-cycle and pulse-width registers of the controller,
// the record of the DDR choice, and the two write/read tests that prove a
// setting (the DDR detection and the SDR pulse-width test).
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "dginit_k641/dginit_k641.h"
#include "dginit_k641/sort_out_table.h"

namespace {

namespace so = dginit_k641::sort_out;

// Moves the flash between SDR and DDR, programs the controller registers that go with each mode,
// and proves a setting on real blocks. Change2DDRMode falls back on Change2SDRMode between its two
// tries and on Set_DQS_Delay when calibration gives no usable delay. DoDetectDDRMode does not
// switch the mode itself, so the flash must already be in DDR for its verdict to mean anything;
// DoTestRWPulseWidth switches modes as it goes. Both tests pick good SLC blocks through the Vx
// bitmap table and erase them, so what those blocks held is lost. The boot record supplies maker
// and geometry, the CIS image the default delays and pulse widths, and a result of 0 stands for
// failure.
constexpr std::uint8_t kSpace = 2;
constexpr std::uint16_t kFmcClock = 0xC009;
constexpr std::uint16_t kEccClock = 0xC00A;
constexpr std::uint16_t kClockControl = 0xC829;
constexpr std::uint16_t kCmdPulseWidth = 0xC82C;
constexpr std::uint16_t kRwPulseWidth = 0xC82D;
constexpr std::uint16_t kInterface = 0xC82E;
constexpr std::uint16_t kDqsDelay = 0xC831;
constexpr std::uint16_t kDummyCycle = 0xC841;
constexpr std::uint16_t kDqsTable = 0x0F90;
constexpr std::uint16_t kMultiplaneResult = 0x069D;
constexpr std::uint16_t kPlaneMaxima = 0x06A1;
constexpr std::uint16_t kBadColumnTable = 0x4000;
// Written to the delay register before every DDR switch attempt; a successful switch then replaces
// it with a calibrated or CIS value.
constexpr std::uint8_t kDqsCalibrationDelay = 0xF7;
constexpr std::uint8_t kSetFeatures = 0xEF;
// Passed to SetFeature_InitMain in place of the 0xEF command, with address 0 and four zero bytes,
// when a calibration is wanted without a maker's feature line.
constexpr std::uint8_t kCalibrationOnly = 0xFF;
constexpr std::uint8_t kDdrModeBit = 0x20;
constexpr std::size_t kDqsEntries = 256;
// One less than the table size. A run that reaches 255 entries has met no end mark, and
// Change2DDRMode then treats the table as unusable.
constexpr std::size_t kDqsMaxValid = 255;
// Used both for the copy out of the sort-out buffer and for the write to the controller, so the
// two lengths stay equal.
constexpr std::size_t kBadColumnAreaBytes = 2176;
// The one result code after a failed multiplane read that a longer dummy cycle may cure; any other
// code ends the DDR detection.
constexpr std::uint8_t kDummyCycleTooShort = 0xFE;
constexpr std::uint8_t kDummyCycleStep = 0x20;
constexpr std::size_t kDdrTestBlocks = 8;
constexpr std::uint8_t kSortOutDdrOn = 0x10;  // sort-out byte 0x81C
constexpr std::uint8_t kBootDdrOn = 0x20;     // BootInfo byte 476
constexpr std::uint8_t kTwoByteBadColumns = 0x40;  // bOpt_Card_Mode [1]
constexpr std::size_t kCisDqs = 15;
constexpr std::size_t kCisDqsUsb3 = 29;
constexpr std::size_t kCisRwPulseWidth = 26;
constexpr std::size_t kCisCmdPulseWidth = 27;
// This PHY kind selects CIS byte 29 for the DQS delay, raises the dummy-cycle limit of the
// detection to 0xC0 and drops the extra 0x20 from the recorded value.
constexpr std::uint8_t kUsb3Phy = 4;
// The ECC allowance of the DDR detection per ECC mode 0-9 (a third of it is the
// highest bit-error count a plane may show).
constexpr std::array<std::uint8_t, 10> kEccAllowance = {40, 24, 28, 40, 48, 56, 64, 70, 36, 72};

// Values compared with the boot record's FlashMaker(). The enum is unscoped so that it compares
// directly with that byte, and 4 and 5 are handled alike throughout.
enum Maker : std::uint8_t { kSamsung = 0, kHynix = 1, kMicron = 2, kToshiba4 = 4, kToshiba5 = 5 };

// One SET FEATURES command: the feature address and its four parameter bytes, which are passed on
// as a block of length 4.
struct FeatureLine {
  const char16_t* name;  // as the traces name the maker
  std::uint8_t address;
  std::array<std::uint8_t, 4> params;
};

// Gives the feature that turns DDR on. A maker without a line yields nullopt, and Change2DDRMode
// then sends no command but still goes on to read the DQS table.
std::optional<FeatureLine> DdrLine(std::uint8_t maker) {
  switch (maker) {
    case kSamsung: return FeatureLine{u"Samsung", 0x02, {0, 0, 0, 0}};
    case kHynix: return FeatureLine{u"Hynix", 0x01, {0x20, 0, 0, 0}};
    case kMicron: return FeatureLine{u"Micron/Intel", 0x01, {0x25, 0, 0, 0}};
    case kToshiba4:
    case kToshiba5: return FeatureLine{u"Toshiba/Sandisk", 0x80, {0, 0, 0, 0}};
    default: return std::nullopt;
  }
}

// The counterpart of DdrLine. Samsung has no entry because Change2SDRMode refuses that maker
// before it looks here; for other unlisted makers nullopt makes the switch succeed without a
// command.
std::optional<FeatureLine> SdrLine(std::uint8_t maker) {
  switch (maker) {
    case kHynix: return FeatureLine{u"Hynix", 0x01, {0, 0, 0, 0}};
    case kMicron: return FeatureLine{u"Micron/Intel", 0x01, {0, 0, 0, 0}};
    case kToshiba4:
    case kToshiba5: return FeatureLine{u"Toshiba/Sandisk", 0x80, {1, 0, 0, 0}};
    default: return std::nullopt;
  }
}

}  // namespace

// --- Mode switches --------------------------------------------------------------

int CDgInitK641::Change2DDRMode(std::uint8_t mode, int dqs_only) {
  if (m_pstBoot == nullptr) return 0;
  const std::uint8_t maker = Boot().FlashMaker();
  // A failed feature command or table read earns one retry, after a return to SDR. A failed
  // register write returns at once, without a retry.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::uint8_t calibration = kDqsCalibrationDelay;
    if (WriteMemory(kDqsDelay, kSpace, &calibration, 1) == 0) {
      DbgTcharPrint(u"[Change2DDRMode] WriteMemory (0x%02X) Fail!", kDqsDelay);
      return 0;
    }
    bool switched = true;
    if (dqs_only == 1) {
      const std::uint8_t params[4] = {0, 0, 0, 0};
      // kDdrModeBit is added to the caller's mode here and in the maker branch below;
      // Change2SDRMode passes its mode without the bit.
      switched = SetFeature_InitMain(kCalibrationOnly, 0x00, params, 4, 1, mode | kDdrModeBit) != 0;
      if (switched)
        DbgTcharPrint(u"[Change2DDRMode] DQS Calibration only set feature : cmd=0x%02X addr=0x%02X data=0x%02X %02X "
                      u"%02X %02X\n",
                      kSetFeatures, 0x00, 0, 0, 0, 0);
      else
        DbgTcharPrint(u"[Change2DDRMode] DQS Calibration only set feature failed !\n");
    } else if (const auto line = DdrLine(maker)) {
      switched = SetFeature_InitMain(kSetFeatures, line->address, line->params.data(), 4, 1, mode | kDdrModeBit) != 0;
      const std::u16string name(line->name);
      if (switched)
        DbgTcharPrint(u"[Change2DDRMode] " + name +
                          u" set feature : cmd=0x%02X addr=0x%02X data=0x%02X %02X %02X %02X\n",
                      kSetFeatures, line->address, line->params[0], line->params[1], line->params[2],
                      line->params[3]);
      else  // the two makers' texts differ in their spacing
        DbgTcharPrint(u"[Change2DDRMode] " + name +
                      (maker == kSamsung || maker == kHynix ? u" set feature failed!\n" : u" set feature failed !\n"));
    }

    std::array<std::uint8_t, kDqsEntries> table{};
    if (switched && ReadMemory(kDqsTable, kSpace, table.data(), kDqsEntries) != 0) {
      // Counts the valid entries at the front of the table. 0x00 or 0xFF ends the run, so anything
      // after the first such byte is ignored.
      std::size_t n = 0;
      while (n < kDqsMaxValid && table[n] != 0x00 && table[n] != 0xFF) {
        DbgTcharPrint(u"[Change2DDRMode] bDQSTable[%d] = 0x%02X !!\n", static_cast<int>(n), table[n]);
        ++n;
      }
      // Picks the middle of the run as a 1-based position, the lower one when the count is even.
      // With n = 5 it is 3, so table[2] is used; with n = 4 it is 2, so table[1]; with n = 0 it is
      // 0, meaning no entry, which must be caught before the index middle - 1 is formed.
      const std::size_t middle = (n + 1) / 2;
      if (middle == 0 || n == kDqsMaxValid || DoCheckV3Flash() || DoCheckV4Flash()) {
        DbgTcharPrint(u"[Change2DDRMode] Do not have any valid DQS, set DQS by CIS\n");
        // The CIS value must reach the controller: a failed write is a failed switch.
        return Set_DQS_Delay();
      }
      // Only a calibrated delay is kept in the member. The CIS fallback writes the register and
      // leaves m_bDQSDelay as it was.
      m_bDQSDelay = table[middle - 1];
      DbgTcharPrint(u"[Change2DDRMode] Set DQS by auto DQS delay calibration: 0x%02X\n", m_bDQSDelay);
      if (WriteMemory(kDqsDelay, kSpace, &m_bDQSDelay, 1) == 0) {
        DbgTcharPrint(u"[Change2DDRMode] WriteMemory (0x%02X) Fail!", kDqsDelay);
        return 0;
      }
      return 1;
    }
    // Puts the flash back in SDR so that the second attempt starts from there. The result is
    // ignored, as the retry runs either way; after the second failure no such step back is made.
    if (attempt == 0) Change2SDRMode(1, 0);
  }
  return 0;
}

// Returns the flash to SDR, or with clock_only set to 1 just sends the calibration command. A
// result of 1 can also mean that nothing was sent, for default-toggle flash and for makers without
// an SDR line. N18 and N28 flash run with mode 1 whatever the caller asked for.
int CDgInitK641::Change2SDRMode(std::uint8_t mode, int clock_only) {
  if (m_pstBoot == nullptr) return 0;
  if (DoCheckN18Flash() || DoCheckN28Flash()) mode = 1;
  DbgTcharPrint(u"[Change2SDRMode] Change to SDR Mode!!\n");
  const std::uint8_t maker = Boot().FlashMaker();
  if (maker == kSamsung) {
    DbgTcharPrint(u"[Change2SDRMode] Do not support samsung flash!\n");
    return 0;
  }
  // These flashes count as switched although no command goes out. The check comes before the
  // clock_only branch, so they get no calibration command either.
  if (DoCheckB27BFlash() || DoCheckSamsungV4Flash() || DoCheckN28Flash()) {
    DbgTcharPrint(u"[Change2SDRMode] Default Toggle flash!\n");
    return 1;
  }
  if (clock_only == 1) {
    const std::uint8_t params[4] = {0, 0, 0, 0};
    if (SetFeature_InitMain(kCalibrationOnly, 0x00, params, 4, 1, mode) == 0) {
      DbgTcharPrint(u"[Change2SDRMode] Clock Calibration only set feature failed !\n");
      return 0;
    }
    DbgTcharPrint(u"[Change2SDRMode] Clock Calibration only set feature : cmd=0x%02X addr=0x%02X data=0x%02X %02X "
                  u"%02X %02X\n",
                  kSetFeatures, 1, 0, 0, 0, 0);
    return 1;
  }
  const auto line = SdrLine(maker);
  if (!line) return 1;
  const std::u16string name(line->name);
  if (SetFeature_InitMain(kSetFeatures, line->address, line->params.data(), 4, 1, mode) == 0) {
    DbgTcharPrint(u"[Change2SDRMode] " + name + u" set feature failed !\n");
    return 0;
  }
  DbgTcharPrint(u"[Change2SDRMode] " + name + u" set feature : cmd=0x%02X addr=0x%02X data=0x%02X %02X %02X %02X\n",
                kSetFeatures, line->address, line->params[0], line->params[1], line->params[2], line->params[3]);
  return 1;
}

// --- Registers ------------------------------------------------------------------

int CDgInitK641::Set_CLK(std::uint8_t fmc_clock, std::uint8_t ecc_clock) {
  const auto failed = [this](std::uint16_t address) {
    DbgTcharPrint(u"[Set_CLK] WriteMemory (0x%02X) Fail!", address);
    return 0;
  };
  // Both clock values go in before the control bit is set. A failure part way returns 0 and leaves
  // the earlier writes in place.
  if (WriteMemory(kFmcClock, kSpace, &fmc_clock, 1) == 0) return failed(kFmcClock);
  if (WriteMemory(kEccClock, kSpace, &ecc_clock, 1) == 0) return failed(kEccClock);
  std::uint8_t control = 0;
  // Read, modify and write, so that only bit 0x02 changes: a control value of 0x41 becomes 0x43.
  if (ReadMemory(kClockControl, kSpace, &control, 1) == 0) return failed(kClockControl);
  control = static_cast<std::uint8_t>(control | 0x02);
  if (WriteMemory(kClockControl, kSpace, &control, 1) == 0) return failed(kClockControl);
  DbgTcharPrint(u"[Set_CLK] ECC_CLK = 0x%02X , FMC_CLK = 0x%02X.\n", ecc_clock, fmc_clock);
  return 1;
}

// Writes the interface bits and the dummy cycle that belongs to them. Exactly 0x40 or 0x20 gives
// 0x44, the value from which DoDetectDDRMode also starts for makers other than Hynix; every other
// value, 0x60 included, gives 0x00.
int CDgInitK641::Set_Interface(std::uint8_t interface_bits) {
  const std::uint8_t dummy = interface_bits == 0x40 || interface_bits == 0x20 ? 0x44 : 0x00;
  if (WriteMemory(kInterface, kSpace, &interface_bits, 1) == 0) {
    DbgTcharPrint(u"[Set_Interface] WriteMemory (0x%02X) Fail!", kInterface);
    return 0;
  }
  if (WriteMemory(kDummyCycle, kSpace, &dummy, 1) == 0) {
    DbgTcharPrint(u"[Set_Interface] WriteMemory (0x%02X) Fail!", kDummyCycle);
    return 0;
  }
  DbgTcharPrint(u"[Set_Interface] bInterface = 0x%02X , bDummy_Cycle = 0x%02X !!\n", interface_bits, dummy);
  return 1;
}

// Loads the default DQS delay from the CIS image, byte 29 on the USB 3 PHY and byte 15 otherwise.
// Change2DDRMode returns this result as its own, so a missing CIS image there means a failed
// switch.
int CDgInitK641::Set_DQS_Delay() {
  if (m_pbCISImage == nullptr) return 0;
  const std::uint8_t dqs = m_pbCISImage[m_bUsbPhyKind == kUsb3Phy ? kCisDqsUsb3 : kCisDqs];
  if (WriteMemory(kDqsDelay, kSpace, &dqs, 1) == 0) {
    DbgTcharPrint(u"[Set_DQS_Delay] WriteMemory (0x%02X) Fail!", kDqsDelay);
    return 0;
  }
  DbgTcharPrint(u"[Set_DQS_Delay] DQS = 0x%02X !!\n", dqs);
  return 1;
}

// Copies CIS bytes 27 and 26 to the command and read/write pulse-width registers, in that order.
// If the second write fails, the first stays in force.
int CDgInitK641::Set_RW_CMD_PulseWidth_Access() {
  if (m_pbCISImage == nullptr) return 0;
  const std::uint8_t cmd = m_pbCISImage[kCisCmdPulseWidth], rw = m_pbCISImage[kCisRwPulseWidth];
  if (WriteMemory(kCmdPulseWidth, kSpace, &cmd, 1) == 0) {
    DbgTcharPrint(u"[Set_RW_CMD_PulseWidth_Access] WriteMemory (0x%02X) Fail!", kCmdPulseWidth);
    return 0;
  }
  if (WriteMemory(kRwPulseWidth, kSpace, &rw, 1) == 0) {
    DbgTcharPrint(u"[Set_RW_CMD_PulseWidth_Access] WriteMemory (0x%02X) Fail!", kRwPulseWidth);
    return 0;
  }
  DbgTcharPrint(u"[Set_RW_CMD_PulseWidth_Access] bCMDPulseWidth_Access = 0x%02X , bRWPulseWidth_Access = 0x%02X.\n",
                cmd, rw);
  return 1;
}

// --- The DDR record ---------------------------------------------------------------

void CDgInitK641::TurnOnOffDDRSetting(int on) {
  DbgTcharPrint(u"[TurnOnOffDDRSetting] m_enSortingTableExist=0x%02X, xIsOn=0x%02X\n", m_enSortingTableExist, on);
  // Without a boot record nothing is changed, the sort-out option included, so the two records of
  // the choice cannot drift apart here.
  if (m_pstBoot == nullptr) return;
  const qv::BootInfo b = Boot();
  std::uint8_t* p = b.bytes().data();
  std::uint8_t& options = m_bSortOutBuf[so::kSpecialCase];
  std::uint8_t& opt = b.bOpt_Card_Mode()[0];
  // Cleared first for both outcomes; the path for on sets it again further down.
  p[qv::boot_info_offset::bmDDRInterface] &= static_cast<std::uint8_t>(~kBootDdrOn);
  if (on == 0) {
    options &= static_cast<std::uint8_t>(~kSortOutDdrOn);
    // Clears the low three bits of the card option, the same three that the path for on fills in
    // by maker.
    opt &= 0xF8;
    return;
  }
  options |= kSortOutDdrOn;
  p[qv::boot_info_offset::bmDDRInterface] |= kBootDdrOn;
  const std::uint8_t maker = b.FlashMaker();
  // Each branch fixes all three low bits and keeps the upper five. Starting from 0x07, Hynix and
  // Toshiba give 0x03, Samsung 0x01 and other makers 0x02.
  if (maker == kHynix || maker == kToshiba4 || maker == kToshiba5) opt = static_cast<std::uint8_t>((opt & 0xFB) | 0x03);
  else if (maker == kSamsung) opt = static_cast<std::uint8_t>((opt & 0xF9) | 0x01);
  else opt = static_cast<std::uint8_t>((opt & 0xFA) | 0x02);
  // Comes after the choice by maker because it overrides it: B27B flash ends with the low bits
  // 001.
  if (DoCheckB27BFlash()) opt = static_cast<std::uint8_t>((opt & 0xF9) | 0x01);
  if (m_pbCISImage != nullptr) {
    b.bCisByte15Copy(m_pbCISImage[kCisDqs]);
    b.bCisByte29Copy(m_pbCISImage[kCisDqsUsb3]);
  }
}

// --- DDR detection ----------------------------------------------------------------

int CDgInitK641::DoDetectDDRMode() {
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const bool hynix = b.FlashMaker() == kHynix;
  // Start value and ceiling of the dummy cycle, which grows by 0x20 per retry. With limit 0xA0 the
  // values tried are 0x44, 0x64, 0x84 and 0xA4; with 0xC0 a fifth, 0xC4, follows. The ceiling is
  // tested before the increase, so the last value may lie above it.
  std::uint8_t dummy = 0x44, limit = 0xA0;
  if (m_bUsbPhyKind == kUsb3Phy) {
    limit = 0xC0;
    DbgTcharPrint(u"[DoDetectDDRMode] Doing DDR Test on U3 Mode");
  } else {
    DbgTcharPrint(u"[DoDetectDDRMode] Doing DDR Test on U2 Mode");
  }
  // Start and ceiling are equal for Hynix, so the first read failure is final and no longer cycle
  // is tried.
  if (hynix) dummy = limit = 0x22;
  const auto write_dummy = [&] {
    if (WriteMemory(kDummyCycle, kSpace, &dummy, 1) != 0) return true;
    DbgTcharPrint(u"[DoDetectDDRMode] WriteMemory (0x%02X) Fail", kDummyCycle);
    return false;
  };
  if (!write_dummy()) return 0;

  // The table covers ECC modes 0-9; any other mode is device data it cannot judge.
  const std::uint8_t ecc_mode = b.bmECCMode();
  if (ecc_mode >= kEccAllowance.size()) {
    DbgTcharPrint(u"[DoDetectDDRMode] DDR mode write/read testing failed!\n");
    return 0;
  }
  // The division rounds down: mode 0 allows 40 / 3 = 13 error bits, mode 9 allows 72 / 3 = 24.
  const std::uint8_t ecc_limit = static_cast<std::uint8_t>(kEccAllowance[ecc_mode] / 3);

  // The conversion works on a copy, which leaves the one-byte list in the sort-out buffer as it
  // is. Clearing the whole buffer first removes leftovers of an earlier run beyond the copied
  // area.
  std::fill(std::begin(m_bTwoByteBCBuf), std::end(m_bTwoByteBCBuf), 0);
  std::memcpy(m_bTwoByteBCBuf, m_bSortOutBuf + so::kBadColumns, kBadColumnAreaBytes);
  std::uint8_t* bits = m_bTwoByteBCBuf + 2 * so::kBadColumnEntries;
  const auto kind = static_cast<std::uint8_t>(m_nDDRTestBCMode);
  const int converted = Enable_Sector_Index != 0
                            ? DoTransformOneByteBadColumn2TwoByteForSectorIndex(m_bTwoByteBCBuf, bits, ecc_mode, kind)
                            : DoTransformOneByteBadColumn2TwoByte(m_bTwoByteBCBuf, bits, ecc_mode, kind);
  if (converted == 0) {
    DbgTcharPrint(u"[DoDetectDDRMode] Transform to two byte mode bad column failed !\n");
    return 0;
  }
  if (WriteMemory(kBadColumnTable, kSpace, m_bTwoByteBCBuf, kBadColumnAreaBytes) == 0) {
    DbgTcharPrint(u"[DoDetectDDRMode] WriteMemory (0x%02X) Fail", kBadColumnTable);
    return 0;
  }
  // Set only after the converted table has reached the controller, so the boot record does not
  // announce the two-byte format before the table is there.
  b.bOpt_Card_Mode()[1] |= kTwoByteBadColumns;
  DbgTcharPrint(u"[DoDetectDDRMode] BC format change to two byte mode successfully !\n");

  // Test blocks: an equal share of the eight per CE group, each group's search
  // from its first zone. Without a CE group there is nothing to test.
  const std::uint32_t groups = CEGroups();
  // Integer share of the eight blocks: three CE groups get two each, six in all. More than eight
  // groups give a share of 0, so no block is searched and the detection fails.
  const std::uint32_t per_group = groups == 0 ? 0 : kDdrTestBlocks / groups;
  const std::uint32_t zones = b.bVX_ZonePerCEGrp();
  // Spreads a group's test blocks out: with 800 good blocks each search starts 100 past the last
  // hit. Without a bitmap table the step is 0.
  const std::uint32_t skip = m_pstVxBitTbl == nullptr ? 0 : m_pstVxBitTbl->wGoodVxBlkCnt / 8u;
  std::vector<_stVxBlock_K641> blocks;
  std::uint32_t failures = 0;
  std::uint8_t plane = 0;
  // The failure count is shared by all groups, and the ninth failed search ends the whole
  // collection. Blocks found until then are still tested.
  for (std::uint32_t g = 0; g < groups && per_group > 0 && blocks.size() < kDdrTestBlocks && failures <= 8; ++g) {
    std::uint32_t start = g * zones * 256u + g;
    // The plane advances on every pass, failed searches included, so a retry from the same start
    // asks for another plane.
    for (std::uint32_t found = 0; found < per_group && blocks.size() < kDdrTestBlocks && failures <= 8; ++plane) {
      _stVxBlock_K641 block{};
      if (start > 0xFFFF ||
          DoSearchGoodBlkUsingVxBitmapTbl(&block, static_cast<std::uint16_t>(start), 15, 1, plane) == 0) {
        DbgTcharPrint(u"[DoDetectDDRMode] Search SLC good block fail in plane %d\n", plane);
        ++failures;
        continue;
      }
      const bool listed = std::any_of(blocks.begin(), blocks.end(),
                                      [&](const _stVxBlock_K641& t) { return t.wBlock == block.wBlock; });
      if (!listed) {
        DbgTcharPrint(u"[DoDetectDDRMode] wSLCGoodBlk[%d] = 0x%04X , EccLevel = %d\n", static_cast<int>(blocks.size()),
                      block.wBlock, block.bEccLevel);
        blocks.push_back(block);
      }
      // A block that is already listed still counts towards the share. This guarantees progress,
      // but the list may end with fewer than eight blocks.
      ++found;
      start = block.wBlock + skip;
    }
  }
  DbgTcharPrint(u"[DoDetectDDRMode] Zone per CE = %d, Test block count = 0x%02X\n", zones,
                static_cast<int>(blocks.size()));
  if (blocks.empty()) {
    DbgTcharPrint(u"[DoDetectDDRMode] DDR mode write/read testing failed!\n");
    return 0;
  }

  const std::uint8_t slc = Is3DClass() ? 1 : 0;
  const std::uint16_t pages = b.wStrongPageNum();
  // The index moves on only after a pass, so a retry with a longer dummy cycle erases and writes
  // the same block again. The longer cycle stays for the blocks that follow, and earlier ones are
  // not repeated.
  for (std::size_t i = 0; i < blocks.size();) {
    const _VX_MODE_ADDRESS_K641 a{blocks[i].bZone, blocks[i].bBlock, 0, 0, 0};
    EraseVXBlock(&a, slc);
    DbgTcharPrint(u"[DoDetectDDRMode] NO.%d (%d) Zone = 0x%02X, Block = 0x%02X, bDummy_Cycle = 0x%02X\n",
                  static_cast<int>(i), static_cast<int>(kDdrTestBlocks), a.bZone, a.bBlock, dummy);
    if (m_pfnDgProgressCallback != nullptr) {
      std::uint8_t answer = 0;
      m_pfnDgProgressCallback(m_bPort, 0, &answer, 0.1f);
      // A stop request returns 0, the same result as a failed test.
      if (answer == kStopStatus) return 0;
    }
    if (VxMultiplaneWriteBlockCommand(&a, 0x10, 0, pages) == 0) {
      DbgTcharPrint(u"[DoDetectDDRMode] Write Fail");
      return 0;
    }
    // Runs until the first non-zero result, which is then kept in the member. It is only recorded
    // here and does not decide the DDR verdict.
    if (m_nSectorTestErr == 0) {
      m_nSectorTestErr = CheckFlashSectorIndexError(a.bZone, a.bBlock, a.wPage);
      DbgTcharPrint(u"[DoDetectDDRMode] Check sector:%d-%d-%d(error:%d)\n", a.bZone, a.bBlock, a.wPage,
                    m_nSectorTestErr);
    }
    if (VxMultiplaneReadBlockCommand(&a, 0x10, 0, pages) != 0) {
      DbgTcharPrint(u"[DoDetectDDRMode] DDR Test Pass\n");
      std::array<std::uint8_t, 4> most{};
      // Maxima that cannot be read prove nothing.
      if (ReadMemory(kPlaneMaxima, kSpace, most.data(), 4) == 0) return 0;
      DbgTcharPrint(u"[DoDetectDDRMode] Max Ecc P0~P3 (0x%02X, 0x%02X, 0x%02X, 0x%02X)\n", most[0], most[1], most[2],
                    most[3]);
      EraseVXBlock(&a, slc);
      // All four maxima must be at or below the limit, but an excess fails the test only when
      // m_nDDRTestBCMode is 0.
      const bool within = std::all_of(most.begin(), most.end(), [&](std::uint8_t m) { return m <= ecc_limit; });
      if (!within && m_nDDRTestBCMode == 0) {
        DbgTcharPrint(u"[DoDetectDDRMode] ECC too high (> 0x%02X)\n", ecc_limit);
        return 0;
      }
      ++i;
      continue;
    }
    std::uint8_t code = 0;
    // An unreadable result code becomes 0, which differs from 0xFE and so ends the test instead of
    // causing a retry.
    if (ReadMemory(kMultiplaneResult, kSpace, &code, 1) == 0) code = 0;
    if (code != kDummyCycleTooShort) {
      DbgTcharPrint(u"[DoDetectDDRMode] ECC Fail & Err code = 0x%02X\n", code);
      return 0;
    }
    if (dummy >= limit) {
      DbgTcharPrint(u"[DoDetectDDRMode] Test Fail & bDummy_Cycle = 0x%02X\n", dummy);
      return 0;
    }
    DbgTcharPrint(u"[DoDetectDDRMode] Test Fail but bDummy_Cycle = 0x%02X (< 0x%02X),Adjust Arg & Try Again\n", dummy,
                  limit);
    dummy = static_cast<std::uint8_t>(dummy + kDummyCycleStep);
    if (!write_dummy()) return 0;
  }
  // Outside the USB 3 PHY one more step is added to the value that passed, so 0x64 is recorded as
  // 0x84. Hynix records the tested value unchanged.
  const std::uint8_t recorded = hynix ? dummy : static_cast<std::uint8_t>(dummy + (m_bUsbPhyKind != kUsb3Phy ? 0x20 : 0));
  b.bDDRDummyCycle(recorded);
  DbgTcharPrint(u"[DoDetectDDRMode] DDR mode write/read testing pass! The Dummy_cycle in InitBoot[0x68] is 0x%02X\n",
                recorded);
  return 1;
}

// --- SDR pulse-width test -------------------------------------------------------------

int CDgInitK641::DoTestRWPulseWidth() {
  if (m_pstBoot == nullptr || m_pbCISImage == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const std::uint32_t fs_planes = b.FSPlane(), vx_planes = b.VXPlane();
  // Blocks to test per CE group. With 4 FS planes, 2 VX planes and 2 groups the ratio is 2 and k
  // is 4. Zero VX planes give a ratio of 0, which avoids the division and later ends the test
  // through k == 0.
  const std::uint32_t ratio = vx_planes == 0 ? 0 : fs_planes / vx_planes;
  const std::uint32_t k = CEGroups() * ratio;
  const std::uint32_t spp = b.bSectorPerPage();
  // One sector more than the page data, because each page transfer carries a status sector at the
  // end. For 32 sectors that is 33 * 512 = 16896 bytes, with the status at offset 16384.
  const std::size_t bytes = (spp + 1) * 512u;
  std::vector<std::uint8_t> data, read;
  std::vector<_stVxBlock_K641> blocks;
  try {
    data.resize(bytes);
  } catch (...) {
    DbgTcharPrint(u"[DoTestRWPulseWidth] Load memory pbData FAIL!!!\n");
    return 0;
  }
  try {
    read.resize(bytes);
  } catch (...) {
    DbgTcharPrint(u"[DoTestRWPulseWidth] Load memory pbRead FAIL!!!\n");
    return 0;
  }
  try {
    blocks.reserve(k);
  } catch (...) {
    DbgTcharPrint(u"[DoTestRWPulseWidth] Load memory pwSLCGoodBlk FAIL!!!\n");
    return 0;
  }
  const std::uint8_t cmd = m_pbCISImage[kCisCmdPulseWidth];
  if (WriteMemory(kCmdPulseWidth, kSpace, &cmd, 1) == 0) {
    DbgTcharPrint(u"[TestRWPulseWidth] WriteMemory (0x%02X) Fail!", kCmdPulseWidth);
    return 0;
  }
  // A test of no block proves no setting.
  if (k == 0) return 0;

  // `ratio` blocks per CE group, each group searched from its first zone.
  const std::uint32_t zones = b.bVX_ZonePerCEGrp();
  std::uint32_t failures = 0;
  std::uint8_t plane = 0;
  for (std::uint32_t g = 0; g * ratio < k; ++g) {
    // Zones hold 256 blocks, so with 4 zones per group the second group starts at block 1024.
    std::uint32_t start = g * zones * 256u;
    while (blocks.size() < (g + 1) * ratio) {
      _stVxBlock_K641 block{};
      // The range test comes first because the start is narrowed to 16 bits in the call. Once it
      // is past 0xFFFF each pass counts as a failure, which brings the loop to its end.
      const bool found = start <= 0xFFFF &&
                         DoSearchGoodBlkUsingVxBitmapTbl(&block, static_cast<std::uint16_t>(start), 15, 1, plane++) != 0;
      if (!found) {
        DbgTcharPrint(u"[TestRWPulseWidth] Search SLC good block fail\n");
        // Gives up at failure k + 1, counted over all groups. Unlike the DDR detection, this test
        // does not go on with a partial list.
        if (++failures > k) return 0;
        continue;
      }
      // Moves past the hit before the duplicate check, so a repeated block is skipped without
      // being counted and the search still advances.
      start = block.wBlock + 1u;
      if (std::any_of(blocks.begin(), blocks.end(), [&](const _stVxBlock_K641& t) { return t.wBlock == block.wBlock; }))
        continue;
      DbgTcharPrint(u"[TestRWPulseWidth] bCEIndex = %d, wSLCGoodBlk[%d] = 0x%04X, EccLevel = %d\n",
                    static_cast<int>(g), static_cast<int>(blocks.size()), block.wBlock, block.bEccLevel);
      blocks.push_back(block);
    }
  }

  DbgTcharPrint(u"[TestRWPulseWidth] 1st round testing...\n");
  const std::uint8_t slc = Is3DClass() && b.bmHiddenPageMode() != 0 ? 1 : 0;
  const auto sectors = static_cast<std::uint8_t>(std::min<std::uint32_t>(spp + 1, 255));
  // Points at the status sector behind the page data in the read buffer, so each ReadVXPageData
  // call refreshes what it shows.
  const std::uint8_t* status = read.data() + spp * 512u;
  std::uniform_int_distribution<int> byte(0, 255);
  bool passed = true;
  std::uint32_t tested = 0;
  for (std::size_t t = 0; t < blocks.size() && passed; ++t)
    for (std::uint32_t p = 0; p < vx_planes && passed; ++p) {
      // Assumes failure for this round, so every break below leaves the test failed; only a round
      // that clears all checks sets it back.
      passed = false;
      // The sector field selects the plane by its offset in the multiplane page: with 32 sectors
      // per page, plane 1 starts at sector 32.
      const _VX_MODE_ADDRESS_K641 a{blocks[t].bZone, blocks[t].bBlock, 0, 0, static_cast<std::uint8_t>(p * spp)};
      // Erase, blank read and write run in mode 1; the mode changes to 2 only for the read that
      // verifies the data.
      Change2SDRMode(1, 1);
      if (EraseVXBlock(&a, slc) == 0) break;
      DbgTcharPrint(u"[TestRWPulseWidth] BlockIdx=%d\n", static_cast<int>(t));
      OutputVXAddress(&a);
      DbgTcharPrint(u"Start R/W/R test\n");
      if (ReadVXPageData(&a, 0, read.data(), sectors) == 0) break;
      // Bit 0 of status byte 161 has to be set on the freshly erased page and clear after the
      // write. The first check shows that the page was really blank, the second that the write
      // left something there.
      if ((status[161] & 1) == 0) {
        DbgTcharPrint(u"Non-0xFF when read(EccStatus=0x%02X)\n", status[29]);
        break;
      }
      // Fresh random data for each round keeps an earlier round's contents from passing the
      // comparison. Only the page data is filled and compared, not the extra sector.
      for (std::size_t i = 0; i < spp * 512u; ++i) data[i] = static_cast<std::uint8_t>(byte(m_Random));
      if (WriteVXPageData(&a, 0, data.data(), sectors) == 0) break;
      Change2SDRMode(2, 1);
      if (ReadVXPageData(&a, 0, read.data(), sectors) == 0) break;
      if (status[29] != 0) {
        DbgTcharPrint(u"[TestRWPulseWidth] Verify Block ECC Fail!!(EccStatus=0x%02X)\n", status[29]);
      } else if (!std::equal(data.begin(), data.begin() + spp * 512u, read.begin())) {
        DbgTcharPrint(u"[TestRWPulseWidth] Data Compare Error! VX zone=%02X block=%02X page=%02X\n", a.bZone, a.bBlock,
                      a.wPage);
      } else if ((status[161] & 1) != 0) {
        DbgTcharPrint(u"[TestRWPulseWidth] Failed due to all FF! VX zone=%02X block=%02X page=%02X\n", a.bZone,
                      a.bBlock, a.wPage);
      } else if ((status[160] & 1) != 0) {
        DbgTcharPrint(u"[TestRWPulseWidth] Failed due to ecc uncorrect! VX zone=%02X block=%02X page=%02X\n", a.bZone,
                      a.bBlock, a.wPage);
      } else {
        DbgTcharPrint(u"[TestRWPulseWidth] Verify Block Pass! VX zone=%02X block=%02X page=%02X\n", a.bZone, a.bBlock,
                      a.wPage);
        passed = true;
        ++tested;
      }
    }
  // Reached after a pass and after each break, so the flash does not stay in the verify mode.
  Change2SDRMode(1, 1);
  // passed starts out true, so the count of finished rounds is needed too: a loop that ran no
  // round must not report success.
  return passed && tested > 0 ? 1 : 0;
}
