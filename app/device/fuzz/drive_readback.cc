// What the station reads back from a drive, through its parsers: the boot data,
// the CIS with its stored MP record, the bad-block list pages, the block bitmap
// and its block lists, and the share table. Whatever the drive returns, nothing
// is read or written outside the buffers, sections land inside the boot work
// area, texts stay within their fields and counts within their ranges.
//
// Input: a selector byte (which reader), then that reader's bytes.
#include <algorithm>
#include <memory>
#include <vector>

#include "device/bitmap_blocks.h"
#include "device/block_lists.h"
#include "device/dev_info_rules.h"
#include "device/flash_geometry.h"
#include "device/hidden_blocks.h"
#include "device/stored_mp_record.h"
#include "device/swap_code_area.h"
#include "fuzz_input.h"
#include "fuzz_target.h"
#include "platform/debug_output.h"

namespace {

using namespace qv::device;
using qv_fuzz::FuzzInput;

// The boot data as read (23,552 bytes), laid out, and the boot fields read from it.
void BootData(FuzzInput& in) {
  const int card_mode = in.Byte();
  std::vector<std::uint8_t> raw(kBootWorkAreaBytes);
  in.Fill(raw);
  auto copy = std::make_unique<BootDataCopy>();
  if (!ArrangeBootData(raw, *copy)) return;
  QV_FUZZ_CHECK(std::equal(copy->boot.begin(), copy->boot.end(), raw.begin()));
  // What is taken has a card mode and a page that holds the header and the CIS.
  QV_FUZZ_CHECK(raw[0] >= 1 && raw[0] <= 15);
  QV_FUZZ_CHECK((raw[58] + 1u) * 512u >= 1536u && (raw[58] + 1u) * 512u <= 0xFFFFu);
  for (std::size_t i = 0; i < kBootSectionCount; ++i) {
    const std::size_t size = raw[260 + i] * std::size_t{512};
    QV_FUZZ_CHECK(BootSectionPlace(i) + size <= kBootWorkAreaBytes);
  }
  const ConstBootInfoSpan boot(copy->boot);
  QV_FUZZ_CHECK(CountValidCENibbles(boot) <= 8);
  QV_FUZZ_CHECK(GetTotalZones(boot) == CountValidCENibbles(boot) * boot[59]);
  QV_FUZZ_CHECK(CountDistinctBootBlocks(boot, card_mode) <= 16);
  const std::uint32_t block_sectors = BlockSectorsOf(boot);
  if (block_sectors != 0) QV_FUZZ_CHECK(BlocksOfMB(1, block_sectors) >= 1);
  for (std::size_t i = 0; i <= kSwapTableEntries; ++i) {
    const auto entry = SwapTableEntry(boot, i);
    if (i == kSwapTableEntries) QV_FUZZ_CHECK(!entry);
    if (entry) QV_FUZZ_CHECK(entry->zone != 0xFF && entry->block != 0xFF);
  }
  for (std::size_t i = 0; i <= kHiddenFreeQueueEntries; ++i) {
    const auto entry = HiddenQueueEntry(copy->work, i);
    if (i == kHiddenFreeQueueEntries) QV_FUZZ_CHECK(!entry);
  }
  QV_FUZZ_CHECK(SortModeOf(boot, GetCEWayCount(card_mode), card_mode & 1) <= 2);
}

// The 1,024-byte CIS and the MP record kept in it.
void CisRecord(FuzzInput& in) {
  std::array<std::uint8_t, kStoredCisBytes> cis{};
  in.Fill(cis);
  std::array<std::uint8_t, kStoredRecordBytes> record{};
  UnscrambleStoredMPRecord(cis, record);
  const StoredMPRecordFields f = ParseStoredMPRecord(record);
  QV_FUZZ_CHECK(f.version.size() <= 20 && f.mp_time.size() <= 19);
  QV_FUZZ_CHECK(f.card_mode_text.size() <= 50 && f.bin_file.size() <= 50 && f.tool_tag.size() <= 50);
  QV_FUZZ_CHECK(f.self_test == 0 || f.self_test == 1);
  if (const auto text = ValidRecordCardModeText(record)) {
    QV_FUZZ_CHECK(!text->empty() && text->size() < 50);
    QV_FUZZ_CHECK(std::count(text->begin(), text->end(), u'_') >= 3);
    QV_FUZZ_CHECK(text->front() != u'_' && text->back() != u'_' && text->find(u"__") == std::u16string::npos);
    for (char16_t c : *text) QV_FUZZ_CHECK(c >= 0x20 && c < 0x7F);
  }
}

// Page 1 of the bad-block lists and the list they count; the list is exactly as
// long as the drive returned.
void BadBlockPages(FuzzInput& in) {
  std::vector<std::uint8_t> page1(in.U16() % 2048);
  in.Fill(page1);
  const bool use_b = in.Byte() & 1;
  const auto rest = in.Rest();
  const std::vector<std::uint8_t> list(rest.begin(), rest.end());
  const std::uint16_t count = page1.size() >= 774 ? (use_b ? BadListCountB(page1) : BadListCountA(page1))
                                                  : static_cast<std::uint16_t>(list.size() / 8 + 1);
  std::vector<std::uint8_t> map(kBlockListEntries);
  FillBadBlockMap(map, list, count);
  std::size_t marked = 0;
  for (std::uint8_t b : map) {
    QV_FUZZ_CHECK(b == 0xFF || b == 1);
    marked += b == 1;
  }
  QV_FUZZ_CHECK(marked <= std::min<std::size_t>(count, list.size() / 8));
}

// A stored block bitmap (sparse: offset/value pairs), its block lists, and the
// refresh that merges bad-list entries and marks blocks in a bitmap of any size.
void Bitmaps(FuzzInput& in) {
  std::array<std::uint8_t, kBootDataBytes> boot{};
  in.Fill(std::span(boot).first(80));
  std::array<std::uint8_t, kZoneGapIndexBytes> zone_gap{};
  in.Fill(zone_gap);
  const int ce_count = in.Byte() % 9;
  BitmapShape shape;
  shape.ways = in.Byte() % 9;
  shape.fs_planes = in.Byte() % 8;
  shape.total_zones = in.U16();
  const int card_planes = in.Byte() % 5;
  std::vector<std::uint8_t> small_bitmap(in.U16() % 4096);
  auto bitmap = std::make_unique<std::array<std::uint8_t, kBlockBitmapBytes>>();
  bitmap->fill(0);
  for (int n = in.Byte(); n > 0; --n) {
    const std::uint32_t at = in.U32() % kBlockBitmapBytes;
    (*bitmap)[at] = in.Byte();
  }
  auto status = std::make_unique<std::array<std::uint8_t, kBlockListEntries>>();
  auto records = std::make_unique<std::array<BlockRecord, kBlockListEntries>>();
  BlockLists lists{*status, *records, {}, {}};
  if (BuildBlockLists(*bitmap, boot, zone_gap, ce_count, lists)) {
    BlockCounts tally;
    for (std::uint8_t s : *status) {
      QV_FUZZ_CHECK(s == kBlockGood || s == kBlockBad || s == kBlockGap || s == kBlockEmpty);
      tally.good += s == kBlockGood;
      tally.bad += s == kBlockBad;
      tally.gap += s == kBlockGap;
    }
    QV_FUZZ_CHECK(tally.good == lists.placed.good && tally.bad == lists.placed.bad &&
                  tally.gap == lists.placed.gap);
    QV_FUZZ_CHECK(lists.raw.good >= 0 && lists.raw.bad >= 0 && lists.raw.gap >= 0);
    std::vector<std::uint8_t> rebuilt(kBlockBitmapBytes, 0xFF);
    QV_FUZZ_CHECK(BuildBitMapFromBlockList(records->data(), rebuilt.data(), boot[33] & 7) == 1);
  }
  while (in.remaining() >= 3) {
    const std::uint16_t x = static_cast<std::uint16_t>(in.U16());
    const std::uint8_t kind = in.Byte();
    if (kind & 1)
      MergeBadListEntry(small_bitmap, x, kind & 2, shape);
    else
      MarkBlockBad(small_bitmap, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8),
                   card_planes, shape);
  }
}

void ShareTable(FuzzInput& in) {
  std::array<std::uint8_t, kShareTableBytes> table{};
  in.Fill(table);
  const ShareTableFields f = ParseShareTable(table);
  QV_FUZZ_CHECK(f.planes_in_use >= 1 && f.planes_in_use <= 4);
  QV_FUZZ_CHECK(f.sort_mode <= 3 && f.slc <= 1 && (f.ce_map_match == 0 || f.ce_map_match == 1));
  (void)HasShareTableTag(std::span(table).first(in.Byte() % 16));
}

}  // namespace

QV_FUZZ_TARGET(drive_readback) {
  FuzzInput in(data, size);
  platform::DebugCapture quiet;
  switch (in.Byte() % 5) {
    case 0: BootData(in); break;
    case 1: CisRecord(in); break;
    case 2: BadBlockPages(in); break;
    case 3: Bitmaps(in); break;
    default: ShareTable(in); break;
  }
  return 0;
}
