// The merge of the cache test: the compare command (0x03 with CDB byte 2 = 0xA0)
// programs the multi-level block of CDB bytes 6-7 (zone, block) from the three SLC
// blocks of bytes 9-14 (big-endian native blocks). The controller leaves the merge
// time in 50 ns ticks at 0x69D and its status at 0x6A9: 0 done, 0x01 an SLC block
// holds no data, 0x02 the block does not take the program. The merged block holds
// the multi-plane test pattern in every page, so a cache read (0x74) verifies it.
#include <vector>

#include "command.h"

namespace sim::detail {

namespace {

constexpr std::uint8_t kSlcEmpty = 0x01;
constexpr std::uint8_t kProgramFailed = 0x02;
constexpr std::size_t kSlcBlocks = 3;

ScsiReply MergeFailed(DriveState& s, std::uint8_t status) {
  s.memory.SetBe32(2, mem::kMultiplaneResult, std::uint32_t{status} << 24);
  s.memory.SetByte(2, mem::kCompareStatus, status);
  return Check(sense::kWriteError);
}

// An SLC block the merge can read: inside the flash, its first page programmed.
bool HoldsData(DriveState& s, const FlashMap& map, std::uint32_t native) {
  const std::vector<PhysBlock> parts = map.NativeBlockParts(native);
  if (parts.empty()) return false;
  for (const PhysBlock& b : parts)
    if (!s.nand.IsProgrammed(PhysPage{b, 0})) return false;
  return true;
}

}  // namespace

ScsiReply MergeSlcBlocks(CommandEnv& env, const Command& cmd) {
  DriveState& s = env.state;
  const FlashMap map = CurrentMap(s);
  const std::uint32_t target = cmd.b(6) * 256u + cmd.b(7);
  if (target >= map.NativeBlocks()) return Check(sense::kInvalidField);
  for (std::size_t i = 0; i < kSlcBlocks; ++i)
    if (!HoldsData(s, map, cmd.be16(9 + 2 * i))) return MergeFailed(s, kSlcEmpty);
  for (const std::uint32_t bad : s.config.failing_merge_blocks)
    if (bad == target) return MergeFailed(s, kProgramFailed);
  const std::size_t bytes = map.NativePageSectors() * 512u;
  const std::vector<std::uint8_t> data = TestPattern(bytes);
  for (std::uint32_t page = 0; page < map.NativePagesPerBlock(); ++page) {
    const auto header = TestPatternHeader(page);
    if (ProgramNativePage(s, target, page, 0, header, data) != NandResult::kOk) return MergeFailed(s, kProgramFailed);
  }
  s.memory.SetBe32(2, mem::kMultiplaneResult, s.config.compare_ticks);
  s.memory.SetByte(2, mem::kCompareStatus, 0);
  return Good();
}

}  // namespace sim::detail
