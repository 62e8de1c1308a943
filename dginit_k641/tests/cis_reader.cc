/*
 * Reads a CIS block straight from the simulated flash and decodes the image in it, so that tests
 * can check a write without relying on the engine. ReadCisBlock collects the pages on each plane,
 * then sorts them into bad information and CIS pages by header. BadBlockTable and Cis cut their
 * bytes out of that result, and the two decoders work on the image that Cis returns.
 */
#include "cis_reader.h"

#include <algorithm>
#include <optional>

#include "shared/byte_order.h"
#include "shared/scrambler.h"

namespace dginit_k641::testing {
namespace {

constexpr std::uint16_t kPagesScanned = 8;
constexpr std::array<std::uint8_t, 2> kBadInfoTag = {0x97, 0x01};
constexpr std::array<std::uint8_t, 5> kCisTag = {0x97, 0x00, 'C', 'I', 'S'};

template <std::size_t N>
bool Tagged(const CisPageRead& p, const std::array<std::uint8_t, N>& tag) {
  // A page that failed to read never matches, even if its header bytes happen to look right.
  return p.readable && std::equal(tag.begin(), tag.end(), p.header.begin());
}

}  // namespace

std::vector<std::uint8_t> CisBlockContent::BadBlockTable(std::uint16_t page) const {
  // The checked access throws for a page outside 0 to 7 instead of reading past the vector.
  const std::vector<std::uint8_t>& data = pages.at(page).at(0).data;
  return {data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), kBadBlockTableSize))};
}

std::array<std::uint8_t, kCisImageSize> CisBlockContent::Cis() const {
  std::array<std::uint8_t, kCisImageSize> out{};
  // Without a CIS page the image is all zeros, so callers should check cis_pages first.
  if (cis_pages.empty()) return out;
  const std::vector<std::uint8_t>& data = pages.at(cis_pages.front()).at(0).data;
  std::copy_n(data.begin(), std::min(data.size(), out.size()), out.begin());
  return out;
}

CisBlockContent ReadCisBlock(sim::Drive& drive, std::uint16_t block, std::uint32_t sectors, std::uint32_t planes,
                             bool hidden_page_mode) {
  CisBlockContent c;
  c.pages.assign(kPagesScanned, std::vector<CisPageRead>(planes));
  drive.WithState([&](sim::DriveState& s) {
    // These reads would count as engine reads in the drive's counters, so the counters are put
    // back afterwards.
    const sim::NandCounters saved = s.nand.counters();
    for (std::uint16_t page = 0; page < kPagesScanned; ++page)
      for (std::uint32_t plane = 0; plane < planes; ++plane) {
        CisPageRead& p = c.pages[page][plane];
        p.data.assign(std::size_t{sectors} * 512, 0);
        sim::StatusSector status{};
        const std::optional<std::uint32_t> at = sim::NativePageFor(s, page, hidden_page_mode ? 1 : 0);
        // A page without a native address is marked unreadable and no read is tried. Plane n
        // starts at sector n x sectors.
        p.readable = at && sim::ReadNativePage(s, block, *at, plane * sectors, p.data, status) == sim::NandResult::kOk;
        std::copy_n(status.begin(), p.header.size(), p.header.begin());
      }
    s.nand.RestoreCounters(saved);
  });
  for (std::uint16_t page = 0; page < kPagesScanned; ++page) {
    const std::vector<CisPageRead>& row = c.pages[page];
    // A page counts only if each plane carries the tag. Needs at least one plane, since all_of is
    // true for an empty row.
    if (std::all_of(row.begin(), row.end(), [](const CisPageRead& p) { return Tagged(p, kBadInfoTag); }))
      c.bad_info_pages.push_back(page);
    if (std::all_of(row.begin(), row.end(), [](const CisPageRead& p) { return Tagged(p, kCisTag); }))
      c.cis_pages.push_back(page);
    for (const CisPageRead& p : row)
      if (p.header != row[0].header || p.data != row[0].data) c.planes_agree = false;
  }
  return c;
}

DecodedPia DecodePia(std::span<const std::uint8_t, kCisImageSize> cis) {
  DecodedPia p;
  const auto be32 = [&](std::size_t at) { return qv::Be32(cis.data() + at); };
  p.total = be32(512);
  for (std::size_t i = 0; i < 4; ++i) {
    // The capacities fill bytes 516 to 531 and the offsets 536 to 551, with the hidden area's
    // value after each.
    p.lun_capacity[i] = be32(516 + 4 * i);
    p.lun_offset[i] = be32(536 + 4 * i);
  }
  p.hidden_capacity = be32(532);
  p.hidden_offset = be32(552);
  p.retry_times = cis[556];
  p.password_flags = cis[557];
  std::copy_n(cis.begin() + 560, 16, p.password.begin());
  std::copy_n(cis.begin() + 576, 16, p.username.begin());
  std::copy_n(cis.begin() + 592, 16, p.hint.begin());
  return p;
}

std::array<std::uint8_t, kStoredMPRecordSize> DecodeMPRecord(std::span<const std::uint8_t, kCisImageSize> cis) {
  std::array<std::uint8_t, kStoredMPRecordSize> record{};
  std::copy_n(cis.begin() + 672, record.size(), record.begin());
  // Unscrambles the copy in place; the caller's image stays as stored.
  qv::sse_decrypt(record, qv::BuiltInScrambleKey());
  return record;
}

}  // namespace dginit_k641::testing
