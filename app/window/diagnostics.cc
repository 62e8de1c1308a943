/*
 * Formats diagnostic text and returns it; nothing is written to a log or a debugger here. A device
 * record becomes a list of tagged lines whose length depends on the drive's kind and its volumes,
 * while the log summary has a fixed layout. The strings carry their own line ends, so a caller can
 * output them one after another unchanged.
 */
#include "window/diagnostics.h"

#include "platform/format.h"
#include "platform/text.h"
#include "utility/utility.h"

namespace qv::window {
namespace {

std::u16string F(const char16_t* field) { return std::u16string(platform::FieldText(field, kPathChars)); }

// All the formats take the tag and then the index, so the caller can pass the same arguments
// whichever one is returned. A type other than the two named boards is reported as GENERAL_HUB.
const char16_t* ConnectTypeLine(int type) {
  switch (type) {
    case SORTING_BOARD: return u"[%s].Connect Type[%d] = SORTING_BOARD\n";
    case DEMO_BOARD: return u"[%s].Connect Type[%d] = DEMO_BOARD\n";
    default: return u"[%s].Connect Type[%d] = GENERAL_HUB\n";
  }
}

const char16_t* SpeedName(int speed) {
  switch (speed) {
    case UsbLowSpeed: return u"Low Speed";
    case UsbFullSpeed: return u"Full Speed";
    case UsbHighSpeed: return u"High Speed";
    case UsbSuperSpeed: return u"Super Speed";
    default: return u"Unknown Speed";
  }
}

std::u16string TimeText(const settings::LocalTime& t) {
  return platform::Format(u"%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace

// The first line opens with a line break ahead of its tag, which sets one record's dump apart from
// the text before it. The index `i` is only printed; it selects nothing in the record.
std::vector<std::u16string> DumpDeviceRecord(const UsbDeviceRecord& r, int i, std::u16string_view tag) {
  using platform::Format;
  std::vector<std::u16string> out;
  auto line = [&](std::u16string text) { out.push_back(std::move(text)); };
  line(Format(u"\n[%s].InstanceID[%d](%s)\n", tag, i, F(r.InstanceID)));
  line(Format(u"[%s].DriverKeyName[%d](%s)\n", tag, i, F(r.DriverKeyName)));
  line(Format(u"[%s].DeviceHandle[%d] = %s\n", tag, i, F(r.DeviceHandle)));
  line(Format(u"[%s].TopologyPath[%d](%s)\n", tag, i, F(r.TopologyPath)));
  line(Format(u"[%s].ParentHubName[%d](%s)\n", tag, i, F(r.ParentHubName)));
  line(Format(u"[%s].HubName[%d](%s)\n", tag, i, F(r.HubName)));
  line(Format(u"[%s].TotalNumberOfHub[%d](%d)\n", tag, i, r.TotalNumberOfHub));
  line(Format(u"[%s].HubSerial[%d](%s)\n", tag, i, F(r.HubSerial)));
  line(Format(u"[%s].HubPortIndex[%d] = %d\n", tag, i, r.HubPortIndex));
  line(Format(u"[%s].Device Port Index[%d] = %d\n", tag, i, r.DevicePortIndex));
  line(Format(ConnectTypeLine(r.ConnectType), tag, i));
  line(Format(u"[%s].UI Port Index[%d] = %d\n", tag, i, r.UIPortIndex));
  line(Format(u"[%s].DevInst[%d] = %d\n", tag, i, r.DevInst));
  const int speed = r.ConnectionInfo.Speed;
  line(Format(u"[%s].Current Working Speed[%d] = %s\n", tag, i, SpeedName(speed)));
  line(Format(u"[%s].VXDev[%d](%s)\n", tag, i, r.VXDev != 0 ? u"TRUE" : u"FALSE"));
  const std::uint8_t* q = r.InquiryData;
  // For a VX device, inquiry bytes 40 to 43 are shown as characters and byte 44 in hex, followed
  // by the flash ID. For other drives these bytes may not be text, so all are shown in hex, byte 1
  // is added and the flash ID is left out.
  if (r.VXDev != 0) {
    line(Format(u"[%s].Inquiry Data[%d] = Offset/Value(0x%02X/\"%c\"), Offset/Value(0x%02X/\"%c\"), "
                u"Offset/Value(0x%02X/\"%c\"), Offset/Value(0x%02X/\"%c\"), Offset/Value(0x%02X/0x%02X)\n",
                tag, i, 40, q[40], 41, q[41], 42, q[42], 43, q[43], 44, q[44]));
    const std::uint8_t* id = r.FlashID;
    line(Format(u"[%s].FlashID[%d] = (%02X, %02X, %02X, %02X, %02X, %02X)\n", tag, i, id[0], id[1], id[2],
                id[3], id[4], id[5]));
  } else {
    line(Format(u"[%s].Inquiry Data[%d] = Offset/Value(0x%02X/0x%02X), Offset/Value(0x%02X/0x%02X), "
                u"Offset/Value(0x%02X/0x%02X), Offset/Value(0x%02X/0x%02X), Offset/Value(0x%02X/0x%02X), "
                u"Offset/Value(0x%02X/0x%02X)\n",
                tag, i, 1, q[1], 40, q[40], 41, q[41], 42, q[42], 43, q[43], 44, q[44]));
  }
  line(Format(u"[%s].VID[%d] = 0x%04X\n", tag, i, r.VID));
  line(Format(u"[%s].PID[%d] = 0x%04X\n", tag, i, r.PID));
  line(Format(u"[%s].USB Customer String[%d] = \"%s\"\n", tag, i, F(r.USBCustomerString)));
  line(Format(u"[%s].USB Product String[%d] = \"%s\"\n", tag, i, F(r.USBProductString)));
  line(Format(u"[%s].Serial Number String[%d] = \"%s\"\n", tag, i, F(r.SerialNumberString)));
  // The raw value counts units of 2 mA at high speed and 8 mA at SuperSpeed: 0x32 (50) means 100
  // mA or 400 mA. At other speeds only the raw value is printed.
  if (speed == UsbHighSpeed || speed == UsbSuperSpeed) {
    const int ma = r.MaxPower * (speed == UsbHighSpeed ? 2 : 8);
    line(Format(u"[%s].MaxPower[%d] = 0x%02X(%dmA)\n", tag, i, r.MaxPower, ma));
  } else {
    line(Format(u"[%s].MaxPower[%d] = 0x%02X\n", tag, i, r.MaxPower));
  }
  line(Format(u"[%s].SCSI Customer String[%d] = \"%s\"\n", tag, i, F(r.SCSICustomerString)));
  line(Format(u"[%s].SCSI Product String[%d] = \"%s\"\n", tag, i, F(r.SCSIProductString)));
  for (int v = 0; v < kMaxVolumes; ++v) {
    // A zero drive letter marks an entry without a volume. It is skipped and does not end the
    // loop, so a later volume is still printed under its own array index.
    if (r.tchDriveLetter[v] == 0) continue;
    line(Format(u"[%s].USB Device[%d], Volume[%d] = %s, DriveLetter[%d] = %c, Capacity(%I64d Bytes/%I64d Bytes)\n",
                tag, i, v, F(r.Volume[v]), v, r.tchDriveLetter[v], r.FreeBytes[v], r.TotalBytes[v]));
    line(Format(u"[%s].USB Device[%d], TotalCluster[%d] = 0x%04X, FreeCluster[%d] = 0x%04X\n", tag, i, v,
                r.TotalCluster[v], v, r.FreeCluster[v]));
    line(Format(u"[%s].USB Device[%d], VolumeLabel[%d] = \"%s\", SerialNumber[%d] = \"0x%08X\", "
                u"FileSystem[%d] = \"%s\"\n",
                tag, i, v, F(r.VolumeLabel[v]), v, r.SerialNumber[v], v, F(r.FileSystem[v])));
  }
  return out;
}

std::vector<std::u16string> LogSummaryLines(const LogSummary& s) {
  using platform::Format;
  auto repeat = [](char16_t c, int n) { return std::u16string(static_cast<std::size_t>(n), c); };
  std::u16string header;
  // The MP and QC headers come to 31 + 10 + 37 = 78 characters, as wide as the rules below; the
  // longer self-test title makes 85. Action items without a title get a plain row of 78.
  switch (s.action_item) {
    case 0: header = repeat(u'>', 31) + u"  MP Log  " + repeat(u'>', 37); break;
    case 3: header = repeat(u'>', 31) + u"  QC Log  " + repeat(u'>', 37); break;
    case 4: header = repeat(u'>', 31) + u"  Self Test Log  " + repeat(u'>', 37); break;
    default: header = repeat(u'>', 78); break;
  }
  // The firmware label appears twice on purpose of the layout: first with `bin`, then with
  // `bin_ba`. The last two entries carry several line ends, which leave blank lines after the
  // totals and after the closing rule.
  return {
      header + u"\n",
      Format(u"AP Ver : %s\n", s.version),
      Format(u"F/W : %s\n", s.bin),
      Format(u"F/W : %s\n", s.bin_ba),
      Format(u"Computer Name : %s\n", s.computer),
      Format(u"VID/PID : %04X / %04X\n", s.vid, s.pid),
      Format(u"Flash type : %s\n", s.flash_type),
      Format(u"Start Time : %s\n", TimeText(s.start)),
      Format(u"End Time : %s\n", TimeText(s.end)),
      repeat(u'=', 78) + u"\n",
      Format(u"Total : %d\t\tPass : %d\t\tFail : %d\n\n\n\n", s.started, s.passed, s.failed),
      repeat(u'<', 78) + u"\n\n",
  };
}

// No separator is put between folder and file name, so `program_folder` must end with one. With
// the folder "C:\App\" and the tag "A_B_C" the path is "C:\App\B_Flash List.jpg".
std::u16string HelpPicturePath(std::u16string_view program_folder, std::u16string_view build_tag) {
  std::u16string part;
  utility::GetTokenString(build_tag, u'_', 2, &part);
  return platform::Format(u"%s%s_Flash List.jpg", program_folder, part);
}

}  // namespace qv::window
