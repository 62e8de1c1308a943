/*
 * Assembles the report as one string from facts, counts and tables that the caller has already
 * gathered. The lines have a fixed order; a few of them depend on flags in the input. Counts and
 * block tables come in separately and are printed as given, without being checked against each
 * other.
 */
#include "window/device_info_text.h"

#include "platform/format.h"

namespace qv::window {
namespace {

constexpr int kEntryTotalBlocks = 79;
constexpr int kEntryOriginalBad = 80;
constexpr int kEntryRuntimeBad = 81;

// Lists the bad blocks eight to a row. The line break is written before entries 0, 8, 16 and so
// on, so the list begins below the count line and ends without a break. A null table gives an
// empty string.
std::u16string BlockList(const std::uint8_t* table) {
  std::u16string out;
  if (table == nullptr) return out;
  int j = 0;
  for (std::size_t block = 0; block < kBlockTableBytes; ++block) {
    if (table[block] != 1) continue;
    out += platform::Format(j % 8 == 0 ? u"\r\n[0x%04X]" : u", [0x%04X]", static_cast<int>(block));
    ++j;
  }
  return out;
}

}  // namespace

// The groups after the first are padded with zeros, so 1005 reads "1,005 MB" and 1000000 reads
// "1,000,000 MB". Below 1000 the plain number is printed.
std::u16string CapacityText(std::int64_t mb) {
  if (mb > 999999)
    return platform::Format(u"%d,%03d,%03d MB", static_cast<int>(mb / 1000000),
                            static_cast<int>((mb / 1000) % 1000), static_cast<int>(mb % 1000));
  if (mb > 999)
    return platform::Format(u"%d,%03d MB", static_cast<int>(mb / 1000), static_cast<int>(mb % 1000));
  return platform::Format(u"%d MB", static_cast<int>(mb));
}

int CountBadBlocks(const std::uint8_t* table) {
  if (table == nullptr) return 0;
  int n = 0;
  // The comparison adds 0 or 1. Other non-zero values are not counted, the same test as in
  // BlockList, so count and list agree for one table.
  for (std::size_t i = 0; i < kBlockTableBytes; ++i) n += table[i] == 1;
  return n;
}

std::u16string BuildDeviceInfoText(const DeviceInfoInput& in, resources::UiLanguage language,
                                   const resources::UiTextTable& texts) {
  const jobs::DeviceFacts& f = in.facts;
  auto label = [language](std::uint32_t id) { return std::u16string(resources::LoadStringText(id, language)); };
  auto line = [](const std::u16string& l, const std::u16string& v) { return l + u" " + v + u"\r\n"; };
  std::u16string t;
  t += line(label(63018), f.swap_code ? u"YES" : u"NO");
  t += line(label(63075), f.isp_version);
  // An empty model ends the line right after the label, without the space that `line` would add.
  t += f.controller_model.empty() ? label(63020) + u"\r\n" : line(label(63020), f.controller_model);
  t += line(label(63021), f.serial);
  t += line(label(63022), platform::Format(u"0x%04X", f.vid));
  t += line(label(63023), platform::Format(u"0x%04X", f.pid));
  t += line(label(63024), f.vendor);
  t += line(label(63025), f.product);
  // 2048 sectors of 512 bytes make one MB. The division drops the remainder: 7,813,120 sectors
  // give 3815, shown as "3,815 MB".
  t += line(label(63026), CapacityText(static_cast<std::int64_t>(f.capacity_sectors) / 2048));
  t += platform::Format(u"%s %d\r\n", texts[kEntryTotalBlocks], f.total_blocks);
  if (in.factory_known) t += platform::Format(u"%s %d\r\n", texts[kEntryOriginalBad], in.factory_count);
  t += platform::Format(u"%s %d\r\n", texts[kEntryRuntimeBad], in.runtime_count);
  t += line(label(63062), f.self_test ? u"Yes" : u"No");
  t += line(label(63069), f.mp_version);
  t += u"MPExeVer: " + f.mp_program_version + u"\r\n";
  t += line(label(63028), f.mp_date);
  t += line(label(63019), f.firmware);
  t += line(label(63074), f.sort_library_version);
  if (f.llf) t += platform::Format(u"%s %d + %d\r\n", label(63067), f.llf_first, f.llf_second);
  t += u"\r\nFlash Name: " + f.flash_name + u"\r\n\r\n";
  // Each text line pairs two IDs four apart: 0 with 4, 1 with 5, 2 with 6 and 3 with 7.
  for (int row = 0; row < 4; ++row) {
    const auto& a = f.flash_id[row];
    const auto& b = f.flash_id[row + 4];
    t += platform::Format(u"ID[%d]: 0x%02X,0x%02X,0x%02X,0x%02X,0x%02X,0x%02X, ", row, a[0], a[1],
                          a[2], a[3], a[4], a[5]);
    t += platform::Format(u"ID[%d]: 0x%02X,0x%02X,0x%02X,0x%02X,0x%02X,0x%02X\r\n", row + 4, b[0],
                          b[1], b[2], b[3], b[4], b[5]);
  }
  if (in.factory_known) {
    t += platform::Format(u"\r\n%s : %d", texts[kEntryOriginalBad], in.factory_count);
    t += BlockList(in.factory_table);
    t += u"\r\n";
  }
  t += platform::Format(u"\r\n%s : %d", texts[kEntryRuntimeBad], in.runtime_count);
  // A count of 0 suppresses the list whatever the table holds.
  if (in.runtime_count != 0) t += BlockList(in.runtime_table);
  return t;
}

}  // namespace qv::window
