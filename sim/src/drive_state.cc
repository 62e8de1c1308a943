/*
 * Builds the drive's state from its config and translates native block and page numbers into NAND
 * operations. Native access goes through CurrentMap, which derives the layout from boot_data on
 * each call, so new boot data changes the addressing at once. On top of that sit the searches for
 * the swap code and the CIS, which take their block numbers from the boot data and put the NAND
 * counters back afterwards. The ID pages depend on the controller mode and must be refreshed
 * through UpdateIdPagesForMode when it changes.
 */
#include "sim/drive_state.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include "shared/byte_order.h"

namespace sim {

namespace {

// Compares the first ID byte of four slots, 16 bytes apart, with the first one that is neither
// 0x00 nor 0xFF. First bytes AD, AD, 00, AD give bits 0, 1 and 3, which is 0x0B; with no usable
// slot the result is 0.
std::uint8_t SameMakerBitmap(const std::array<std::uint8_t, kIdPageBytes>& page) {
  int first = -1;
  for (int i = 0; i < 4 && first < 0; ++i)
    if (page[i * 16] != 0x00 && page[i * 16] != 0xFF) first = i;
  if (first < 0) return 0;
  std::uint8_t bits = 0;
  for (int i = 0; i < 4; ++i)
    if (page[i * 16] == page[first * 16]) bits |= static_cast<std::uint8_t>(1u << i);
  return bits;
}

void BuildIdPage(std::array<std::uint8_t, kIdPageBytes>& page, const DriveConfig& c,
                 const std::array<std::uint8_t, 8>& id) {
  page.fill(0);
  for (std::uint8_t ce = 0; ce < c.profile.ce_count; ++ce) {
    const auto other = c.profile.ce_flash_ids.find(ce);
    const auto& ce_id = other != c.profile.ce_flash_ids.end() ? other->second : id;
    std::copy(ce_id.begin(), ce_id.end(), page.begin() + ce * 16);
  }
  page[136] = c.model;
  page[138] = c.profile.defects.open_short_ce_mask;
  // Needs the IDs already copied into the page, since the fallback bitmap is computed from them.
  page[139] = c.ce_map ? *c.ce_map : SameMakerBitmap(page);
  std::copy(c.cell_flags.begin(), c.cell_flags.end(), page.begin() + 192);
}

void WriteText(std::array<std::uint8_t, kIdPageBytes>& page, std::size_t at, const std::string& text,
               std::size_t max) {
  // Clears bytes 144 to 159 first, so a shorter text leaves no tail of a longer one. Text at 145
  // may therefore take 15 bytes at most.
  std::fill(page.begin() + 144, page.begin() + 160, 0);
  const std::size_t n = std::min(text.size(), max);
  std::memcpy(page.data() + at, text.data(), n);
}

}  // namespace

std::size_t BootDataBytesOf(ControllerGeneration generation) {
  return generation == ControllerGeneration::kK537 ? kK537BootDataBytes : kBootDataBytes;
}

// Sectors are stored sparsely, and one never written reads as zeros. The end is computed in 64
// bits, so a high lba cannot wrap past the check; a refused call leaves out untouched.
bool LbaStore::Read(std::uint32_t lba, std::span<std::uint8_t> out) const {
  const std::uint64_t n = out.size() / 512;
  if (out.size() % 512 != 0 || lba + n > sectors_) return false;
  for (std::uint64_t i = 0; i < n; ++i) {
    auto it = data_.find(static_cast<std::uint32_t>(lba + i));
    std::uint8_t* dst = out.data() + i * 512;
    if (it == data_.end())
      std::memset(dst, 0, 512);
    else
      std::memcpy(dst, it->second.data(), 512);
  }
  return true;
}

void LbaStore::Resize(std::uint32_t sectors) {
  sectors_ = sectors;
  // Drops the data beyond the new end, so sectors gained by a later enlargement read as zeros and
  // not as old contents.
  data_.erase(data_.lower_bound(sectors), data_.end());
}

bool LbaStore::Write(std::uint32_t lba, std::span<const std::uint8_t> in) {
  const std::uint64_t n = in.size() / 512;
  if (in.size() % 512 != 0 || lba + n > sectors_) return false;
  for (std::uint64_t i = 0; i < n; ++i)
    std::memcpy(data_[static_cast<std::uint32_t>(lba + i)].data(), in.data() + i * 512, 512);
  return true;
}

// The other members are initialised from the config member, not from the moved-from parameter, so
// config must be declared ahead of them. Boot data shorter than the buffer leaves the rest 0xFF,
// which the table lookups below take as no entry; longer data is cut.
DriveState::DriveState(DriveConfig cfg)
    : config(std::move(cfg)),
      nand(config.profile),
      lba(config.user_sectors),
      boot_data(BootDataBytesOf(config.generation), 0xFF) {
  if (!config.boot_data.empty())
    std::copy_n(config.boot_data.begin(), std::min(config.boot_data.size(), boot_data.size()), boot_data.begin());
  secure.now = config.secure;
  BuildIdPage(id_page, config, config.profile.flash_id);
  BuildIdPage(second_id_page, config, config.profile.second_read_id.value_or(config.profile.flash_id));
  UpdateIdPagesForMode(*this);
}

SortFlash& SortFlashOf(DriveState& s) {
  if (!s.sort_flash) {
    // One flash: the blocks its profile makes factory-bad are bad to the
    // sorting firmware too (block b of plane p of a CE is its block b x planes + p).
    SortFaults faults = s.config.sort_faults;
    const FlashProfile& p = s.config.profile;
    // With two planes, plane 1 block 10 becomes block 21 of its CE. Entries out of range are
    // skipped because they would land on another block: plane 2 block 10 would give 22, which is
    // plane 0 block 11.
    for (const PhysBlock& b : p.defects.factory_bad)
      if (b.ce < p.ce_count && b.plane < p.planes && b.block < p.blocks_per_plane)
        faults.factory_bad.insert(b.ce * SortBlocksPerCe(p) + std::uint32_t{b.block} * p.planes + b.plane);
    s.sort_flash = std::make_shared<SortFlash>(p, std::move(faults));
  }
  return *s.sort_flash;
}

void UpdateIdPagesForMode(DriveState& s) {
  for (auto* page : {&s.id_page, &s.second_id_page}) {
    (*page)[143] = s.config.force_rom ? 1 : 0;
    if (s.mode == ControllerMode::kSwapCode) {
      // Has to come before byte 144 is set, because WriteText clears that byte too. In the ROM
      // case it stays 0.
      WriteText(*page, 145, s.config.swap_firmware_version, 14);
      (*page)[144] = 0x55;
    } else {
      WriteText(*page, 145, s.config.rom_firmware_text, 15);
    }
  }
}

FlashMap CurrentMap(const DriveState& s) {
  const std::optional<NativeLayout> layout = LayoutForCardMode(s.boot_data[0], s.config.profile);
  return FlashMap(s.config.profile, layout.value_or(NativeLayout{}));
}

// Translates a page number through the table in the boot data. When the option bit or a usable
// table is missing the page comes back unchanged; nullopt means that a table exists but has no
// page for this number.
std::optional<std::uint32_t> NativePageFor(const DriveState& s, std::uint32_t page, std::uint8_t option) {
  constexpr std::uint8_t kHiddenPageMode = 0x01;
  constexpr std::size_t kStrongPageCount = 54, kSectionSizes = 258;
  if ((option & kHiddenPageMode) == 0) return page;
  // The init code works with the boot data the host sent last, the swap code
  // with the boot data it booted from; before either holds a table the number is
  // the page itself.
  if (s.mode == ControllerMode::kInitCode && s.upload.empty()) return page;
  const std::vector<std::uint8_t>& b = s.mode == ControllerMode::kInitCode ? s.upload : s.boot_data;
  if (b.size() < kSectionSizes + 4) return page;
  // SLC-mode pages are word lines of 3D flash: flash type 4, 5 or 8 (boot byte
  // 32 bits 4-7), or the 3D MLC flash of ID AD 5A 14 F3 00 70 (boot bytes 1-6).
  static constexpr std::uint8_t kMlc3DId[] = {0xAD, 0x5A, 0x14, 0xF3, 0x00, 0x70};
  const std::uint8_t type = b[32] >> 4;
  if (type != 4 && type != 5 && type != 8 && !std::equal(std::begin(kMlc3DId), std::end(kMlc3DId), b.begin() + 1))
    return page;
  const auto sectors = [&b](std::size_t at) -> std::size_t { return b[at] == 0xFF ? 0 : b[at]; };
  // The table follows three sections whose sizes are in sectors. Sizes 2, 1, 1 put it at byte
  // 2048, and a fourth size of 2 gives 512 two-byte entries, so the data must reach byte 3072.
  // Page 5 then reads bytes 2058 and 2059, and an entry of 0x800B yields page 11.
  const std::size_t table = (sectors(kSectionSizes) + sectors(kSectionSizes + 1) + sectors(kSectionSizes + 2)) * 512;
  const std::size_t entries = sectors(kSectionSizes + 3) * 256;
  const std::uint16_t count = qv::Be16(b.data() + kStrongPageCount);
  if (table < 1024 || entries == 0 || count == 0 || table + entries * 2 > b.size()) return page;
  if (page >= count || page >= entries) return std::nullopt;
  const std::uint16_t entry = qv::Be16(b.data() + table + 2 * page);
  if (entry == 0xFFFF) return std::nullopt;
  return entry & 0x3FFu;
}

NandResult ProgramNativePage(DriveState& s, std::uint32_t native_block, std::uint32_t native_page,
                             std::uint32_t first_sector, std::span<const std::uint8_t> header,
                             std::span<const std::uint8_t> data) {
  const FlashMap map = CurrentMap(s);
  const auto spans = map.NativeSectors(native_block, native_page, first_sector,
                                       static_cast<std::uint32_t>((data.size() + 511) / 512));
  // The sector count above is rounded up, so a partial sector has to be refused here before
  // anything is programmed.
  if (!spans || data.size() % 512 != 0) return NandResult::kOutOfRange;
  return ProgramSpans(s.nand, *spans, header, data);
}

NandResult ReadNativePage(DriveState& s, std::uint32_t native_block, std::uint32_t native_page,
                          std::uint32_t first_sector, std::span<std::uint8_t> data, StatusSector& status) {
  const FlashMap map = CurrentMap(s);
  const auto spans = map.NativeSectors(native_block, native_page, first_sector,
                                       static_cast<std::uint32_t>(data.size() / 512));
  if (!spans || data.size() % 512 != 0) return NandResult::kOutOfRange;
  PageReadOutcome out = ReadSpans(s.nand, *spans, data);
  status = out.status;
  return out.result;
}

NandResult EraseNativeBlock(DriveState& s, std::uint32_t native_block) {
  const std::vector<PhysBlock> parts = CurrentMap(s).NativeBlockParts(native_block);
  if (parts.empty()) return NandResult::kOutOfRange;
  NandResult result = NandResult::kOk;
  // A failing part does not stop the loop: the remaining parts are still erased, and the last
  // failure is what the caller sees.
  for (const PhysBlock& b : parts) {
    const NandResult r = s.nand.Erase(b);
    if (r != NandResult::kOk) result = r;
  }
  return result;
}

namespace {

bool IsSwapHeader(const StatusSector& h) {
  static constexpr char kTag[] = "SWAP";
  if (h[0] != 0xD2) return false;
  for (int i = 0; i < 4; ++i)
    if (std::toupper(h[1 + i]) != kTag[i]) return false;
  return true;
}

}  // namespace

// Tries table entry 0 and the entry named by boot byte 294. Entries are zone and block pairs from
// byte 340, so entry 3 is bytes 346 and 347, and zone 1 block 4 is native block 260. One readable
// first sector with a swap header is enough.
bool HasValidSwapCode(DriveState& s) {
  const std::uint8_t second = s.boot_data[294];
  for (std::uint32_t entry : {0u, std::uint32_t{second}}) {
    if (entry >= 32) continue;
    const std::uint8_t zone = s.boot_data[340 + 2 * entry];
    const std::uint8_t block = s.boot_data[341 + 2 * entry];
    if (zone == 0xFF || block == 0xFF) continue;
    std::vector<std::uint8_t> data(512);
    StatusSector status{};
    // The firmware's own reads are not host work: the counters stay as they were.
    const NandCounters saved = s.nand.counters();
    const NandResult r = ReadNativePage(s, zone * 256u + block, 0, 0, data, status);
    s.nand.RestoreCounters(saved);
    if (r == NandResult::kOk && CleanWrittenPage(status) && IsSwapHeader(status)) return true;
  }
  return false;
}

std::optional<std::array<std::uint8_t, kCisBytes>> FindCurrentCis(DriveState& s) {
  const FlashMap map = CurrentMap(s);
  const NandCounters saved = s.nand.counters();
  std::optional<std::array<std::uint8_t, kCisBytes>> found;
  std::vector<std::uint8_t> data(kCisBytes);
  for (std::size_t at : {336u, 338u}) {
    const std::uint8_t zone = s.boot_data[at];
    const std::uint8_t block = s.boot_data[at + 1];
    if (zone == 0xFF || block == 0xFF) continue;
    // Searches from the last page down, so the highest page holding a CIS wins. A read failure
    // gives up this block and moves on to the second location.
    for (std::uint32_t page = map.NativePagesPerBlock(); page-- > 0 && !found;) {
      StatusSector status{};
      if (ReadNativePage(s, zone * 256u + block, page, 0, data, status) != NandResult::kOk) break;
      if (!CleanWrittenPage(status) || status[0] != 0x97 || status[2] != 'C' || status[3] != 'I' ||
          status[4] != 'S')
        continue;
      found.emplace();
      std::copy(data.begin(), data.end(), found->begin());
    }
    if (found) break;
  }
  s.nand.RestoreCounters(saved);
  return found;
}

// The old map is dropped in any case; a new one is built only under the swap code and when the
// config sets no fixed sector count.
void LoadUserSpace(DriveState& s) {
  s.user_map.reset();
  if (s.config.user_sectors == 0 && s.mode == ControllerMode::kSwapCode) s.user_map = BuildUserSpaceMap(s);
}

}  // namespace sim
