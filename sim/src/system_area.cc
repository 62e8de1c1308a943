/*
 * Lays out the system structures that the drive's readers look for, partly as fields of the boot
 * information and partly as flash pages. The Set functions only edit a boot vector; several of the
 * writers take their target blocks from s.boot_data, so those fields must be in place before they
 * run. Most pages go through WritePage, which programs a native page with its header.
 * WriteLinkTable erases its blocks first, while the other page writers program without an erase. A
 * writer stops at the first error and leaves the pages before it in place.
 */
#include "sim/system_area.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

constexpr std::size_t kSwapTableOffset = 340;
constexpr std::size_t kSwapTableEntries = 32;
constexpr std::size_t kCisBlock1 = 336;

// Zone 1 and block 2 give native block 258. 0xFF in either byte marks the entry as empty, so block
// 255 of a zone cannot be named in this table.
std::optional<std::uint32_t> TableBlock(const DriveState& s, std::size_t entry) {
  if (entry >= kSwapTableEntries) return std::nullopt;
  const std::uint8_t zone = s.boot_data[kSwapTableOffset + 2 * entry];
  const std::uint8_t block = s.boot_data[kSwapTableOffset + 2 * entry + 1];
  if (zone == 0xFF || block == 0xFF) return std::nullopt;
  return zone * 256u + block;
}

std::uint32_t PageDataBytes(const DriveState& s) { return CurrentMap(s).NativePageSectors() * 512u; }

// The header is filled up with zeros to a whole sector and must not be longer than one.
NandResult WritePage(DriveState& s, std::uint32_t native_block, std::uint32_t page,
                     std::span<const std::uint8_t> header, std::vector<std::uint8_t> data) {
  std::array<std::uint8_t, kSectorBytes> full{};
  std::copy(header.begin(), header.end(), full.begin());
  return ProgramNativePage(s, native_block, page, 0, full, data);
}

// Both numbers keep only their low byte, so the sequence starts again at 0 with page 256.
std::array<std::uint8_t, 7> SwapHeader(std::uint32_t sequence, std::uint32_t block_index) {
  return {0xD2, 'S', 'W', 'A', 'P', static_cast<std::uint8_t>(sequence),
          static_cast<std::uint8_t>(block_index)};
}

void PutBe16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

// Each entry takes 8 bytes with the block number big-endian in its bytes 1 and 2, so entry 2 lies
// at bytes 17 and 18. StationBadBlocks reads the same layout. Entries that do not fit the page are
// dropped.
std::vector<std::uint8_t> ListPage(std::uint32_t bytes, const std::vector<std::uint16_t>& list) {
  std::vector<std::uint8_t> data(bytes, 0x00);
  for (std::size_t i = 0; i < list.size() && 8 * i + 8 <= bytes; ++i) PutBe16(data, 8 * i + 1, list[i]);
  return data;
}

}  // namespace

void SetSwapCodeArea(std::vector<std::uint8_t>& boot, const SwapCodeArea& area) {
  if (boot.size() < kBootDataBytes) boot.resize(kBootDataBytes, 0xFF);
  boot[76] = area.page_sectors;
  boot[292] = area.copies;
  boot[294] = area.blocks_per_copy;
  // The whole table is emptied first, so entries of a longer earlier table do not survive behind
  // the new ones.
  std::fill(boot.begin() + kSwapTableOffset, boot.begin() + kSwapTableOffset + 2 * kSwapTableEntries, 0xFF);
  for (std::size_t i = 0; i < area.table.size() && i < kSwapTableEntries; ++i) {
    boot[kSwapTableOffset + 2 * i] = area.table[i].first;
    boot[kSwapTableOffset + 2 * i + 1] = area.table[i].second;
  }
  boot[404] = static_cast<std::uint8_t>(area.image_sectors >> 8);
  boot[405] = static_cast<std::uint8_t>(area.image_sectors);
}

// Page i of the image goes to table entry first_entry + i / pages_per_block. With 64 pages per
// block, page 70 becomes page 6 of the second entry's block. An empty table entry ends the copy
// with kOutOfRange; an empty image writes nothing and succeeds.
NandResult WriteSwapCodeCopy(DriveState& s, std::size_t first_entry, std::span<const std::uint8_t> image) {
  const std::uint32_t bytes = PageDataBytes(s);
  const std::uint32_t pages_per_block = CurrentMap(s).NativePagesPerBlock();
  for (std::uint32_t i = 0; std::uint64_t{i} * bytes < image.size(); ++i) {
    const std::optional<std::uint32_t> block = TableBlock(s, first_entry + i / pages_per_block);
    if (!block) return NandResult::kOutOfRange;
    std::vector<std::uint8_t> data(bytes, 0xFF);
    const std::size_t from = std::size_t{i} * bytes;
    // The last page may be only partly covered by the image; the rest of it stays 0xFF.
    std::copy_n(image.begin() + from, std::min<std::size_t>(bytes, image.size() - from), data.begin());
    const NandResult r = WritePage(s, *block, i % pages_per_block, SwapHeader(i, i / pages_per_block), data);
    if (r != NandResult::kOk) return r;
  }
  return NandResult::kOk;
}

