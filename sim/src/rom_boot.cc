#include "sim/rom_boot.h"

#include <algorithm>
#include <array>

#include "shared/byte_order.h"
#include "sim/controller_memory.h"
#include "sim/page_io.h"

namespace sim {

namespace {

// The standard table: rows of groups 0-8 from T1, T2 and T3, group 9 from the
// powers of two, groups 10-13 from T4 and T5.
constexpr std::array<std::uint8_t, 20> kT1 = {0x00, 0x06, 0x3F, 0x80, 0xC0, 0x40, 0x00, 0x22, 0x12, 0x33,
                                              0x7F, 0x2F, 0x50, 0x3F, 0xC0, 0x01, 0x00, 0x4F, 0x3F, 0x2F};
constexpr std::array<std::uint8_t, 20> kT2 = {0x00, 0xF7, 0x00, 0x73, 0xFF, 0x31, 0xFF, 0x10, 0xC0, 0x08,
                                              0x00, 0x8C, 0x80, 0xCE, 0x80, 0xEF, 0x7F, 0x7F, 0x7F, 0xFF};
constexpr std::array<std::uint8_t, 9> kT3 = {0x00, 0x04, 0x08, 0x0C, 0x01, 0x02, 0x06, 0x0A, 0x10};
constexpr std::array<std::uint8_t, 10> kT4 = {0x00, 0x03, 0x04, 0x07, 0x08, 0x0B, 0x0C, 0xDF, 0xF0, 0xF7};
constexpr std::array<std::uint8_t, 16> kT5 = {0xF0, 0xC8, 0x9C, 0x74, 0x4C, 0x24, 0xF8, 0xD0,
                                              0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0C, 0x0E};

// The BA list: block steps W by h = l / 16 and page offsets P by e = l mod 16.
constexpr std::array<std::uint32_t, 10> kBaW = {0, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x600, 0xC00};
constexpr std::array<std::uint8_t, 16> kBaP = {0x00, 0x1F, 0x3E, 0x87, 0xBE, 0x05, 0x0F, 0x2E,
                                               0x4D, 0x96, 0xCD, 0x14, 0x00, 0x1F, 0x3E, 0x87};

constexpr std::array<std::uint16_t, 4> kColumns = {0x000, 0x400, 0x800, 0xC00};
constexpr std::uint32_t kRootDataBytes = 1024;
constexpr std::array<std::uint8_t, 7> kBootTag = {0xF0, 'V', 'X', 'K', '6', '4', '1'};

// Boot information fields the ROM reads.
constexpr std::size_t kFsPlanesByte = 33;       // bits 0-2 the FS planes, bits 1-2 their shift
constexpr std::size_t kBootPageList = 192;      // 8 big-endian page numbers
constexpr std::size_t kBootBlocksByte = 252;
constexpr std::size_t kKbPerPageByte = 253;
constexpr std::size_t kPagesPerBlockByte = 254;
constexpr std::size_t kBootKbByte = 256;
constexpr std::size_t kChainLow = 304;   // blocks 0-7 of copy c at + 16c
constexpr std::size_t kChainHigh = 272;  // blocks 8-11 of copy c at + 8c
constexpr std::uint32_t kChainBlocks = 12;
constexpr std::uint32_t kBootPageSlots = 8;

std::uint8_t ModelVersion(const DriveState& s) { return s.memory.Byte(0, mem::kModel); }

// `bytes` data bytes of `page` from byte `offset`, as the ROM takes them: only
// when the page was written, every frame read decoded, the data is not blank
// and the stored header starts with the boot tag.
std::optional<std::vector<std::uint8_t>> ReadTagged(Nand& nand, const PhysPage& page, std::uint32_t offset,
                                                    std::uint32_t bytes, int physical_frame) {
  const FlashProfile& p = nand.profile();
  if (!nand.Contains(page) || !nand.IsProgrammed(page) || offset > p.PageBytes() || bytes > p.PageBytes() - offset)
    return std::nullopt;
  std::vector<std::uint8_t> data(bytes);
  const PageSpan span{page, offset, bytes, 0};
  const PageReadOutcome out = ReadSpans(nand, std::span(&span, 1), data, physical_frame);
  if (out.result != NandResult::kOk || out.failed_planes != 0 || !CleanWrittenPage(out.status)) return std::nullopt;
  if (!std::equal(kBootTag.begin(), kBootTag.end(), out.status.begin())) return std::nullopt;
  if (std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0xFF; })) return std::nullopt;
  return data;
}

