/*
 * Maps a progress code to its port text, either built in place or looked up as a string id in a
 * small table and loaded in the caller's language.
 */
#include "device/mp_status_code.h"

#include "platform/format.h"

namespace qv::device {
namespace {

// String ids of the port texts of the progress codes.
struct PortText {
  std::uint32_t code;
  std::uint32_t id;
};
constexpr PortText kPortTexts[] = {
    {kMPInitIStart, 63065},     {kMPInitIDone, 63010},      {kMPInitIIDone, 63011},
    {kMPIspCisWritten, 63013},  {kMPFormatStart, 63005},    {kMPFormatStart2, 63005},
    {kMPFormatDone, 63014},     {kMPCopyTestStart, 63007},  {kMPIspCisWriting, 63012},
    {kMPBadBlockScan, 63002},   {kMPInitialising, 63004},   {kMPCapacityCheck, 63008},
    {kMPSwitchToHighSpeed, 63063},
};

std::uint32_t PortTextId(std::uint32_t code) {
  for (const PortText& t : kPortTexts)
    if (t.code == code) return t.id;
  // Zero marks a code without a table row, so no row may use 0 as its id.
  return 0;
}

}  // namespace

std::u16string MPStatusPortText(std::uint32_t code, resources::UiLanguage language) {
  // This code and the next have no table row, so they must be handled before the lookup, which
  // would give an empty text.
  if (code == kMPQCPassed) return u"QCTool Compare Success\r";
  if (code == kMPBuildingTables) return platform::Format(u"Build Table %.02f%%", 0.0);
  const std::uint32_t id = PortTextId(code);
  if (id == 0) return {};
  const std::u16string_view text = resources::LoadStringText(id, language);
  // The loaded string gets a starting percentage appended, as in "<text> 0.0%".
  if (code == kMPInitialising) return platform::Format(u"%s %.1f%%", text, 0.0);
  return std::u16string(text);
}

}  // namespace qv::device
