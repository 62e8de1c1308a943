// The QC job's drive checks: one table over (switches, drive values) giving the
// port's result row and the job's end; the measured values; the rules the job
// and the QC report share.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "device/cis_records.h"
#include "device/device_exception.h"
#include "device/k641a.h"
#include "device/qc_rules.h"
#include "device/stored_mp_record.h"
#include "jobs/port_globals.h"
#include "platform/fake_clock.h"
#include "platform/text.h"
#include "settings/qc_globals.h"
#include "shared/device_table.h"
#include "window/ui_device_table.h"

namespace qv::device {
namespace {

// Runs DoQCJobs against a drive made entirely of plain values and checks what it leaves behind for
// the port. The values reach the job by two ways: PlaceDrive puts the USB and SCSI descriptors
// into the UI device table, and QcJobDevice holds the flash ID page, the CIS and the stored
// record. Run publishes the settings as QC globals, places the drive, builds a new device and
// turns a thrown exception into its code. The outcome is then read from the per-port result and
// measured-value rows, which are global, so the fixture clears them at its end. The QcRules tests
// at the end call the shared rule functions directly, without a device.
constexpr int kPort = 6;

// What the drive gives the job.
struct DriveValues {
  // The defaults agree with MatchingSettings, so a test changes just the value it is about. Change
  // a default here and the matching setting has to follow.
  std::uint16_t vid = 0x13FE, pid = 0x6300;
  // The SCSI texts are blank-padded to 8 and 16 characters, while the settings hold them unpadded;
  // a match therefore depends on trailing blanks being ignored.
  std::u16string scsi_vendor = u"QV      ", scsi_product = u"USB DISK        ";
  std::u16string usb_vendor = u"QV", usb_product = u"USB DISK";
  // Speed 2 counts MaxPower in units of 2, so 50 gives 100, the Power in MatchingSettings; speed 3
  // counts in units of 8 and gives 400.
  std::uint8_t max_power = 50, speed = 2;
  std::u16string serial = u"07A1B2C3";
  std::string mp_time = "2024/03/15_10:20:30";
  std::array<std::uint8_t, 6> id{0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51};
  int ce_count = 2;
  std::string bin_name = "aa01.bin";  // written into its 50-byte field, 0-ended when shorter
  bool record_readable = true;
  std::uint32_t lun_sectors[4] = {2097152, 1048576, 0, 0};  // 1,536 MB
  bool swap_code = true;
  bool secure_lun = false;  // the CIS layout of Public + Security (kind 3), else Public (kind 0)
};

// The station's class with the drive's answers given by the test.
class QcJobDevice : public CK641A {
 public:
  // Builds the drive's memory once, in the constructor; later changes to the DriveValues reach
  // only the overrides below, which read them through v_.
  QcJobDevice(_stDIDeroSetting* settings, platform::Clock& clock, const DriveValues& v)
      : CK641A(kPort, settings, clock), v_(v) {
    std::copy(v.id.begin(), v.id.end(), m_IDPage.begin());
    std::memset(record_.data(), 0, record_.size());
    // The 19 characters of the time fill record bytes 20 to 38, the place from which the QC date
    // is formed.
    std::copy(v.mp_time.begin(), v.mp_time.end(), record_.begin() + 20);
    // Copies at most 50 bytes, so a longer name cannot run into the next field. A shorter one ends
    // at a zero left by the memset; one of exactly 50 has no terminator at all.
    std::copy(v.bin_name.begin(), v.bin_name.begin() + std::min<std::size_t>(v.bin_name.size(), 50),
              record_.begin() + 149);
    // This text starts at byte 199, directly after the bin name field (149 + 50). A reader that
    // misses the field's end would take these characters as part of a 50-byte name, which the
    // table's full-length case would show.
    const std::string tag = "QV520DIDero_201012D";
    std::copy(tag.begin(), tag.end(), record_.begin() + 199);
    // The CIS gets the scrambled form, but ReadStoredMPRecord hands out the plain one, so the
    // scrambling is done on a copy and record_ stays readable.
    std::array<std::uint8_t, kMPRecordBytes> scrambled = record_;
    ScrambleMPRecord(scrambled);
    std::copy(scrambled.begin(), scrambled.end(), m_CISInfo.begin() + kStoredRecordCisOffset);
    // Each LUN size is stored as four bytes, highest first, from CIS byte 516 on. LUN 0's
    // 2,097,152 sectors are 0x00200000 and become 00 20 00 00 at 516 to 519; LUN 1 follows at 520.
    for (int l = 0; l < 4; ++l)
      for (int b = 0; b < 4; ++b)
        m_CISInfo[516 + 4 * l + b] = static_cast<std::uint8_t>(v.lun_sectors[l] >> (24 - 8 * b));
    // The index is 33, LUN 0's attribute byte. With N (byte 32) at 1 and LUN 1's attribute (byte
    // 34) at 0x48, the same rule gives kind 3, as in the "P+S visible" row of the partition test.
    m_CISInfo[35 - 2] = 0x08;  // LUN 0 public: partition kind 0
    if (v.secure_lun) {
      m_CISInfo[32] = 1;
      m_CISInfo[34] = 0x48;
    }
  }
  // A 0 here makes the job end with 62572 before its checks.
  int IsRunningSwapCode() override { return v_.swap_code ? 1 : 0; }
  int ReadFlashID() override {
    // Counted so that a test can prove the job stopped before it came to the flash.
    ++id_reads;
    return v_.ce_count;
  }
  int ReadStoredMPRecord(std::span<std::uint8_t, kMPRecordBytes> out) override {
    // A failed read leaves `out` untouched. Only the bin name check (entry 14) fails in that case;
    // the date check still passes, so it does not depend on this call.
    if (!v_.record_readable) return 0;
    std::copy(record_.begin(), record_.end(), out.begin());
    return 1;
  }
  int id_reads = 0;