// The boot data of chain copy `copy` as the boot information `info` lays it
// out, read from the copy's boot pages (their boot information too, which
// carries the boot string the boot block was written with); unset when a boot
// page of the copy does not read back.
std::optional<std::vector<std::uint8_t>> ReadBootCopy(DriveState& s, const std::vector<std::uint8_t>& info, int copy) {
  const std::uint32_t total = std::uint32_t{info[kBootKbByte]} * 1024;
  const std::uint32_t per_page = std::uint32_t{info[kKbPerPageByte]} * 1024;
  const std::uint32_t blocks = info[kBootBlocksByte];
  const std::uint32_t pages = info[kPagesPerBlockByte];
  if (total > kBootDataBytes || blocks > kChainBlocks || pages > kBootPageSlots) return std::nullopt;
  const std::uint32_t fs_planes = info[kFsPlanesByte] & 0x07;
  const std::uint32_t shift = (info[kFsPlanesByte] >> 1) & 0x03;
  std::vector<std::uint8_t> data;
  for (std::uint32_t k = 0; k < blocks && data.size() < total; ++k) {
    const std::size_t at = k < 8 ? kChainLow + 16 * copy + 2 * k : kChainHigh + 8 * copy + 2 * (k - 8);
    const std::uint16_t entry = qv::Be16(info.data() + at);
    if (entry == 0xFFFF) return std::nullopt;
    const auto plane = static_cast<std::uint8_t>(fs_planes == 0 ? 0 : (entry & 0xFF) & (fs_planes - 1));
    const PhysBlock block{0, plane, static_cast<std::uint16_t>(entry >> shift)};
    for (std::uint32_t j = 0; j < pages && data.size() < total; ++j) {
      const PhysPage page{block, qv::Be16(info.data() + kBootPageList + 2 * j)};
      const std::uint32_t n = std::min<std::uint32_t>(per_page, total - static_cast<std::uint32_t>(data.size()));
      const auto slice = ReadTagged(s.nand, page, 0, n, -1);
      if (!slice) return std::nullopt;
      data.insert(data.end(), slice->begin(), slice->end());
    }
  }
  if (data.size() < total) return std::nullopt;
  if (data.size() < info.size()) data.insert(data.end(), info.begin() + static_cast<std::ptrdiff_t>(data.size()), info.end());
  return data;
}

}  // namespace

std::uint32_t RomStandardRow(std::uint32_t c, std::uint32_t d) {
  if (c >= kRomStandardGroups || d >= kRomStandardRowsPerGroup) return 0;
  std::array<std::uint32_t, 3> r{};  // R1, R2, R3
  if (c < 9) {
    r = {kT1[d], kT2[d], kT3[c]};
  } else if (c == 9) {
    r[0] = d % 2 == 0 ? 0x00 : 0xFF;
    r[1] = ((4u << (d / 2)) - d % 2) & 0xFF;
  } else {
    const std::uint32_t i = 2 * (c - 10) + d / 10;
    r = {kT4[d % 10], kT5[i], kT5[8 + i]};
  }
  return r[0] | r[1] << 8 | r[2] << 16;
}

std::uint32_t RomBaRow(std::uint32_t l, int pass, std::uint8_t maker) {
  if (l >= kRomBaCandidates) return 0;
  const std::uint32_t h = l / 16, e = l % 16;
  const std::uint32_t step = h == 0 ? 13 : ((3 * kBaW[h]) / 32) | 1;
  std::uint32_t f = (e * step + kBaW[h] + h) & 0xFFFF;
  std::uint32_t g = (kBaP[e] + h) & 0xFF;
  if (pass == 0) {
    g = 0;
    f >>= l % 4;
    f <<= l % 4;
  } else if ((maker & 0x07) != 4) {
    f &= ~(0x08u >> (l % 4));
  }
  if (f >= 0x2000) g %= 192;
  std::uint32_t row = g + (f << 8);
  if (l >= 144) row |= 0xC00000;
  if (l >= 128 && l < 144) row |= 0x300000;
  if (l >= 112 && l < 144) row &= ~0x800u;
  return row;
}

std::vector<std::uint32_t> RomCandidateRows(std::uint8_t version, std::uint8_t maker) {
  std::vector<std::uint32_t> rows;
  if (version == 0x10) {
    for (std::uint32_t c = 0; c < kRomStandardGroups; ++c)
      for (std::uint32_t d = 0; d < kRomStandardRowsPerGroup; ++d) rows.push_back(RomStandardRow(c, d));
  } else if (version >= 0x11 && version <= 0x13) {
    for (int pass = 0; pass < 2; ++pass)
      for (std::uint32_t l = 0; l < kRomBaCandidates; ++l) rows.push_back(RomBaRow(l, pass, maker));
  }
  return rows;
}

std::uint8_t RomFlashMaker(const FlashProfile& profile) {
  switch (profile.flash_id[0]) {
    case 0xEC: return 0;
    case 0xAD: return 1;
    case 0x2C:
    case 0x89: return 2;
    case 0x98: return 4;
    case 0x45: return 5;
    default: return 7;
  }
}

std::optional<RootBoot> BootFromRootBlock(DriveState& s) {
  const NandCounters saved = s.nand.counters();
  const FlashMap map = CurrentMap(s);
  std::optional<RootBoot> booted;
  for (const std::uint32_t row : RomCandidateRows(ModelVersion(s), RomFlashMaker(s.config.profile))) {
    const std::optional<PhysPage> page = map.RowPage(0, row);
    for (std::size_t k = 0; page && k < kColumns.size() && !booted; ++k) {
      const std::uint16_t column = kColumns[k];
      const auto info = ReadTagged(s.nand, *page, column, kRootDataBytes, column / 1024);
      if (!info) continue;
      // A root page whose boot pages do not read back leaves the search going.
      for (int copy = 0; copy < 2 && !booted; ++copy) {
        const auto data = ReadBootCopy(s, *info, copy);
        if (!data) continue;
        std::fill(s.boot_data.begin(), s.boot_data.end(), 0xFF);
        std::copy(data->begin(), data->end(), s.boot_data.begin());
        s.boot_data_from_host = false;
        booted = RootBoot{row, column, copy};
      }
    }
    if (booted) break;
  }
  s.nand.RestoreCounters(saved);
  return booted;
}

}  // namespace sim
