// The INQUIRY data and the USB descriptor areas of the CIS image against bytes
// written out by hand, with an independent walk of the descriptor chains.
#include <gtest/gtest.h>

#include <vector>

#include "cis_fixture.h"
#include "platform/text.h"

namespace {

using dginit_k641::testing::CisRig;
using Bytes = std::vector<std::uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Zeros(std::size_t n) { return Bytes(n, 0); }
// ASCII letters as UTF-16LE units.
Bytes Wide(std::string_view ascii) {
  Bytes out;
  for (char c : ascii) out.insert(out.end(), {static_cast<std::uint8_t>(c), 0x00});
  return out;
}
Bytes Ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes Range(const std::uint8_t* cis, std::size_t from, std::size_t to) { return Bytes(cis + from, cis + to); }

void SetText(_stConfigSetting_K641& s, std::size_t offset, std::size_t units, std::u16string_view text) {
  SetConfigSettingText(s, offset, units, text);
}

// --- The descriptor chain walker (from the USB standard, not from the engine) -----
struct ChainTotals {
  bool ok = true;
  std::vector<std::uint8_t> types;        // bDescriptorType of each descriptor in order
  std::uint16_t config_declared = 0;      // wTotalLength of the configuration
  std::uint16_t config_walked = 0;        // the lengths of the configuration's descriptors
  std::uint16_t bos_declared = 0;
  std::uint16_t bos_walked = 0;
};

// Walks bLength links from `begin` until a zero length byte or `end`.
ChainTotals Walk(const std::uint8_t* cis, std::size_t begin, std::size_t end) {
  ChainTotals t;
  std::size_t i = begin;
  enum { kNone, kConfig, kBos } open = kNone;
  int caps_left = 0;
  while (i < end && cis[i] != 0) {
    const std::uint8_t len = cis[i];
    if (len < 2 || i + len > end) {
      t.ok = false;
      break;
    }
    const std::uint8_t type = cis[i + 1];
    t.types.push_back(type);
    if (type == 0x02) {
      open = kConfig;
      t.config_declared = static_cast<std::uint16_t>(cis[i + 2] | cis[i + 3] << 8);
      t.config_walked = len;
    } else if (type == 0x0F) {
      open = kBos;
      t.bos_declared = static_cast<std::uint16_t>(cis[i + 2] | cis[i + 3] << 8);
      t.bos_walked = len;
      caps_left = cis[i + 4];
    } else if (open == kConfig && (type == 0x04 || type == 0x05 || type == 0x30)) {
      t.config_walked = static_cast<std::uint16_t>(t.config_walked + len);
    } else if (open == kBos && type == 0x10 && caps_left > 0) {
      t.bos_walked = static_cast<std::uint16_t>(t.bos_walked + len);
      --caps_left;
    } else {
      open = kNone;
    }
    i += len;
  }
  return t;
}

// The 352 bytes for VID 1234, PID ABCD, "Acme", "Stick", serial "0123456789",
// Power 500 and Power_U3 896.
Bytes HandWrittenAreas() {
  return Cat({
      // USB 2
      {0x12, 0x01, 0x10, 0x02, 0x00, 0x00, 0x00, 0x40, 0x34, 0x12, 0xCD, 0xAB, 0x10, 0x02, 0x02, 0x03, 0x04, 0x01},
      {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0xFA},
      {0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00},
      {0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00},
      {0x07, 0x05, 0x02, 0x02, 0x00, 0x02, 0x00},
      {0x0A, 0x06, 0x02, 0x10, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00},
      {0x04, 0x03, 0x09, 0x04},
      {0x0C, 0x03}, Wide("Stick"), {0x00, 0x00}, Zeros(50),       // 192: product
      {0x0A, 0x03}, Wide("Acme"), {0x00, 0x00}, Zeros(20),        // 256: manufacturer
      {0x16, 0x03}, Wide("0123456789"), {0x00, 0x00}, Zeros(72),  // 288: serial number
      // USB 3
      {0x12, 0x01, 0x20, 0x03, 0x00, 0x00, 0x00, 0x09, 0x34, 0x12, 0xCD, 0xAB, 0x20, 0x03, 0x02, 0x03, 0x04, 0x01},
      {0x09, 0x02, 0x2C, 0x00, 0x01, 0x01, 0x00, 0x80, 0x70},
      {0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00},
      {0x07, 0x05, 0x81, 0x02, 0x00, 0x04, 0x00},
      {0x06, 0x30, 0x03, 0x00, 0x00, 0x00},
      {0x07, 0x05, 0x02, 0x02, 0x00, 0x04, 0x00},
      {0x06, 0x30, 0x03, 0x00, 0x00, 0x00},
      {0x05, 0x0F, 0x16, 0x00, 0x02},
      {0x07, 0x10, 0x02, 0x06, 0x00, 0x00, 0x00},
      {0x0A, 0x10, 0x03, 0x00, 0x0E, 0x00, 0x02, 0x0A, 0xFF, 0x07},
      Zeros(12),
  });
}

void FillProduct(CisRig& rig) {
  rig.setting.VID = 0x1234;
  rig.setting.PID = 0xABCD;
  rig.setting.Power = 500;
  rig.setting.Power_U3 = 896;
  SetText(rig.setting, CONFIG_SETTING_TEXT(USBVendor), u"Acme");
  SetText(rig.setting, CONFIG_SETTING_TEXT(USBProduct), u"Stick");
}

TEST(DgInitCisDescriptorTest, AreasAsWrittenByHand) {
  CisRig rig;
  std::fill(rig.record->cis.begin(), rig.record->cis.end(), 0xEE);
  FillProduct(rig);
  rig.Configure(u"0123456789");
  rig.engine->DoUpdateDefCISDescriptor();
  const Bytes want = HandWrittenAreas();
  ASSERT_EQ(want.size(), 352u);
  EXPECT_EQ(Range(rig.cis(), 128, 480), want);
  EXPECT_EQ(rig.cis()[127], 0xEE);  // nothing outside the two areas
  EXPECT_EQ(rig.cis()[480], 0xEE);

  const ChainTotals u2 = Walk(rig.cis(), 128, 192);
  EXPECT_TRUE(u2.ok);
  EXPECT_EQ(u2.types, (Bytes{0x01, 0x02, 0x04, 0x05, 0x05, 0x06, 0x03}));
  EXPECT_EQ(u2.config_declared, 0x20);
  EXPECT_EQ(u2.config_walked, 0x20);
  const ChainTotals u3 = Walk(rig.cis(), 384, 480);
  EXPECT_TRUE(u3.ok);
  EXPECT_EQ(u3.types, (Bytes{0x01, 0x02, 0x04, 0x05, 0x30, 0x05, 0x30, 0x0F, 0x10, 0x10}));
  EXPECT_EQ(u3.config_declared, 0x2C);
  EXPECT_EQ(u3.config_walked, 0x2C);
  EXPECT_EQ(u3.bos_declared, 0x16);
  EXPECT_EQ(u3.bos_walked, 0x16);
  // The string slots are descriptors of their own: length, type 3.
  for (const std::size_t slot : {192u, 256u, 288u}) {
    const ChainTotals s = Walk(rig.cis(), slot, slot + 2 + rig.cis()[slot]);
    EXPECT_TRUE(s.ok) << slot;
    EXPECT_EQ(s.types.front(), 0x03) << slot;
  }
}

// One byte each: half the U2 setting, an eighth of the U3 one, held to 0..255
// instead of wrapping (600 mA would otherwise announce 88 mA).
TEST(DgInitCisDescriptorTest, PowerBytes) {
  struct Case {
    std::int32_t power, power_u3;
    std::uint8_t b154, b410;
  };
  const std::vector<Case> cases = {
      {500, 896, 250, 112}, {600, 600, 255, 75}, {510, 2040, 255, 255}, {512, 4000, 255, 255},
      {3, 15, 1, 1},        {-100, -100, 0, 0},  {-1, -7, 0, 0},       {0, 0, 0, 0},
  };
  CisRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.power);
    rig.setting.Power = c.power;
    rig.setting.Power_U3 = c.power_u3;
    rig.Configure();
    rig.engine->DoUpdateDefCISDescriptor();
    EXPECT_EQ(rig.cis()[154], c.b154);
    EXPECT_EQ(rig.cis()[410], c.b410);
  }
}

