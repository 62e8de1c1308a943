// The QC compare report against texts written out by hand: a table of ports as
// a QC job could have left them, each with the whole report (or none).
#include "window/qc_report_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/text.h"

namespace qv::window {
namespace {

// Each report that is shown starts with these two lines, even one with no block after them.
constexpr std::u16string_view kHeader =
    u"\tFlash Info\tQCSetting\r\n\t-------------------------------------------------\r\n";

// One port as a finished job could leave it. A case changes only the fields it needs; the zeros
// and empty texts left in the rest are part of what the expected reports rely on.
struct Port {
  // Zero in an entry means the check passed: with all flags on and this row untouched, no report
  // comes out.
  jobs::QCResultRow results{};
  std::unique_ptr<_stQCSetting> measured = std::make_unique<_stQCSetting>();
  std::unique_ptr<UsbDeviceRecord> drive = std::make_unique<UsbDeviceRecord>();
  std::unique_ptr<settings::QCGlobals> qc = std::make_unique<settings::QCGlobals>();

  // Check `entry` switched on and failed with `code`.
  void Fail(std::size_t entry, std::uint8_t code) {
    // A block needs both the flag and the code. The first two cases of the table set only one of
    // them each and expect no report.
    qc->flags[entry] = 1;
    results[entry] = code;
  }
  // The builder gets pointers into this port, so the port must outlive the call.
  std::optional<std::u16string> Report() const {
    return BuildQCCompareReportText({&results, measured.get(), drive.get(), qc.get()});
  }
};

// N is deduced from the array itself, so the length handed on is the field's own and a plain
// pointer does not compile.
template <std::size_t N>
void Put(char16_t (&field)[N], std::u16string_view text) {
  platform::CopyToField(field, N, text);
}

struct Case {
  const char* name;
  std::function<void(Port&)> set;
  // No value differs from Shown(u""): the first means no report at all, the second a report of the
  // header alone.
  std::optional<std::u16string> report;  // after the header; none: nothing shown
};

std::u16string Shown(std::u16string_view blocks) { return std::u16string(kHeader) + std::u16string(blocks); }

TEST(QcReportTextTest, EachFailedCheckShowsItsBlock) {
  const Case cases[] = {
      {"all flags off: nothing shown whatever the entries hold",
       [](Port& p) { p.results.fill(17); },
       std::nullopt},
      {"a passed check shows nothing", [](Port& p) { p.qc->flags.fill(1); }, std::nullopt},
      {"a failed Channel B check has no block but is shown", [](Port& p) { p.Fail(13, 14); }, Shown(u"")},
      {"IDs as four upper-case digits, texts blank-trimmed, in the table's order",
       [](Port& p) {
         // Entry 3 is set first on purpose: the report still lists entries 0, 1 and 3 in that
         // order.
         p.Fail(3, 4);
         p.Fail(0, 1);
         p.Fail(1, 2);
         p.drive->VID = 0xabc;
         // The PID is 1234 on both sides and its line still appears, so the stored code decides
         // and not a new comparison of the values.
         p.drive->PID = 0x1234;
         p.qc->setting.VID = 0xABCD;
         p.qc->setting.PID = 0x1234;
         Put(p.drive->SCSIProductString, u"Flash Disk   ");
         Put(p.qc->setting.SCSIProduct, u"Flash  ");
       },
       Shown(u"VID\t0ABC\t\tABCD\r\nPID\t1234\t\t1234\r\nSCSI-P\tFlash Disk\tFlash\r\n")},
      {"the USB texts and a super-speed drive's current",
       [](Port& p) {
         p.Fail(2, 3);
         p.Fail(4, 5);
         p.Fail(5, 6);
         p.Fail(6, 7);
         Put(p.drive->SCSICustomerString, u"VXNT");
         // Only trailing blanks go: the report keeps the leading one, " Maker".
         Put(p.drive->USBCustomerString, u" Maker ");
         Put(p.qc->setting.USBProduct, u"Disk");
         // At super speed the drive's figure counts in steps of 8 mA, so 112 gives 896mA. The
         // setting's 500 is already in mA and is shown unchanged.
         p.drive->MaxPower = 112;
         p.drive->ConnectionInfo.Speed = 3;
         p.qc->setting.Power = 500;
       },
       Shown(u"SCSI-V\tVXNT\t\r\nUSB-V\t Maker\t\r\nUSB-P\t\tDisk\r\nPower\t896mA\t\t500mA\r\n")},
      {"SNType 0: the serial beside SN, upper-cased",
       [](Port& p) {
         p.Fail(8, 9);
         Put(p.drive->SerialNumberString, u"ab12 ");
         Put(p.qc->setting.SN, u"cd34");
         // Must not turn up in the report while SNType is 0.
         Put(p.qc->setting.SN0, u"unused");
       },
       Shown(u"SN\tAB12\tCD34\r\n")},
      {"SNType 1: the range SN0~SN1",
       [](Port& p) {
         p.Fail(8, 9);
         p.qc->setting.SNType = 1;
         Put(p.drive->SerialNumberString, u"z9");
         // The trailing blank is dropped before the tilde is added, which gives A000~A999.
         Put(p.qc->setting.SN0, u"a000 ");
         Put(p.qc->setting.SN1, u"a999");
       },
       Shown(u"SN\tZ9\tA000~A999\r\n")},
      {"the measured date, flash type, IDs, CEs, bin name and capacity",
       [](Port& p) {
         // Each code is the entry plus one, 10 for entry 9 up to 16 for entry 15. Entry 13 is left
         // out, as it has no block of its own.
         for (std::size_t e : {9, 10, 11, 12, 14, 15}) p.Fail(e, static_cast<std::uint8_t>(e + 1));
         Put(p.measured->MPDate, u"20260101");
         Put(p.qc->setting.MPDate, u"20251231");
         Put(p.measured->FlashName, u"98DE98927A50");
         // The report shows TH58TEG8DDKT, the twelve characters that follow "TSB_".
         Put(p.qc->setting.FlashName, u"TSB_TH58TEG8DDKTA20_X");
         Put(p.measured->FlashID0, u"98DE98927A50");
         Put(p.qc->setting.FlashID0, u"98DE98927A51");
         // FlashID1 stays empty, so the second of the three FlashID lines has no setting. This one
         // keeps its lower case, unlike the serial numbers.
         Put(p.qc->setting.FlashID2, u"98de98927a52");
         p.measured->ChannelA = 4;
         // The setting holds a power of two: 3 is shown as 8. The measured 4 is shown as it is.
         p.qc->setting.ChannelA = 3;
         Put(p.measured->FWBinName, u"fw_a.bin");
         Put(p.qc->setting.FWBinName, u"FW_B");
         p.measured->CapacityMin = 3815;
         p.qc->setting.CapacityMin = 7600;
         p.qc->setting.CapacityMax = 7700;
       },
       Shown(u"MPDate\t20260101\t20251231\r\n"
             u"FlashType\t98DE98927A50\tTH58TEG8DDKT\r\n"
             u"FlashID\t98DE98927A50\t98DE98927A51\r\n"
             u"FlashID\t98DE98927A50\t\r\n"
             u"FlashID\t98DE98927A50\t98de98927a52\r\n"
             u"CEs\t4\t\t8\r\n"
             u"FWBinName\tfw_a.bin\tFW_B\r\n"
             u"Capacity\t3815(MB)\t\t7600~7700(MB)\r\n")},
      {"a short flash type and a CE count past eight bits",
       [](Port& p) {
         p.Fail(10, 11);
         p.Fail(12, 13);
         Put(p.measured->FlashName, u"98DE98927A50");
         // Only seven characters follow "TSB_", fewer than the twelve shown for a full name, and
         // the column stays empty.
         Put(p.qc->setting.FlashName, u"TSB_SHORT_X");
         p.measured->ChannelA = 2;
         // 1 shifted left by 9 is 512, whose low eight bits are zero, so the report shows 0.
         p.qc->setting.ChannelA = 9;  // 512
       },
       Shown(u"FlashType\t98DE98927A50\t\r\nCEs\t2\t\t0\r\n")},
      {"partition kinds by their short names",
       [](Port& p) {
         p.Fail(16, 17);
         p.measured->Partition = 0;
         p.qc->setting.Partition = 3;
       },
       Shown(u"Partition\tP\t\tP+S\r\n")},
      {"a LUN volume error under the partition check",
       [](Port& p) {
         p.qc->setting.Check_Partition = 1;
         // The flags come from the setting here, so the case also covers the step from
         // Check_Partition to the LUN lines.
         p.qc->flags = settings::DeriveQCCheckFlags(p.qc->setting);
         p.results[21] = 27;
       },
       Shown(u"Partition\t\t\tSecond Lun Error (Volume Label Error)\r\n")},
      {"a LUN volume error without the partition flag shows nothing",
       [](Port& p) { p.results[21] = 27; },
       std::nullopt},
      {"a reformat that found the secure LUN locked, with Check_Format on",
       [](Port& p) {
         // No flag is set in this case; Check_Format alone lets both partition lines through.
         p.qc->setting.Check_Format = 1;
         p.results[16] = 17;
         p.results[23] = 30;
         p.measured->Partition = 3;
         p.qc->setting.Partition = 3;
       },
       Shown(u"Partition\tP+S\t\tP+S\r\nPartition\t\t\tSecure Lun Locked\r\n")},
      {"the file checks and the empty-LUN texts",
       [](Port& p) {
         p.Fail(17, 18);
         p.Fail(18, 19);
         // Entry 19 has several codes with texts of their own: 25 is the unsupported file system,
         // 1 in the next case a LUN that was not empty.
         p.Fail(19, 25);
       },
       Shown(u"HiddenArea\tCompare Files Error\r\nCopyTest\tCopy Test Failed\r\n"
             u"Check Empty Lun:\tThe file system was unsupported.\r\n")},
      {"a LUN that was not empty", [](Port& p) { p.Fail(19, 1); }, Shown(u"Lun was not empty\r\n")},
  };
  for (const Case& c : cases) {
    // A fresh port for each case, so no flag or code carries over.
    Port port;
    c.set(port);
    const std::optional<std::u16string> report = port.Report();
    // Stops the test before either side is compared as text; past this line both hold a report or
    // neither does.
    ASSERT_EQ(report.has_value(), c.report.has_value()) << c.name;
    if (report) EXPECT_EQ(platform::ToUtf8(*report), platform::ToUtf8(*c.report)) << c.name;
  }
}

TEST(QcReportTextTest, KindNamesAndLunErrorLines) {
  // 8 and -1 lie just outside the known kinds 0 to 7 and give an empty name.
  const std::pair<int, std::u16string> kinds[] = {{0, u"P"},     {1, u"C"},     {2, u"P+P"},   {3, u"P+S"},
                                                  {4, u"C+P"},   {5, u"C+S"},   {6, u"P+P+S"}, {7, u"C+P+S"},
                                                  {8, u""},      {-1, u""}};
  for (const auto& [kind, name] : kinds) EXPECT_EQ(GetPartitionKindShortName(kind), name) << kind;

  jobs::QCResultRow r{};
  // Entries 20, 21 and 22 belong to the first, second and third LUN, so LUN index 1 reads r[21].
  r[20] = 26;
  r[21] = 28;
  r[22] = 29;
  EXPECT_EQ(BuildLunErrorLine(r, 0), u"Partition\t\t\tFirst Lun Error (File System Type Error)\r\n");
  EXPECT_EQ(BuildLunErrorLine(r, 1), u"Partition\t\t\tSecond Lun Error (Access Type Error)\r\n");
  EXPECT_EQ(BuildLunErrorLine(r, 2), u"Partition\t\t\tThird Lun Error (Compare Files Error)\r\n");
  r[22] = 25;  // not a volume-check code
  EXPECT_EQ(BuildLunErrorLine(r, 2), u"");
  // There are lines for three LUNs only; index 3 gives an empty text.
  EXPECT_EQ(BuildLunErrorLine(r, 3), u"");
}

}  // namespace
}  // namespace qv::window
