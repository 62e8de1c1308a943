// The swap code's user LBA space: its map from the tables on the flash, and
// the sectors it stores in the pages of the mapped blocks.
#include "sim/user_space.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "shared/byte_order.h"
#include "sim/drive_state.h"
#include "sim/flash_layout.h"
#include "sim/page_io.h"
#include "sim/system_area.h"

namespace sim {
namespace {

// Boot information fields both kinds of tables use.
constexpr std::size_t kCardMode = 0;
constexpr std::size_t kVxCardMode0 = 38;
constexpr std::size_t kVxCardMode1 = 39;
constexpr std::size_t kCisBlockEntries = 336;  // CIS blocks 1 and 2: (zone, block)
constexpr std::size_t kPiaTotal = 512;         // of the CIS

// The engine's tables.
constexpr char kEngineBootString[] = "BOOTDG";
constexpr std::size_t kBootString = 17;
constexpr std::size_t kFsCardMode3 = 35;
constexpr std::uint8_t kLinkPageByPage = 0x80;  // FS card-mode byte 3 bit 7
constexpr std::size_t kUserPages = 52;
constexpr std::size_t kStrongPages = 54;
constexpr std::size_t kVxSectorsPerPage = 57;
constexpr std::size_t kSectorsPerPage = 58;
constexpr std::size_t kLinkBlocks = 85;
constexpr std::size_t kInitBootSectors = 258;
constexpr std::size_t kZoneGapSectors = 259;
constexpr std::size_t kZoneGapBytes = 256;
constexpr std::size_t kSpecialCase = 501;
constexpr std::uint8_t kDummyPageMode = 0x20;
constexpr std::uint8_t kHiddenPageMode = 0x01;
constexpr std::uint8_t kCapacityInStrongPages = 0x08;
constexpr std::uint8_t kLinkTag = 0xB4;  // + copy
constexpr std::size_t kLinkEntries = 256;
constexpr std::size_t kLinkPageBytes = 1024;
constexpr std::size_t kLastLinkCount = 0x580;  // BE32: link pages with the last one
constexpr std::uint8_t kCisTag = 0x97;
constexpr std::uint8_t kBadBlockTableTag = 0x01;

// The station's tables.
constexpr std::size_t kBootList1 = 304, kBootList2 = 320;
constexpr std::size_t kBitmapLists = 272, kBitmapListsEnd = 288;
constexpr std::size_t kSwapTable = 340, kSwapTableEntries = 32;
constexpr std::size_t kHiddenQueue = 1280, kHiddenQueueBytes = 768;
constexpr std::size_t kListCountA = 770, kListCountB = 772;
constexpr std::size_t kMaxListEntries = 128;
constexpr std::size_t kListEntryBytes = 8;

// The header the swap code keeps with a user page: its tag, the logical block
// and the page in it.
constexpr std::uint8_t kUserPageTag = 0x5C;

// The controller's own page reads: not host work.
class QuietReads {
 public:
  explicit QuietReads(DriveState& s) : s_(s), saved_(s.nand.counters()) {}
  ~QuietReads() { s_.nand.RestoreCounters(saved_); }
  QuietReads(const QuietReads&) = delete;
  QuietReads& operator=(const QuietReads&) = delete;