TEST(DgInitCisDescriptorTest, EmptyTextsGiveTheDefaults) {
  CisRig rig;
  std::fill(rig.record->cis.begin(), rig.record->cis.end(), 0xEE);
  rig.Configure();
  rig.engine->DoUpdateDefCISDescriptor();
  const std::uint8_t* cis = rig.cis();
  EXPECT_EQ(cis[142], 0);  // iManufacturer
  EXPECT_EQ(cis[143], 1);  // iProduct
  EXPECT_EQ(cis[144], 0);  // iSerialNumber
  EXPECT_EQ(Range(cis, 192, 256), Cat({{0x22, 0x03, 0x32, 0x00}, Zeros(60)}));
  EXPECT_EQ(Range(cis, 256, 288), Cat({{0x20, 0x03}, Wide("Device Storage"), {0x00, 0x00}}));
  EXPECT_EQ(Range(cis, 288, 384), Zeros(96));
  // The USB 3 device descriptor names its strings whatever the texts.
  EXPECT_EQ(Range(cis, 398, 401), (Bytes{0x02, 0x03, 0x04}));
}

// Texts one character too long for their slots are cut so that they and their
// zero fill the slot; a surrogate pair at the cut is left out whole.
TEST(DgInitCisDescriptorTest, LongTextsAreCutInTheirSlots) {
  struct Case {
    const char* what;
    std::u16string product, vendor, serial;
    std::size_t product_units, vendor_units, serial_units;
  };
  const std::u16string pair = u"\U0001F600";  // D83D DE00
  const std::vector<Case> cases = {
      {"one too long", std::u16string(31, u'P'), std::u16string(15, u'V'), std::u16string(47, u'S'), 30, 14, 46},
      {"fits exactly", std::u16string(30, u'P'), std::u16string(14, u'V'), std::u16string(46, u'S'), 30, 14, 46},
      {"pair at the cut", std::u16string(29, u'P') + pair, std::u16string(13, u'V') + pair,
       std::u16string(45, u'S') + pair, 29, 13, 45},
      {"pair just inside", std::u16string(28, u'P') + pair + u"P", std::u16string(12, u'V') + pair + u"V",
       std::u16string(44, u'S') + pair + u"S", 30, 14, 46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CisRig rig;
    std::fill(rig.record->cis.begin(), rig.record->cis.end(), 0xEE);
    // The settings block's own fields are long enough; the serial text has none.
    SetText(rig.setting, CONFIG_SETTING_TEXT(USBProduct), c.product);
    SetText(rig.setting, CONFIG_SETTING_TEXT(USBVendor), c.vendor);
    rig.Configure(c.serial);
    rig.engine->DoUpdateDefCISDescriptor();
    const struct {
      std::size_t at, bytes, units;
      const std::u16string* text;
    } slots[] = {{192, 64, c.product_units, &c.product},
                 {256, 32, c.vendor_units, &c.vendor},
                 {288, 96, c.serial_units, &c.serial}};
    for (const auto& s : slots) {
      SCOPED_TRACE(s.at);
      Bytes want = {static_cast<std::uint8_t>(2 * s.units + 2), 0x03};
      for (std::size_t i = 0; i < s.units; ++i)
        want.insert(want.end(), {static_cast<std::uint8_t>((*s.text)[i] & 0xFF),
                                 static_cast<std::uint8_t>((*s.text)[i] >> 8)});
      want.insert(want.end(), {0x00, 0x00});
      want.resize(s.bytes, 0x00);
      EXPECT_EQ(Range(rig.cis(), s.at, s.at + s.bytes), want);
    }
    EXPECT_EQ(rig.cis()[384], 0x12);  // the USB 3 area starts where it should
  }
}

// wSpeedsSupported: 06 00 when bit 0 of either valid fuse byte (the first two of
// flash-ID bytes 194, 193, 192 with bit 7) is set, else 0E 00.
TEST(DgInitCisDescriptorTest, FuseBytesAndSpeeds) {
  struct Case {
    const char* what;
    std::uint8_t b192, b193, b194;
    std::uint8_t fuse1, fuse2, speeds;
  };
  const std::vector<Case> cases = {
      {"none", 0x00, 0x01, 0x7F, 0x00, 0x00, 0x0E},
      {"first with bit 0", 0x00, 0x00, 0x81, 0x81, 0x00, 0x06},
      {"second with bit 0", 0x81, 0x00, 0x80, 0x80, 0x81, 0x06},
      {"first found lower down", 0x01, 0x80, 0x01, 0x80, 0x00, 0x0E},
      {"third ignored", 0x83, 0x82, 0x80, 0x80, 0x82, 0x0E},
      {"second at 192 after 193", 0x85, 0x84, 0x00, 0x84, 0x85, 0x06},
  };
  CisRig rig;
  rig.Configure();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.engine->m_bFlashID[192] = c.b192;
    rig.engine->m_bFlashID[193] = c.b193;
    rig.engine->m_bFlashID[194] = c.b194;
    EXPECT_EQ(rig.engine->GetValideFuseByte(rig.engine->m_bFlashID, 1), c.fuse1);
    EXPECT_EQ(rig.engine->GetValideFuseByte(rig.engine->m_bFlashID, 2), c.fuse2);
    EXPECT_EQ(rig.engine->GetValideFuseByte(rig.engine->m_bFlashID, 3), 0);
    rig.engine->DoUpdateDefCISDescriptor();
    EXPECT_EQ(rig.cis()[462], c.speeds);
    EXPECT_EQ(rig.cis()[463], 0x00);
  }
}