 private:
  // A reference, not a copy: the DriveValues given to Run must outlive any further call on the
  // device.
  const DriveValues& v_;
  std::array<std::uint8_t, kMPRecordBytes> record_{};
};

// The settings that fit the drive values above; no switch on.
_stQCSetting MatchingSettings() {
  _stQCSetting s{};
  s.VID = 0x13FE;
  s.PID = 0x6300;
  platform::CopyToField(s.SCSIVendor, 9, u"QV");
  platform::CopyToField(s.SCSIProduct, 17, u"USB DISK");
  // The trailing blanks are deliberate: the drive reports "QV" without them, and the two must
  // still match.
  platform::CopyToField(s.USBVendor, 128, u"QV  ");
  platform::CopyToField(s.USBProduct, 128, u"USB DISK");
  s.Power = 100;
  platform::CopyToField(s.SN, 128, u"07A1B2C3");
  platform::CopyToField(s.MPDate, 17, u"20240315");
  // The part between the two underscores is 14 characters long and starts with the drive's ID.
  // Length matters, because a part of exactly 12 characters is not compared.
  platform::CopyToField(s.FlashName, 128, u"QV_983A98A37651XX_TLC");
  platform::CopyToField(s.FlashID0, 13, u"983A98A37651");
  // The channel settings are exponents: 1 asks for 2 to the power of 1, so 2 CEs, which is the
  // drive's ce_count.
  s.ChannelA = 1;
  s.ChannelB = 1;
  // Upper case against the stored "aa01.bin": the bin name is compared without regard to letter
  // case.
  platform::CopyToField(s.FWBinName, 260, u"AA01.BIN");
  s.CapacityMin = 1000;
  s.CapacityMax = 2000;
  return s;
}

// Leaves the H2 data, format, partition and MP version switches as they are. Tests that need one
// of them set it on top, so a failure from those steps cannot come in unnoticed through this
// helper.
void AllDriveChecksOn(_stQCSetting& s) {
  for (int* check : {&s.Check_VID, &s.Check_PID, &s.Check_SCSIVendor, &s.Check_SCSIProduct, &s.Check_USBVendor,
                     &s.Check_USBProduct, &s.Check_Power, &s.Check_SN, &s.Check_MPDate, &s.Check_FlashType,
                     &s.Check_FlashID, &s.Check_ChannelA, &s.Check_ChannelB, &s.Check_FWBinName,
                     &s.Check_Capacity})
    *check = 1;
}

class QcJobTest : public ::testing::Test {
 protected:
  QcJobTest() : settings_(std::make_unique<_stDIDeroSetting>()) {
    std::memset(settings_.get(), 0, sizeof(_stDIDeroSetting));
    window::SetUIDeviceTable(&table_);
  }
  ~QcJobTest() override {
    // The global pointer has to go before table_ does; a destructor's body runs before the members
    // are destroyed, so the order holds. The settings and rows are reset too, since they outlive
    // the fixture and would leak into the next test.
    window::SetUIDeviceTable(nullptr);
    settings::UpdateQCGlobals(_stQCSetting{});
    jobs::g_QCResultByPort.Set(kPort, {});
    jobs::g_QCActualByPort.Set(kPort, {});
  }

