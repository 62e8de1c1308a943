// Reads the CIS blocks an engine wrote back from a simulated drive's flash the
// way the controller finds them: pages by their header, on every native plane,
// through the drive's raw page access only. The PIA and the MP record are decoded
// from their byte offsets, independent of the engine's records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/drive.h"

namespace dginit_k641::testing {

inline constexpr std::size_t kCisImageSize = 1024;
inline constexpr std::size_t kBadBlockTableSize = 780;
inline constexpr std::size_t kStoredMPRecordSize = 352;

// One page of a CIS block on one plane.
struct CisPageRead {
  bool readable = false;
  std::array<std::uint8_t, 8> header{};  // the first bytes of its header sector
  std::vector<std::uint8_t> data;        // its data sectors
};

struct CisBlockContent {
  std::vector<std::vector<CisPageRead>> pages;  // [page][plane], pages 0-7
  // Pages whose header is 97 01 (bad information) on every plane, in order.
  std::vector<std::uint16_t> bad_info_pages;
  // Pages whose header is 97 00 "CIS" on every plane.
  std::vector<std::uint16_t> cis_pages;
  // Every plane of every page holds the same header and data.
  bool planes_agree = true;

  // The first 780 data bytes of a page, the first 1,024 of the CIS page (plane 0).
  std::vector<std::uint8_t> BadBlockTable(std::uint16_t page) const;
  std::array<std::uint8_t, kCisImageSize> Cis() const;
};

// Pages 0-7 of native block `block` (zone x 256 + block), `sectors` data sectors
// a page and `planes` planes; in hidden page mode page n is the n-th strong page
// of the controller's boot data. The drive's counters are left as they were.
CisBlockContent ReadCisBlock(sim::Drive& drive, std::uint16_t block, std::uint32_t sectors, std::uint32_t planes,
                             bool hidden_page_mode = false);

// The PIA of a CIS image (bytes 512-671; 32-bit values big-endian).
struct DecodedPia {
  std::uint32_t total = 0;
  std::array<std::uint32_t, 4> lun_capacity{};
  std::uint32_t hidden_capacity = 0;
  std::array<std::uint32_t, 4> lun_offset{};
  std::uint32_t hidden_offset = 0;
  std::uint8_t retry_times = 0;  // byte 556
  std::uint8_t password_flags = 0;  // byte 557
  std::array<std::uint8_t, 16> password{}, username{}, hint{};
};
DecodedPia DecodePia(std::span<const std::uint8_t, kCisImageSize> cis);

// The MP record of a CIS image (bytes 672-1023) unscrambled with the built-in key.
std::array<std::uint8_t, kStoredMPRecordSize> DecodeMPRecord(std::span<const std::uint8_t, kCisImageSize> cis);

}  // namespace dginit_k641::testing