NandResult WriteSwapCodePage0(DriveState& s, std::uint8_t zone, std::uint8_t block) {
  return WritePage(s, zone * 256u + block, 0, SwapHeader(0, 0), std::vector<std::uint8_t>(PageDataBytes(s), 0x5A));
}

// Page 1 takes the counts and pages 2 and 3 the two lists; page 0 of the block is not touched. The
// second CIS block is named two bytes after the first.
NandResult WriteBadBlockInfo(DriveState& s, const BadBlockInfo& info) {
  const std::size_t at = kCisBlock1 + (info.second_block ? 2 : 0);
  const std::uint32_t block = s.boot_data[at] * 256u + s.boot_data[at + 1];
  const std::uint32_t bytes = PageDataBytes(s);
  static constexpr std::array<std::uint8_t, 2> kHeader = {0x97, 0x00};
  std::vector<std::uint8_t> counts(bytes, 0x00);
  // A count given by the caller wins over the list's size, so the stored counts can be made to
  // differ from the lists.
  const auto count_a = info.count_a.value_or(static_cast<std::uint16_t>(info.list_a.size()));
  const auto count_b = info.count_b.value_or(static_cast<std::uint16_t>(info.list_b.size()));
  PutBe16(counts, 768, info.total.value_or(static_cast<std::uint16_t>(count_a + count_b)));
  PutBe16(counts, 770, count_a);
  PutBe16(counts, 772, count_b);
  NandResult r = WritePage(s, block, 1, kHeader, counts);
  if (r == NandResult::kOk) r = WritePage(s, block, 2, kHeader, ListPage(bytes, info.list_a));
  if (r == NandResult::kOk) r = WritePage(s, block, 3, kHeader, ListPage(bytes, info.list_b));
  return r;
}

// The page must be large enough for the whole CIS; what follows it is filled with 0xFF.
NandResult WriteCisCopy(DriveState& s, std::uint32_t page, std::span<const std::uint8_t, kCisBytes> cis) {
  const std::uint32_t block = s.boot_data[kCisBlock1] * 256u + s.boot_data[kCisBlock1 + 1];
  static constexpr std::array<std::uint8_t, 8> kHeader = {0x97, 0x00, 'C', 'I', 'S', 0, 0, 0};
  std::vector<std::uint8_t> data(PageDataBytes(s), 0xFF);
  std::copy(cis.begin(), cis.end(), data.begin());
  return WritePage(s, block, page, kHeader, data);
}

void SetLinkTableArea(std::vector<std::uint8_t>& boot, const LinkTableArea& area) {
  constexpr std::size_t kList = 1280, kListEntries = 384;
  if (boot.size() < kBootDataBytes) boot.resize(kBootDataBytes, 0xFF);
  // ForEachLinkPage finds the block list from byte 258: 2 sectors of 512 bytes plus 256 bytes of
  // zone gaps give 1280, the value of kList. Byte 259 must not be 0 there, or it reads no link
  // pages.
  boot[258] = 2;
  boot[259] = 2;
  std::fill(boot.begin() + 1024, boot.begin() + kList, 0x00);  // no zone gaps
  std::fill(boot.begin() + kList, boot.begin() + kList + 2 * kListEntries, 0xFF);
  for (std::size_t i = 0; i < area.link_blocks.size() && i < kListEntries; ++i) {
    boot[kList + 2 * i] = area.link_blocks[i].first;
    boot[kList + 2 * i + 1] = area.link_blocks[i].second;
  }
  PutBe16(boot, 80, static_cast<std::uint16_t>(area.link_blocks.size()));
  // WriteLinkTable and ForEachLinkPage take the count from this single byte, so the list has to
  // stay within 255 blocks.
  boot[85] = static_cast<std::uint8_t>(area.link_blocks.size());
  boot[86] = area.pages_per_block;
  boot[87] = area.copies;
  boot[490] = area.pages_per_copy;
}

