// The INQUIRY data (CIS bytes 64-127) and the USB 2 and USB 3 descriptor areas
// (bytes 128-479) of the CIS image, from the MP settings block.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "dginit_k641/dginit_k641.h"
#include "platform/text.h"
#include "shared/dginit_k641_config_setting.h"

namespace {

constexpr std::size_t kInquiry = 64;
constexpr std::size_t kInquiryBytes = 64;
constexpr std::array<std::uint8_t, 45> kInquiryTemplate = {
    0x00, 0x80, 0x00, 0x00, 0x3B, 0x00, 0x00, 0x00,                  // peripheral, removable, version, format
    'G', 'e', 'n', 'e', 'r', 'i', 'c', ' ',                          // vendor
    'S', 'T', 'O', 'R', 'A', 'G', 'E', ' ', 'D', 'E', 'V', 'I', 'C', 'E', ' ', ' ',  // product
    '0', '0', '0', '9',                                              // revision
    0x24, 0xA9, 0x30, 0x1A, 'V', 'X', 'S', 'E', '1'};                // the controller's tag

// The text in the system code page over `width` spaces at `out`: no terminator,
// at most as many bytes as the text has characters.
void PutInquiryText(std::uint8_t* out, std::size_t width, const std::u16string& text) {
  std::fill_n(out, width, ' ');
  if (text.empty()) return;
  const std::string bytes = platform::ToCodePage(text, platform::kAnsiCodePage);
  const std::size_t n = std::min({bytes.size(), text.size(), width});
  std::memcpy(out, bytes.data(), n);
}

constexpr std::size_t kAreaBegin = 128;
constexpr std::size_t kAreaEnd = 480;

struct Slot {
  std::size_t at, bytes;
};
constexpr Slot kProductSlot{192, 64};
constexpr Slot kVendorSlot{256, 32};
constexpr Slot kSerialSlot{288, 96};

// A USB string descriptor of `text` in `slot`: length 2n + 2, type 3, the text,
// a 16-bit zero. A text too long for the slot is cut at a whole character.
void PutString(std::uint8_t* cis, Slot slot, const std::u16string& text) {
  std::size_t n = std::min(text.size(), (slot.bytes - 4) / 2);
  if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;  // keep a pair whole
  std::uint8_t* p = cis + slot.at;
  p[0] = static_cast<std::uint8_t>(2 * n + 2);
  p[1] = 0x03;
  for (std::size_t i = 0; i < n; ++i) {
    p[2 + 2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
    p[3 + 2 * i] = static_cast<std::uint8_t>(text[i] >> 8);
  }
  p[2 + 2 * n] = 0;
  p[3 + 2 * n] = 0;
}

// A power setting in mA as the descriptor's one byte of `unit` mA, held to 0..255.
std::uint8_t PowerByte(std::int32_t milliamperes, std::int32_t unit) {
  return static_cast<std::uint8_t>(std::clamp(milliamperes / unit, 0, 255));
}

void Put(std::uint8_t* cis, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), cis + at);
}

}  // namespace

void CDgInitK641::DoUpdateDefCISInquiry() {
  std::uint8_t* cis = m_pbCISImage;
  const _stConfigSetting_K641* s = m_pstConfigSetting;
  if (cis == nullptr || s == nullptr) return;
  std::fill_n(cis + kInquiry, kInquiryBytes, 0);
  std::copy(kInquiryTemplate.begin(), kInquiryTemplate.end(), cis + kInquiry);
  PutInquiryText(cis + 72, 8, ConfigSettingText(*s, CONFIG_SETTING_TEXT(SCSIVendor)));
  PutInquiryText(cis + 80, 16, ConfigSettingText(*s, CONFIG_SETTING_TEXT(SCSIProduct)));
}

