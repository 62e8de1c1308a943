/*
 * Models a NAND flash array in memory, storing only what differs from the erased state: a page
 * with no entry reads as 0xFF, and a block with no entry has zero erases. Addresses are
 * bounds-checked, then flattened into one integer key that the page, block and error containers
 * share. Programs and erases change that state unless the block is bad, while reads combine the
 * stored bytes with the profile's defects and the injected bit errors. A read of damaged data
 * still returns kOk, so callers must look at PageReadInfo as well as the result.
 */
#include "sim/nand.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sim {

Nand::Nand(const FlashProfile& profile) : profile_(profile) {
  // Sorted once here because IsFactoryBad does a binary search on these keys.
  for (const PhysBlock& b : profile_.defects.factory_bad) factory_bad_.push_back(Key(b));
  std::sort(factory_bad_.begin(), factory_bad_.end());
  grown_rules_ = profile_.defects.grown_bad;
}

bool Nand::Contains(const PhysBlock& b) const {
  return b.ce < profile_.ce_count && b.plane < profile_.planes && b.block < profile_.blocks_per_plane;
}

bool Nand::Contains(const PhysPage& p) const {
  return Contains(p.block) && p.page < profile_.pages_per_block;
}

std::uint64_t Nand::Key(const PhysBlock& b) const {
  // Mixed-radix number, unique only for addresses that pass Contains. With 2 planes and 1000
  // blocks per plane, ce 1, plane 1, block 5 gives (1 * 2 + 1) * 1000 + 5 = 3005.
  return ((std::uint64_t{b.ce} * profile_.planes + b.plane) * profile_.blocks_per_plane + b.block);
}

std::uint64_t Nand::Key(const PhysPage& p) const {
  // Pages of one block get consecutive keys, which Erase needs for its range removal. With 256
  // pages per block, page 3 of block key 3005 becomes 769283.
  return Key(p.block) * profile_.pages_per_block + p.page;
}

bool Nand::IsFactoryBad(const PhysBlock& b) const {
  return std::binary_search(factory_bad_.begin(), factory_bad_.end(), Key(b));
}

bool Nand::IsBad(const PhysBlock& b) const {
  if (IsFactoryBad(b)) return true;
  auto it = blocks_.find(Key(b));
  const std::uint32_t erases = it == blocks_.end() ? 0 : it->second.erases;
  if (it != blocks_.end() && it->second.grown_bad) return true;
  // The count covers completed erases, so with after_erases = 3 the third erase still succeeds and
  // the fourth is refused.
  for (const GrownBadBlock& g : grown_rules_)
    if (g.block == b && erases >= g.after_erases) return true;
  return false;
}

void Nand::MarkGrownBad(const PhysBlock& b) {
  if (Contains(b)) blocks_[Key(b)].grown_bad = true;
}

std::uint32_t Nand::EraseCount(const PhysBlock& b) const {
  auto it = blocks_.find(Key(b));
  return it == blocks_.end() ? 0 : it->second.erases;
}

bool Nand::IsProgrammed(const PhysPage& p) const { return Contains(p) && pages_.count(Key(p)) != 0; }