 private:
  DriveState& s_;
  NandCounters saved_;
};

std::uint32_t SectorsOf(std::uint8_t size) { return size == 0xFF ? 0 : size; }

std::uint8_t VxPlanes(const std::vector<std::uint8_t>& b) {
  const std::uint8_t n = (b[kVxCardMode1] >> 2) & 0x07;
  return n == 0 ? 1 : n;
}

std::optional<std::uint32_t> EntryBlock(const std::uint8_t* at) {
  if (at[0] == 0xFF || at[1] == 0xFF) return std::nullopt;
  return std::uint32_t{at[0]} * 256 + at[1];
}

// A native block whose every part the flash keeps good.
bool GoodBlock(const DriveState& s, const FlashMap& map, std::uint32_t block) {
  const std::vector<PhysBlock> parts = map.NativeBlockParts(block);
  return !parts.empty() &&
         std::none_of(parts.begin(), parts.end(), [&](const PhysBlock& p) { return s.nand.IsBad(p); });
}

// Sectors [first, first + data / 512) of a native page, read back clean.
bool ReadCleanPage(DriveState& s, std::uint32_t block, std::uint32_t page, std::uint32_t first,
                   std::span<std::uint8_t> data, StatusSector& status) {
  return ReadNativePage(s, block, page, first, data, status) == NandResult::kOk && CleanWrittenPage(status);
}

// The native page of page number `page` in the engine's option-1 numbering
// (the strong page table in hidden page mode).
std::optional<std::uint32_t> EnginePage(const DriveState& s, std::uint32_t page) {
  return (s.boot_data[kVxCardMode0] & kHiddenPageMode) != 0 ? NativePageFor(s, page, 1) : page;
}

// The bad-block table reads back clean from page 0 or 1 of a CIS block.
bool EngineBadBlockTableReadable(DriveState& s) {
  const std::vector<std::uint8_t>& b = s.boot_data;
  const std::uint32_t sectors = std::max<std::uint32_t>(SectorsOf(b[kSectorsPerPage]), 1);
  std::vector<std::uint8_t> data(std::size_t{sectors} * 512);
  for (std::size_t at : {kCisBlockEntries, kCisBlockEntries + 2}) {
    const auto block = EntryBlock(b.data() + at);
    if (!block) continue;
    for (std::uint32_t n = 0; n < 2; ++n) {
      const auto page = EnginePage(s, n);
      StatusSector status{};
      if (page && ReadCleanPage(s, *block, *page, 0, data, status) && status[0] == kCisTag &&
          status[1] == kBadBlockTableTag)
        return true;
    }
  }
  return false;
}

// Where a link page lies: the native block and page, its first sector and its
// transfer of sectors.
struct LinkPageAt {
  std::uint32_t block = 0, page = 0, first = 0, sectors = 0;
};

// Each clean page of the link-table blocks that carries a link page (header
// 0xB4 + copy, link page x, ..., x + 1, and data), in the order of the list.
void ForEachLinkPage(DriveState& s, const FlashMap& map,
                     const std::function<void(const LinkPageAt&, const StatusSector&, std::span<const std::uint8_t>)>& fn) {
  const std::vector<std::uint8_t>& b = s.boot_data;
  const std::size_t list = std::size_t{SectorsOf(b[kInitBootSectors])} * 512 + kZoneGapBytes;
  if (SectorsOf(b[kZoneGapSectors]) == 0 || list + 2 * std::size_t{b[kLinkBlocks]} > b.size()) return;
  // Page number p: native page p from sector 0 (by pages), or native page p /
  // VXPlane from sector bSectorPerPage x (p mod VXPlane).
  const bool by_pages = (b[kFsCardMode3] & kLinkPageByPage) != 0 || (b[kSpecialCase] & kDummyPageMode) != 0;
  const std::uint32_t planes = by_pages ? 1 : VxPlanes(b);
  const std::uint32_t sectors = SectorsOf(b[kSectorsPerPage]);
  const std::uint32_t transfer = by_pages ? SectorsOf(b[kVxSectorsPerPage]) : sectors;
  const std::uint32_t pages = (b[kVxCardMode0] & kHiddenPageMode) != 0 ? qv::Be16(b.data() + kStrongPages)
                                                                          : map.NativePagesPerBlock();
  if (transfer * 512 < kLinkPageBytes || (planes - 1) * sectors + transfer > map.NativePageSectors()) return;
  std::vector<std::uint8_t> data(std::size_t{transfer} * 512);
  for (std::size_t i = 0; i < b[kLinkBlocks]; ++i) {
    const auto block = EntryBlock(b.data() + list + 2 * i);
    if (!block) continue;
    for (std::uint32_t n = 0; n < pages; ++n) {
      const auto page = EnginePage(s, n);
      if (!page) break;
      for (std::uint32_t q = 0; q < planes; ++q) {
        StatusSector status{};
        if (!ReadCleanPage(s, *block, *page, q * sectors, data, status)) continue;
        if ((status[0] != kLinkTag && status[0] != kLinkTag + 1) || status[5] != std::uint8_t(status[1] + 1)) continue;
        // The pages after the first of a copy group carry 0xFF in place of the data.
        if (std::all_of(data.begin(), data.begin() + kLinkPageBytes, [](std::uint8_t v) { return v == 0xFF; }))
          continue;
        fn(LinkPageAt{*block, *page, q * sectors, transfer}, status, data);
      }
    }
  }
}

// The link pages the link-table blocks hold, by link page number: copy 0's
// first clean page of each, else copy 1's.
std::map<std::uint32_t, std::vector<std::uint8_t>> EngineLinkPages(DriveState& s, const FlashMap& map) {
  std::map<std::uint32_t, std::vector<std::uint8_t>> found[2];
  ForEachLinkPage(s, map, [&](const LinkPageAt&, const StatusSector& status, std::span<const std::uint8_t> data) {
    found[status[0] - kLinkTag].try_emplace(status[1], data.begin(), data.end());
  });
  for (auto& [x, page] : found[1]) found[0].try_emplace(x, std::move(page));
  return std::move(found[0]);
}

// The engine's link table as a map: logical block 256 x + e from entry e of
// link page x, to the last link table; pages neither copy gives leave their
// blocks without one.
std::vector<std::uint32_t> EngineBlocks(DriveState& s, const FlashMap& map) {
  if (!EngineBadBlockTableReadable(s)) return {};
  const std::map<std::uint32_t, std::vector<std::uint8_t>> pages = EngineLinkPages(s, map);
  if (pages.empty()) return {};
  std::optional<std::uint32_t> last;
  for (const auto& [x, data] : pages)
    if (data.size() >= kLastLinkCount + 4 && qv::Be32(data.data() + kLastLinkCount) == x + 1) {
      last = x;
      break;
    }
  const std::uint32_t count = last ? *last + 1 : pages.rbegin()->first + 1;
  std::vector<std::uint32_t> blocks;
  for (std::uint32_t x = 0; x < count; ++x) {
    const auto it = pages.find(x);
    for (std::size_t e = 0; e < kLinkEntries; ++e) {
      if (it == pages.end()) {
        blocks.push_back(kNoBlock);
        continue;
      }
      // An entry not filled is 0xFF in both columns; (zone, 0xFF) is block 255 of the zone.
      const std::uint8_t zone = it->second[e], in_zone = it->second[kLinkEntries + e];
      const std::optional<std::uint32_t> block =
          zone == 0xFF && in_zone == 0xFF ? std::nullopt : std::optional<std::uint32_t>(zone * 256u + in_zone);
      if (!block && last && x == *last) break;  // the last link page ends at its first empty entry
      blocks.push_back(block && GoodBlock(s, map, *block) ? *block : kNoBlock);
    }
  }
  return blocks;
}

// The block list of the station's bad-block information in a CIS block; unset
// when its pages do not read back clean.
std::optional<std::set<std::uint32_t>> StationBadBlocks(DriveState& s, std::uint32_t block) {
  std::vector<std::uint8_t> data[3];
  for (std::uint32_t page = 1; page <= 3; ++page) {
    std::vector<std::uint8_t>& d = data[page - 1];
    d.assign(2 * 512, 0);
    StatusSector status{};
    if (!ReadCleanPage(s, block, page, 0, d, status) || status[0] != kCisTag ||
        (status[2] == 'C' && status[3] == 'I' && status[4] == 'S'))
      return std::nullopt;
  }
  const std::uint16_t counts[2] = {qv::Be16(data[0].data() + kListCountA), qv::Be16(data[0].data() + kListCountB)};
  if (counts[0] > kMaxListEntries || counts[1] > kMaxListEntries) return std::nullopt;
  std::set<std::uint32_t> bad;
  for (int list = 0; list < 2; ++list)
    for (std::size_t i = 0; i < counts[list]; ++i) bad.insert(qv::Be16(data[list + 1].data() + kListEntryBytes * i + 1));
  return bad;
}

// The native blocks the station path's boot information keeps for the system.
std::set<std::uint32_t> StationReserved(const std::vector<std::uint8_t>& b) {
  std::set<std::uint32_t> reserved;
  const std::uint8_t planes = VxPlanes(b);
  for (std::size_t at : {kBootList1, kBootList2})
    if (b[at] != 0xFF && b[at + 1] != 0xFF) reserved.insert(std::uint32_t{b[at]} / planes * 256 + std::uint32_t{b[at + 1]} / planes);
  const auto take = [&](std::size_t at) {
    if (const auto block = EntryBlock(b.data() + at)) reserved.insert(*block);
  };
  for (std::size_t at = kBitmapLists; at < kBitmapListsEnd; at += 2) take(at);
  take(kCisBlockEntries);
  take(kCisBlockEntries + 2);
  for (std::size_t i = 0; i < kSwapTableEntries; ++i) take(kSwapTable + 2 * i);
  for (std::size_t at = kHiddenQueue; at < kHiddenQueue + kHiddenQueueBytes && at + 1 < b.size(); at += 2) take(at);
  return reserved;
}

// The station path's map: the native blocks in order that neither the
// bad-block information lists nor the system takes.
std::vector<std::uint32_t> StationBlocks(DriveState& s, const FlashMap& map) {
  std::optional<std::set<std::uint32_t>> bad;
  for (std::size_t at : {kCisBlockEntries, kCisBlockEntries + 2})
    if (const auto block = EntryBlock(s.boot_data.data() + at); block && !bad) bad = StationBadBlocks(s, *block);
  if (!bad) return {};
  const std::set<std::uint32_t> reserved = StationReserved(s.boot_data);
  std::vector<std::uint32_t> blocks;
  for (std::uint32_t block = 0; block < map.NativeBlocks(); ++block) {
    if (bad->count(block) != 0 || reserved.count(block) != 0) continue;
    // A block the list leaves out although the flash reports it bad serves nothing.
    blocks.push_back(GoodBlock(s, map, block) ? block : kNoBlock);
  }
  return blocks;
}

bool EngineTables(const std::vector<std::uint8_t>& b) {
  return std::equal(kEngineBootString, kEngineBootString + 6, b.begin() + kBootString);
}

// Where sector `sector` of the user space lies: the native block, native page
// and sector in it; unset when no block backs it.
struct Place {
  std::uint32_t block = 0;
  std::uint32_t page = 0;
  std::uint32_t sector = 0;
  std::uint32_t logical = 0;  // the logical block
  std::uint32_t logical_page = 0;
};

std::optional<Place> PlaceOf(const DriveState& s, const UserSpaceMap& m, std::uint32_t sector) {
  const std::uint32_t block_sectors = m.block_pages * m.page_sectors;
  if (block_sectors == 0) return std::nullopt;
  Place p;
  p.logical = sector / block_sectors;
  if (p.logical >= m.blocks.size() || m.blocks[p.logical] == kNoBlock) return std::nullopt;
  p.block = m.blocks[p.logical];
  p.logical_page = sector % block_sectors / m.page_sectors;
  p.sector = sector % m.page_sectors;
  const std::optional<std::uint32_t> page = m.strong_pages ? NativePageFor(s, p.logical_page, 1) : p.logical_page;
  if (!page) return std::nullopt;
  p.page = *page;
  return p;
}

}  // namespace

std::optional<UserSpaceMap> BuildUserSpaceMap(DriveState& s) {
  QuietReads quiet(s);
  const std::optional<std::array<std::uint8_t, kCisBytes>> cis = FindCurrentCis(s);
  if (!cis || s.boot_data.size() < kHiddenQueue + kHiddenQueueBytes) return std::nullopt;
  const std::vector<std::uint8_t>& b = s.boot_data;
  const std::optional<NativeLayout> layout = LayoutForCardMode(b[kCardMode], s.config.profile);
  const FlashMap map(s.config.profile, layout.value_or(NativeLayout{}));
  UserSpaceMap m;
  m.cis = *cis;
  m.capacity = qv::Be32(cis->data() + kPiaTotal);
  m.page_sectors = map.NativePageSectors();
  if (!layout) return m;  // a card mode the flash cannot be driven in: nothing is served
  if (EngineTables(b)) {
    m.tables = SystemTables::kEngine;
    // Hidden page mode keeps the system tables in the strong pages; user data
    // goes through the strong page table only when the data page mode is the
    // strong one (SLC mode). Otherwise a logical block holds every user page
    // (a 3D TLC flash in hidden page mode: 192 user pages, 64 strong ones).
    const bool strong_data = (b[kVxCardMode0] & kCapacityInStrongPages) != 0;
    m.strong_pages = strong_data && (b[kVxCardMode0] & kHiddenPageMode) != 0;
    m.block_pages = qv::Be16(b.data() + (strong_data ? kStrongPages : kUserPages));
    m.blocks = EngineBlocks(s, map);
  } else {
    m.tables = SystemTables::kStation;
    m.block_pages = map.NativePagesPerBlock();
    m.blocks = StationBlocks(s, map);
  }
  return m;
}

std::size_t EditEngineLinkEntry(DriveState& s, std::uint32_t logical, std::uint32_t native) {
  const FlashMap map = CurrentMap(s);
  std::vector<LinkPageAt> places;
  ForEachLinkPage(s, map, [&](const LinkPageAt& at, const StatusSector& status, std::span<const std::uint8_t>) {
    if (status[1] == logical / kLinkEntries) places.push_back(at);
  });
  std::size_t edited = 0;
  const std::size_t e = logical % kLinkEntries;
  for (const LinkPageAt& at : places)
    if (EditNativeSectors(s, at.block, at.page, at.first, at.sectors, [&](std::span<std::uint8_t> data) {
          data[e] = static_cast<std::uint8_t>(native / 256);
          data[kLinkEntries + e] = static_cast<std::uint8_t>(native % 256);
        }) == NandResult::kOk)
      ++edited;
  return edited;
}

std::uint32_t UserSpaceSectors(const DriveState& s) {
  if (s.config.user_sectors != 0) return s.lba.sectors();
  return s.user_map ? s.user_map->capacity : 0;
}

UserIo ReadUserSpace(DriveState& s, std::uint32_t lba, std::span<std::uint8_t> out) {
  const std::uint64_t n = out.size() / 512;
  if (out.size() % 512 != 0 || lba + n > UserSpaceSectors(s)) return UserIo::kOutOfRange;
  if (s.config.user_sectors != 0) return s.lba.Read(lba, out) ? UserIo::kOk : UserIo::kOutOfRange;
  const UserSpaceMap& m = *s.user_map;
  const FlashMap map = CurrentMap(s);
  QuietReads quiet(s);
  for (std::uint64_t done = 0; done < n;) {
    const std::optional<Place> at = PlaceOf(s, m, static_cast<std::uint32_t>(lba + done));
    if (!at) return UserIo::kReadError;
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(n - done, m.page_sectors - at->sector));
    const auto spans = map.NativeSectors(at->block, at->page, at->sector, count);
    if (!spans) return UserIo::kReadError;
    std::uint8_t* dst = out.data() + done * 512;
    for (const PageSpan& span : *spans) {
      if (!s.nand.IsProgrammed(span.page)) {
        // Never written: the swap code answers zeros.
        if (s.nand.IsFactoryBad(span.page.block)) return UserIo::kReadError;
        std::memset(dst, 0, span.bytes);
      } else {
        PageReadInfo info;
        if (s.nand.Read(span.page, span.offset, std::span(dst, span.bytes), info) != NandResult::kOk ||
            info.uncorrectable)
          return UserIo::kReadError;
      }
      dst += span.bytes;
    }
    done += count;
  }
  return UserIo::kOk;
}

