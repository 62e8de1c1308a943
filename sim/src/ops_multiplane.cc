// The engines' multi-plane block commands: 0x79 programs native pages with the
// controller's fixed pattern, 0x74 reads them back and verifies them, 0x7B does
// both; the mode byte does not change the pattern. A write-read test (0x7B) with
// mode 0x10 + i shows at least the bit errors the flash has for data pattern i.
// Results go to controller memory: 0x69D the elapsed time in 50 ns ticks (big-endian)
// or, on failure, an error code in its first byte (0xFE: the dummy cycle is too short
// for DDR mode, 0x01: data or ECC failure); 0x6A1-0x6A4 the highest bit-error count
// per plane.
#include <algorithm>
#include <array>
#include <vector>

#include "command.h"

namespace sim::detail {

namespace {

constexpr std::uint8_t kDummyCycleTooShort = 0xFE;
constexpr std::uint8_t kDataFailure = 0x01;

constexpr std::uint8_t kFirstPatternMode = 0x10;

struct BlockRun {
  std::uint32_t native_block;
  std::uint16_t start;
  std::uint16_t count;
  std::uint8_t mode;
};

// The flash's bit errors for the data pattern of a write-read test raise the plane
// maxima the read left.
void AddPatternBitErrors(CommandEnv& env, const BlockRun& run) {
  const std::vector<std::uint8_t>& per_pattern = env.state.config.profile.pattern_bit_errors;
  if (run.mode < kFirstPatternMode || run.mode - kFirstPatternMode >= static_cast<int>(per_pattern.size())) return;
  const std::uint8_t errors = per_pattern[run.mode - kFirstPatternMode];
  const std::uint32_t page_planes = CurrentMap(env.state).NativePageSectors() / env.state.config.profile.page_sectors;
  const std::uint32_t planes = std::min<std::uint32_t>(page_planes, 4);
  for (std::uint32_t p = 0; p < planes; ++p) {
    const auto at = static_cast<std::uint16_t>(mem::kMultiplaneEcc + p);
    env.state.memory.SetByte(2, at, std::max(env.state.memory.Byte(2, at), errors));
  }
}

void Fail(CommandEnv& env, std::uint8_t code) { env.state.memory.SetBe32(2, mem::kMultiplaneResult, code << 24); }

ScsiReply WriteRun(CommandEnv& env, const BlockRun& run) {
  const FlashMap map = CurrentMap(env.state);
  const std::vector<std::uint8_t> pattern = TestPattern(map.NativePageSectors() * 512u);
  for (std::uint32_t page = run.start; page < run.start + run.count; ++page) {
    const auto header = TestPatternHeader(page);
    const NandResult r = ProgramNativePage(env.state, run.native_block, page, 0, header, pattern);
    if (r != NandResult::kOk) {
      Fail(env, kDataFailure);
      return FlashFailure(r, sense::kWriteError);
    }
  }
  env.state.memory.SetBe32(2, mem::kMultiplaneResult, run.count * env.state.config.program_ticks_per_page);
  return Good();
}

ScsiReply ReadRun(CommandEnv& env, const BlockRun& run) {
  DriveState& s = env.state;
  if (s.ddr && s.memory.Byte(2, mem::kDummyCycle) < s.config.min_dummy_cycle) {
    Fail(env, kDummyCycleTooShort);
    return Check(sense::kUnrecoveredRead);
  }
  const FlashMap map = CurrentMap(s);
  const std::size_t bytes = map.NativePageSectors() * 512u;
  const std::uint32_t frames_per_plane = s.config.profile.FramesPerPage();
  std::array<std::uint8_t, 4> plane_max{};
  std::vector<std::uint8_t> data(bytes);
  const std::vector<std::uint8_t> pattern = TestPattern(bytes);
  for (std::uint32_t page = run.start; page < run.start + run.count; ++page) {
    StatusSector status{};
    const NandResult r = ReadNativePage(s, run.native_block, page, 0, data, status);
    const auto header = TestPatternHeader(page);
    const bool good = r == NandResult::kOk && (status[160] & 1) == 0 && (status[29] & 0x0F) == 0 &&
                      std::equal(header.begin(), header.begin() + 5, status.begin()) && data == pattern;
    if (!good) {
      Fail(env, kDataFailure);
      return Check(sense::kUnrecoveredRead);
    }
    for (std::uint32_t f = 0; f < 32 && f < map.layout().planes * frames_per_plane; ++f) {
      std::uint8_t& m = plane_max[std::min<std::uint32_t>(f / frames_per_plane, 3)];
      m = std::max(m, status[128 + f]);
    }
  }
  s.memory.SetBe32(2, mem::kMultiplaneResult, run.count * s.config.read_ticks_per_page);
  s.memory.Write(2, mem::kMultiplaneEcc, plane_max);
  return Good();
}

}  // namespace

std::vector<std::uint8_t> TestPattern(std::size_t bytes) {
  std::vector<std::uint8_t> data(bytes);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = i % 2 == 0 ? 0x55 : 0xAA;
  return data;
}

std::array<std::uint8_t, 8> TestPatternHeader(std::uint32_t page) {
  return {'M', 'P', 0, static_cast<std::uint8_t>(page >> 8), static_cast<std::uint8_t>(page), 0, 0, 0};
}

ScsiReply HandleMultiplane(CommandEnv& env, const Command& cmd) {
  const BlockRun run{cmd.b(3) * 256u + cmd.b(4), cmd.be16(5), cmd.be16(8), cmd.b(7)};
  const FlashMap map = CurrentMap(env.state);
  if (run.count == 0 || run.native_block >= map.NativeBlocks() ||
      std::uint32_t{run.start} + run.count > map.NativePagesPerBlock())
    return Check(sense::kInvalidField);
  if (cmd.op() == op::kMultiplaneRead) return ReadRun(env, run);
  const ScsiReply written = WriteRun(env, run);
  if (cmd.op() == op::kMultiplaneWrite || written.status != 0) return written;
  const ScsiReply read = ReadRun(env, run);
  if (read.status == 0) AddPatternBitErrors(env, run);
  return read;
}

}  // namespace sim::detail