// True only for a page that was programmed and whose stored header is still all 0xFF; a page never
// programmed gives false.
bool Nand::IsUnframed(const PhysPage& p) const {
  if (!Contains(p)) return false;
  const auto it = pages_.find(Key(p));
  if (it == pages_.end()) return false;
  const auto& h = it->second.header;
  return std::all_of(h.begin(), h.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// Replaces the page's earlier list, one count per frame; an empty list removes the entry. Erasing
// the block drops these counts too.
void Nand::SetBitErrors(const PhysPage& p, std::vector<std::uint8_t> per_frame) {
  if (!Contains(p)) return;
  if (per_frame.empty())
    bit_errors_.erase(Key(p));
  else
    bit_errors_[Key(p)] = std::move(per_frame);
}

NandResult Nand::Program(const PhysPage& p, std::uint32_t offset, std::span<const std::uint8_t> bytes,
                         std::span<const std::uint8_t> header) {
  // The offset is tested first so that the unsigned subtraction cannot wrap.
  if (!Contains(p) || offset > profile_.PageBytes() || bytes.size() > profile_.PageBytes() - offset)
    return NandResult::kOutOfRange;
  if (IsBad(p.block)) {
    ++counters_.failed_programs;
    return NandResult::kBadBlock;
  }
  ++counters_.page_programs;
  // An existing page is kept as it is, so a second program without an erase combines with the old
  // contents.
  auto [it, fresh] = pages_.try_emplace(Key(p));
  Page& page = it->second;
  if (fresh) {
    page.data.assign(profile_.PageBytes(), 0xFF);
    page.header.fill(0xFF);
  } else {
    ++counters_.reprograms;
  }
  ++page.programs;
  // Must run before last_program_ is updated, since FollowsPartner compares with the previous
  // program. Only a page's first program can set the flag.
  page.disturbed = page.programs == 1 && FollowsPartner(p);
  last_program_ = p;
  // A program only clears bits; eight bytes at a time.
  std::uint8_t* cells = page.data.data() + offset;
  std::size_t i = 0;
  // For 20 bytes this handles two groups of eight and leaves four to the byte loop. memcpy avoids
  // any alignment demand on either buffer.
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t have, take;
    std::memcpy(&have, cells + i, 8);
    std::memcpy(&take, bytes.data() + i, 8);
    have &= take;
    std::memcpy(cells + i, &have, 8);
  }
  for (; i < bytes.size(); ++i) cells[i] &= bytes[i];
  const std::size_t h = std::min(header.size(), kStoredHeaderBytes);
  for (std::size_t i = 0; i < h; ++i) page.header[i] &= header[i];
  return NandResult::kOk;
}

NandResult Nand::Rewrite(const PhysPage& p, std::span<const std::uint8_t> data,
                         std::span<const std::uint8_t> header) {
  if (!Contains(p) || data.size() != profile_.PageBytes()) return NandResult::kOutOfRange;
  if (IsBad(p.block)) {
    ++counters_.failed_programs;
    return NandResult::kBadBlock;
  }
  ++counters_.page_programs;
  // Unlike Program, this replaces the contents outright and restarts the program count at 1, so
  // bits can go from 0 back to 1.
  Page& page = pages_[Key(p)];
  page.data.assign(data.begin(), data.end());
  page.header.fill(0xFF);
  std::copy_n(header.begin(), std::min(header.size(), kStoredHeaderBytes), page.header.begin());
  page.programs = 1;
  page.disturbed = false;
  last_program_ = p;
  return NandResult::kOk;
}

// The coupling works one way: the block is affected when its partner's page of the same number was
// the program just before.
bool Nand::FollowsPartner(const PhysPage& p) const {
  if (!last_program_ || last_program_->page != p.page) return false;
  for (const CoupledBlocks& c : profile_.defects.coupled)
    if (c.block == p.block && c.partner == last_program_->block) return true;
  return false;
}

// These counts survive Erase, unlike those from SetBitErrors.
void Nand::SetWornBitErrors(const PhysPage& p, std::vector<std::uint8_t> per_frame) {
  if (!Contains(p)) return;
  if (per_frame.empty())
    worn_errors_.erase(Key(p));
  else
    worn_errors_[Key(p)] = std::move(per_frame);
}

void Nand::FillErrors(std::uint64_t key, PageReadInfo& info) const {
  info.frame_errors.assign(profile_.FramesPerPage(), 0);
  for (const auto* errors : {&bit_errors_, &worn_errors_}) {
    auto it = errors->find(key);
    if (it == errors->end()) continue;
    for (std::size_t f = 0; f < info.frame_errors.size() && f < it->second.size(); ++f) {
      // The two sources are not added: counts of 3 and 7 give 7. Frames missing from a list count
      // as 0, and extra entries are ignored.
      const std::uint8_t e = std::max(info.frame_errors[f], it->second[f]);
      info.frame_errors[f] = e;
      info.max_bit_errors = std::max(info.max_bit_errors, e);
      if (e > profile_.ecc_limit_bits) info.uncorrectable = true;
    }
  }
}

bool Nand::Fails(const PhysPage& p, const Page& stored) const {
  // A limit of 0 turns the check off; a limit of 2 makes the page fail from its third program on.
  const std::uint8_t limit = profile_.defects.repeat_program_limit;
  if (limit != 0 && stored.programs > limit) return true;
  if (stored.disturbed) return true;
  for (const WeakPages& w : profile_.defects.weak_pages)
    if (w.block == p.block && std::find(w.pages.begin(), w.pages.end(), p.page) != w.pages.end()) return true;
  return false;
}

NandResult Nand::Read(const PhysPage& p, std::uint32_t offset, std::span<std::uint8_t> out,
                      PageReadInfo& info) {
  info = PageReadInfo{};
  const std::uint32_t raw_bytes = profile_.PageBytes() + profile_.spare_bytes;
  if (!Contains(p) || offset > raw_bytes || out.size() > raw_bytes - offset) return NandResult::kOutOfRange;
  ++counters_.page_reads;
  info.frame_errors.assign(profile_.FramesPerPage(), 0);
  // Only factory-bad blocks read as zeros; a grown-bad block refuses programs and erases but still
  // returns its stored pages.
  if (IsFactoryBad(p.block)) {
    info.erased = false;
    info.factory_bad = true;
    info.uncorrectable = true;
    info.header.fill(0x00);
    std::fill(out.begin(), out.end(), 0x00);
    return NandResult::kOk;
  }
  auto it = pages_.find(Key(p));
  // Returns before FillErrors, so injected errors have no effect on a page that holds nothing.
  if (it == pages_.end()) {
    info.header.fill(0xFF);
    std::fill(out.begin(), out.end(), 0xFF);
    return NandResult::kOk;
  }
  info.erased = false;
  info.header = it->second.header;
  FillErrors(Key(p), info);
  if (Fails(p, it->second)) {
    // Every frame past what the ECC corrects.
    const auto beyond = static_cast<std::uint8_t>(std::min(profile_.ecc_limit_bits + 1, 255));
    for (std::uint8_t& e : info.frame_errors) e = std::max(e, beyond);
    info.max_bit_errors = std::max(info.max_bit_errors, beyond);
    info.uncorrectable = true;
  }
  // The data bytes, then the stored header bytes, then 0xFF for the spare area
  // beyond them.
  const std::size_t page_bytes = profile_.PageBytes();
  std::size_t i = 0;
  // With 16384 data bytes, a 16-byte read at offset 16380 takes 4 data bytes, then continues from
  // header byte 0.
  if (offset < page_bytes) {
    i = std::min<std::size_t>(out.size(), page_bytes - offset);
    std::memcpy(out.data(), it->second.data.data() + offset, i);
  }
  for (; i < out.size() && offset + i - page_bytes < kStoredHeaderBytes; ++i)
    out[i] = it->second.header[offset + i - page_bytes];
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(i), out.end(), 0xFF);
  // An uncorrectable frame comes back as the flash holds it: damaged.
  for (std::size_t f = 0; f < info.frame_errors.size(); ++f) {
    if (info.frame_errors[f] <= profile_.ecc_limit_bits) continue;
    const std::size_t at = f * 1024;
    // Only the frame's first byte is inverted, and only if the read covers it: frame 2 starts at
    // 2048, so a read from 1536 flips out[512].
    if (at >= offset && at - offset < out.size()) out[at - offset] ^= 0xFF;
  }
  return NandResult::kOk;
}

