/*
 * Turns a finished job's device record and the display settings into the message record shown for
 * a port. ResultFactsOf or EngineResultFactsOf first copies the packed device fields into plain
 * facts; BuildResultRecord then chooses between a short notice and a full result with main text,
 * sub text and colours. The engine_form fact selects the text layout, the rule for speed-first and
 * whether backgrounds are written. FailureMessage is separate and gives the text for an error
 * code. Nothing here keeps state between calls.
 */
#include "jobs/result_text.h"

#include <cstring>

#include "jobs/packed_text.h"
#include "platform/format.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "shared/dev_info.h"
#include "shared/show_msg_to_port.h"

namespace qv::jobs {
namespace {

using resources::LoadStringText;
using resources::UiLanguage;

constexpr int kActionOpenShort = 2;
constexpr std::uint32_t kCodeEraseDone = 12487;
constexpr std::uint32_t kCodeEraseNewErase = 12501;
constexpr std::uint32_t kOpenShortDoneText = 63009;
constexpr std::uint32_t kEraseDoneText = 63017;
constexpr std::uint32_t kEraseNewEraseText = 51123;
constexpr std::uint32_t kTimeText = 63030;
constexpr std::uint32_t kBadBlockText = 63032;
constexpr std::uint32_t kSerialText = 63033;
constexpr std::uint32_t kGenericFailureText = 61101;
constexpr std::int32_t kNoticeColor = 0xFF9000;
constexpr std::int32_t kGreen = 0xBF00;
constexpr BYTE kBinGrading = 2;
// Counted in UTF-16 units from szSerialNumber but also used to read szMPTime, so that field must
// be at least as long.
constexpr std::size_t kDevInfoTextChars = sizeof(_stDevInfo::szSerialNumber) / sizeof(char16_t);

// Returns an owned string, so the result does not depend on how long the settings live.
template <std::size_t N>
std::u16string Text(const char16_t (&field)[N]) {
  return std::u16string(platform::FieldText(field));
}

// Tells speed-first from capacity-first by the planes in use. With 2 planes used of 4, the engine
// form is speed-first, as 2 > 1, while the other form is capacity-first, as it asks for all
// planes. A single-plane flash is capacity-first in both.
bool SpeedFirst(const ResultFacts& f) {
  if (f.engine_form) return f.planes_used > 1;
  return f.planes_used == f.plane_capability && f.planes_used != 1;
}

// Colour by selector: 1 sort mode, 2 optimise mode, otherwise `fallback`.
std::int32_t ChooseColor(const _stCapacitySetting& c, BYTE selector, const ResultFacts& f,
                         std::int32_t fallback) {
  if (selector == 1) return SortModeColor(c, f.sort_mode);
  if (selector == 2) return SpeedFirst(f) ? c.SpeedFirstColor : c.CapacityFirstColor;
  return fallback;
}

// The bad-block and serial parts of the main text, as the settings switch them.
std::u16string BadBlockAndSerialText(const _stCapacitySetting& c, const ResultFacts& f,
                                     UiLanguage language) {
  std::u16string text;
  if (c.ShowBadBlockNumber_MPed == 1)
    text += std::u16string(LoadStringText(kBadBlockText, language)) +
            platform::Format(u": %d/%d", f.bad_blocks, f.total_blocks);
  if (c.ShowSerialNumber_MPed == 1)
    text += std::u16string(LoadStringText(kSerialText, language)) + u": " + f.serial;
  return text;
}

std::u16string MainText(const _stCapacitySetting& c, const ResultFacts& f, UiLanguage language) {
  // Whole units only, the remainder is dropped: 62,914,560 sectors give 30720, and 2047 sectors
  // give 0.
  const auto mb = static_cast<std::int64_t>(f.capacity_sectors / 2048);
  // The toggle mark is part of the unit here, as in "30720M(Tog)"; with the switch off a plain "M"
  // follows the number.
  const char16_t* unit = c.ShowToggle_MPed == 1 ? (f.toggle ? u"M(Tog)" : u"M(N-Tog)") : u"M";
  std::u16string text =
      c.ShowMPTime_MPed == 1
          ? platform::Format(u"%s: %s: %I64d", LoadStringText(kTimeText, language), f.elapsed, mb)
          : platform::Format(u"%I64d", mb);
  text += unit;
  text += u"\r\n";
  text += BadBlockAndSerialText(c, f, language);
  text += platform::Format(u" (%dP)", f.planes_used);
  if (c.ShowSortMode_MPed == 1) text += SortModeText(c, f.sort_mode);
  return text;
}

// The engine-driven form: the interface mode with the size, then planes and
// the SLC mark (or the sort mode) before the line break.
std::u16string EngineMainText(const _stCapacitySetting& c, const ResultFacts& f,
                              UiLanguage language) {
  const auto mb = static_cast<std::int64_t>(f.capacity_sectors / 2048);
  const bool timed = c.ShowMPTime_MPed == 1;
  const bool toggle = c.ShowToggle_MPed == 1;
  const char16_t* mode = f.toggle ? u"(DDR)" : u"(SDR)";
  std::u16string text =
      timed ? platform::Format(u"%s: %s: %I64dM", LoadStringText(kTimeText, language), f.elapsed, mb)
            : platform::Format(u"%I64dM", mb);
  // The line break changes sides. With the time shown, the mode starts the second line, next to
  // the planes: "30720M", break, "(DDR)(2P)". Without it, the mode ends the first line:
  // "30720M(DDR)", break, "(2P)". With the toggle display off no break is added here, so the
  // planes follow the size directly.
  if (toggle) text += timed ? u"\r\n" + std::u16string(mode) : std::u16string(mode) + u"\r\n";
  text += platform::Format(u"(%dP)", f.planes_used);
  // The SLC mark takes the place of the sort mode, even when the settings ask for the sort mode.
  if (f.slc)
    text += u"(SLC)";
  else if (c.ShowSortMode_MPed == 1)
    text += SortModeText(c, f.sort_mode);
  text += u"\r\n";
  text += BadBlockAndSerialText(c, f, language);
  return text;
}

std::u16string SubText(const _stCapacitySetting& c, const ResultFacts& f) {
  // An override replaces the whole sub text, whatever the display switches say.
  if (!f.sub_text_override.empty()) return f.sub_text_override;
  std::u16string text;
  // Bins count from 1 while BinName counts from 0, so bin 1 reads BinName[0]. Bin 0 or one above
  // kBinCount adds no name, and the range test keeps the index inside the array.
  if (c.Type == kBinGrading && c.ShowBinLevel_MPed == 1 && f.bin >= 1 && f.bin <= kBinCount)
    text = Text(c.BinName[f.bin - 1]);
  if (c.ShowOptimizeMode_MPed == 1)
    text += SpeedFirst(f) ? Text(c.SpeedFirstString) : Text(c.CapacityFirstString);
  return text;
}

// WritePackedText cuts each text to its field less one unit and zero-fills the rest, so both
// always end with a 0. The background fields are not touched here.
void Fill(_stShowMsgToPort& out, int port, std::uint32_t code, std::int32_t main_color,
          const std::u16string& main_text, std::int32_t main_layout, const std::u16string& sub_text,
          std::int32_t sub_color, std::int32_t sub_layout) {
  out.Port = static_cast<std::uint8_t>(port);
  out.MainColor = main_color;
  WritePackedText(out.MainText, sizeof(out.MainText) / sizeof(char16_t), main_text);
  out.MainLayout = main_layout;
  WritePackedText(out.SubText, sizeof(out.SubText) / sizeof(char16_t), sub_text);
  out.SubColor = sub_color;
  out.SubLayout = sub_layout;
  out.StatusCode = static_cast<std::int32_t>(code);
}

// The notice texts of the open/short result and the erase runs; empty when
// `code` is a result of MP or QC.
std::u16string NoticeText(std::uint32_t code, const _stDIDeroSetting& s, const ResultFacts& f,
                          UiLanguage language) {
  // The action item is tested before the code, so an open/short job shows its own text whatever
  // code it ended with.
  if (s.DIDeroOption.ActionItem == kActionOpenShort)
    return std::u16string(LoadStringText(kOpenShortDoneText, language));
  if (code == kCodeEraseDone)
    return platform::Format(LoadStringText(kEraseDoneText, language), f.elapsed);
  if (code == kCodeEraseNewErase)
    return platform::Format(LoadStringText(kEraseNewEraseText, language), f.elapsed);
  return {};
}

}  // namespace

// The mode numbers must match those in SortModeColor, or text and colour would describe different
// modes. An unknown mode gives an empty text here and colour 0 there.
std::u16string SortModeText(const _stCapacitySetting& c, int mode) {
  switch (mode) {
    case 0: return Text(c.BlockModeString);
    case 1: return Text(c.PageModeString);
    case 2: return Text(c.SectorModeString);
    default: return {};
  }
}

std::int32_t SortModeColor(const _stCapacitySetting& c, int mode) {
  switch (mode) {
    case 0: return c.BlockModeColor;
    case 1: return c.PageModeColor;
    case 2: return c.SectorModeColor;
    default: return 0;
  }
}

ResultFacts ResultFactsOf(const _stDevInfo& info) {
  ResultFacts f;
  f.toggle = info.nToggleFlag == 1;
  f.bin = info.bBinLevel;
  f.sort_mode = info.bSortMode;
  f.planes_used = info.bPlanesInUse;
  f.plane_capability = info.bFlashPlanes;
  f.bad_blocks = info.wBadBlocks;
  f.total_blocks = info.wBlocks;
  f.capacity_sectors = info.qwTotalCapacity;
  // The record's texts may lie at odd addresses, so they are copied unit by unit; reading stops at
  // the first 0 or at the field's end.
  f.serial = ReadPackedText(info.szSerialNumber, kDevInfoTextChars);
  f.elapsed = ReadPackedText(info.szMPTime, kDevInfoTextChars);
  f.bin_color = info.nBinColor;
  return f;
}

// Starts from the common facts and adds what only the engine form uses; setting engine_form is
// what switches BuildResultRecord to the other layout.
ResultFacts EngineResultFactsOf(const _stDevInfo& info) {
  ResultFacts f = ResultFactsOf(info);
  f.engine_form = true;
  f.slc = info.bSLCFlag == 1;
  f.sub_background = info.bSubBackground;
  f.main_background = info.bMainBackground;
  return f;
}

void BuildResultRecord(std::uint32_t code, int port, const _stDIDeroSetting& settings,
                       const ResultFacts& facts, UiLanguage language, _stShowMsgToPort& out) {
  // These three conditions must stay in step with NoticeText: a code added only here would produce
  // a notice with an empty text.
  const bool notice = settings.DIDeroOption.ActionItem == kActionOpenShort ||
                      code == kCodeEraseDone || code == kCodeEraseNewErase;
  if (notice) {
    // A notice ignores the capacity settings: fixed colour, main layout 0 instead of 1, and no sub
    // text.
    Fill(out, port, code, kNoticeColor, NoticeText(code, settings, facts, language), 0, u"", 0, 0);
    return;
  }
  const _stCapacitySetting& c = settings.CapacitySetting;
  const bool bins = c.Type == kBinGrading;
  // The selector in the settings wins; the bin colour or the default applies only when the
  // selector is neither 1 nor 2. Main and sub text have separate selectors, so their colours can
  // differ.
  const std::int32_t main_color =
      ChooseColor(c, c.MainStatusTextColor_MPed, facts, bins ? facts.bin_color : kGreen);
  const std::int32_t sub_color =
      ChooseColor(c, c.SubStatusTextColor_MPed, facts, bins ? facts.bin_color : 0);
  const std::u16string main_text =
      facts.engine_form ? EngineMainText(c, facts, language) : MainText(c, facts, language);
  Fill(out, port, code, main_color, main_text, 1, SubText(c, facts), sub_color, 0);
  // In the other cases `out` keeps the background values it came with, so a caller that reuses a
  // record must set them itself.
  if (facts.engine_form) {
    out.SubBackground = facts.sub_background;
    out.MainBackground = facts.main_background;
  }
}

std::u16string FailureMessage(std::uint32_t code, UiLanguage language) {
  std::u16string text(LoadStringText(code, language));
  // A code without a text of its own still gives a usable message: the generic failure text
  // followed by the number, as in "... (12345)".
  if (text.empty())
    text = platform::Format(u"%s (%u)", LoadStringText(kGenericFailureText, language), code);
  // The limit applies to the fallback text as well, so no result is longer than
  // kFailureMessageChars units.
  if (text.size() > kFailureMessageChars) text.resize(kFailureMessageChars);
  return text;
}

}  // namespace qv::jobs
