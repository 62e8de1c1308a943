// The sorting firmware's flash operations: erase, program and read of a block range
// (0x21, 0x22, 0x23) and of a block list (0x31, 0x32, 0x33, 0x34).
//
// Every answer comes from the firmware's own flash (sim/sort_flash.h): ready/busy codes,
// program status and result bytes. Byte 3 of the CDB is the cell mode: bit 2 set means
// SLC access, else native access. Results of a read go in block order (list order for
// the list reads) by mode byte 5: bit 2 one byte per block, else bit 1 one byte per
// block and page, else bit 0 one byte per frame, else one byte for the whole read; the
// host's buffer takes as many as it holds.
//
// The block list (512 bytes: big-endian block numbers, the count in byte 511) and the
// page table (0x800 bytes: bit p of byte p / 8 = page p, the count big-endian in its last
// word) that 0x31, 0x32 and 0x34 carry are kept at the block-list address (0x0800, or
// 0x0C00 when the variable area is at 0x1000) and at 0x1800; 0x33 reads the list and the
// table found there. After a list program one status byte per entry waits at 0x2000
// (0 done, 0xFF failed); after a range erase one ready/busy code per block.
// Mode bit 4 selects the one-block forms of 0x32 and 0x33 (block in CDB bytes 6-7): the
// result form of 0x32 programs the block's pages of the page table with the pattern of
// the last list program (status byte at 0x2000), and the page form of 0x33 reads them,
// p15 / 2 frames a page in per-frame mode.
// A list program takes the fault profile's program time per block and program.
// Every read goes through the firmware's read retry (sim/sorting_read_retry.h); after a
// list read its status byte 0x162 tells which of the first 8 entries needed an item.
// A read the faults fail (SortFaults::failed_reads) ends with CHECK CONDITION before
// anything is read.
#include <algorithm>
#include <vector>

#include "command.h"
#include "sim/sort_flash.h"