NandResult Nand::Erase(const PhysBlock& b) {
  if (!Contains(b)) return NandResult::kOutOfRange;
  if (IsBad(b)) {
    ++counters_.failed_erases;
    return NandResult::kBadBlock;
  }
  ++counters_.block_erases;
  ++blocks_[Key(b)].erases;
  const auto& stuck = profile_.defects.erase_keeps_data;
  // Such a block reports success and counts the erase, yet keeps its pages and injected errors.
  if (std::find(stuck.begin(), stuck.end(), b) != stuck.end()) return NandResult::kOk;
  const std::uint64_t first = Key(PhysPage{b, 0});
  const std::uint64_t last = first + profile_.pages_per_block;
  // Removes the keys from first up to but not including last, which is the next block's page 0.
  pages_.erase(pages_.lower_bound(first), pages_.lower_bound(last));
  bit_errors_.erase(bit_errors_.lower_bound(first), bit_errors_.lower_bound(last));
  return NandResult::kOk;
}

void Nand::ForEachStoredPage(const std::function<void(const StoredPage&)>& f) const {
  for (const auto& [key, page] : pages_) {
    // Undoes Key by division: 769283 with 256 pages per block gives block key 3005 and page 3,
    // then block 5, plane 1, ce 1. The callback must not erase blocks, as that would remove
    // entries under the loop.
    const std::uint64_t block_key = key / profile_.pages_per_block;
    const std::uint64_t plane_key = block_key / profile_.blocks_per_plane;
    const PhysBlock block{static_cast<std::uint8_t>(plane_key / profile_.planes),
                          static_cast<std::uint8_t>(plane_key % profile_.planes),
                          static_cast<std::uint16_t>(block_key % profile_.blocks_per_plane)};
    f(StoredPage{{block, static_cast<std::uint16_t>(key % profile_.pages_per_block)}, page.data, page.header,
                 page.programs});
  }
}

void Nand::ForEachBlockState(
    const std::function<void(const PhysBlock&, std::uint32_t erases, bool grown_bad)>& f) const {
  for (const auto& [key, state] : blocks_) {
    const std::uint64_t plane_key = key / profile_.blocks_per_plane;
    f(PhysBlock{static_cast<std::uint8_t>(plane_key / profile_.planes),
                static_cast<std::uint8_t>(plane_key % profile_.planes),
                static_cast<std::uint16_t>(key % profile_.blocks_per_plane)},
      state.erases, state.grown_bad);
  }
}

// Puts back saved state without touching the counters or last_program_, and without a bad-block
// check. The program count matters because Fails compares it with the repeat limit.
bool Nand::RestorePage(const PhysPage& p, std::span<const std::uint8_t> data,
                       std::span<const std::uint8_t, kStoredHeaderBytes> header, std::uint32_t programs) {
  if (!Contains(p) || data.size() != profile_.PageBytes()) return false;
  Page& page = pages_[Key(p)];
  page.data.assign(data.begin(), data.end());
  std::copy(header.begin(), header.end(), page.header.begin());
  page.programs = programs;
  return true;
}

// Overwrites both fields, so passing false clears an earlier MarkGrownBad; the profile's grown-bad
// rules still apply to the restored erase count.
bool Nand::RestoreBlock(const PhysBlock& b, std::uint32_t erases, bool grown_bad) {
  if (!Contains(b)) return false;
  BlockState& state = blocks_[Key(b)];
  state.erases = erases;
  state.grown_bad = grown_bad;
  return true;
}

}  // namespace sim
