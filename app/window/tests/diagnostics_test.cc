// The device dump, the log summary block and the help picture's name, against
// texts and bytes written out by hand.
#include "window/diagnostics.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/text.h"
#include "test_util.h"

namespace qv::window {
namespace {

// Fills a USB record and a log summary in memory, runs them through the formatting functions and
// compares the results with literals written out by hand. The dump tests start from Record(), set
// what a case needs on top and join the returned lines. The summary test sends its lines through a
// settings::CLog into a temporary file and compares the raw bytes. The last two tests check plain
// mappings of a string and an index. Put copies text into a fixed field and adds the terminator,
// so the field must hold one unit more than the text.
void Put(char16_t* field, std::u16string_view text) {
  std::char_traits<char16_t>::copy(field, text.data(), text.size());
  field[text.size()] = 0;
}

// Adds no separator, so the line breaks in the expected texts must come from the dumped lines
// themselves.
std::u16string Joined(const std::vector<std::u16string>& lines) {
  std::u16string all;
  for (const std::u16string& l : lines) all += l;
  return all;
}

std::unique_ptr<UsbDeviceRecord> Record() {
  auto r = std::make_unique<UsbDeviceRecord>();
  // Zero is the base state the dump tests rely on: no drive letter, no flash bytes and an empty
  // inquiry block until a test sets them.
  std::memset(r.get(), 0, sizeof *r);
  Put(r->InstanceID, u"USB\\VID_6E2B&PID_537A\\0001");
  Put(r->DriverKeyName, u"{36FC}\\0005");
  Put(r->DeviceHandle, u"\\\\?\\usbstor#disk#0001");
  Put(r->TopologyPath, u"1-2-3");
  Put(r->ParentHubName, u"ROOT_HUB30");
  Put(r->HubName, u"HUB_A");
  r->TotalNumberOfHub = 2;
  Put(r->HubSerial, u"HS01");
  r->HubPortIndex = 1;
  r->DevicePortIndex = 3;
  r->UIPortIndex = 4;
  r->DevInst = 77;
  r->VID = 0x6E2B;
  r->PID = 0x537A;
  Put(r->USBCustomerString, u"Maker");
  Put(r->USBProductString, u"Stick");
  Put(r->SerialNumberString, u"0001");
  r->MaxPower = 0x26;
  Put(r->SCSICustomerString, u"MAKER");
  Put(r->SCSIProductString, u"STICK");
  return r;
}

TEST(DeviceDump, VxRecordAtSuperSpeedWithThreeVolumes) {
  auto r = Record();
  r->ConnectType = SORTING_BOARD;
  r->ConnectionInfo.Speed = UsbSuperSpeed;
  r->VXDev = 1;
  // Offset 40 is the 0x28 of the expected text. For a VX record the letters V, X, N, T come out
  // quoted, while the digit 1 comes out as its code, 0x31.
  std::memcpy(r->InquiryData + 40, "VXNT1", 5);
  const std::uint8_t flash[6] = {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51};
  std::memcpy(r->FlashID, flash, 6);
  const char16_t letters[3] = {u'E', u'F', u'G'};
  // The three volumes get values that differ by their index, so a line that reads the wrong
  // volume's field fails the comparison.
  for (int v = 0; v < 3; ++v) {
    Put(r->Volume[v], platform::FromUtf8("\\\\?\\Volume{" + std::to_string(v) + "}"));
    r->tchDriveLetter[v] = letters[v];
    r->FreeBytes[v] = 1000 + v;
    // 5000000000 is above 4294967295, so a total cut to 32 bits on its way into the text would not
    // match.
    r->TotalBytes[v] = 5000000000ull + v;
    r->TotalCluster[v] = 0x1A2B + v;
    // A short value that shows the padding: 0x10 is expected as 0x0010, four digits wide.
    r->FreeCluster[v] = 0x10 + v;
    Put(r->VolumeLabel[v], platform::FromUtf8("LUN" + std::to_string(v)));
    r->SerialNumber[v] = 0xC0FFEE00 + v;
    Put(r->FileSystem[v], v == 2 ? u"exFAT" : u"FAT32");
  }
  // The tag T and the index 5 come from the call, not from the record. MaxPower 0x26 is 38, and at
  // super speed the text counts 8 mA a unit: 38 * 8 = 304mA.
  const std::u16string want =
      u"\n[T].InstanceID[5](USB\\VID_6E2B&PID_537A\\0001)\n"
      u"[T].DriverKeyName[5]({36FC}\\0005)\n"
      u"[T].DeviceHandle[5] = \\\\?\\usbstor#disk#0001\n"
      u"[T].TopologyPath[5](1-2-3)\n"
      u"[T].ParentHubName[5](ROOT_HUB30)\n"
      u"[T].HubName[5](HUB_A)\n"
      u"[T].TotalNumberOfHub[5](2)\n"
      u"[T].HubSerial[5](HS01)\n"
      u"[T].HubPortIndex[5] = 1\n"
      u"[T].Device Port Index[5] = 3\n"
      u"[T].Connect Type[5] = SORTING_BOARD\n"
      u"[T].UI Port Index[5] = 4\n"
      u"[T].DevInst[5] = 77\n"
      u"[T].Current Working Speed[5] = Super Speed\n"
      u"[T].VXDev[5](TRUE)\n"
      u"[T].Inquiry Data[5] = Offset/Value(0x28/\"V\"), Offset/Value(0x29/\"X\"), Offset/Value(0x2A/\"N\"), "
      u"Offset/Value(0x2B/\"T\"), Offset/Value(0x2C/0x31)\n"
      u"[T].FlashID[5] = (98, 3A, 98, A3, 76, 51)\n"
      u"[T].VID[5] = 0x6E2B\n"
      u"[T].PID[5] = 0x537A\n"
      u"[T].USB Customer String[5] = \"Maker\"\n"
      u"[T].USB Product String[5] = \"Stick\"\n"
      u"[T].Serial Number String[5] = \"0001\"\n"
      u"[T].MaxPower[5] = 0x26(304mA)\n"
      u"[T].SCSI Customer String[5] = \"MAKER\"\n"
      u"[T].SCSI Product String[5] = \"STICK\"\n"
      u"[T].USB Device[5], Volume[0] = \\\\?\\Volume{0}, DriveLetter[0] = E, Capacity(1000 Bytes/5000000000 Bytes)\n"
      u"[T].USB Device[5], TotalCluster[0] = 0x1A2B, FreeCluster[0] = 0x0010\n"
      u"[T].USB Device[5], VolumeLabel[0] = \"LUN0\", SerialNumber[0] = \"0xC0FFEE00\", FileSystem[0] = \"FAT32\"\n"
      u"[T].USB Device[5], Volume[1] = \\\\?\\Volume{1}, DriveLetter[1] = F, Capacity(1001 Bytes/5000000001 Bytes)\n"
      u"[T].USB Device[5], TotalCluster[1] = 0x1A2C, FreeCluster[1] = 0x0011\n"
      u"[T].USB Device[5], VolumeLabel[1] = \"LUN1\", SerialNumber[1] = \"0xC0FFEE01\", FileSystem[1] = \"FAT32\"\n"
      u"[T].USB Device[5], Volume[2] = \\\\?\\Volume{2}, DriveLetter[2] = G, Capacity(1002 Bytes/5000000002 Bytes)\n"
      u"[T].USB Device[5], TotalCluster[2] = 0x1A2D, FreeCluster[2] = 0x0012\n"
      u"[T].USB Device[5], VolumeLabel[2] = \"LUN2\", SerialNumber[2] = \"0xC0FFEE02\", FileSystem[2] = \"exFAT\"\n";
  std::vector<std::u16string> lines = DumpDeviceRecord(*r, 5, u"T");
  EXPECT_EQ(Joined(lines), want);
  // 25 lines for the record and 3 for each of the 3 volumes make 34. The line break that opens the
  // text belongs to the first line and is no entry of its own.
  EXPECT_EQ(lines.size(), 34u);  // one debug-output write per line
}

// The part of the dump that ends before MaxPower, with only the connect type and speed left open.
// Callers add the MaxPower line themselves because its form depends on the speed. There is no
// FlashID line, and the inquiry bytes are plain hex even where they are letters.
std::u16string NonVxHead(const char16_t* connect, const char16_t* speed) {
  return std::u16string(u"\n[D].InstanceID[0](USB\\VID_6E2B&PID_537A\\0001)\n"
                        u"[D].DriverKeyName[0]({36FC}\\0005)\n"
                        u"[D].DeviceHandle[0] = \\\\?\\usbstor#disk#0001\n"
                        u"[D].TopologyPath[0](1-2-3)\n"
                        u"[D].ParentHubName[0](ROOT_HUB30)\n"
                        u"[D].HubName[0](HUB_A)\n"
                        u"[D].TotalNumberOfHub[0](2)\n"
                        u"[D].HubSerial[0](HS01)\n"
                        u"[D].HubPortIndex[0] = 1\n"
                        u"[D].Device Port Index[0] = 3\n"
                        u"[D].Connect Type[0] = ") +
         connect +
         u"\n"
         u"[D].UI Port Index[0] = 4\n"
         u"[D].DevInst[0] = 77\n"
         u"[D].Current Working Speed[0] = " +
         speed +
         u"\n"
         u"[D].VXDev[0](FALSE)\n"
         u"[D].Inquiry Data[0] = Offset/Value(0x01/0x80), Offset/Value(0x28/0x41), Offset/Value(0x29/0x42), "
         u"Offset/Value(0x2A/0x43), Offset/Value(0x2B/0x44), Offset/Value(0x2C/0x00)\n"
         u"[D].VID[0] = 0x6E2B\n"
         u"[D].PID[0] = 0x537A\n"
         u"[D].USB Customer String[0] = \"Maker\"\n"
         u"[D].USB Product String[0] = \"Stick\"\n"
         u"[D].Serial Number String[0] = \"0001\"\n";
}

// One record is changed step by step, so what an earlier step set, such as MaxPower 0x32, still
// holds in the later ones.
TEST(DeviceDump, OtherRecordsAtHighAndFullSpeedAndEveryConnectAndSpeedName) {
  auto r = Record();
  // Outside offsets 0x28 to 0x2C a byte is listed here because it is not zero. The byte at 0x2C
  // stays zero and is still expected, as 0x00.
  r->InquiryData[1] = 0x80;
  std::memcpy(r->InquiryData + 40, "ABCD", 4);
  r->FlashID[0] = 0xEC;  // not shown for a record that is no VX device
  const std::u16string tail = u"[D].SCSI Customer String[0] = \"MAKER\"\n[D].SCSI Product String[0] = \"STICK\"\n";
  r->ConnectType = DEMO_BOARD;
  r->ConnectionInfo.Speed = UsbHighSpeed;
  // 0x32 is 50, and at high speed a unit counts 2 mA: 50 * 2 = 100mA.
  r->MaxPower = 0x32;
  EXPECT_EQ(Joined(DumpDeviceRecord(*r, 0, u"D")),
            NonVxHead(u"DEMO_BOARD", u"High Speed") + u"[D].MaxPower[0] = 0x32(100mA)\n" + tail);
  r->ConnectType = GENERAL_HUB;
  // From here on the speed is full, unknown or low, and MaxPower is expected as bare hex with no
  // mA figure.
  r->ConnectionInfo.Speed = UsbFullSpeed;
  EXPECT_EQ(Joined(DumpDeviceRecord(*r, 0, u"D")),
            NonVxHead(u"GENERAL_HUB", u"Full Speed") + u"[D].MaxPower[0] = 0x32\n" + tail);
  // Unknown values of both: the hub line and the unknown speed, no mA.
  r->ConnectType = 0;
  r->ConnectionInfo.Speed = 9;
  EXPECT_EQ(Joined(DumpDeviceRecord(*r, 0, u"D")),
            NonVxHead(u"GENERAL_HUB", u"Unknown Speed") + u"[D].MaxPower[0] = 0x32\n" + tail);
  r->ConnectionInfo.Speed = UsbLowSpeed;
  EXPECT_EQ(Joined(DumpDeviceRecord(*r, 0, u"D")),
            NonVxHead(u"GENERAL_HUB", u"Low Speed") + u"[D].MaxPower[0] = 0x32\n" + tail);
  // Only volumes with a letter are dumped.
  r->tchDriveLetter[1] = u'K';
  std::u16string all = Joined(DumpDeviceRecord(*r, 0, u"D"));
  // The volume name was not filled in, so the letter K alone brings the volume into the dump, with
  // an empty name.
  EXPECT_NE(all.find(u"Volume[1] = , DriveLetter[1] = K"), std::u16string::npos);
  EXPECT_EQ(all.find(u"Volume[0]"), std::u16string::npos);
  EXPECT_EQ(all.find(u"Volume[2]"), std::u16string::npos);
}

LogSummary Summary(int action_item) {
  LogSummary s;
  s.action_item = action_item;
  s.version = u"2.0.1.12";
  s.bin = u"AA01.bin";
  s.bin_ba = u"BA01.bin";
  s.computer = u"LINE7";
  s.vid = 0x6E2B;
  // Three hex digits on purpose: the block must show 037A, padded to four.
  s.pid = 0x37A;
  s.flash_type = u"TOSHIBA_TC58";
  // One-digit hour, minute and second must come out as 06:05:04. The last number, 321, has no
  // place in the expected text.
  s.start = {2026, 12, 17, 6, 5, 4, 321};
  s.end = {2026, 12, 18, 23, 59, 9, 0};
  s.started = 12;
  s.passed = 10;
  s.failed = 2;
  return s;
}

// The file CLog leaves: the byte-order mark, then each unit low byte first.
std::string Utf16File(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    // The low byte goes first: '>' is 0x3E and becomes the bytes 3E 00.
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

TEST(LogSummary, BlockBytesThroughTheStationLogByActionItem) {
  // The body is the same for all five action items; only the header line in the table below
  // changes. Items 1 and 2 share a bar without a title.
  const std::u16string body =
      u"AP Ver : 2.0.1.12\n"
      u"F/W : AA01.bin\n"
      u"F/W : BA01.bin\n"
      u"Computer Name : LINE7\n"
      u"VID/PID : 6E2B / 037A\n"
      u"Flash type : TOSHIBA_TC58\n"
      u"Start Time : 2026/12/17 06:05:04\n"
      u"End Time : 2026/12/18 23:59:09\n"
      u"==============================================================================\n"
      u"Total : 12\t\tPass : 10\t\tFail : 2\n\n\n\n"
      u"<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n\n";
  struct Case {
    int action_item;
    std::u16string header;
  } cases[] = {
      {0, u">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>  MP Log  >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n"},
      {3, u">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>  QC Log  >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n"},
      {4, u">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>  Self Test Log  >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n"},
      {1, u">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n"},
      {2, u">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n"},
  };
  for (const Case& c : cases) {
    // A new directory per case, so no case reads or appends to another's log.
    platform_test::TempDir dir;
    const std::filesystem::path file = dir / "log.txt";
    {
      // The inner scope destroys the log before the file is read, so the comparison sees what is
      // left once logging has ended.
      settings::CLog log;
      log.set_enabled(1);
      // The expected bytes hold no time stamps, so the prefix has to be off.
      log.set_time_prefix(0);
      log.OpenLogFile(platform::FromUtf8(file.string()));
      ASSERT_TRUE(log.is_open());
      std::vector<std::u16string> lines = LogSummaryLines(Summary(c.action_item));
      // One header and eleven body lines. The extra line breaks after the totals and after the
      // closing bar are part of those lines and not entries of their own.
      EXPECT_EQ(lines.size(), 12u);
      for (const std::u16string& l : lines) log.WriteLogLine(l);
    }
    const std::string bytes = platform_test::ReadBytes(file);
    EXPECT_EQ(bytes, Utf16File(c.header + body)) << c.action_item;
    // The length 4 is needed because the literal holds a zero byte; without it the string would
    // end after '>'.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE>\0", 4));
  }
}

TEST(HelpPicture, NameFromTheBuildTagsSecondPart) {
  // The part after the first underscore names the picture. The next cases show that a third part
  // is ignored and that a tag without an underscore leaves the name empty before "_Flash
  // List.jpg".
  EXPECT_EQ(HelpPicturePath(u"Z:\\station\\", u"QV520DIDero_201012D"), u"Z:\\station\\201012D_Flash List.jpg");
  EXPECT_EQ(HelpPicturePath(u"C:\\a\\", u"X_Y_Z"), u"C:\\a\\Y_Flash List.jpg");
  EXPECT_EQ(HelpPicturePath(u"C:\\a\\", u"NoPart"), u"C:\\a\\_Flash List.jpg");
}

TEST(SwitchPortNum, VendorIndexToggles16And32) {
  // Not just 0 and 1 are covered: even indexes must give 1 and odd ones 0, so 2 gives 1 and 5
  // gives 0.
  const int want[] = {1, 0, 1, 0, 1, 0};
  for (int v = 0; v < 6; ++v) EXPECT_EQ(SwitchedVendorIndex(v), want[v]) << v;
}

}  // namespace
}  // namespace qv::window