// --- INQUIRY ---------------------------------------------------------------------

Bytes Inquiry(Bytes vendor8, Bytes product16) {
  return Cat({{0x00, 0x80, 0x00, 0x00, 0x3B, 0x00, 0x00, 0x00}, vendor8, product16, Ascii("0009"),
              {0x24, 0xA9, 0x30, 0x1A}, Ascii("VXSE1"), Zeros(19)});
}

TEST(DgInitCisInquiryTest, TextsOverSpaces) {
  struct Case {
    const char* what;
    std::u16string vendor, product;
    Bytes vendor8, product16;
  };
  const std::vector<Case> cases = {
      {"ASCII", u"ACME", u"FlashStick", Ascii("ACME    "), Ascii("FlashStick      ")},
      {"empty", u"", u"", Ascii("        "), Ascii("                ")},
      {"full width", u"ABCDEFGH", u"0123456789ABCDEF", Ascii("ABCDEFGH"), Ascii("0123456789ABCDEF")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CisRig rig;
    std::fill(rig.record->cis.begin(), rig.record->cis.end(), 0xEE);
    SetText(rig.setting, CONFIG_SETTING_TEXT(SCSIVendor), c.vendor);
    SetText(rig.setting, CONFIG_SETTING_TEXT(SCSIProduct), c.product);
    rig.Configure();
    rig.engine->DoUpdateDefCISInquiry();
    EXPECT_EQ(Range(rig.cis(), 64, 128), Inquiry(c.vendor8, c.product16));
    EXPECT_EQ(Range(rig.cis(), 100, 109), (Bytes{0x24, 0xA9, 0x30, 0x1A, 'V', 'X', 'S', 'E', '1'}));
    EXPECT_EQ(rig.cis()[63], 0xEE);
    EXPECT_EQ(rig.cis()[128], 0xEE);
  }
}

// In a double-byte code page a character of two bytes takes the place of the
// last one: no more bytes than the text has characters.
TEST(DgInitCisInquiryTest, TwoByteCharacterPushesTheLastOneOut) {
  struct RestoreCodePage {
    int saved = platform::AnsiCodePage();
    ~RestoreCodePage() { platform::SetAnsiCodePage(saved); }
  } restore;
  platform::SetAnsiCodePage(936);
  CisRig rig;
  SetText(rig.setting, CONFIG_SETTING_TEXT(SCSIVendor), u"\u4E2DAB");    // D6 D0 'A' 'B'
  SetText(rig.setting, CONFIG_SETTING_TEXT(SCSIProduct), u"X\u4E2DYZ");  // 'X' D6 D0 'Y' 'Z'
  rig.Configure();
  rig.engine->DoUpdateDefCISInquiry();
  EXPECT_EQ(Range(rig.cis(), 72, 80), (Bytes{0xD6, 0xD0, 'A', ' ', ' ', ' ', ' ', ' '}));
  EXPECT_EQ(Range(rig.cis(), 80, 96), Cat({{'X', 0xD6, 0xD0, 'Y'}, Ascii("            ")}));
}

}  // namespace
