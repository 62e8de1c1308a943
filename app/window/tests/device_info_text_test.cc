// The device information report against texts written out by hand (the list
// heads put " : " after a label that ends in a colon already): every
// line of a produced drive, the capacity forms, nine factory bad blocks on two
// lines, a runtime count of 0 without a list, an empty model text and the LLF line.
#include "window/device_info_text.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/text.h"

namespace qv::window {
namespace {

using resources::UiLanguage;

const resources::UiTextTable& En() { return resources::UiTexts(UiLanguage::kEnglish); }

// Facts of a produced drive, shared by the tests that need known values. swap_code is what turns
// the "After Production" line to YES. BinSort and LLF are not set here, so the report shows an
// empty BinSort value and no LLF line.
jobs::DeviceFacts Produced() {
  jobs::DeviceFacts f;
  f.swap_code = true;
  f.isp_version = u"ISP01";
  f.controller_model = u"QV520";
  f.serial = u"0123456789";
  f.vid = 0x13FE;
  f.pid = 0x4200;
  f.vendor = u"VXNT";
  f.product = u"Flash Disk";
  // Sectors of 512 bytes, 2048 to the MB: 7813120 / 2048 = 3815, printed as "3,815 MB".
  f.capacity_sectors = 7813120ull;  // 3815 MB
  f.total_blocks = 4096;
  f.self_test = true;
  f.mp_version = u"MP1";
  f.mp_program_version = u"1.0.0";
  f.mp_date = u"2026/12/17";
  f.firmware = u"FW2";
  f.flash_name = u"TH58TEG8";
  // Each byte tells its own place: the high digit is the chip enable and the low digit the byte,
  // so ce 4, byte 1 is 0x41. A swapped row or column in the ID lines would show at once.
  for (int ce = 0; ce < 8; ++ce)
    for (int b = 0; b < 6; ++b) f.flash_id[ce][b] = static_cast<std::uint8_t>(ce * 16 + b);
  return f;
}

TEST(DeviceInfoText, WholeReport) {
  std::vector<std::uint8_t> factory(kBlockTableBytes, 0xFF);
  // The index is the block number. Nine entries are one more than a line of the list holds, so
  // 0xFFFF has to wrap onto a second line; it also needs a table of at least 65536 bytes.
  for (int b : {1, 2, 3, 0x10, 0x20, 0x30, 0x40, 0x50, 0xFFFF}) factory[b] = 1;
  factory[7] = 0;  // only bytes equal to 1 are bad
  std::vector<std::uint8_t> runtime(kBlockTableBytes, 0xFF);
  DeviceInfoInput in;
  in.facts = Produced();
  // The input holds plain pointers, so both vectors must outlive the call that builds the text.
  // The count is given separately and has to agree with the nine entries marked above.
  in.factory_table = factory.data();
  in.factory_count = 9;
  in.runtime_table = runtime.data();
  in.runtime_count = 0;
  // The bad counts appear twice: once in the summary, then as heads of the lists at the end, where
  // the doubled colon is expected. ID rows pair chip enable n with n + 4. The text ends without a
  // line break.
  const std::u16string expected =
      u"After Production: YES\r\n"
      u"ISP Version: ISP01\r\n"
      u"Controller Type: QV520\r\n"
      u"Serial Number: 0123456789\r\n"
      u"VID: 0x13FE\r\n"
      u"PID: 0x4200\r\n"
      u"Vendor String: VXNT\r\n"
      u"Product String: Flash Disk\r\n"
      u"Device Capacity: 3,815 MB\r\n"
      u"Total Block Number : 4096\r\n"
      u"Original Bad Number : 9\r\n"
      u"Runtime Bad Number : 0\r\n"
      u"Self-Test Device :  Yes\r\n"
      u"MP Version: MP1\r\n"
      u"MPExeVer: 1.0.0\r\n"
      u"MP Date: 2026/12/17\r\n"
      u"Firmware Version: FW2\r\n"
      u"BinSort Version: \r\n"
      u"\r\n"
      u"Flash Name: TH58TEG8\r\n"
      u"\r\n"
      u"ID[0]: 0x00,0x01,0x02,0x03,0x04,0x05, ID[4]: 0x40,0x41,0x42,0x43,0x44,0x45\r\n"
      u"ID[1]: 0x10,0x11,0x12,0x13,0x14,0x15, ID[5]: 0x50,0x51,0x52,0x53,0x54,0x55\r\n"
      u"ID[2]: 0x20,0x21,0x22,0x23,0x24,0x25, ID[6]: 0x60,0x61,0x62,0x63,0x64,0x65\r\n"
      u"ID[3]: 0x30,0x31,0x32,0x33,0x34,0x35, ID[7]: 0x70,0x71,0x72,0x73,0x74,0x75\r\n"
      u"\r\n"
      u"Original Bad Number : : 9"
      u"\r\n[0x0001], [0x0002], [0x0003], [0x0010], [0x0020], [0x0030], [0x0040], [0x0050]"
      u"\r\n[0xFFFF]"
      u"\r\n\r\n"
      u"Runtime Bad Number : : 0";
  EXPECT_EQ(BuildDeviceInfoText(in, UiLanguage::kEnglish, En()), expected);
}

TEST(DeviceInfoText, BlankDriveEmptyModelLlfAndRuntimeList) {
  std::vector<std::uint8_t> runtime(kBlockTableBytes, 0xFF);
  runtime[0x1234] = 1;
  DeviceInfoInput in;
  in.facts.llf = true;
  in.facts.llf_first = 3;
  in.facts.llf_second = 4;
  in.runtime_table = runtime.data();
  // The count comes from the table itself, here 1, so the head and the list below it cannot
  // disagree.
  in.runtime_count = CountBadBlocks(runtime.data());
  const std::u16string text = BuildDeviceInfoText(in, UiLanguage::kEnglish, En());
  // With an empty model the line ends right at the colon, while the other empty values keep the
  // blank after theirs.
  EXPECT_NE(text.find(u"After Production: NO\r\nISP Version: \r\nController Type:\r\nSerial Number: \r\n"),
            std::u16string::npos);
  EXPECT_NE(text.find(u"Self-Test Device :  No\r\n"), std::u16string::npos);
  // The LLF line goes between the BinSort line and the blank line before the flash name.
  EXPECT_NE(text.find(u"BinSort Version: \r\nLLF setting: 3 + 4\r\n\r\nFlash Name: \r\n"),
            std::u16string::npos);
  EXPECT_NE(text.find(u"ID[0]: 0x00,0x00,0x00,0x00,0x00,0x00, ID[4]: 0x00"), std::u16string::npos);
  // No factory table: the count and no list; the runtime list after its count.
  const std::u16string tail =
      u"\r\nOriginal Bad Number : : 0\r\n\r\nRuntime Bad Number : : 1\r\n[0x1234]";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// A drive whose block status cannot be read has no known original bad count:
// both of its places are left out, not shown as 0; the runtime count stays.
TEST(DeviceInfoText, AnUnreadBlockStatusLeavesTheOriginalBadCountOut) {
  DeviceInfoInput in;
  in.facts = Produced();
  in.factory_known = false;
  in.runtime_count = 0;
  const std::u16string text = BuildDeviceInfoText(in, UiLanguage::kEnglish, En());
  // One search covers both places, since the summary line and the list head start with the same
  // words.
  EXPECT_EQ(text.find(u"Original Bad"), std::u16string::npos) << platform::ToUtf8(text);
  EXPECT_NE(text.find(u"Total Block Number : 4096\r\nRuntime Bad Number : 0\r\nSelf-Test"), std::u16string::npos);
  const std::u16string tail = u"ID[3]: 0x30,0x31,0x32,0x33,0x34,0x35, ID[7]: 0x70,0x71,0x72,0x73,0x74,0x75\r\n"
                              u"\r\nRuntime Bad Number : : 0";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(DeviceInfoText, LabelsFollowTheLanguage) {
  DeviceInfoInput in;
  const std::u16string text = BuildDeviceInfoText(in, UiLanguage::kTraditionalChinese,
                                                  resources::UiTexts(UiLanguage::kTraditionalChinese));
  // rfind from position 0 can match only at the start, so this checks that the report begins with
  // the translated label. The value NO stays English.
  EXPECT_EQ(text.rfind(u"量產後： NO\r\n", 0), 0u);
}

TEST(DeviceInfoText, CapacityForms) {
  struct Case {
    std::int64_t mb;
    const char16_t* text;
  };
  // The cases sit on both sides of each comma: 999 has none, 1000 gets the first, 1000000 the
  // second. 1234005 checks that a later group keeps its leading zeros.
  const Case cases[] = {
      {0, u"0 MB"},          {999, u"999 MB"},           {1000, u"1,000 MB"},
      {3815, u"3,815 MB"},   {999999, u"999,999 MB"},    {1000000, u"1,000,000 MB"},
      {1234005, u"1,234,005 MB"}, {-5, u"-5 MB"},
  };
  for (const Case& c : cases) EXPECT_EQ(CapacityText(c.mb), c.text) << c.mb;
}

TEST(DeviceInfoText, CountsOnlyBytesEqualToOne) {
  std::vector<std::uint8_t> t(kBlockTableBytes, 0xFF);
  // Marks at the first and last index catch a loop that starts late or stops early; the 2 and the
  // 0xFF filler must not count, which leaves 2. A null table counts as 0.
  t[0] = 1;
  t[5] = 2;
  t[kBlockTableBytes - 1] = 1;
  EXPECT_EQ(CountBadBlocks(t.data()), 2);
  EXPECT_EQ(CountBadBlocks(nullptr), 0);
}

}  // namespace
}  // namespace qv::window