// Writes the table `copies` times, as link pages of 256 entries spread over the listed blocks.
// Boot fields of 0 count as 1, which keeps the divisions below defined.
NandResult WriteLinkTable(DriveState& s, std::span<const std::uint32_t> blocks, int copies) {
  constexpr std::size_t kList = 1280;
  constexpr std::size_t kEntries = 256;
  const std::vector<std::uint8_t>& b = s.boot_data;
  const std::uint32_t per_block = std::max<std::uint32_t>(b[86], 1), runs = std::max<std::uint32_t>(b[87], 1);
  const std::uint32_t run_pages = std::max<std::uint32_t>(b[490], 1);
  const std::uint32_t planes = std::max<std::uint32_t>((b[39] >> 2) & 0x07, 1);
  const std::uint32_t sectors = b[58];
  // 300 blocks need 2 link pages, but 512 need 3: a full last page is followed by one without
  // entries. So the last page always has an empty entry, at which EngineBlocks ends the map.
  const std::uint32_t pages = static_cast<std::uint32_t>(blocks.size() / kEntries) + 1;  // with the last
  // Each copy gets half of the list: with 4 blocks, copy 0 uses entries 0 and 1 and copy 1 uses
  // entries 2 and 3.
  const std::uint32_t used = std::max<std::uint32_t>(b[85] / 2, 1);
  auto list_block = [&](std::uint32_t entry) -> std::optional<std::uint32_t> {
    if (entry >= b[85] || b[kList + 2 * entry] == 0xFF) return std::nullopt;
    return b[kList + 2 * entry] * 256u + b[kList + 2 * entry + 1];
  };
  // All listed blocks are erased before the first page is programmed, so link pages of an earlier
  // table are not found beside the new ones.
  for (std::uint32_t entry = 0; entry < b[85]; ++entry)
    if (const auto block = list_block(entry)) EraseNativeBlock(s, *block);
  for (int c = 0; c < copies; ++c) {
    for (std::uint32_t x = 0; x < pages; ++x) {
      const bool last = x + 1 == pages;
      std::vector<std::uint8_t> data(std::size_t{sectors} * 512, 0xFF);
      if (data.size() < (last ? 3072u : 1024u)) return NandResult::kOutOfRange;
      for (std::size_t e = 0; e < kEntries && x * kEntries + e < blocks.size(); ++e) {
        const std::uint32_t block = blocks[x * kEntries + e];
        // The entries lie in columns: block 0x0205 as entry 3 puts 2 at byte 3, 5 at byte 259 and
        // 0 at byte 515.
        data[e] = static_cast<std::uint8_t>(block >> 8);
        data[kEntries + e] = static_cast<std::uint8_t>(block);
        data[2 * kEntries + e] = 0x00;
      }
      if (last) {
        // Together these bytes form a big-endian 32-bit page count. EngineBlocks knows the last
        // link page by this count being equal to its own number plus one.
        data[0x580] = 0;
        data[0x581] = 0;
        PutBe16(data, 0x582, static_cast<std::uint16_t>(pages));
      }
      const std::optional<std::uint32_t> block = list_block(used * c + x / per_block);
      if (!block) return NandResult::kOutOfRange;
      // ForEachLinkPage accepts a page only when byte 5 is byte 1 plus one, so the two must change
      // together.
      const std::array<std::uint8_t, 6> header = {static_cast<std::uint8_t>(0xB4 + c), static_cast<std::uint8_t>(x),
                                                  0, 0, 0, static_cast<std::uint8_t>(x + 1)};
      // Each link page takes runs * run_pages page numbers. With 3 runs of 2 pages, the second
      // link page of a block takes numbers 6 to 11, and its data stands at 6, 8 and 10.
      const std::uint32_t first = run_pages * runs * (x % per_block);
      for (std::uint32_t j = 0; j < runs; ++j)
        for (std::uint32_t n = 0; n < run_pages; ++n) {
          const std::uint32_t p = first + j * run_pages + n;
          // Only the first page of a run carries the data and the others are 0xFF, except that the
          // last link page is written in full to each page of its runs.
          const std::vector<std::uint8_t> page = n == 0 || last ? data : std::vector<std::uint8_t>(data.size(), 0xFF);
          std::array<std::uint8_t, kSectorBytes> full{};
          std::copy(header.begin(), header.end(), full.begin());
          // Page numbers count through the planes first: with 2 planes, number 5 is native page 2
          // from sector `sectors` on.
          const NandResult r = ProgramNativePage(s, *block, p / planes, sectors * (p % planes), full, page);
          if (r != NandResult::kOk) return r;
        }
    }
  }
  return NandResult::kOk;
}

