/*
 * Simulates a flash for sorting: erases, programs and reads are answered from a set of injected
 * faults plus a small state per block and page. Blocks have one flat number, CE by CE, then die by
 * die, with the planes interleaved inside a die. An erase zeroes the program counts of its pages
 * and clears the block's failure marks, a program raises a page's count, and a read looks at that
 * count before it works out error bits per frame and compares them with the correction strength.
 * The validator is separate: the constructor takes the faults as they are.
 */
#include "sim/sort_flash.h"

#include <algorithm>

#include "sim/word_lines.h"

namespace sim {

// blocks_per_plane spans all dies of a CE, so the die count is no factor here; SortBlocksPerDie
// divides by it instead.
std::uint32_t SortBlocksPerCe(const FlashProfile& p) { return std::uint32_t{p.planes} * p.blocks_per_plane; }

std::uint32_t SortBlocksPerDie(const FlashProfile& p) {
  return SortBlocksPerCe(p) / std::max<std::uint32_t>(p.dies_per_ce, 1);
}

std::uint32_t SortBlockCount(const FlashProfile& p) { return SortBlocksPerCe(p) * p.ce_count; }

// With two planes, plane 1 and block 3 of the first die give 3 * 2 + 1 = 7. On false, out keeps
// its old value.
bool SortBlockNumber(const FlashProfile& p, const SortBlockAddress& a, std::uint32_t& out) {
  const std::uint32_t per_die = SortBlocksPerDie(p);
  if (a.ce >= p.ce_count || a.die >= std::max<std::uint8_t>(p.dies_per_ce, 1) || a.plane >= p.planes) return false;
  const std::uint32_t in_die = std::uint32_t{a.block} * p.planes + a.plane;
  // a.block counts within its die, so the combined index is what must stay below the die's size:
  // with 32 blocks a die and two planes, block 16 of plane 0 gives 32 and is refused.
  if (in_die >= per_die) return false;
  out = a.ce * SortBlocksPerCe(p) + a.die * per_die + in_die;
  return true;
}

// The inverse of SortBlockNumber: with two planes, block 7 becomes plane 1, block 3. The number is
// not range-checked, so callers pass one below SortBlockCount, and the profile needs at least one
// plane and one block a die.
SortBlockAddress SortAddressOf(const FlashProfile& p, std::uint32_t block) {
  const std::uint32_t per_ce = SortBlocksPerCe(p);
  const std::uint32_t per_die = SortBlocksPerDie(p);
  const std::uint32_t k = block % per_ce;
  SortBlockAddress a;
  a.ce = static_cast<std::uint8_t>(block / per_ce);
  a.die = static_cast<std::uint8_t>(k / per_die);
  a.plane = static_cast<std::uint8_t>(k % p.planes);
  a.block = static_cast<std::uint16_t>((k % per_die) / p.planes);
  return a;
}

// Returns the text of the first fault that does not fit the profile, or an empty string if all
// fit. The order of the checks decides which message a set with several misfits gets.
std::string ValidateSortFaults(const FlashProfile& p, const SortFaults& f) {
  const std::uint32_t n = SortBlockCount(p);
  auto out = [n](std::uint32_t b) { return b >= n; };
  for (std::uint32_t b : f.factory_bad)
    if (out(b)) return "factory-bad block outside the flash";
  for (const auto& [b, code] : f.ready_busy)
    if (out(b) || code > readybusy::kLong) return "ready/busy entry outside the flash or not 0..3";
  for (const auto& [b, code] : f.slc_ready_busy)
    if (out(b) || code > readybusy::kLong) return "SLC ready/busy entry outside the flash or not 0..3";
  for (const auto& [b, page] : f.sector_index_pages)
    if (out(b) || page >= p.pages_per_block) return "sector-index page outside the flash";
  for (const auto& [key, errors] : f.multi_program_pages)
    if (out(key.first) || key.second >= p.pages_per_block || errors.empty())
      return "multi-program page outside the flash or without errors";
  for (const auto* set : {&f.erase_status_fail, &f.program_status_fail, &f.two_plane_fail, &f.slc_cache_blocks})
    for (std::uint32_t b : *set)
      if (out(b)) return "status failure, two-plane or cache block outside the flash";
  // A column may lie in the spare area too, so the bound is data plus spare bytes.
  for (const SortBadColumn& c : f.columns.columns)
    if (c.ce >= p.ce_count || c.plane >= p.planes || c.column >= p.PageBytes() + p.spare_bytes || c.share > 100)
      return "bad column outside the flash";
  for (const auto& [ce, plane] : f.columns.bad_planes)
    if (ce >= p.ce_count || plane >= p.planes) return "bad plane outside the flash";
  for (const auto& [ce, die] : f.high_dies)
    if (ce >= p.ce_count || die >= p.dies_per_ce) return "high die outside the flash";
  for (const auto& [b, e] : f.base_errors)
    if (out(b)) return "base errors of a block outside the flash";
  for (const auto& [bp, e] : f.weak_pages)
    if (out(bp.first) || bp.second >= p.pages_per_block) return "weak page outside the flash";
  for (const auto& bp : f.uncorrectable_pages)
    if (out(bp.first) || bp.second >= p.pages_per_block) return "uncorrectable page outside the flash";
  for (const auto& [bp, counts] : f.retry_pages)
    if (out(bp.first) || bp.second >= p.pages_per_block) return "read-retry page outside the flash";
  for (std::uint32_t b : f.no_erase)
    if (out(b)) return "non-erasing block outside the flash";
  for (std::uint32_t b : f.first_page_not_blank)
    if (out(b)) return "first-page block outside the flash";
  // The number of word lines depends on the flash's layout, so the model is built only when there
  // is a word-line fault to check against it.
  if (!f.weak_word_lines.empty() || !f.failing_word_lines.empty() || !f.retry_word_lines.empty()) {
    const std::size_t rows = WordLineModel(p).WordLines();
    auto bad = [&](const std::pair<std::uint32_t, std::uint16_t>& bw) { return out(bw.first) || bw.second >= rows; };
    for (const auto& [bw, bits] : f.weak_word_lines)
      if (bad(bw)) return "weak word line outside the flash or its word lines";
    for (const auto& bw : f.failing_word_lines)
      if (bad(bw)) return "failing word line outside the flash or its word lines";
    for (const auto& [bw, counts] : f.retry_word_lines)
      if (bad(bw)) return "read-retry word line outside the flash or its word lines";
  }
  for (const SortFaults::FailedRead& r : f.failed_reads) {
    // Entries of op 0x10 are matched by memory address in MemoryReadFails, so their block and page
    // mean nothing and are not checked.
    if (r.op == 0x10) continue;
    if (r.op != 0x23 && r.op != 0x24 && r.op != 0x33) return "failed read of an operation that is no read";
    if (out(r.block) || r.page >= p.pages_per_block) return "failed read outside the flash";
  }
  for (const auto& [b, victims] : f.disturb) {
    if (out(b)) return "disturbing block outside the flash";
    for (std::uint32_t v : victims)
      if (out(v)) return "disturbed block outside the flash";
  }
  return {};
}

// The later initialisers read faults_ and not the moved-from parameter, so faults_ must be
// declared before the members that use it. The divisors are held at 1 or more, which keeps the
// address arithmetic defined for a profile with zero counts.
SortFlash::SortFlash(const FlashProfile& profile, SortFaults faults)
    : faults_(std::move(faults)),
      per_die_(std::max<std::uint32_t>(SortBlocksPerDie(profile), 1)),
      per_ce_(std::max<std::uint32_t>(SortBlocksPerCe(profile), 1)),
      pages_(profile.pages_per_block),
      frames_(std::max<std::uint32_t>(profile.FramesPerPage(), 1)),
      blocks_(SortBlockCount(profile)),
      programs_(std::size_t{SortBlockCount(profile)} * profile.pages_per_block, 0),
      planes_(std::max<std::uint8_t>(profile.planes, 1)),
      page_bytes_(profile.PageBytes() + profile.spare_bytes),
      columns_(faults_.columns, profile.ce_count, profile.planes, profile.PageBytes() + profile.spare_bytes),
      read_param_(faults_.read_param ? faults_.read_param->start : 0),
      page_wl_(profile.pages_per_block, -1),
      page_pos_(profile.pages_per_block, 0),
      wl_faults_(!faults_.weak_word_lines.empty() || !faults_.failing_word_lines.empty() ||
                 !faults_.retry_word_lines.empty()),
      failed_read_seen_(faults_.failed_reads.size(), 0) {
  const WordLineModel model(profile);
  // Inverts the model's word line to pages lists into a page to word line map. The first word line
  // that names a page keeps it, and a page that none names stays at -1.
  for (std::size_t w = 0; w < model.WordLines(); ++w) {
    const std::vector<std::uint16_t> pages = model.PagesOf(w);
    for (std::size_t k = 0; k < pages.size(); ++k)
      if (pages[k] < page_wl_.size() && page_wl_[pages[k]] < 0) {
        page_wl_[pages[k]] = static_cast<std::int32_t>(w);
        page_pos_[pages[k]] = static_cast<std::uint8_t>(k);
      }
  }
}

// Word-line faults hold for native data only: a block last programmed as SLC gives no word line.
// The range tests come before the indexing they protect.
std::optional<std::pair<std::uint32_t, std::uint16_t>> SortFlash::CoupledWordLine(std::uint32_t block,
                                                                                   std::uint16_t page) const {
  if (!wl_faults_ || block >= Blocks() || page >= pages_ || blocks_[block].slc || page_wl_[page] < 0)
    return std::nullopt;
  return std::pair{block, static_cast<std::uint16_t>(page_wl_[page])};
}

namespace {

void CountErase(SortAccess a, std::uint64_t n, SortFlashCounts& c) {
  (a == SortAccess::kSlc ? c.slc_erases : c.native_erases) += n;
}

// A fixed hash of a frame's coordinates.
std::uint32_t Mix(std::uint32_t block, std::uint32_t page, std::uint32_t frame) {
  // Unsigned overflow wraps, so the same coordinates give the same value on every read. The added
  // 1 keeps page 0 and frame 0 from dropping out of the mix.
  std::uint32_t x = block * 0x9E3779B1u ^ (page + 1) * 0x85EBCA77u ^ (frame + 1) * 0xC2B2AE3Du;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  return x;
}

// Bits of a coupled word-line fault on the page at position k of its word line.
unsigned Weighted(unsigned bits, std::uint8_t k) { return bits * (2u + k) / 2u; }

}  // namespace

// Returns the ready/busy code of the erase. An SLC entry wins for SLC access, then the block's
// general entry, then a high die. An attempt on a factory-bad block is counted but changes no
// block state; a block outside the flash is not counted at all.
std::uint8_t SortFlash::Erase(std::uint32_t block, std::uint8_t repeat, SortAccess access, SortFlashCounts& counts) {
  if (block >= Blocks()) return readybusy::kBad;
  const std::uint8_t times = repeat ? repeat : 1;
  CountErase(access, times, counts);
  if (faults_.factory_bad.count(block)) return readybusy::kBad;
  Block& b = blocks_[block];
  b.erases += times;
  b.erased_once = true;
  // The marks that make reads uncorrectable end here. The slc flag is left alone and keeps the
  // access of the last program.
  b.disturbed = false;
  b.failed = false;
  b.pattern = 0xFF;
  raw_.erase(block);
  // The counts lie flat, pages_ entries a block. Zeroing them is what makes the pages read blank;
  // the product is widened to size_t before it can overflow 32 bits.
  std::fill_n(programs_.begin() + std::size_t{block} * pages_, pages_, std::uint8_t{0});
  // The victims read uncorrectable until they are erased themselves, so order matters: erasing a
  // victim before this block leaves it disturbed. A block listed as its own victim is skipped, or
  // it would undo the clearing above.
  if (auto it = faults_.disturb.find(block); it != faults_.disturb.end())
    for (std::uint32_t v : it->second)
      if (v < Blocks() && v != block) blocks_[v].disturbed = true;
  if (access == SortAccess::kSlc)
    if (auto it = faults_.slc_ready_busy.find(block); it != faults_.slc_ready_busy.end()) return it->second;
  if (auto it = faults_.ready_busy.find(block); it != faults_.ready_busy.end()) return it->second;
  const std::uint8_t ce = static_cast<std::uint8_t>(block / per_ce_);
  const std::uint8_t die = static_cast<std::uint8_t>((block % per_ce_) / per_die_);
  if (faults_.high_dies.count({ce, die})) return readybusy::kHigh;
  return readybusy::kGood;
}

// False means only that the address is outside the flash or the block is factory bad. Injected
// program status failures do not show here; StatusFails reports them.
bool SortFlash::Program(std::uint32_t block, std::uint16_t page, SortAccess access, std::uint8_t pattern,
                        std::uint8_t times, SortFlashCounts& counts) {
  if (block >= Blocks() || page >= pages_) return false;
  times = times ? times : 1;
  (access == SortAccess::kSlc ? counts.slc_page_programs : counts.native_page_programs) += times;
  if (faults_.factory_bad.count(block)) return false;
  Block& b = blocks_[block];
  // The access is kept per block, so one SLC page program makes FrameBits treat the whole block as
  // SLC.
  b.slc = access == SortAccess::kSlc;
  b.pattern = pattern;
  std::uint8_t& n = programs_[std::size_t{block} * pages_ + page];
  // The count stops at 255, as 250 + 10 does. Wrapping to 0 would turn a programmed page back into
  // a blank one.
  n = static_cast<std::uint8_t>(std::min<unsigned>(255u, unsigned{n} + times));
  return true;
}

// Retry pages, retry word lines and multi-program lists give a fixed count and return at once;
// otherwise the base bits and each further fault add up. The item matters only to the retry
// entries. programs must be at least 1, since the multi-program lookup subtracts 1 from it.
std::uint8_t SortFlash::FrameBits(std::uint32_t block, std::uint16_t page, std::uint32_t frame,
                                  std::uint8_t programs, std::uint8_t item) const {
  if (auto it = faults_.retry_pages.find({block, page}); it != faults_.retry_pages.end())
    return item < it->second.items.size() ? it->second.items[item] : it->second.no_retry;
  const Block& b = blocks_[block];
  const auto bw = CoupledWordLine(block, page);
  if (bw)
    if (auto it = faults_.retry_word_lines.find(*bw); it != faults_.retry_word_lines.end()) {
      // An item past the list reads like no retry. The count is then weighted by the page's
      // position on the word line: 8 bits become 8, 12 and 16 at positions 0, 1 and 2.
      const unsigned n = item < it->second.items.size() ? it->second.items[item] : it->second.no_retry;
      return static_cast<std::uint8_t>(std::min(Weighted(n, page_pos_[page]), 0xC0u));
    }
  // Entry 0 is for one program, and counts past the end use the last entry: five programs of a
  // list of three read entry 2.
  if (auto it = faults_.multi_program_pages.find({block, page}); it != faults_.multi_program_pages.end() &&
                                                                 !it->second.empty())
    return it->second[std::min<std::size_t>(programs, it->second.size()) - 1];
  unsigned bits = b.slc ? faults_.slc_base : faults_.native_base;
  // A block's own base replaces the general one and is not added to it; the pair holds SLC first,
  // native second.
  if (auto it = faults_.base_errors.find(block); it != faults_.base_errors.end())
    bits = b.slc ? it->second.first : it->second.second;
  if (auto it = faults_.weak_pages.find({block, page}); it != faults_.weak_pages.end()) bits += it->second;
  if (bw)
    if (auto it = faults_.weak_word_lines.find(*bw); it != faults_.weak_word_lines.end())
      bits += Weighted(it->second, page_pos_[page]);
  if (!b.slc && ParityBlock(block)) bits += faults_.native_parity.bits;
  // The first program is free: with reprogram_bits of 3, four programs add 9.
  if (programs > 1) bits += unsigned{faults_.reprogram_bits} * (programs - 1u);
  // Adds 0 to frame_spread bits, both ends included. The hash stands in for randomness, so a
  // repeated read gives the same count.
  if (faults_.frame_spread) bits += Mix(block, page, frame) % (faults_.frame_spread + 1u);
  if (faults_.read_param && b.slc) {
    // The distance is taken in int because it may be negative. From 0x90 to an optimum of 0xA5 it
    // is 21, which the page's factor of 1 to 4 turns into 21 to 84 bits. The fixed third argument
    // gives all frames of a page the same factor.
    const int off = int{read_param_} - int{faults_.read_param->optimum};
    bits += static_cast<unsigned>(off < 0 ? -off : off) * (1u + Mix(block, page, 0x5A5A) % 4u);
  }
  // Without the cap a large sum would wrap in the byte: 300 would come out as 44.
  return static_cast<std::uint8_t>(std::min(bits, 0xC0u));
}

// 1 picks the even blocks, 2 the odd ones, and other values none.
bool SortFlash::ParityBlock(std::uint32_t block) const {
  const std::uint8_t p = faults_.native_parity.block_parity;
  return (p == 1 && block % 2 == 0) || (p == 2 && block % 2 == 1);
}

// Both parities must match: block_parity 2 with page_parity 1 fails the even pages of odd blocks.
bool SortFlash::ParityPageFails(std::uint32_t block, std::uint16_t page) const {
  const std::uint8_t p = faults_.native_parity.page_parity;
  return ParityBlock(block) && ((p == 1 && page % 2 == 0) || (p == 2 && page % 2 == 1));
}

std::uint8_t SortFlash::Read(std::uint32_t block, std::uint16_t page, std::uint8_t strength, SortAccess access,
                             SortFlashCounts& counts, std::span<std::uint8_t> frames) {
  return ReadItem(block, page, kNormalReading, strength, access, counts, frames);
}

// Finds the entries FrameBits would use, so a retry word line does not count for a block last
// programmed as SLC.
bool SortFlash::HasRetryCounts(std::uint32_t block, std::uint16_t page) const {
  if (faults_.retry_pages.count({block, page})) return true;
  const auto bw = CoupledWordLine(block, page);
  return bw && faults_.retry_word_lines.count(*bw) != 0;
}

// Writes one result per frame and returns the worst of the page's own frames. frames may be empty,
// shorter or longer than the page. Faults that decide the whole page are tested first, and their
// order settles which one wins.
std::uint8_t SortFlash::ReadItem(std::uint32_t block, std::uint16_t page, std::uint8_t item, std::uint8_t strength,
                                 SortAccess access, SortFlashCounts& counts, std::span<std::uint8_t> frames) {
  (access == SortAccess::kSlc ? counts.slc_page_reads : counts.native_page_reads) += 1;
  auto all = [&frames](std::uint8_t v) {
    std::fill(frames.begin(), frames.end(), v);
    return v;
  };
  if (block >= Blocks() || page >= pages_ || faults_.factory_bad.count(block)) return all(sortresult::kAllFF);
  // Tested before the program count, so such a block reads uncorrectable even when it has just
  // been erased.
  if (faults_.no_erase.count(block)) return all(sortresult::kUncorrectable);
  const Block& b = blocks_[block];
  std::uint8_t programs = programs_[std::size_t{block} * pages_ + page];
  if (programs == 0) {
    // The first page of such a block keeps charge after an erase: it reads as data.
    if (!(page == 0 && b.erased_once && faults_.first_page_not_blank.count(block))) return all(sortresult::kBlank);
    // FrameBits needs a count of at least 1, so the leftover charge is treated as one program.
    programs = 1;
  }
  if (b.disturbed || b.failed || faults_.uncorrectable_pages.count({block, page})) return all(sortresult::kUncorrectable);
  if (const auto bw = CoupledWordLine(block, page); bw && faults_.failing_word_lines.count(*bw))
    return all(sortresult::kUncorrectable);
  // This goes by the access of the read itself, while FrameBits goes by how the block was last
  // programmed.
  if (access == SortAccess::kNative && ParityPageFails(block, page)) return all(sortresult::kUncorrectable);
  std::uint8_t worst = 0;
  // Runs over the larger of the two counts: the return value needs the page's frames even when the
  // caller wants none, and a longer span must still be filled.
  const std::uint32_t n = std::max<std::uint32_t>(frames_, static_cast<std::uint32_t>(frames.size()));
  const std::uint8_t ce = static_cast<std::uint8_t>(block / per_ce_);
  const std::uint8_t plane = static_cast<std::uint8_t>((block % per_ce_) % planes_);
  // Four slots are set aside for each CE, so plane 1 of CE 2 is slot 9. SetNamedColumns must use
  // the same order; a slot past its list has no named columns.
  const std::size_t slot = std::size_t{plane} + 4u * ce;
  const std::span<const std::uint8_t> named =
      slot < named_.size() ? std::span<const std::uint8_t>(named_[slot]) : std::span<const std::uint8_t>();
  for (std::uint32_t f = 0; f < n; ++f) {
    std::uint32_t column_bits = 0;
    if (columns_.Active() && f < frames_) {
      // The first frame also takes the 8 leading bytes and the last one runs to the end of the
      // page, so each byte belongs to one frame. With parity_ at 100, frame 0 ends and frame 1
      // starts at 8 + 1124 = 1132.
      const std::uint32_t first = f == 0 ? 0 : 8 + f * (1024u + parity_);
      const std::uint32_t end = f + 1 == frames_ ? page_bytes_ : 8 + (f + 1) * (1024u + parity_);
      column_bits = columns_.BitsIn(ce, plane, block, page, first, end, named);
    }
    const std::uint8_t bits =
        static_cast<std::uint8_t>(std::min<std::uint32_t>(FrameBits(block, page, f, programs, item) + column_bits, 0xC0u));
    // A count equal to the strength still decodes: at 40, 40 bits are returned as 40 and 41 are
    // uncorrectable.
    const std::uint8_t r = bits > strength ? sortresult::kUncorrectable : bits;
    if (f < frames.size()) frames[f] = r;
    // The codes are compared as numbers, so a failed frame wins only as long as kUncorrectable is
    // above the counts that decode.
    if (f < frames_) worst = std::max(worst, r);
  }
  return worst;
}

// Keeps one data image per block, that of the latest raw program, whichever page it went to. Empty
// data still counts as a program but is never stored, because ReadRaw steps by the image's size
// and would not end on zero.
void SortFlash::ProgramRaw(std::uint32_t block, std::uint16_t page, SortAccess access,
                           std::span<const std::uint8_t> data, SortFlashCounts& counts) {
  if (!Program(block, page, access, data.size() > 3 ? data[3] : 0xFF, 1, counts) || data.empty()) return;
  // Blocks programmed in a row with equal data share one copy, which keeps a whole-flash pass
  // small in memory.
  if (!last_raw_ || !std::equal(last_raw_->begin(), last_raw_->end(), data.begin(), data.end()))
    last_raw_ = std::make_shared<const std::vector<std::uint8_t>>(data.begin(), data.end());
  raw_[block] = last_raw_;
}

void SortFlash::ReadRaw(std::uint32_t block, std::uint16_t page, SortAccess access, SortFlashCounts& counts,
                        std::span<std::uint8_t> out) {
  (access == SortAccess::kSlc ? counts.slc_page_reads : counts.native_page_reads) += 1;
  // Filled first, so a bad address, a factory-bad block or a page without data reads as FF.
  std::fill(out.begin(), out.end(), std::uint8_t{0xFF});
  if (block >= Blocks() || page >= pages_ || faults_.factory_bad.count(block)) return;
  const auto it = raw_.find(block);
  if (it != raw_.end() && ProgramCount(block, page) > 0) {
    const std::vector<std::uint8_t>& d = *it->second;
    // The image repeats until out is full: 512 bytes into 1200 are copied as 512, 512 and 176.
    for (std::size_t j = 0; j < out.size(); j += d.size())
      std::copy_n(d.begin(), std::min(d.size(), out.size() - j), out.begin() + static_cast<std::ptrdiff_t>(j));
  }
  const std::uint8_t ce = static_cast<std::uint8_t>(block / per_ce_);
  const std::uint8_t plane = static_cast<std::uint8_t>((block % per_ce_) % planes_);
  // Comes last so that bad columns alter the stored data as well as an erased page. Bytes of out
  // past the page are left out.
  columns_.ApplyRaw(ce, plane, block, page, out.first(std::min<std::size_t>(out.size(), page_bytes_)));
}

void SortFlash::SetNamedColumns(std::vector<std::vector<std::uint8_t>> per_slot) { named_ = std::move(per_slot); }

// From here on programmed pages of the block read uncorrectable, until the next erase clears the
// mark.
void SortFlash::FailProgram(std::uint32_t block) {
  if (block < Blocks()) blocks_[block].failed = true;
}

bool SortFlash::StatusFails(std::uint32_t block, bool program) const {
  if (faults_.factory_bad.count(block)) return true;
  return (program ? faults_.program_status_fail : faults_.erase_status_fail).count(block) != 0;
}

std::uint32_t SortFlash::EraseCount(std::uint32_t block) const {
  return block < Blocks() ? blocks_[block].erases : 0;
}

std::uint8_t SortFlash::ProgramCount(std::uint32_t block, std::uint16_t page) const {
  return block < Blocks() && page < pages_ ? programs_[std::size_t{block} * pages_ + page] : 0;
}

std::uint8_t SortFlash::Pattern(std::uint32_t block) const { return block < Blocks() ? blocks_[block].pattern : 0; }

// Counts the block and program-count arrays only, not the raw images or the fault lists.
std::size_t SortFlash::StateBytes() const { return blocks_.size() * sizeof(Block) + programs_.size(); }

// Each matching entry counts its own matches and fails one of them: with skip 2, two reads pass,
// the third fails and the fourth passes. The loop does not stop at a failure, so that the counters
// of later entries advance too.
bool SortFlash::ReadFails(std::uint8_t op, std::span<const std::uint32_t> blocks,
                          std::span<const std::uint16_t> pages) {
  bool fails = false;
  for (std::size_t i = 0; i < faults_.failed_reads.size(); ++i) {
    const SortFaults::FailedRead& r = faults_.failed_reads[i];
    if (r.op != op || std::find(blocks.begin(), blocks.end(), r.block) == blocks.end() ||
        std::find(pages.begin(), pages.end(), r.page) == pages.end())
      continue;
    if (failed_read_seen_[i]++ == r.skip) fails = true;
  }
  return fails;
}

bool SortFlash::MemoryReadFails(std::uint16_t address, std::uint16_t length) {
  bool fails = false;
  for (std::size_t i = 0; i < faults_.failed_reads.size(); ++i) {
    const SortFaults::FailedRead& r = faults_.failed_reads[i];
    // The lower bound is tested first, so the difference is not negative: address 0x2000 with
    // length 16 covers 0x2000 to 0x200F.
    if (r.op != 0x10 || r.address < address || r.address - address >= length) continue;
    if (failed_read_seen_[i]++ == r.skip) fails = true;
  }
  return fails;
}

// Merges the results of several pages into one: all-FF beats uncorrectable, which beats the
// highest bit count, and blank is left only if every page is blank or there is none. A blank page
// beside pages of 3 and 7 bits gives 7.
std::uint8_t CombineSortResults(std::span<const std::uint8_t> pages) {
  bool any_ff = false, any_cc = false, any_bits = false;
  std::uint8_t most = 0;
  for (std::uint8_t r : pages) {
    if (r == sortresult::kAllFF) any_ff = true;
    else if (r == sortresult::kUncorrectable) any_cc = true;
    else if (r != sortresult::kBlank) {
      any_bits = true;
      most = std::max(most, r);
    }
  }
  if (any_ff) return sortresult::kAllFF;
  if (any_cc) return sortresult::kUncorrectable;
  return any_bits ? most : sortresult::kBlank;
}

}  // namespace sim
