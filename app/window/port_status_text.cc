/*
 * Builds the display record of one board port from the facts about its drive. The plain builder
 * hands drives with extended information to the second one, unless all devices are to be shown,
 * and both end in one helper that zeroes and fills the record. A drive without a flash name gets a
 * not-found text. Otherwise the layout decides how the text is broken into lines, and a drive with
 * a swap code also gets colours, a suffix and a sub text from the capacity settings. A separate
 * function copies the drive's flash name and interface into the settings.
 */
#include "window/port_status_text.h"

#include <cstring>

#include "jobs/packed_text.h"
#include "jobs/result_text.h"
#include "platform/format.h"
#include "platform/text.h"

namespace qv::window {
namespace {

constexpr int kEntryCapacity = 71;
constexpr int kEntryCardModeNotFound = 73;
constexpr std::int32_t kNotFoundColor = 255;
constexpr std::int32_t kNoticeColor = 0xFF9000;
constexpr BYTE kBinGrading = 2;
// One unit less than the field holds, which leaves room for a closing zero.
constexpr std::size_t kSubTextUnits = sizeof(_stShowMsgToPort::SubText) / sizeof(char16_t) - 1;

template <std::size_t N>
std::u16string Field(const char16_t (&field)[N]) {
  return std::u16string(platform::FieldText(field));
}

// 2048 sectors make one M and a remainder is dropped: 15728640 sectors give 7680. The 64-bit
// result is what the %I64d formats expect.
std::int64_t Megabytes(const jobs::DeviceFacts& f) {
  return static_cast<std::int64_t>(f.capacity_sectors / 2048);
}

std::u16string IdText(const std::array<std::uint8_t, 7>& id) {
  return platform::Format(u"ID:%02X,%02X,%02X,%02X,%02X,%02X,%02X", id[0], id[1], id[2], id[3],
                          id[4], id[5], id[6]);
}

std::u16string NotFoundText(const PortStatusInput& in, const resources::UiTextTable& texts) {
  return platform::Format(u"%s\r\n", texts[kEntryCardModeNotFound]) + IdText(in.id) +
         platform::Format(u" CE:%d", in.facts.ce_count);
}

std::int32_t RuleColor(const _stCapacitySetting& c, BYTE selector, const jobs::DeviceFacts& f,
                       bool speed_first, std::int32_t zero_value) {
  switch (selector) {
    // When Type is not kBinGrading the caller's fallback is used: the main text passes the notice
    // colour, the sub text 0.
    case 0: return c.Type == kBinGrading ? f.bin_color : zero_value;
    case 1: return jobs::SortModeColor(c, f.sort_mode);
    case 2: return speed_first ? c.SpeedFirstColor : c.CapacityFirstColor;
    default: return 0;
  }
}

struct Produced {
  std::int32_t main_color = 0;
  std::int32_t sub_color = 0;
  std::u16string suffix;
  std::u16string sub_text;
};

// The colour and sub-text rules of a produced drive.
Produced ProducedRules(const _stCapacitySetting& c, const jobs::DeviceFacts& f, bool speed_first,
                       bool slc_rule) {
  Produced p;
  p.main_color = RuleColor(c, c.MainStatusTextColor_Detech, f, speed_first, kNoticeColor);
  p.sub_color = RuleColor(c, c.SubStatusTextColor_Detech, f, speed_first, 0);
  // SLC comes before the sort mode and shows even when ShowSortMode_Detech is not 1.
  if (slc_rule && f.slc) p.suffix = u"(SLC)";
  else if (c.ShowSortMode_Detech == 1) p.suffix = jobs::SortModeText(c, f.sort_mode);
  // Bins count from 1, so bin 3 reads BinName[2]; bin 0 or one above kBinCount gives no name.
  if (c.Type == kBinGrading && c.ShowBinLevel_Detech == 1 && f.bin >= 1 && f.bin <= kBinCount)
    p.sub_text = Field(c.BinName[f.bin - 1]);
  // Appended straight after any bin name, with no separator.
  if (c.ShowOptimizeMode_Detech == 1)
    p.sub_text += speed_first ? Field(c.SpeedFirstString) : Field(c.CapacityFirstString);
  return p;
}

_stShowMsgToPort Record(int port, std::int32_t main_color, const std::u16string& main_text,
                        const std::u16string& sub_text, std::int32_t sub_color) {
  _stShowMsgToPort r;
  // Fields not set below, such as the backgrounds, must read 0 when the caller leaves them alone.
  std::memset(&r, 0, sizeof r);
  r.Port = static_cast<std::uint8_t>(port);
  r.MainColor = main_color;
  jobs::WritePackedText(r.MainText, sizeof r.MainText / sizeof(char16_t), main_text);
  r.MainLayout = 1;
  jobs::WritePackedText(r.SubText, sizeof r.SubText / sizeof(char16_t),
                        CutAtCharacter(sub_text, kSubTextUnits));
  r.SubColor = sub_color;
  r.SubLayout = 0;
  r.StatusCode = 0;
  return r;
}

}  // namespace

StatusLayout StatusLayoutFor(int vendor_index, bool compact) {
  if (vendor_index == 1) return StatusLayout::kBoard32;
  return compact ? StatusLayout::kCompact : StatusLayout::kNormal;
}

std::u16string CutAtCharacter(std::u16string text, std::size_t units) {
  if (text.size() <= units) return text;
  // With units 3, "ab" followed by a surrogate pair has the high half at index 2, so the cut moves
  // to 2 and leaves "ab". With units 0 there is no earlier unit to look at.
  std::size_t n = units;
  // A high surrogate at the cut would lose its partner: cut before it.
  if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  text.resize(n);
  return text;
}

_stShowMsgToPort BuildPortStatusRecord(const PortStatusInput& in, const _stDIDeroSetting& settings,
                                       const resources::UiTextTable& texts) {
  const jobs::DeviceFacts& f = in.facts;
  // Showing all devices wins over extended information: the port then gets its topology path
  // whatever the drive is.
  if (!in.show_all && f.extended) return BuildPortStatusRecordFromInfo(in, settings, texts);
  if (f.flash_name.empty() || in.show_all) {
    std::u16string main = in.show_all ? u"Topology:\r\n" + in.topology : NotFoundText(in, texts);
    return Record(in.port, kNotFoundColor, main, u"", 0);
  }
  const char16_t* tog = f.toggle ? u"(Tog)" : u"(N-Tog)";
  const std::u16string& name = f.flash_name;
  const char16_t* cap = texts[kEntryCapacity];
  const std::int64_t mb = Megabytes(f);
  const std::u16string id = IdText(in.id);
  // A plane count of 0 leaves the bracket out: two CEs read "CE:2", and with two planes
  // "CE:2(2P)".
  const std::u16string ce = f.planes != 0 ? platform::Format(u"CE:%d(%dP)", f.ce_count, f.planes)
                                          : platform::Format(u"CE:%d", f.ce_count);
  std::u16string main;
  switch (in.layout) {
    case StatusLayout::kBoard32:
      main = platform::Format(u"%s\r\n%s %s:%I64dM\r\n", name, tog, cap, mb) + id + u"\r\n" + ce;
      break;
    case StatusLayout::kCompact:
      main = platform::Format(u"%s%s\r\n %s:%I64dM, ", name, tog, cap, mb) + ce + u"\r\n" + id;
      break;
    case StatusLayout::kNormal:
      main = platform::Format(u"%s%s %s:%I64dM\r\n", name, tog, cap, mb) + id + u" " + ce;
      break;
  }
  if (!f.swap_code) return Record(in.port, 0, main, u"", 0);
  // Planes equal to the limit mean speed first, except 1 and 1: 2 of 2 is speed first, while 1 of
  // 2 and 1 of 1 are capacity first.
  const bool both_one = f.planes == 1 && f.plane_limit == 1;
  const bool speed_first = !both_one && f.planes == f.plane_limit;
  Produced p = ProducedRules(settings.CapacitySetting, f, speed_first, false);
  return Record(in.port, p.main_color, main + p.suffix, p.sub_text, p.sub_color);
}

_stShowMsgToPort BuildPortStatusRecordFromInfo(const PortStatusInput& in,
                                               const _stDIDeroSetting& settings,
                                               const resources::UiTextTable& texts) {
  const jobs::DeviceFacts& f = in.facts;
  _stShowMsgToPort r;
  // This builder can also be called directly, so it tests for the missing name itself.
  if (f.flash_name.empty()) {
    r = Record(in.port, kNotFoundColor, NotFoundText(in, texts), u"", 0);
  } else {
    const std::u16string& n = f.flash_name;
    const char16_t* d = f.toggle ? u"(DDR)" : u"(SDR)";
    const std::u16string k = platform::Format(u"%s:%I64dM", texts[kEntryCapacity], Megabytes(f));
    const std::u16string i = IdText(in.id);
    const std::u16string e = platform::Format(u"CE:%d", f.ce_count);
    const std::u16string p = f.planes != 0 ? platform::Format(u"(%dP)", f.planes) : u"";
    std::u16string main;
    switch (in.layout) {
      case StatusLayout::kBoard32: main = n + u"\r\n" + d + u" " + k + u"\r\n" + i + u"\r\n" + e + p; break;
      case StatusLayout::kCompact: main = n + d + u"\r\n" + i + u"\r\n" + e + p + k; break;
      case StatusLayout::kNormal: main = n + d + u" " + k + u"\r\n" + i + u" " + e + p; break;
    }
    if (!f.swap_code) {
      r = Record(in.port, 0, main, u"", 0);
    } else {
      // Here two or more planes mean speed first, without looking at plane_limit, and the SLC
      // suffix is allowed.
      Produced rules = ProducedRules(settings.CapacitySetting, f, f.planes >= 2, true);
      // A grade text replaces the whole sub text, but the colour still comes from the settings'
      // rules.
      r = Record(in.port, rules.main_color, main + rules.suffix,
                 f.grade_text.empty() ? rules.sub_text : f.grade_text, rules.sub_color);
    }
  }
  // Set last because Record zeroes the whole record; the not-found record gets them too.
  r.SubBackground = f.sub_background;
  r.MainBackground = f.main_background;
  return r;
}

void CopyFlashIntoSettings(const jobs::DeviceFacts& facts, _stDIDeroSetting& settings) {
  // Without a name the interface is left alone as well.
  if (facts.flash_name.empty()) return;
  _stFlashSetting& fs = settings.FlashSetting;
  jobs::WritePackedText(fs.FlashTypeName, sizeof fs.FlashTypeName / sizeof(char16_t), facts.flash_name);
  if (fs.ForceFlash != 1) fs.FlashInterface = static_cast<BYTE>(facts.flash_interface);
}

}  // namespace qv::window