// Gathers the sectors from all physical pages into one buffer, lets `edit` change it in place and
// writes each page back. All pages are read before the edit, so a failed first read changes
// nothing; a failure during the write-back leaves earlier pages changed.
NandResult EditNativeSectors(DriveState& s, std::uint32_t block, std::uint32_t page, std::uint32_t first,
                             std::uint32_t count, const std::function<void(std::span<std::uint8_t>)>& edit) {
  const auto spans = CurrentMap(s).NativeSectors(block, page, first, count);
  if (!spans) return NandResult::kOutOfRange;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> whole(s.config.profile.PageBytes());
  for (const PageSpan& span : *spans) {
    PageReadInfo info;
    if (const NandResult r = s.nand.Read(span.page, 0, whole, info); r != NandResult::kOk) return r;
    data.insert(data.end(), whole.begin() + span.offset, whole.begin() + span.offset + span.bytes);
  }
  edit(data);
  std::size_t at = 0;
  for (const PageSpan& span : *spans) {
    PageReadInfo info;
    // The page is read again because `whole` holds whichever page was read last. Rewrite takes the
    // full page, so this read also supplies the bytes outside the span and the header to keep.
    if (const NandResult r = s.nand.Read(span.page, 0, whole, info); r != NandResult::kOk) return r;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), span.bytes, whole.begin() + span.offset);
    if (const NandResult r = s.nand.Rewrite(span.page, whole, info.header); r != NandResult::kOk) return r;
    at += span.bytes;
  }
  return NandResult::kOk;
}

// Longer data is cut at the page end and shorter data is filled up with 0xFF. The header keeps the
// low byte of the page number.
NandResult WriteBitmapBlockPage(DriveState& s, std::uint8_t zone, std::uint8_t block, std::uint32_t page,
                                std::span<const std::uint8_t> data) {
  const std::array<std::uint8_t, 2> header = {0x87, static_cast<std::uint8_t>(page)};
  std::vector<std::uint8_t> bytes(PageDataBytes(s), 0xFF);
  std::copy_n(data.begin(), std::min<std::size_t>(data.size(), bytes.size()), bytes.begin());
  return WritePage(s, zone * 256u + block, page, header, bytes);
}

// Parts 10 to 17 are the only ones whose kind depends on the flash being 3D.
std::uint8_t ZotPageKind(std::size_t d, bool three_d) {
  if (d < 2) return 0xC0;
  if (d < 10) return 0xC1;
  if (d < 18) return three_d ? 0xC2 : 0xC1;
  return 0xC3;
}

// Programs one physical page directly, without the native layout that WritePage goes through. Data
// beyond kZotTablePageBytes is left out.
NandResult WriteZotPage(DriveState& s, const ZotLocation& at, std::uint16_t page, std::uint8_t kind,
                        std::span<const std::uint8_t> data, std::uint8_t marker) {
  std::array<std::uint8_t, kStoredHeaderBytes> header{};
  header[0] = marker;
  header[5] = kind;
  return s.nand.Program(PhysPage{PhysBlock{0, at.plane, at.block}, page}, 0,
                        data.first(std::min(data.size(), kZotTablePageBytes)), header);
}

// Part d of the table goes to pages[d], so the page numbers need not be in order. Both sizes are
// checked before anything is programmed.
NandResult WriteZotTable(DriveState& s, const ZotLocation& at, std::span<const std::uint16_t> pages,
                         std::span<const std::uint8_t> table, bool three_d) {
  if (pages.size() < kZotTablePages || table.size() < kZotTablePages * kZotTablePageBytes)
    return NandResult::kOutOfRange;
  for (std::size_t d = 0; d < kZotTablePages; ++d) {
    const NandResult r =
        WriteZotPage(s, at, pages[d], ZotPageKind(d, three_d), table.subspan(d * kZotTablePageBytes, kZotTablePageBytes));
    if (r != NandResult::kOk) return r;
  }
  return NandResult::kOk;
}

// One programmed page in any part makes the whole native block count as used. A number without
// parts gives true, so callers have to rule that out themselves.
bool NativeBlockErased(const DriveState& s, std::uint32_t native_block) {
  const FlashMap map = CurrentMap(s);
  const std::uint32_t pages = s.config.profile.pages_per_block;
  for (const PhysBlock& part : map.NativeBlockParts(native_block))
    for (std::uint32_t p = 0; p < pages; ++p)
      if (s.nand.IsProgrammed(PhysPage{part, static_cast<std::uint16_t>(p)})) return false;
  return true;
}

}  // namespace sim
