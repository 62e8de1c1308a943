/*
 * Builds the list of USB vendor and product ID pairs that count as the maker's: the built-in
 * pairs, then the pair from the settings file. StationMakerIdSource wraps this as a callable for
 * the device code.
 */
#include "shared/maker_ids.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/linux/sysfs_names.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace qv {

using platform::linuxdev::UsbIdPair;

namespace {

std::optional<std::uint16_t> HexWord(const std::u16string& text) {
  auto value = platform::linuxdev::ParseNumber(platform::ToUtf8(text), /*hex=*/true, 0xFFFF);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

}  // namespace

// Both values have to parse; one bad VID or PID drops the whole pair, and MakerPairs then returns
// just the built-in ones.
std::optional<UsbIdPair> ProductMakerPair(std::u16string_view settings_file) {
  platform::ProfileFile file(settings_file);
  auto vid = HexWord(file.GetString(u"ProductInfo", u"VID", u"6E2B", 10));
  auto pid = HexWord(file.GetString(u"ProductInfo", u"PID", u"537A", 10));
  if (!vid || !pid) return std::nullopt;
  return UsbIdPair{*vid, *pid};
}

std::vector<UsbIdPair> MakerPairs(std::u16string_view settings_file) {
  std::vector<UsbIdPair> pairs(kBuiltInMakerPairs.begin(), kBuiltInMakerPairs.end());
  // A settings pair equal to a built-in one is not added a second time.
  if (auto product = ProductMakerPair(settings_file);
      product && std::find(pairs.begin(), pairs.end(), *product) == pairs.end())
    pairs.push_back(*product);
  return pairs;
}

platform::linuxdev::MakerIdSource StationMakerIdSource(std::u16string settings_file) {
  // The callable owns its copy of the file name and runs MakerPairs anew on each call.
  return [file = std::move(settings_file)] { return MakerPairs(file); };
}

}  // namespace qv
