// A card-mode table from a container, however damaged, through what the station
// does with it: its boot information agrees with the table's own geometry, the
// boot work area is laid out, and its packed form either fits the buffer it was
// given or leaves both buffers untouched.
//
// Input: card mode, CE bitmap, ID page type, destination size (16 bits), 8 flash ID
// bytes, the 256-byte CE table, then the table (zero-filled to 11,292 bytes).
#include <algorithm>
#include <memory>
#include <vector>

#include "device/boot_buffer.h"
#include "device/card_mode_table.h"
#include "device/ce_table_area.h"
#include "device/flash_geometry.h"
#include "fuzz_input.h"
#include "fuzz_target.h"
#include "platform/debug_output.h"

namespace {

using namespace qv::device;

std::uint16_t Be16At(const std::array<std::uint8_t, kBootInfoBytes>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

}  // namespace

QV_FUZZ_TARGET(card_mode_tables) {
  qv_fuzz::FuzzInput in(data, size);
  BootInfoSource source;
  source.card_mode = in.Byte();
  source.ce_bitmap = in.Byte();
  source.id_page_type = in.Byte();
  const std::size_t destination_size = in.U16() % (kBootWorkAreaBytes + 1);
  in.Fill(source.flash_id);
  std::array<std::uint8_t, kCETableBytes> ce_table{};
  in.Fill(ce_table);
  auto table = std::make_unique<CardModeTable>();
  in.Fill(std::span(reinterpret_cast<std::uint8_t*>(table.get()), sizeof(CardModeTable)));
  NormalizeLoadedTable(*table);
  platform::DebugCapture quiet;

  std::array<std::uint8_t, kBootInfoBytes> boot{};
  const CardModeGeometry g = GeometryOf(*table);
  // A table without a page that holds the header and the CIS is refused, untouched.
  if (g.sectors_per_page < 2) {
    QV_FUZZ_CHECK(ParseCardModeTable(*table, source, boot) == 0);
    QV_FUZZ_CHECK(std::all_of(boot.begin(), boot.end(), [](std::uint8_t b) { return b == 0; }));
    return 0;
  }
  QV_FUZZ_CHECK(ParseCardModeTable(*table, source, boot) == 1);
  QV_FUZZ_CHECK(g.page_bytes == 0 || g.page_bytes == g.sectors_per_page * 512u);
  QV_FUZZ_CHECK(boot[0] == static_cast<std::uint8_t>(source.card_mode));
  QV_FUZZ_CHECK(boot[58] == g.sectors_per_page);
  QV_FUZZ_CHECK(boot[70] == g.flash_planes);
  QV_FUZZ_CHECK(Be16At(boot, 66) == g.pages_per_block);
  QV_FUZZ_CHECK(boot[56] == GetPlaneCount(source.card_mode));
  QV_FUZZ_CHECK(boot[254] >= 1 && boot[254] <= 16);  // spare-list words copied
  QV_FUZZ_CHECK(boot[257] <= kBootLengthCount);

  std::vector<std::uint8_t> area(kBootWorkAreaBytes, 0xFF);
  BuildCETableArea(boot, ce_table, *table,
                   std::span<std::uint8_t, kBootWorkAreaBytes>(area.data(), area.size()));
  QV_FUZZ_CHECK(std::equal(boot.begin(), boot.end(), area.begin()));

  std::vector<std::uint8_t> destination(destination_size, 0xA5);
  const std::vector<std::uint8_t> area_before = area;
  const std::size_t packed = ArrangeBootBuffer(
      boot, std::span<std::uint8_t, kBootWorkAreaBytes>(area.data(), area.size()), destination);
  QV_FUZZ_CHECK(packed <= destination.size());
  if (packed == 0) {
    QV_FUZZ_CHECK(area == area_before);
    for (std::uint8_t b : destination) QV_FUZZ_CHECK(b == 0xA5);
  } else {
    QV_FUZZ_CHECK(std::equal(boot.begin(), boot.end(), destination.begin()));
  }
  return 0;
}
