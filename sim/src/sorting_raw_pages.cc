// The sorting firmware's raw page operations (0x40 program, 0x41 read) and what it
// takes from the bad-column information: the columns it skips in ordinary reads.
//
// 0x40 programs, in block CDB 6-7, the pages the page table at 0x1800 marks with the
// data sent, repeated over the whole page. 0x41 reads page CDB 10-11 of block CDB 6-7
// as stored, the page bytes (at most the whole page) with the bad columns' flips.
//
// When a header with mode 1 arrives (op 0x78 mode 0), the firmware reads the data image
// at 0x4000 and its slot-to-group map (variable area + 0x80): group 0 starts at entry 0,
// group i >= 1 at header bytes 16 + 2(i - 1) (little-endian), a group ends at the next
// group's start, at a 0xFFFF entry or where the columns stop ascending. Its single bad
// columns (both columns of a pair when header byte 4 is 2) and ranges are skipped by
// every ordinary read of the CEs and planes of that group. A mode-0 header names none.
#include <algorithm>
#include <vector>

#include "command.h"
#include "sim/sort_flash.h"

namespace sim::detail {

namespace {

constexpr std::uint8_t kSpace = 2;
constexpr std::size_t kSector = 512;
constexpr std::uint16_t kDataImage = 0x4000;
constexpr std::size_t kEntries = 1024;
constexpr std::size_t kFlagsAt = 2048;
constexpr std::size_t kImageBytes = 2176;
constexpr std::uint16_t kSlotMapOffset = 0x80;
constexpr std::uint8_t kParity[10] = {28, 42, 50, 70, 84, 98, 112, 124, 64, 126};

std::uint16_t Block(const Command& cmd) { return static_cast<std::uint16_t>((cmd.b(6) << 8) | cmd.b(7)); }

ScsiReply RawProgram(CommandEnv& env, const Command& cmd) {
  const std::size_t sectors = cmd.b(4);
  SortFlash& flash = SortFlashOf(env.state);
  if (cmd.direction != DataDirection::kOut || sectors == 0 || Block(cmd) >= flash.Blocks())
    return Check(sense::kInvalidField);
  const auto data = TakeOut(env, cmd, sectors * kSector);
  if (!data) return Check(sense::kInvalidField);
  for (const std::uint16_t p : StoredTablePages(env))
    flash.ProgramRaw(Block(cmd), p, SortingAccessOf(cmd), *data, env.counters.sort_flash);
  NoteSortingStatusFails(env, {Block(cmd)}, true);
  return Good(static_cast<std::uint32_t>(data->size()));
}

ScsiReply RawRead(CommandEnv& env, const Command& cmd) {
  SortFlash& flash = SortFlashOf(env.state);
  const std::uint16_t page = cmd.be16(10);
  if (cmd.direction != DataDirection::kIn || cmd.data.empty() || Block(cmd) >= flash.Blocks() ||
      page >= flash.PagesPerBlock())
    return Check(sense::kInvalidField);
  std::vector<std::uint8_t> reply(cmd.data.size(), 0);
  const std::size_t n = std::min<std::size_t>(reply.size(), flash.RawPageBytes());
  flash.ReadRaw(Block(cmd), page, SortingAccessOf(cmd), env.counters.sort_flash,
                std::span<std::uint8_t>(reply.data(), n));
  return SendIn(env, cmd, reply);
}

void Name(std::vector<std::uint8_t>& bits, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t c = from; c <= to && c / 8 < bits.size(); ++c) bits[c / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
}

}  // namespace

Handler SortingRawPageHandler(std::uint8_t op) {
  if (op == 0x40) return RawProgram;
  if (op == 0x41) return RawRead;
  return nullptr;
}

void NoteBadColumnHeader(CommandEnv& env, std::span<const std::uint8_t> header) {
  SortFlash& flash = SortFlashOf(env.state);
  if (header.size() < 32) return;
  flash.SetFrameParity(header[1] < 10 ? kParity[header[1]] : kParity[0]);
  if (header[0] != 1) {
    flash.SetNamedColumns({});
    return;
  }
  const std::uint32_t step = header[4] == 2 ? 2 : 1;
  const std::size_t later = std::min<std::size_t>(header[3], 7);
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < later; ++i)
    starts.push_back(std::min<std::size_t>(header[16 + 2 * i] | (header[17 + 2 * i] << 8), kEntries));
  const std::vector<std::uint8_t> image = env.state.memory.Bytes(kSpace, kDataImage, kImageBytes);
  const std::uint16_t map_at = static_cast<std::uint16_t>(env.state.sorting.options.var_base + kSlotMapOffset);
  const std::vector<std::uint8_t> map = env.state.memory.Bytes(kSpace, map_at, 16);
  const std::size_t page_bytes = flash.RawPageBytes();
  std::vector<std::vector<std::uint8_t>> named(16);
  for (std::size_t slot = 0; slot < 16; ++slot) {
    std::vector<std::uint8_t>& bits = named[slot];
    bits.assign((page_bytes + 7) / 8, 0);
    const std::size_t g = map[slot];
    if (g >= starts.size()) continue;
    const std::size_t end = g + 1 < starts.size() ? starts[g + 1] : kEntries;
    std::uint32_t previous = 0, range_start = 0;
    for (std::size_t e = starts[g]; e < end; ++e) {
      const std::uint16_t raw = static_cast<std::uint16_t>(image[2 * e] | (image[2 * e + 1] << 8));
      const std::uint32_t column = raw & 0x7FFF;
      if (raw == 0xFFFF || column < previous) break;
      previous = column;
      const bool r = raw & 0x8000;
      const bool s = (image[kFlagsAt + e / 8] >> (e % 8)) & 1;
      if (!s && !r) Name(bits, column, column + step - 1);
      else if (!s && r) range_start = column;
      else if (s && r) Name(bits, range_start, column);
    }
  }
  flash.SetNamedColumns(std::move(named));
}

}  // namespace sim::detail