  // Can be called again for the same port, as the table-driven tests do for every case; Place is
  // expected to succeed each time.
  void PlaceDrive(const DriveValues& v) {
    auto r = std::make_unique<UsbDeviceRecord>();
    ClearDeviceRecord(*r);
    platform::CopyToField(r->InstanceID, kPathChars, u"USB\\VID_13FE&PID_6300\\07A1B2C3");
    r->VID = v.vid;
    r->PID = v.pid;
    platform::CopyToField(r->SCSICustomerString, kPathChars, v.scsi_vendor);
    platform::CopyToField(r->SCSIProductString, kPathChars, v.scsi_product);
    platform::CopyToField(r->USBCustomerString, kPathChars, v.usb_vendor);
    platform::CopyToField(r->USBProductString, kPathChars, v.usb_product);
    platform::CopyToField(r->SerialNumberString, kPathChars, v.serial);
    r->MaxPower = v.max_power;
    r->ConnectionInfo.Speed = v.speed;
    ASSERT_TRUE(table_.Place(kPort, *r));
  }

  // Runs the job: the code it threw (0: it returned).
  std::uint32_t Run(const _stQCSetting& s, const DriveValues& v, QcJobDevice** out = nullptr) {
    // Settings and drive are in place before the device is built, and each run gets a new device,
    // so nothing a previous job cached in its device can affect this one.
    settings::UpdateQCGlobals(s);
    PlaceDrive(v);
    device_ = std::make_unique<QcJobDevice>(settings_.get(), clock_, v);
    if (out) *out = device_.get();
    try {
      device_->DoQCJobs();
    } catch (const CTQDeviceException& e) {
      // Every failure that ends the job here must also ask for a rollback, whichever code it
      // carries.
      EXPECT_TRUE(e.Rollback());
      return e.ErrorCode();
    }
    return 0;
  }