namespace sim::detail {

namespace {

constexpr std::uint8_t kSpace = 2;
constexpr std::size_t kSector = 512;
constexpr std::uint16_t kResultArea = 0x2000;
constexpr std::uint16_t kPageTable = 0x1800;
constexpr std::size_t kPageTableBytes = 0x800;
constexpr std::size_t kListBytes = 512;
constexpr std::uint16_t kSectorIndexByte = 0xC8A8;  // bit 5: sector-index mode

SortAccess AccessOf(const Command& cmd) { return (cmd.b(3) & 0x04) ? SortAccess::kSlc : SortAccess::kNative; }

std::uint16_t BlockListAddress(const DriveState& s) { return s.sorting.options.var_base == 0x1000 ? 0x0C00 : 0x0800; }

std::uint8_t Strength(const DriveState& s) {
  return s.sorting.correction_strength ? s.sorting.correction_strength : s.config.profile.ecc_limit_bits;
}

// The results of reading `pages` of each of `blocks`, in the order the mode asks for;
// `retried` gets per block whether a page of it needed a read-retry item.
std::vector<std::uint8_t> ReadResults(CommandEnv& env, const std::vector<std::uint32_t>& blocks,
                                      const std::vector<std::uint16_t>& pages, std::uint8_t mode,
                                      std::uint32_t frames_per_page, SortAccess access,
                                      std::vector<bool>* retried = nullptr) {
  const SortFlash& flash = SortFlashOf(env.state);
  const std::uint8_t strength = Strength(env.state);
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> page_results;
  std::vector<std::uint8_t> frames(frames_per_page);
  const bool sector_index = (env.state.memory.Byte(kSpace, kSectorIndexByte) & 0x20) != 0;
  for (std::uint32_t b : blocks) {
    page_results.clear();
    bool any_retry = false;
    for (std::uint16_t p : pages) {
      const bool per_frame = !(mode & 0x06) && (mode & 0x01);
      const SortingPageRead read = ReadSortingPage(
          env, b, p, strength, access, per_frame ? std::span<std::uint8_t>(frames) : std::span<std::uint8_t>());
      std::uint8_t r = read.result;
      any_retry = any_retry || read.retried;
      if (sector_index && flash.faults().sector_index_pages.count({b, p}) && r != sortresult::kBlank) {
        r = sortresult::kUncorrectable;
        std::fill(frames.begin(), frames.end(), r);
      }
      page_results.push_back(r);
      if (mode & 0x04) continue;
      if (mode & 0x02) out.push_back(r);
      else if (per_frame) out.insert(out.end(), frames.begin(), frames.end());
    }
    if (mode & 0x04) out.push_back(CombineSortResults(page_results));
    else if (!(mode & 0x03)) out.push_back(CombineSortResults(page_results));
    if (retried) retried->push_back(any_retry);
  }
  if (!(mode & 0x07)) out.assign(1, CombineSortResults(out));
  return out;
}

ScsiReply SendResults(CommandEnv& env, const Command& cmd, const std::vector<std::uint8_t>& results) {
  if (cmd.direction != DataDirection::kIn || cmd.data.empty()) return Check(sense::kInvalidField);
  const std::size_t n = std::min(results.size(), cmd.data.size());
  return SendIn(env, cmd, std::span<const std::uint8_t>(results.data(), n));
}

// Blocks first..first+count of a range, or unset when it leaves the flash.
std::optional<std::vector<std::uint32_t>> RangeOf(CommandEnv& env, const Command& cmd) {
  const std::uint32_t first = cmd.be16(6), count = cmd.be16(8);
  if (count == 0 || first + count > SortFlashOf(env.state).Blocks()) return std::nullopt;
  std::vector<std::uint32_t> blocks(count);
  for (std::uint32_t i = 0; i < count; ++i) blocks[i] = first + i;
  return blocks;
}

std::optional<std::vector<std::uint16_t>> PageRangeOf(CommandEnv& env, const Command& cmd) {
  const std::uint32_t first = cmd.be16(10), count = cmd.be16(12);
  if (count == 0 || first + count > SortFlashOf(env.state).PagesPerBlock()) return std::nullopt;
  std::vector<std::uint16_t> pages(count);
  for (std::uint32_t i = 0; i < count; ++i) pages[i] = static_cast<std::uint16_t>(first + i);
  return pages;
}

// The entries of a block list; unset when one lies outside the flash.
std::optional<std::vector<std::uint32_t>> ListOf(CommandEnv& env, std::span<const std::uint8_t> list) {
  const std::size_t count = std::min<std::size_t>(list[kListBytes - 1], (kListBytes - 4) / 2);
  std::vector<std::uint32_t> blocks;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t b = (std::uint32_t{list[2 * i]} << 8) | list[2 * i + 1];
    if (b >= SortFlashOf(env.state).Blocks()) return std::nullopt;
    blocks.push_back(b);
  }
  return blocks;
}

// The pages a page table marks, ascending, below the pages per block.
std::vector<std::uint16_t> PagesOf(CommandEnv& env, std::span<const std::uint8_t> table) {
  const std::uint16_t pages = SortFlashOf(env.state).PagesPerBlock();
  std::vector<std::uint16_t> out;
  for (std::uint32_t p = 0; p < pages && p / 8 < table.size() - 2; ++p)
    if (table[p / 8] & (1u << (p % 8))) out.push_back(static_cast<std::uint16_t>(p));
  return out;
}

ScsiReply EraseRange(CommandEnv& env, const Command& cmd) {
  if (!cmd.data.empty()) return Check(sense::kInvalidField);
  const auto blocks = RangeOf(env, cmd);
  if (!blocks) return Check(sense::kInvalidField);
  SortFlash& flash = SortFlashOf(env.state);
  std::vector<std::uint8_t> codes;
  codes.reserve(blocks->size());
  for (std::uint32_t b : *blocks) codes.push_back(flash.Erase(b, cmd.b(10), AccessOf(cmd), env.counters.sort_flash));
  env.state.memory.Write(kSpace, kResultArea, codes);
  NoteSortingStatusFails(env, *blocks, false);
  return Good();
}

ScsiReply ProgramRange(CommandEnv& env, const Command& cmd) {
  const std::size_t sectors = cmd.b(4);
  const auto data = TakeOut(env, cmd, sectors * kSector);
  const auto blocks = RangeOf(env, cmd);
  const auto pages = PageRangeOf(env, cmd);
  if (cmd.direction != DataDirection::kOut || !data || !blocks || !pages || sectors == 0)
    return Check(sense::kInvalidField);
  SortFlash& flash = SortFlashOf(env.state);
  const std::uint8_t pattern = (*data)[3];
  for (std::uint32_t b : *blocks)
    for (std::uint16_t p : *pages) flash.Program(b, p, AccessOf(cmd), pattern, 1, env.counters.sort_flash);
  NoteSortingStatusFails(env, *blocks, true);
  return Good(static_cast<std::uint32_t>(data->size()));
}

ScsiReply ReadRange(CommandEnv& env, const Command& cmd) {
  const auto blocks = RangeOf(env, cmd);
  const auto pages = PageRangeOf(env, cmd);
  if (!blocks || !pages) return Check(sense::kInvalidField);
  // Per-frame results come for the frames the page has; asking for more than it
  // has is refused, not answered with made-up frames.
  const std::uint32_t asked = std::max<std::uint32_t>(cmd.b(15) / 2u, 1);
  const std::uint32_t frames = SortFlashOf(env.state).FramesPerPage();
  if (asked > frames) return Check(sense::kInvalidField);
  if (SortFlashOf(env.state).ReadFails(cmd.b(2), *blocks, *pages)) return Check(sense::kInternalFailure);
  return SendResults(env, cmd, ReadResults(env, *blocks, *pages, cmd.b(5), asked, AccessOf(cmd)));
}

ScsiReply EraseList(CommandEnv& env, const Command& cmd) {
  const auto list = TakeOut(env, cmd, kListBytes);
  if (cmd.direction != DataDirection::kOut || !list) return Check(sense::kInvalidField);
  const auto blocks = ListOf(env, *list);
  if (!blocks) return Check(sense::kInvalidField);
  env.state.memory.Write(kSpace, BlockListAddress(env.state), *list);
  SortFlash& flash = SortFlashOf(env.state);
  std::vector<std::uint8_t> codes;
  for (std::uint32_t b : *blocks) codes.push_back(flash.Erase(b, cmd.b(10), AccessOf(cmd), env.counters.sort_flash));
  env.state.memory.Write(kSpace, kResultArea, codes);
  NoteSortingStatusFails(env, *blocks, false);
  return Good(static_cast<std::uint32_t>(cmd.data.size()));
}

// The block of the one-block forms; unset when it lies outside the flash.
std::optional<std::uint32_t> OneBlockOf(CommandEnv& env, const Command& cmd) {
  const std::uint32_t b = (std::uint32_t{cmd.b(6)} << 8) | cmd.b(7);
  if (b >= SortFlashOf(env.state).Blocks()) return std::nullopt;
  return b;
}

// Frames a page of a per-frame read (p15 / 2, at least 1); unset when the page has fewer.
std::optional<std::uint32_t> FramesAsked(CommandEnv& env, const Command& cmd) {
  const std::uint32_t asked = std::max<std::uint32_t>(cmd.b(15) / 2u, 1);
  if (asked > SortFlashOf(env.state).FramesPerPage()) return std::nullopt;
  return asked;
}

// 0x32 with mode bit 4: one block programmed on the stored table's pages.
ScsiReply ProgramOneBlock(CommandEnv& env, const Command& cmd) {
  const auto block = OneBlockOf(env, cmd);
  if (!block) return Check(sense::kInvalidField);
  SortFlash& flash = SortFlashOf(env.state);
  const std::vector<std::uint16_t> pages = StoredTablePages(env);
  bool ok = true;
  for (std::uint16_t p : pages)
    ok = flash.Program(*block, p, AccessOf(cmd), env.state.sorting.list_pattern, 1, env.counters.sort_flash) && ok;
  env.state.memory.Write(kSpace, kResultArea, std::vector<std::uint8_t>{static_cast<std::uint8_t>(ok ? 0 : 0xFF)});
  NoteSortingStatusFails(env, {*block}, true);
  if (cmd.direction != DataDirection::kIn) return Good();
  const auto frames = FramesAsked(env, cmd);
  if (!frames) return Check(sense::kInvalidField);
  const std::uint8_t mode = static_cast<std::uint8_t>(cmd.b(5) & ~0x10);
  return SendResults(env, cmd, ReadResults(env, {*block}, pages, mode, *frames, AccessOf(cmd)));
}

// 0x32 and 0x34: the list, the page table and then the pattern sectors (byte 15).
ScsiReply ProgramList(CommandEnv& env, const Command& cmd, std::uint8_t times) {
  const std::size_t total = cmd.b(4), pattern_sectors = cmd.b(15);
  const std::size_t head = kListBytes + kPageTableBytes;
  if (cmd.direction != DataDirection::kOut || (cmd.b(5) & 0x10) || total < pattern_sectors ||
      (total - pattern_sectors) * kSector < head)
    return Check(sense::kInvalidField);
  const auto data = TakeOut(env, cmd, total * kSector);
  if (!data) return Check(sense::kInvalidField);
  const std::span<const std::uint8_t> list = data->subspan(0, kListBytes);
  const std::span<const std::uint8_t> table = data->subspan(kListBytes, kPageTableBytes);
  const auto blocks = ListOf(env, list);
  if (!blocks) return Check(sense::kInvalidField);
  env.state.memory.Write(kSpace, BlockListAddress(env.state), list);
  env.state.memory.Write(kSpace, kPageTable, table);
  const std::size_t pattern_at = (total - pattern_sectors) * kSector;
  const std::uint8_t pattern = pattern_sectors ? (*data)[pattern_at + 3] : 0xFF;
  env.state.sorting.list_pattern = pattern;
  const std::vector<std::uint16_t> pages = PagesOf(env, table);
  SortFlash& flash = SortFlashOf(env.state);
  std::vector<std::uint8_t> status;
  const bool cache_test = (list[kListBytes - 2] & 0x04) != 0;
  for (std::uint32_t b : *blocks) {
    bool ok = true;
    // Byte 510 bit 2: the SLC-cache test runs; a cached block keeps its pages blank.
    const bool absorbed = cache_test && flash.faults().slc_cache_blocks.count(b);
    for (std::uint16_t p : pages)
      if (!absorbed) ok = flash.Program(b, p, AccessOf(cmd), pattern, times, env.counters.sort_flash) && ok;
    // Byte 510 bit 0: the list is programmed two planes at a time.
    if ((list[kListBytes - 2] & 1) && flash.faults().two_plane_fail.count(b & ~1u)) {
      flash.FailProgram(b);
      ok = false;
    }
    status.push_back(ok ? 0x00 : 0xFF);
  }
  env.state.memory.Write(kSpace, kResultArea, status);
  NoteSortingStatusFails(env, *blocks, true);
  const std::uint16_t ms = flash.faults().program_ms;
  if (ms && env.state.sorting.options.spend)
    env.state.sorting.options.spend(std::chrono::milliseconds(std::int64_t{ms} * blocks->size() * times));
  return Good(static_cast<std::uint32_t>(data->size()));
}

ScsiReply ProgramListOnce(CommandEnv& env, const Command& cmd) {
  return (cmd.b(5) & 0x10) ? ProgramOneBlock(env, cmd) : ProgramList(env, cmd, 1);
}

ScsiReply ProgramListRepeat(CommandEnv& env, const Command& cmd) {
  return ProgramList(env, cmd, cmd.b(10) ? cmd.b(10) : 1);
}

// 0x33 with mode bit 4: the stored table's pages of one block.
ScsiReply ReadOneBlock(CommandEnv& env, const Command& cmd) {
  const auto block = OneBlockOf(env, cmd);
  const auto frames = FramesAsked(env, cmd);
  if (!block || !frames) return Check(sense::kInvalidField);
  const std::uint8_t mode = static_cast<std::uint8_t>(cmd.b(5) & ~0x10);
  const std::vector<std::uint16_t> pages = StoredTablePages(env);
  const std::uint32_t blocks[] = {*block};
  if (SortFlashOf(env.state).ReadFails(cmd.b(2), blocks, pages)) return Check(sense::kInternalFailure);
  return SendResults(env, cmd, ReadResults(env, {*block}, pages, mode, *frames, AccessOf(cmd)));
}

ScsiReply ReadList(CommandEnv& env, const Command& cmd) {
  if (cmd.b(5) & 0x10) return ReadOneBlock(env, cmd);
  const std::vector<std::uint8_t> list = env.state.memory.Bytes(kSpace, BlockListAddress(env.state), kListBytes);
  const std::vector<std::uint8_t> table = env.state.memory.Bytes(kSpace, kPageTable, kPageTableBytes);
  const auto blocks = ListOf(env, list);
  if (!blocks) return Check(sense::kInvalidField);
  const std::vector<std::uint16_t> pages = PagesOf(env, table);
  const std::uint32_t frames = SortFlashOf(env.state).FramesPerPage();
  if (SortFlashOf(env.state).ReadFails(cmd.b(2), *blocks, pages)) return Check(sense::kInternalFailure);
  std::vector<bool> retried;
  const std::vector<std::uint8_t> results = ReadResults(env, *blocks, pages, cmd.b(5), frames, AccessOf(cmd), &retried);
  NoteRandRetryStatus(env.state, retried);
  return SendResults(env, cmd, results);
}

struct FlashOp {
  std::uint8_t op;
  Handler handler;
};

constexpr FlashOp kFlashOps[] = {
    {0x21, EraseRange},   {0x22, ProgramRange},     {0x23, ReadRange}, {0x31, EraseList},
    {0x32, ProgramListOnce}, {0x33, ReadList}, {0x34, ProgramListRepeat},
};

}  // namespace

std::vector<std::uint16_t> StoredTablePages(CommandEnv& env) {
  return PagesOf(env, env.state.memory.Bytes(kSpace, kPageTable, kPageTableBytes));
}

SortAccess SortingAccessOf(const Command& cmd) { return AccessOf(cmd); }

std::uint8_t SortingStrength(const DriveState& state) { return Strength(state); }

Handler SortingFlashHandler(std::uint8_t op) {
  for (const FlashOp& e : kFlashOps)
    if (e.op == op) return e.handler;
  return nullptr;
}

}  // namespace sim::detail
