// The SDR/DDR switches, the interface registers, the DDR record and the DDR
// detection on a simulated drive whose flash switches by its maker's lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "engine_fixture.h"
#include "platform/debug_output.h"

namespace {

using dginit_k641::testing::EngineRig;
using dginit_k641::testing::LoggedCommand;
using Bytes = std::vector<std::uint8_t>;

// Differs from the byte 29 value below, so a test that reads a delay back from register 0xC831 can
// tell which of the two CIS bytes was used, or that neither was.
constexpr std::uint8_t kCisDqs = 0x3A;      // CIS byte 15
constexpr std::uint8_t kCisDqsUsb3 = 0x5B;  // CIS byte 29

// The profile differs between makers only in `interface_maker`; geometry stays the same, so
// differing results come from the maker or from the firmware file name.
sim::FlashProfile ProfileOf(std::uint8_t maker) {
  auto p = sim::StandardProfile(8, 1);
  p.interface_maker = maker;
  return p;
}

// 2 FS planes over one native plane, 1,024 good native blocks per zone group of
// 4 zones, ECC level 2 everywhere; the flash of `maker` in SDR mode.
struct InterfaceRig : EngineRig {
  // The body runs in a fixed order: drive configuration, boot record and CIS, engine creation,
  // then the table builds. The later steps work on what the earlier ones wrote, so a test that
  // needs another drive setting passes it in `configure`; changing it after construction is too
  // late for the setup commands.
  explicit InterfaceRig(std::uint8_t maker = 2, const char16_t* mp_bin = u"MP_58201XYZ.bin",
                        std::function<void(sim::DriveConfig&)> configure = {})
      : EngineRig(3, ProfileOf(maker)) {
    // An empty `std::function` throws when called, so the default argument has to be skipped here.
    if (configure) drive->WithState([&](sim::DriveState& s) { configure(s.config); });
    folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    const qv::BootInfo b = Info();
    // The maker goes into the low nibble: maker 2 gives 0x12, maker 4 gives 0x14. It has to agree
    // with the maker in the flash profile, which decides what the simulated flash accepts.
    b.bFS_Card_Mode()[0] = static_cast<std::uint8_t>(0x10 | maker);
    b.FSPlane(2);
    b.bmECCMode(3);
    b.VXPlane(1);
    b.bFS_ZonePerCE(4);
    b.bFS_ZonePerCE_1P(8);
    b.bVX_ZonePerCEGrp(8);
    b.bZonePerDie(1);
    b.bSectorPerPage(static_cast<std::uint8_t>(NativePageSectors()));
    b.bVX_SectorPerPage(static_cast<std::uint8_t>(NativePageSectors()));
    b.bVX_Plane(1);
    b.bBadColumnSectPerCE(2);
    b.bSpecialCaseFlag(0);
    b.bSortOutAttr(0);
    b.bVX_Card_Mode()[0] = 0;
    // The low bits start clear and byte 1 starts at zero. The ladder test later looks for bit 0x40
    // in byte 1, which proves something only because it is cleared here.
    b.bOpt_Card_Mode()[0] = 0xF0;
    b.bOpt_Card_Mode()[1] = 0;
    b.wUserPageNum(40);
    b.wStrongPageNum(12);
    // Zero serves as the "nothing recorded" value: the detection tests expect it to be still there
    // after a failed or stopped detection.
    b.bDDRDummyCycle(0);
    std::fill_n(record->boot->group0[qv::kBootEntryZoneGap], 256, 0);
    std::fill(record->bitmap.begin(), record->bitmap.end(), 0);
    // Both nibbles hold 2, which is the `EccLevel = 2` that the block traces of the detection are
    // expected to print.
    std::fill(record->ecc_levels.begin(), record->ecc_levels.end(), 0x22);
    record->cis[15] = kCisDqs;
    record->cis[29] = kCisDqsUsb3;
    // Set_RW_CMD_PulseWidth_Access is tested against these two bytes: 0x01 from byte 26 is
    // expected in register 0xC82D and 0x22 from byte 27 in 0xC82C.
    record->cis[26] = 0x01;
    record->cis[27] = 0x22;
    RegisterTestCode();
    engine = Make(mp_bin);
    // The test code is padded with zeros to 512 bytes. `std::copy` does not check the destination,
    // so kTestCode must not grow beyond that size.
    std::vector<std::uint8_t> code(512, 0);
    std::copy(kTestCode.begin(), kTestCode.end(), code.begin());
    engine->DoExcuteInitCode(code.data(), 0x9000, 1);
    // The bitmap and ECC level tables are initialised before the scan and the level build fill
    // them; the detection picks its test blocks from the result.
    engine->DoInitializeBitMapTbl();
    engine->DoInitializeVXBitMapAndEccLevelTbl();
    engine->DoScanBuildVXBitmap();
    engine->DoBuildVxECCLevelTable();
    // The bad-column table holds no entry: every section ends at once.
    for (std::size_t s = 0; s < 8; ++s) {
      // Each section takes two bytes, 0xFF then 0x7F, so the eight sections cover offsets 0x1700
      // to 0x170F.
      engine->m_bSortOutBuf[0x1700 + 2 * s] = 0xFF;
      engine->m_bSortOutBuf[0x1700 + 2 * s + 1] = 0x7F;
    }
    // Taken last, so that the commands of the setup above stay out of Sent() and of the helpers
    // built on it.
    mark = host->Commands().size();
  }
  qv::BootInfo Info() { return record->boot->Group0Info(); }
  // The commands since the rig was ready.
  std::vector<LoggedCommand> Sent() const {
    // `all` is a copy of the log, and the result is built from it before it goes out of scope.
    // `mark` must not exceed the log's length, which holds as long as the log only grows.
    const auto all = host->Commands();
    return {all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()};
  }
  // The bytes written to one register of memory space 2, in order.
  Bytes RegisterWrites(std::uint16_t address) const {
    // The address is matched high byte first: 0xC831 needs 0xC8 in CDB byte 3 and 0x31 in byte 4.
    // Repeated writes are kept, so tests can check the order of values and not just the last one.
    Bytes values;
    for (const LoggedCommand& c : Sent())
      if (c.cdb.size() >= 7 && c.cdb[0] == 0xE0 && c.cdb[1] == 0x01 && c.cdb[2] == 0x02 &&
          c.cdb[3] == (address >> 8) && c.cdb[4] == (address & 0xFF) && !c.data.empty())
        values.push_back(c.data[0]);
    return values;
  }
  // The set-features CDBs sent, bytes 0-9.
  std::vector<Bytes> Features() const {
    // Commands that the drive fails are listed too, which the retry test relies on. The CDB is cut
    // to ten bytes so that it compares equal to what Feature() builds.
    std::vector<Bytes> out;
    for (const LoggedCommand& c : Sent())
      if (c.cdb.size() >= 10 && c.cdb[0] == 0xE0 && c.cdb[1] == 0x39) out.emplace_back(c.cdb.begin(), c.cdb.begin() + 10);
    return out;
  }
  // Looks into the simulated memory directly instead of sending a read command, so a check does
  // not disturb the command log.
  std::uint8_t Register(std::uint16_t address) {
    return drive->WithState([&](sim::DriveState& s) { return s.memory.Byte(2, address); });
  }
  bool Ddr() { return drive->WithState([](sim::DriveState& s) { return s.ddr; }); }
  // This is the drive's own counter and `mark` is not subtracted. The exact counts in the
  // detection tests therefore rely on the setup not using those operations.
  std::uint64_t Op(std::uint8_t op) { return drive->Counters().vendor_ops[op]; }
  // As a member of the derived struct, the engine is destroyed before the drive, host and record
  // that the base provides.
  std::unique_ptr<CDgInitK641> engine;
  std::size_t mark = 0;
};

// The last byte carries direction and mode argument: Change2DDRMode(1, 0) is expected to send
// 0x21, Change2DDRMode(0, 1) 0x20 and Change2SDRMode(2, 0) 0x02. Bytes 5 to 7 are the other three
// parameters, zero in every case here.
Bytes Feature(std::uint8_t p1, std::uint8_t address, std::uint8_t param0, std::uint8_t mode) {
  return {0xE0, 0x39, p1, address, param0, 0x00, 0x00, 0x00, 0x01, mode};
}

// --- Switches ---------------------------------------------------------------------

TEST(DgInitInterfaceTest, EveryMakersSetFeaturesInBothDirections) {
  struct Case {
    const char* name;
    std::uint8_t maker;
    std::optional<Bytes> ddr;  // unset: no command
    std::optional<Bytes> sdr;
    // Zero only for maker 0. Maker 3 has no command in either direction and still returns 1, so a
    // result of 1 does not prove that the flash changed mode.
    int sdr_result;
    const char16_t* ddr_trace;
  };
  const Case cases[] = {
      {"Samsung", 0, Feature(0xEF, 0x02, 0x00, 0x21), std::nullopt, 0,
       u"[3]: [Change2DDRMode] Samsung set feature : cmd=0xEF addr=0x02 data=0x00 00 00 00\n"},
      {"Hynix", 1, Feature(0xEF, 0x01, 0x20, 0x21), Feature(0xEF, 0x01, 0x00, 0x01), 1,
       u"[3]: [Change2DDRMode] Hynix set feature : cmd=0xEF addr=0x01 data=0x20 00 00 00\n"},
      {"Micron", 2, Feature(0xEF, 0x01, 0x25, 0x21), Feature(0xEF, 0x01, 0x00, 0x01), 1,
       u"[3]: [Change2DDRMode] Micron/Intel set feature : cmd=0xEF addr=0x01 data=0x25 00 00 00\n"},
      {"Toshiba 4", 4, Feature(0xEF, 0x80, 0x00, 0x21), Feature(0xEF, 0x80, 0x01, 0x01), 1,
       u"[3]: [Change2DDRMode] Toshiba/Sandisk set feature : cmd=0xEF addr=0x80 data=0x00 00 00 00\n"},
      {"Toshiba 5", 5, Feature(0xEF, 0x80, 0x00, 0x21), Feature(0xEF, 0x80, 0x01, 0x01), 1, nullptr},
      {"maker 3: no table", 3, std::nullopt, std::nullopt, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InterfaceRig rig(c.maker);
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->Change2DDRMode(1, 0), 1);
    // Grows along with the log: Features() returns everything since `mark`, so the check after the
    // SDR switch must still contain the DDR command.
    std::vector<Bytes> expected;
    if (c.ddr) expected.push_back(*c.ddr);
    EXPECT_EQ(rig.Features(), expected);
    if (c.ddr_trace != nullptr) {
      EXPECT_TRUE(capture.Contains(c.ddr_trace));
    }
    // The mode is checked on the simulated flash itself, because for maker 3 the return value is 1
    // while the flash stays in SDR.
    EXPECT_EQ(rig.Ddr(), c.ddr.has_value());
    EXPECT_EQ(rig.engine->Change2SDRMode(1, 0), c.sdr_result);
    if (c.sdr) expected.push_back(*c.sdr);
    EXPECT_EQ(rig.Features(), expected);
    // Samsung flash cannot go back; every other maker's flash is in SDR again.
    EXPECT_EQ(rig.Ddr(), c.maker == 0);
  }
}

// With the second argument set, the CDB carries 0xFF with address and data zero in place of the
// maker's set-features line. The third call leaves it clear and gets the normal line, with mode
// byte 0x02 from its first argument.
TEST(DgInitInterfaceTest, CalibrationOnlyLinesAndTheModeArgument) {
  InterfaceRig rig(2);
  platform::DebugCapture capture;
  EXPECT_EQ(rig.engine->Change2DDRMode(0, 1), 1);
  EXPECT_EQ(rig.engine->Change2SDRMode(2, 1), 1);
  EXPECT_EQ(rig.engine->Change2SDRMode(2, 0), 1);
  EXPECT_EQ(rig.Features(),
            (std::vector<Bytes>{Feature(0xFF, 0x00, 0x00, 0x20), Feature(0xFF, 0x00, 0x00, 0x02),
                                Feature(0xEF, 0x01, 0x00, 0x02)}));
  EXPECT_TRUE(capture.Contains(
      u"[3]: [Change2SDRMode] Clock Calibration only set feature : cmd=0xEF addr=0x01 data=0x00 00 00 00\n"));
  EXPECT_TRUE(capture.Contains(u"[3]: [Change2SDRMode] Change to SDR Mode!!\n"));
}

TEST(DgInitInterfaceTest, SdrSwitchOfSpecialFlash) {
  struct Case {
    const char* name;
    std::uint8_t maker;
    // The firmware file name selects the special flash types. Maker 2 appears with three names:
    // one refuses to leave toggle mode, one forces mode 1, and the plain one follows the caller's
    // argument in the calibration test above.
    const char16_t* mp_bin;
    int clock_only;
    int result;
    std::vector<Bytes> sent;
    const char16_t* trace;
  };
  const Case cases[] = {
      {"Samsung refuses", 0, u"MP_58201XYZ.bin", 0, 0, {}, u"[3]: [Change2SDRMode] Do not support samsung flash!\n"},
      {"Samsung refuses the clock calibration too", 0, u"MP_58201XYZ.bin", 1, 0, {}, nullptr},
      {"N28 runs in toggle mode only", 2, u"MP_58201DE1H.bin", 0, 1, {},
       u"[3]: [Change2SDRMode] Default Toggle flash!\n"},
      {"B27B runs in toggle mode only", 4, u"MP_58201DF1G.bin", 1, 1, {}, nullptr},
      {"N18 always switches with mode 1", 2, u"MP_58201DE1E.bin", 0, 1, {Feature(0xEF, 0x01, 0x00, 0x01)}, nullptr},
      {"maker 6 has no SDR line", 6, u"MP_58201XYZ.bin", 0, 1, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InterfaceRig rig(c.maker, c.mp_bin);
    platform::DebugCapture capture;
    // Mode 2 is passed on purpose: the N18 row expects mode byte 0x01, and with an argument of 1
    // that override could not be seen.
    EXPECT_EQ(rig.engine->Change2SDRMode(2, c.clock_only), c.result);
    EXPECT_EQ(rig.Features(), c.sent);
    if (c.trace != nullptr) {
      EXPECT_TRUE(capture.Contains(c.trace));
    }
  }
}

// The middle entry is chosen, rounded down: with n entries the index is (n - 1) / 2, so 5 entries
// give index 2, 4 give index 1 and 254 give index 126. A byte of 0xFF ends the table, which is why
// 0x30 in the second row is not counted. With no entries, or with 255 or more before an end mark,
// the CIS value is used; V3 and V4 flash use it even when the table is valid.
TEST(DgInitInterfaceTest, DqsDelayFromTheCalibrationTableOrTheCis) {
  struct Case {
    const char* name;
    Bytes table;
    const char16_t* mp_bin;
    std::uint8_t phy;
    std::uint8_t expected;
    bool from_table;
  };
  const Case cases[] = {
      {"5 entries: the 3rd", {0x11, 0x12, 0x13, 0x14, 0x15}, u"MP_58201XYZ.bin", 0, 0x13, true},
      {"4 entries: the 2nd", {0x21, 0x22, 0x23, 0x24, 0xFF, 0x30}, u"MP_58201XYZ.bin", 0, 0x22, true},
      {"1 entry", {0x31}, u"MP_58201XYZ.bin", 4, 0x31, true},
      {"empty: CIS byte 15", {}, u"MP_58201XYZ.bin", 0, kCisDqs, false},
      {"empty on USB 3: CIS byte 29", {}, u"MP_58201XYZ.bin", 4, kCisDqsUsb3, false},
      {"255 entries without an end mark", Bytes(255, 0x33), u"MP_58201XYZ.bin", 0, kCisDqs, false},
      {"256 entries without an end mark", Bytes(256, 0x33), u"MP_58201XYZ.bin", 4, kCisDqsUsb3, false},
      {"254 entries: the 127th", Bytes(254, 0x44), u"MP_58201XYZ.bin", 0, 0x44, true},
      {"V3 flash", {0x11, 0x12, 0x13}, u"MP_58201DE69.bin", 0, kCisDqs, false},
      {"V4 flash", {0x11, 0x12, 0x13}, u"MP_58201DF6C.bin", 4, kCisDqsUsb3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda holds `c` by reference, which is fine because the constructor calls it before
    // returning.
    InterfaceRig rig(2, c.mp_bin, [&](sim::DriveConfig& config) { config.dqs_candidates = c.table; });
    rig.engine->m_bUsbPhyKind = c.phy;
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->Change2DDRMode(1, 0), 1);
    EXPECT_EQ(rig.Register(0xC831), c.expected);
    // Two writes are expected in each row: 0xF7 first, for the calibration, and the chosen delay
    // after it. The order matters, since the last write is what the register keeps.
    EXPECT_EQ(rig.RegisterWrites(0xC831), (Bytes{0xF7, c.expected}));
    // The member records a delay from the table only. On the CIS path it stays 0 although the
    // register holds the CIS value.
    EXPECT_EQ(rig.engine->m_bDQSDelay, c.from_table ? c.expected : 0);
    EXPECT_EQ(capture.Contains(u"[3]: [Change2DDRMode] Do not have any valid DQS, set DQS by CIS\n"), !c.from_table);
    if (!c.from_table) {
      EXPECT_TRUE(capture.Contains(u"[3]: [Set_DQS_Delay] DQS = 0x" +
                                   platform::Format(u"%02X", c.expected) + u" !!\n"));
    }
  }
}

TEST(DgInitInterfaceTest, DdrSwitchRetriesOnceThroughSdr) {
  InterfaceRig rig(1);
  sim::FaultRule rule;
  rule.op = 0x39;
  // One failure is enough to hit the first DDR command and let the SDR command and the second DDR
  // attempt through.
  rule.times = 1;
  rig.drive->AddFault(rule);
  platform::DebugCapture capture;
  EXPECT_EQ(rig.engine->Change2DDRMode(1, 0), 1);
  EXPECT_EQ(rig.Features(), (std::vector<Bytes>{Feature(0xEF, 0x01, 0x20, 0x21), Feature(0xEF, 0x01, 0x00, 0x01),
                                                Feature(0xEF, 0x01, 0x20, 0x21)}));
  EXPECT_TRUE(capture.Contains(u"[3]: [Change2DDRMode] Hynix set feature failed!\n"));
  // Each attempt writes 0xF7 anew, and the final delay follows only after the attempt that
  // succeeded. 0x0C is neither of the CIS values, so it comes from the calibration table.
  EXPECT_EQ(rig.RegisterWrites(0xC831), (Bytes{0xF7, 0xF7, 0x0C}));

  // Two failed attempts end the switch.
  InterfaceRig twice(4);
  // With `times` at 0 the rule does not run out, so the second attempt fails as well and no final
  // delay is written after the two 0xF7 values.
  rule.times = 0;
  twice.drive->AddFault(rule);
  EXPECT_EQ(twice.engine->Change2DDRMode(1, 0), 0);
  EXPECT_EQ(twice.RegisterWrites(0xC831), (Bytes{0xF7, 0xF7}));
}

TEST(DgInitInterfaceTest, AFailedCisDelayWriteFailsTheSwitch) {
  // This is the V3 file name from the delay test, which takes the delay from the CIS whatever the
  // table holds, so the second write to 0xC831 is certain to be the CIS one.
  InterfaceRig rig(2, u"MP_58201DE69.bin");
  sim::FaultRule rule;
  rule.op = 0x01;
  rule.address = 0xC831;
  rule.skip = 1;  // the calibration value goes through, the CIS value does not
  rule.times = 2;  // memory writes are sent twice before they count as failed
  rig.drive->AddFault(rule);
  EXPECT_EQ(rig.engine->Change2DDRMode(1, 0), 0);
}

TEST(DgInitInterfaceTest, RegisterWriters) {
  InterfaceRig rig;
  platform::DebugCapture capture;
  // The start value has bits 0 and 7 set. Set_CLK is expected to add bit 1 and keep the rest,
  // giving 0x83; a plain overwrite would lose them.
  rig.drive->WithState([](sim::DriveState& s) { s.memory.SetByte(2, 0xC829, 0x81); });
  // The first argument is FMC_CLK and goes to 0xC009, the second is ECC_CLK and goes to 0xC00A.
  // The trace prints them in the opposite order.
  EXPECT_EQ(rig.engine->Set_CLK(0x12, 0x34), 1);
  EXPECT_EQ(rig.Register(0xC009), 0x12);
  EXPECT_EQ(rig.Register(0xC00A), 0x34);
  EXPECT_EQ(rig.Register(0xC829), 0x83);
  EXPECT_TRUE(capture.Contains(u"[3]: [Set_CLK] ECC_CLK = 0x34 , FMC_CLK = 0x12.\n"));

  // 0x10 comes last so that 0xC841 still holds 0x44 from the pass before; reading 0x00 then shows
  // that the dummy cycle was really written.
  for (const auto& [iface, dummy] : {std::pair<std::uint8_t, std::uint8_t>{0x40, 0x44}, {0x20, 0x44}, {0x10, 0x00}}) {
    EXPECT_EQ(rig.engine->Set_Interface(iface), 1);
    EXPECT_EQ(rig.Register(0xC82E), iface);
    EXPECT_EQ(rig.Register(0xC841), dummy);
  }
  EXPECT_TRUE(capture.Contains(u"[3]: [Set_Interface] bInterface = 0x40 , bDummy_Cycle = 0x44 !!\n"));

  EXPECT_EQ(rig.engine->Set_RW_CMD_PulseWidth_Access(), 1);
  EXPECT_EQ(rig.Register(0xC82C), 0x22);
  EXPECT_EQ(rig.Register(0xC82D), 0x01);
  EXPECT_TRUE(capture.Contains(
      u"[3]: [Set_RW_CMD_PulseWidth_Access] bCMDPulseWidth_Access = 0x22 , bRWPulseWidth_Access = 0x01.\n"));

  sim::FaultRule rule;
  rule.op = 0x01;
  rule.address = 0xC00A;
  rule.times = 2;
  rig.drive->AddFault(rule);
  EXPECT_EQ(rig.engine->Set_CLK(0x12, 0x34), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [Set_CLK] WriteMemory (0xC00A) Fail!"));
}

// --- The DDR record ---------------------------------------------------------------

TEST(DgInitInterfaceTest, TurnOnOffDdrSettingPerMaker) {
  struct Case {
    const char* name;
    std::uint8_t maker;
    const char16_t* mp_bin;
    std::uint8_t opt_on;  // bOpt_Card_Mode [0] from 0xF4 | 0x03 start
  };
  // The byte starts at 0xF6: bits 1 and 2 set, bit 0 clear.
  const Case cases[] = {
      {"Samsung", 0, u"MP_58201XYZ.bin", 0xF1},       {"Hynix", 1, u"MP_58201XYZ.bin", 0xF3},
      {"Micron", 2, u"MP_58201XYZ.bin", 0xF2},        {"maker 3", 3, u"MP_58201XYZ.bin", 0xF2},
      {"Toshiba 4", 4, u"MP_58201XYZ.bin", 0xF3},     {"Toshiba 5", 5, u"MP_58201XYZ.bin", 0xF3},
      {"B27B (Toshiba)", 4, u"MP_58201DF1G.bin", 0xF1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InterfaceRig rig(c.maker, c.mp_bin);
    const qv::BootInfo b = rig.Info();
    // Only the low three bits may change. From 0xF6, Samsung gives 0xF1 and Hynix 0xF3: bit 2 is
    // cleared for every maker, bits 0 and 1 depend on the flash, and the high nibble stays.
    b.bOpt_Card_Mode()[0] = 0xF6;
    b.bytes()[476] = 0xC3;
    // Cleared first, so that the CIS values found at offsets 11 and 94 must have been put there by
    // the call.
    b.bCisByte15Copy(0);
    b.bCisByte29Copy(0);
    rig.engine->m_bSortOutBuf[0x81C] = 0x81;
    platform::DebugCapture capture;
    rig.engine->TurnOnOffDDRSetting(1);
    EXPECT_EQ(b.bOpt_Card_Mode()[0], c.opt_on);
    // Bit 5 is switched on here and bit 4 in the sort-out buffer byte below. The start values 0xC3
    // and 0x81 have other bits set to show that those survive both directions.
    EXPECT_EQ(b.bytes()[476], 0xE3);
    EXPECT_EQ(rig.engine->m_bSortOutBuf[0x81C], 0x91);
    EXPECT_EQ(b.bytes()[11], kCisDqs);
    EXPECT_EQ(b.bytes()[94], kCisDqsUsb3);
    EXPECT_TRUE(capture.Contains(u"[3]: [TurnOnOffDDRSetting] m_enSortingTableExist=0x00, xIsOn=0x01\n"));
    rig.engine->TurnOnOffDDRSetting(0);
    // Switching off clears all three low bits rather than restoring the 0xF6 from before: 0xF3
    // becomes 0xF0.
    EXPECT_EQ(b.bOpt_Card_Mode()[0], c.opt_on & 0xF8);
    EXPECT_EQ(b.bytes()[476], 0xC3);
    EXPECT_EQ(rig.engine->m_bSortOutBuf[0x81C], 0x81);
  }
}

// --- DDR detection ------------------------------------------------------------------

struct DetectRig : InterfaceRig {
  // `min_dummy` sets the lowest dummy cycle at which the simulated drive reads correctly in DDR
  // mode: with 0x80, 0x44 and 0x64 fail and 0x84 passes.
  DetectRig(std::uint8_t maker, std::uint8_t min_dummy)
      : InterfaceRig(maker, u"MP_58201XYZ.bin", [min_dummy](sim::DriveConfig& c) { c.min_dummy_cycle = min_dummy; }) {
    engine->m_nSectorTestErr = 1;  // the sector check has its own tests
    // The detection is tested on a drive that is already in DDR mode. EXPECT is used because
    // gtest's fatal ASSERT macros return from the function and cannot be used in a constructor.
    EXPECT_EQ(engine->Change2DDRMode(1, 0), 1);
    // Moved forward so that the commands of the DDR switch do not count as part of the detection.
    mark = host->Commands().size();
  }
};

// The dummy cycle climbs in steps of 0x20 from 0x44, up to 0xC4 on U3 and 0xA4 on U2, while Hynix
// gets the single value 0x22. The recorded value is not always the passing one: the U2 row passes
// at 0xA4 and records 0xC4, one step higher, whereas the U3 and Hynix rows record the value that
// passed.
TEST(DgInitDdrDetectionTest, DummyCycleLadders) {
  struct Case {
    const char* name;
    std::uint8_t maker;
    std::uint8_t phy;
    std::uint8_t min_dummy;
    int result;
    Bytes ladder;
    std::uint8_t boot_104;
  };
  const Case cases[] = {
      {"U3 passes at once", 2, 4, 0x00, 1, {0x44}, 0x44},
      {"U3 passes at 0x84", 2, 4, 0x80, 1, {0x44, 0x64, 0x84}, 0x84},
      {"U3 gives up after 0xC4", 2, 4, 0xFF, 0, {0x44, 0x64, 0x84, 0xA4, 0xC4}, 0x00},
      {"U2 passes at 0xA4", 4, 0, 0xA4, 1, {0x44, 0x64, 0x84, 0xA4}, 0xC4},
      {"U2 gives up after 0xA4", 4, 0, 0xFF, 0, {0x44, 0x64, 0x84, 0xA4}, 0x00},
      {"Hynix passes at 0x22", 1, 0, 0x22, 1, {0x22}, 0x22},
      {"Hynix tries 0x22 only", 1, 4, 0x30, 0, {0x22}, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DetectRig rig(c.maker, c.min_dummy);
    rig.engine->m_bUsbPhyKind = c.phy;
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->DoDetectDDRMode(), c.result);
    EXPECT_EQ(rig.RegisterWrites(0xC841), c.ladder);
    EXPECT_EQ(rig.Info().bDDRDummyCycle(), c.boot_104);
    if (c.result == 1) {
      // With the ladder 0x44, 0x64, 0x84 the first block is written three times and the other
      // seven once, so 10 writes in all.
      EXPECT_EQ(rig.Op(0x79), 8u + c.ladder.size() - 1);  // eight blocks, the first once per dummy cycle
      EXPECT_TRUE(capture.Contains(u"[3]: [DoDetectDDRMode] DDR mode write/read testing pass! The Dummy_cycle in "
                                   u"InitBoot[0x68] is 0x" +
                                   platform::Format(u"%02X", c.boot_104) + u"\n"));
    } else {
      EXPECT_EQ(rig.Op(0x79), c.ladder.size());  // the first block, once per dummy cycle
      EXPECT_TRUE(capture.Contains(u"[3]: [DoDetectDDRMode] Test Fail & bDummy_Cycle = 0x" +
                                   platform::Format(u"%02X", c.ladder.back()) + u"\n"));
    }
    // The two-byte bad-column table went to the controller first.
    EXPECT_NE(rig.Info().bOpt_Card_Mode()[1] & 0x40, 0);
  }
}

TEST(DgInitDdrDetectionTest, TestBlocksAndTheirTraces) {
  DetectRig rig(2, 0);
  platform::DebugCapture capture;
  EXPECT_EQ(rig.engine->DoDetectDDRMode(), 1);
  // One CE group: eight blocks, each search from one eighth of the good blocks
  // further on, on alternating planes.
  const std::uint32_t step = rig.engine->m_pstVxBitTbl->wGoodVxBlkCnt / 8u;
  std::uint32_t n = 0;
  for (int i = 0; i < 8; ++i) {
    // Moves to the next block when the parity does not fit, since odd and even block numbers stand
    // for the two planes. The extra 1 stays in `n` and carries into the later searches.
    if (n % 2 != static_cast<std::uint32_t>(i % 2)) ++n;
    const std::u16string line = u"[3]: [DoDetectDDRMode] wSLCGoodBlk[" + platform::FromUtf8(std::to_string(i)) +
                                u"] = 0x" + platform::Format(u"%04X", n) + u" , EccLevel = 2\n";
    EXPECT_TRUE(capture.Contains(line)) << i;
    n += step;
  }
  EXPECT_TRUE(capture.Contains(u"[3]: [DoDetectDDRMode] Zone per CE = 8, Test block count = 0x08\n"));
  EXPECT_TRUE(capture.Contains(u"[3]: [DoDetectDDRMode] Doing DDR Test on U2 Mode"));
  EXPECT_TRUE(capture.Contains(
      u"[3]: [DoDetectDDRMode] NO.0 (8) Zone = 0x00, Block = 0x00, bDummy_Cycle = 0x44\n"));
  EXPECT_TRUE(capture.Contains(u"[3]: [DoDetectDDRMode] Max Ecc P0~P3 (0x00, 0x00, 0x00, 0x00)\n"));
  // Each block erased before its write and after its read.
  EXPECT_EQ(rig.Op(0x11), 16u);
  EXPECT_EQ(rig.Op(0x74), 8u);
}

// The limit depends on the ECC mode. In mode 1 it is 24 / 3 = 8 and must be exceeded to fail, so 8
// errors pass and 9 do not; in mode 9 even 24 errors pass.
TEST(DgInitDdrDetectionTest, EccLimitByMode) {
  struct Case {
    const char* name;
    std::uint8_t ecc_mode;
    std::uint8_t bit_errors;
    int bc_mode;
    int result;
  };
  const Case cases[] = {
      {"mode 1: 9 is above 24 / 3", 1, 9, 0, 0},
      {"mode 1: 8 passes", 1, 8, 0, 1},
      {"mode 1: the DDR-test bad-column mode ignores the limit", 1, 9, 1, 1},
      {"mode 9: 24 passes", 9, 24, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DetectRig rig(2, 0);
    rig.Info().bmECCMode(c.ecc_mode);
    rig.engine->m_nDDRTestBCMode = c.bc_mode;
    // The written test block shows `bit_errors` in one frame when it is read.
    sim::Drive* drive = rig.drive.get();
    const std::uint8_t errors = c.bit_errors;
    // The errors are set just before each read command, when the block has already been erased and
    // written, so neither step can remove them. The size check comes first because CDB bytes 3 and
    // 4 are read below.
    rig.host->BeforeCommand([drive, errors](const Bytes& cdb) {
      if (cdb.size() < 5 || cdb[0] != 0xE0 || cdb[1] != 0x74) return;
      drive->WithState([&](sim::DriveState& s) {
        // The block number comes from the CDB high byte first: 0x01 and 0x02 give 258. It is
        // translated to the physical block, because bit errors are stored per physical page.
        const auto parts = sim::CurrentMap(s).NativeBlockParts(cdb[3] * 256u + cdb[4]);
        s.nand.SetBitErrors(sim::PhysPage{parts[0], 0}, {0, errors});
      });
    });
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->DoDetectDDRMode(), c.result);
    EXPECT_EQ(capture.Contains(u"[3]: [DoDetectDDRMode] ECC too high (> 0x08)\n"), c.result == 0);
  }
}

TEST(DgInitDdrDetectionTest, FailuresEndTheDetection) {
  {
    SCOPED_TRACE("ECC mode above the table");
    DetectRig rig(2, 0);
    // The detection stops before its first write, as the count of operation 0x79 shows; the
    // highest mode that the limit test uses is 9.
    rig.Info().bmECCMode(10);
    EXPECT_EQ(rig.engine->DoDetectDDRMode(), 0);
    EXPECT_EQ(rig.Op(0x79), 0u);
  }
  {
    SCOPED_TRACE("no CE group");
    DetectRig rig(2, 0);
    // The group count is an integer division, so 1 / 2 gives 0 and there are no blocks to test. An
    // empty test must count as failed, not as passed.
    rig.engine->m_bVXExtIntMode = 2;  // one CE: 1 / 2 groups
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->DoDetectDDRMode(), 0);
    EXPECT_EQ(rig.Op(0x79), 0u);
    EXPECT_TRUE(capture.Contains(u"[3]: [DoDetectDDRMode] DDR mode write/read testing failed!\n"));
  }
  {
    SCOPED_TRACE("a write failure");
    DetectRig rig(2, 0);
    sim::FaultRule rule;
    rule.op = 0x79;
    rig.drive->AddFault(rule);
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->DoDetectDDRMode(), 0);
    EXPECT_TRUE(capture.Contains(u"[3]: [DoDetectDDRMode] Write Fail"));
    // A failed write ends the detection before its read; it is not taken as a reason to try the
    // next dummy cycle.
    EXPECT_EQ(rig.Op(0x74), 0u);
  }
  {
    SCOPED_TRACE("a read failure that is not the dummy cycle");
    DetectRig rig(2, 0);
    sim::FaultRule rule;
    rule.op = 0x74;
    rig.drive->AddFault(rule);
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->DoDetectDDRMode(), 0);
    // 0x69D still holds the write's elapsed time: its first byte is 0.
    EXPECT_TRUE(capture.Contains(u"[3]: [DoDetectDDRMode] ECC Fail & Err code = 0x00\n"));
    // Only a read failure reported as a dummy cycle problem moves up the ladder. Here the error
    // code reads 0x00, so 0x44 stays the single value tried.
    EXPECT_EQ(rig.RegisterWrites(0xC841), Bytes{0x44});
  }
  {
    SCOPED_TRACE("a stop at the progress report of the third block");
    DetectRig rig(2, 0);
    // The stop is given as an absolute call number, so the calls made so far are added. The check
    // comes before the block's write, hence two writes and not three.
    rig.host->StopAtProgressCall(rig.host->ProgressCalls() + 3);
    EXPECT_EQ(rig.engine->DoDetectDDRMode(), 0);
    EXPECT_EQ(rig.Op(0x79), 2u);
    // Two good blocks are not a pass: the dummy cycle is recorded only when the whole test has
    // succeeded.
    EXPECT_EQ(rig.Info().bDDRDummyCycle(), 0);
  }
}

}  // namespace