void CDgInitK641::DoUpdateDefCISDescriptor() {
  std::uint8_t* cis = m_pbCISImage;
  const _stConfigSetting_K641* s = m_pstConfigSetting;
  if (cis == nullptr || s == nullptr) return;
  const std::u16string vendor = ConfigSettingText(*s, CONFIG_SETTING_TEXT(USBVendor));
  const std::u16string product = ConfigSettingText(*s, CONFIG_SETTING_TEXT(USBProduct));
  const std::u16string& serial = m_strSerialNumber;
  const std::uint16_t vid = s->VID;
  const std::uint16_t pid = s->PID;
  const auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
  const auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
  std::fill(cis + kAreaBegin, cis + kAreaEnd, 0);

  // USB 2: device, configuration, interface, two bulk endpoints, qualifier, languages.
  Put(cis, 128, {0x12, 0x01, 0x10, 0x02, 0x00, 0x00, 0x00, 0x40, lo(vid), hi(vid), lo(pid), hi(pid), 0x10, 0x02,
                 static_cast<std::uint8_t>(vendor.empty() ? 0 : 2), static_cast<std::uint8_t>(product.empty() ? 1 : 3),
                 static_cast<std::uint8_t>(serial.empty() ? 0 : 4), 0x01});
  Put(cis, 146, {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, PowerByte(s->Power, 2)});
  Put(cis, 155, {0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00});
  Put(cis, 164, {0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00});
  Put(cis, 171, {0x07, 0x05, 0x02, 0x02, 0x00, 0x02, 0x00});
  Put(cis, 178, {0x0A, 0x06, 0x02, 0x10, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00});
  Put(cis, 188, {0x04, 0x03, 0x09, 0x04});
  if (product.empty())
    Put(cis, kProductSlot.at, {0x22, 0x03, 0x32, 0x00});  // 34 bytes, the rest zero
  else
    PutString(cis, kProductSlot, product);
  if (vendor.empty()) {
    PutString(cis, kVendorSlot, u"Device Storage");
    cis[kVendorSlot.at] = 0x20;  // the default counts its closing zero
  } else {
    PutString(cis, kVendorSlot, vendor);
  }
  if (!serial.empty()) PutString(cis, kSerialSlot, serial);

  // USB 3: device, configuration with SuperSpeed companions, BOS.
  Put(cis, 384, {0x12, 0x01, 0x20, 0x03, 0x00, 0x00, 0x00, 0x09, lo(vid), hi(vid), lo(pid), hi(pid), 0x20, 0x03,
                 0x02, 0x03, 0x04, 0x01});
  Put(cis, 402, {0x09, 0x02, 0x2C, 0x00, 0x01, 0x01, 0x00, 0x80, PowerByte(s->Power_U3, 8)});
  Put(cis, 411, {0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00});
  Put(cis, 420, {0x07, 0x05, 0x81, 0x02, 0x00, 0x04, 0x00});
  Put(cis, 427, {0x06, 0x30, 0x03, 0x00, 0x00, 0x00});
  Put(cis, 433, {0x07, 0x05, 0x02, 0x02, 0x00, 0x04, 0x00});
  Put(cis, 440, {0x06, 0x30, 0x03, 0x00, 0x00, 0x00});
  Put(cis, 446, {0x05, 0x0F, 0x16, 0x00, 0x02});
  Put(cis, 451, {0x07, 0x10, 0x02, 0x06, 0x00, 0x00, 0x00});
  const bool fuse_bit0 = ((GetValideFuseByte(m_bFlashID, 1) | GetValideFuseByte(m_bFlashID, 2)) & 0x01) != 0;
  Put(cis, 458, {0x0A, 0x10, 0x03, 0x00, static_cast<std::uint8_t>(fuse_bit0 ? 0x06 : 0x0E), 0x00, 0x02, 0x0A, 0xFF,
                 0x07});
}

std::uint8_t CDgInitK641::GetValideFuseByte(const std::uint8_t* data, std::uint8_t which) const {
  if (data == nullptr) return 0;
  std::uint8_t fuse[2] = {0, 0};
  int found = 0;
  for (int at = 194; at >= 192 && found < 2; --at)
    if ((data[at] & 0x80) != 0) fuse[found++] = data[at];
  return which == 1 ? fuse[0] : which == 2 ? fuse[1] : 0;
}