  std::unique_ptr<_stDIDeroSetting> settings_;
  platform::FakeClock clock_;
  window::UIDeviceTable table_;
  // Declared last so that it is destroyed first, while the settings record and the clock it was
  // given still exist.
  std::unique_ptr<QcJobDevice> device_;
};

TEST_F(QcJobTest, ResultRowAndEndOverSwitchesAndDriveValues) {
  using Row = std::map<std::size_t, std::uint8_t>;  // entry -> code; the others 0
  struct Case {
    const char* name;
    std::function<void(_stQCSetting&)> settings;
    std::function<void(DriveValues&)> drive;
    Row row;
    std::uint32_t thrown;  // 0: returns
  };
  // Switches the drive checks on first and applies the case's change afterwards, so a case can
  // still override anything.
  const auto all = [](auto more) {
    return [more](_stQCSetting& s) {
      AllDriveChecksOn(s);
      more(s);
    };
  };
  // The generic parameter lets one lambda stand for "no change" to both the settings and the drive
  // values.
  const auto none = [](auto&) {};
  const std::string full_name = std::string(46, 'N') + ".bin";  // fills its 50 bytes
  // A failing check writes its entry's index plus one, for example entry 8 gets 9, and the job
  // ends with 62574. Each row names one entry at most, because the first failure stops the checks
  // that follow.
  const Case cases[] = {
      {"all switches off", none, none, {}, 0},
      {"every drive check on, all matching", all(none), none, {}, 0},
      {"VID and PID both wrong: only entry 0",
       all([](_stQCSetting& s) {
         // Both values are wrong, yet entry 1 stays 0, which shows that the PID is not reached
         // once the VID has failed.
         s.VID = 0x1234;
         s.PID = 0x4321;
       }),
       none, {{0, 1}}, 62574},
      {"PID wrong", all([](_stQCSetting& s) { s.PID = 0x6301; }), none, {{1, 2}}, 62574},
      {"SCSI vendor wrong", all([](_stQCSetting& s) { platform::CopyToField(s.SCSIVendor, 9, u"qv"); }), none,
       {{2, 3}}, 62574},
      {"USB product wrong ends before a wrong capacity",
       all([](_stQCSetting& s) {
         platform::CopyToField(s.USBProduct, 128, u"USB DISK 2");
         s.CapacityMax = 10;
       }),
       none, {{5, 6}}, 62574},
      {"power at high speed is MaxPower x 2", all([](_stQCSetting& s) { s.Power = 400; }), none, {{6, 7}},
       62574},
      {"power at super speed is MaxPower x 8", all([](_stQCSetting& s) { s.Power = 400; }),
       [](DriveValues& v) { v.speed = 3; }, {}, 0},
      {"Check_MPVersion compares nothing",
       [](_stQCSetting& s) {
         s.Check_MPVersion = 1;
         platform::CopyToField(s.MPVersion, 128, u"not the drive's");
       },
       none, {}, 0},
      {"SNType 0: a serial equal but for trailing blanks",
       all([](_stQCSetting& s) { platform::CopyToField(s.SN, 128, u"07a1b2c3   "); }),
       [](DriveValues& v) { v.serial = u"07A1B2C3  "; }, {}, 0},
      {"SNType 0: another serial", all([](_stQCSetting& s) { platform::CopyToField(s.SN, 128, u"07A1B2C4"); }),
       none, {{8, 9}}, 62574},
      {"a lower-case serial inside SN0..SN1",
       all([](_stQCSetting& s) {
         // The range test must ignore letter case: by plain character codes "07a1b2c5" sorts after
         // "07A1B2C9" and would fall outside.
         s.SNType = 1;
         platform::CopyToField(s.SN0, 128, u"07A1B2C0");
         platform::CopyToField(s.SN1, 128, u"07A1B2C9");
       }),
       [](DriveValues& v) { v.serial = u"07a1b2c5"; }, {}, 0},
      {"a serial past SN1",
       all([](_stQCSetting& s) {
         // SNType 2 is checked against the range just like SNType 1; "07A1B2D0" lies just past the
         // upper end "07A1B2C9".
         s.SNType = 2;
         platform::CopyToField(s.SN0, 128, u"07A1B2C0");
         platform::CopyToField(s.SN1, 128, u"07A1B2C9");
       }),
       [](DriveValues& v) { v.serial = u"07A1B2D0"; }, {{8, 9}}, 62574},
      {"the MP date of another day", all([](_stQCSetting& s) { platform::CopyToField(s.MPDate, 17, u"20240316"); }),
       none, {{9, 10}}, 62574},
      {"a flash-type part of 12 characters is not compared",
       all([](_stQCSetting& s) { platform::CopyToField(s.FlashName, 128, u"QV_000000000000_TLC"); }), none, {}, 0},
      {"a longer flash-type part starting with another ID",
       all([](_stQCSetting& s) { platform::CopyToField(s.FlashName, 128, u"QV_983A98A37650X_TLC"); }), none,
       {{10, 11}}, 62574},
      {"FlashID1 in lower case matches",
       all([](_stQCSetting& s) {
         // FlashID0 is made wrong so that only FlashID1 can give the match; one fitting ID is
         // enough.
         platform::CopyToField(s.FlashID0, 13, u"ECD7949A7E50");
         platform::CopyToField(s.FlashID1, 13, u"983a98a37651");
       }),
       none, {}, 0},
      {"no flash ID matches", all([](_stQCSetting& s) { platform::CopyToField(s.FlashID0, 13, u"983A98A37652"); }),
       none, {{11, 12}}, 62574},
      {"ChannelA asks for 4 CEs", all([](_stQCSetting& s) { s.ChannelA = 2; }), none, {{12, 13}}, 62574},
      {"ChannelB asks for 1 CE", all([](_stQCSetting& s) { s.ChannelB = 0; }), none, {{13, 14}}, 62574},
      {"FWBinName without extension equals a stored .bin name",
       all([](_stQCSetting& s) { platform::CopyToField(s.FWBinName, 260, u"aa01"); }), none, {}, 0},
      {"another bin name", all([](_stQCSetting& s) { platform::CopyToField(s.FWBinName, 260, u"AA02"); }), none,
       {{14, 15}}, 62574},
      {"the stored record cannot be read", all(none), [](DriveValues& v) { v.record_readable = false; },
       {{14, 15}}, 62574},
      {"a bin name filling its field without terminator ends at the field",
       all([&full_name](_stQCSetting& s) {
         platform::CopyToField(s.FWBinName, 260, platform::FromUtf8(full_name.substr(0, 46)));
       }),
       [&full_name](DriveValues& v) { v.bin_name = full_name; }, {}, 0},
      {"capacity at CapacityMin", all([](_stQCSetting& s) { s.CapacityMin = 1536; }), none, {}, 0},
      {"capacity at CapacityMax", all([](_stQCSetting& s) { s.CapacityMax = 1536; }), none, {}, 0},
      {"capacity above CapacityMax", all([](_stQCSetting& s) { s.CapacityMax = 1535; }), none, {{15, 16}}, 62574},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _stQCSetting s = MatchingSettings();
    c.settings(s);
    DriveValues v;
    c.drive(v);
    // Nonzero leftovers in entries 0 to 2 make a missing reset visible, even in the cases where no
    // check fails.
    jobs::g_QCResultByPort.Set(kPort, jobs::QCResultRow{7, 7, 7});  // an earlier job's row
    EXPECT_EQ(Run(s, v), c.thrown);
    // The whole row is compared, so an extra entry written by another check fails the case as
    // well.
    jobs::QCResultRow want{};
    for (const auto& [entry, code] : c.row) want[entry] = code;
    EXPECT_EQ(jobs::g_QCResultByPort.Get(kPort), want);
  }
}

TEST_F(QcJobTest, RomCodeStopsBeforeAnyCheckWithTheRowsCleared) {
  _stQCSetting s = MatchingSettings();
  AllDriveChecksOn(s);
  // If the checks ran, this would set entry 0 and throw 62574 instead of 62572.
  s.VID = 0x1111;  // would fail
  DriveValues v;
  v.swap_code = false;
  jobs::g_QCResultByPort.Set(kPort, jobs::QCResultRow{1, 2, 3});
  _stQCSetting earlier{};
  earlier.Power = 5;
  jobs::g_QCActualByPort.Set(kPort, earlier);
  QcJobDevice* device = nullptr;
  EXPECT_EQ(Run(s, v, &device), 62572u);
  EXPECT_EQ(jobs::g_QCResultByPort.Get(kPort), jobs::QCResultRow{});
  EXPECT_EQ(jobs::g_QCActualByPort.Get(kPort).Power, 0);
  EXPECT_EQ(device->id_reads, 0);
}

TEST_F(QcJobTest, MeasuredValuesOfTheSwitchedOnChecks) {
  _stQCSetting s = MatchingSettings();
  for (int* check : {&s.Check_MPDate, &s.Check_FlashType, &s.Check_FlashID, &s.Check_ChannelA, &s.Check_FWBinName,
                     &s.Check_Capacity, &s.Check_Partition})
    *check = 1;
  s.Partition = 3;  // the drive is kind 0: the partition check fails, the values are measured all the same
  DriveValues v;
  // ChannelA is set to 2 further down, which asks for 4 CEs and so passes. Setting and count
  // differ here, so the measured value shows which of them was recorded.
  v.ce_count = 4;
  v.bin_name = "Mixed.Bin";
  platform::CopyToField(s.FWBinName, 260, u"MIXED");
  s.ChannelA = 2;
  EXPECT_EQ(Run(s, v), 62574u);
  // Entry 16 is the partition check; it is the only failure, as all other switched-on checks are
  // made to match.
  jobs::QCResultRow row{};
  row[16] = 17;
  EXPECT_EQ(jobs::g_QCResultByPort.Get(kPort), row);

  // Fields whose switch is off stay zero, so the byte comparison also proves that the job records
  // nothing for them: VID, Power and the serial number, for instance, remain empty.
  _stQCSetting want{};
  platform::CopyToField(want.FWBinName, 260, u"Mixed.Bin");  // as stored
  platform::CopyToField(want.MPDate, 17, u"20240315");
  platform::CopyToField(want.FlashName, 128, u"983A98A37651");
  platform::CopyToField(want.FlashID0, 13, u"983A98A37651");
  want.ChannelA = 4;  // the CE count, not its power of two
  want.CapacityMin = 1536;
  want.Partition = 0;
  const _stQCSetting got = jobs::g_QCActualByPort.Get(kPort);
  EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0);
  // These repeat parts of the byte comparison so that a failure names the field that differs.
  EXPECT_EQ(platform::FieldText(got.FWBinName), u"Mixed.Bin");
  EXPECT_EQ(platform::FieldText(got.MPDate), u"20240315");
  EXPECT_EQ(got.ChannelA, 4);
  EXPECT_EQ(got.CapacityMin, 1536);
}

// The first two steps on a drive that is not on any port: the test files are
// not found; the security status cannot be read, so a secure LUN counts as
// locked. A failed reformat ends the checks and fails the job whatever
// Check_Partition says, and the measured partition kind is kept for the report.
TEST_F(QcJobTest, TheTestDataCheckAndAFailedReformatEndTheJob) {
  struct Case {
    const char* name;
    std::function<void(_stQCSetting&)> settings;
    bool secure_lun;
    std::map<std::size_t, std::uint8_t> row;
    std::uint32_t thrown;
    // Zero is a valid partition kind, so "not measured" needs a value outside the range.
    int measured_kind;  // -1: the partition kind is not measured
  };
  const Case cases[] = {
      {"no H2 test data", [](_stQCSetting& s) { s.Check_H2Data = 1; }, false, {}, 62701, -1},
      {"reformat of another kind, Check_Partition off",
       [](_stQCSetting& s) {
         s.Check_Format = 1;
         s.Partition = 0;
       },
       true, {{16, 17}}, 62574, 3},
      {"reformat with the secure LUN locked",
       [](_stQCSetting& s) {
         s.Check_Format = 1;
         s.Check_Partition = 1;
         s.Partition = 3;
       },
       true, {{16, 17}, {23, 30}}, 62574, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _stQCSetting s = MatchingSettings();
    AllDriveChecksOn(s);
    // Entry 0 staying 0 in the wanted rows shows that the drive checks were never reached after
    // the failed first step.
    s.VID = 0x1111;  // would fail, were it checked
    c.settings(s);
    DriveValues v;
    v.secure_lun = c.secure_lun;
    QcJobDevice* device = nullptr;
    EXPECT_EQ(Run(s, v, &device), c.thrown);
    jobs::QCResultRow want{};
    for (const auto& [entry, code] : c.row) want[entry] = code;
    EXPECT_EQ(jobs::g_QCResultByPort.Get(kPort), want);
    if (c.measured_kind >= 0) EXPECT_EQ(jobs::g_QCActualByPort.Get(kPort).Partition, c.measured_kind);
  }
}

// --- The shared rules ------------------------------------------------------------

TEST(QcRules, PartitionKindOverTheLunBytes) {
  // With the flag 0x04 in CIS byte 37 the secure LUN is hidden: its attribute must then be 0x40,
  // not 0x48, and N leaves it out.
  constexpr std::uint8_t P = 0x08, C = 0x0A, S = 0x48, HS = 0x40;  // public, CD-ROM, secure, hidden secure
  struct Case {
    const char* name;
    std::uint8_t n, a0, a1, a2, flags;
    int kind;
  };
  // N is the number of visible LUNs less one: P+P+S has N = 2 when the secure LUN is visible and N
  // = 1 when it is hidden. Layouts that fit no kind give 0, the same value as a single public LUN,
  // so 0 alone does not prove a public-only drive.
  const Case cases[] = {
      {"P", 0, P, 0, 0, 0, 0},
      {"C", 0, C, 0, 0, 0, 1},
      {"P+P", 1, P, P, 0, 0, 2},
      {"P+S visible", 1, P, S, 0, 0, 3},
      {"P+S hidden", 0, P, HS, 0, 0x04, 3},
      {"C+P", 1, C, P, 0, 0, 4},
      {"C+S", 1, C, S, 0, 0, 5},
      {"P+P+S visible", 2, P, P, S, 0, 6},
      {"P+P+S hidden", 1, P, P, HS, 0x04, 6},
      {"C+P+S visible", 2, C, P, S, 0, 7},
      {"C+P+S hidden", 1, C, P, HS, 0x04, 7},
      {"one CD-ROM LUN with N = 1: none fits", 1, C, 0, 0, 0, 0},
      {"P+S with a visible secure LUN counted as hidden", 0, P, S, 0, 0x04, 0},
      {"C+S with the secure LUN hidden: none fits", 0, C, HS, 0, 0x04, 0},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, qc::kCisBytes> cis{};
    cis[32] = c.n;
    cis[33] = c.a0;
    cis[34] = c.a1;
    cis[35] = c.a2;
    cis[37] = c.flags;
    EXPECT_EQ(qc::PartitionKind(cis), c.kind) << c.name;
  }
}

TEST(QcRules, TextsAsTheJobAndTheReportFormThem) {
  EXPECT_EQ(qc::TrimTrailingBlanks(u"QV  "), u"QV");
  EXPECT_EQ(qc::TrimTrailingBlanks(u"   "), u" ");  // the first character stays
  EXPECT_EQ(qc::TrimTrailingBlanks(u""), u"");
  EXPECT_EQ(qc::TrimTrailingBlanks(u" a b "), u" a b");
  // An empty part and no part differ: one underscore gives an empty text, none gives nullopt.
  EXPECT_EQ(qc::FlashTypePart(u"QV_ABC"), u"");  // no second "_"
  EXPECT_EQ(qc::FlashTypePart(u"QVABC"), std::nullopt);
  EXPECT_EQ(qc::FlashTypePart(u""), std::nullopt);
  EXPECT_EQ(qc::FlashTypePart(u"_X_Y_Z"), u"X");
  EXPECT_EQ(qc::FileSystemCode(u"FAT"), 0);
  EXPECT_EQ(qc::FileSystemCode(u"FAT32"), 1);
  EXPECT_EQ(qc::FileSystemCode(u"exFAT"), 2);
  EXPECT_EQ(qc::FileSystemCode(u"NTFS"), 3);
  EXPECT_EQ(qc::FileSystemCode(u"EXFAT"), -1);  // letter case counts
  EXPECT_EQ(qc::FileSystemCode(u"CDFS"), -1);
  // The expected count is 2 to the power of the setting: 0 gives 1 and 3 gives 8.
  EXPECT_EQ(qc::ExpectedCeCount(0), 1);
  EXPECT_EQ(qc::ExpectedCeCount(3), 8);
  EXPECT_TRUE(qc::MPDateMatches(u"20240315", u"20240315 and more"));  // 8 bytes compared
  // Seven characters are too few: the comparison covers eight, so a shorter text does not match as
  // a prefix.
  EXPECT_FALSE(qc::MPDateMatches(u"2024031", u"20240315"));
  EXPECT_FALSE(qc::MPDateMatches(u"20240315", u"03152024"));  // the job's form, not the dialog's label
  // A record whose time text starts with a byte of 0x80 or more: it and the
  // next byte make one character, so the date is taken one place further.
  std::array<std::uint8_t, qc::kRecordBytes> record{};
  // The literal is split because a hex escape takes all hex digits that follow, and "12024" would
  // become part of it.
  const std::string text = "\x81" "12024/03/15_10:20:30";
  std::copy_n(text.begin(), 19, record.begin() + 20);
  // The date is characters 0-3, 5-6 and 8-9 of the decoded text. Here 0x81 and "1" merge into one
  // character, so the text reads that character, then "2024/03/15": 0-3 give it and "202", 5-6
  // give "/0" and 8-9 give "/1".
  EXPECT_EQ(qc::MPDateText(record), std::u16string(1, char16_t{0x8131}) + u"202/0/1");
}

}  // namespace
}  // namespace qv::device