UserIo WriteUserSpace(DriveState& s, std::uint32_t lba, std::span<const std::uint8_t> in) {
  const std::uint64_t n = in.size() / 512;
  if (in.size() % 512 != 0 || lba + n > UserSpaceSectors(s)) return UserIo::kOutOfRange;
  if (s.config.user_sectors != 0) return s.lba.Write(lba, in) ? UserIo::kOk : UserIo::kOutOfRange;
  const UserSpaceMap& m = *s.user_map;
  const FlashMap map = CurrentMap(s);
  const std::uint32_t page_bytes = s.config.profile.PageBytes();
  QuietReads quiet(s);
  std::vector<std::uint8_t> page(std::size_t{m.page_sectors} * 512);
  for (std::uint64_t done = 0; done < n;) {
    const std::optional<Place> at = PlaceOf(s, m, static_cast<std::uint32_t>(lba + done));
    if (!at) return UserIo::kWriteError;
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(n - done, m.page_sectors - at->sector));
    const auto spans = map.NativeSectors(at->block, at->page, 0, m.page_sectors);
    if (!spans) return UserIo::kWriteError;
    // The page as it stands (zeros where nothing was written), the new sectors in it.
    std::fill(page.begin(), page.end(), 0);
    if (count != m.page_sectors) {
      std::size_t offset = 0;
      for (const PageSpan& span : *spans) {
        if (s.nand.IsProgrammed(span.page)) {
          PageReadInfo info;
          if (s.nand.Read(span.page, span.offset, std::span(page.data() + offset, span.bytes), info) !=
                  NandResult::kOk ||
              info.uncorrectable)
            return UserIo::kWriteError;
        }
        offset += span.bytes;
      }
    }
    std::memcpy(page.data() + std::size_t{at->sector} * 512, in.data() + done * 512, std::size_t{count} * 512);
    const std::array<std::uint8_t, 5> header = {kUserPageTag, static_cast<std::uint8_t>(at->logical >> 8),
                                                static_cast<std::uint8_t>(at->logical),
                                                static_cast<std::uint8_t>(at->logical_page >> 8),
                                                static_cast<std::uint8_t>(at->logical_page)};
    std::size_t offset = 0;
    for (const PageSpan& span : *spans) {
      if (span.offset != 0 || span.bytes != page_bytes ||
          s.nand.Rewrite(span.page, std::span(page.data() + offset, span.bytes), header) != NandResult::kOk)
        return UserIo::kWriteError;
      offset += span.bytes;
    }
    done += count;
  }
  return UserIo::kOk;
}

}  // namespace sim
