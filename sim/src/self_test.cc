#include "sim/self_test.h"

#include <algorithm>

namespace sim {

NandResult StoreSelfTestPage(DriveState& state, const PhysPage& page, std::uint8_t kind,
                             std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, kStoredHeaderBytes> header{};
  header[0] = kSelfTestPageId;
  header[5] = kind;
  return state.nand.Program(page, 0, data, header);
}

std::vector<std::uint8_t> SelfTestInfoData(std::size_t bytes, const SelfTestValues& v) {
  std::vector<std::uint8_t> data(bytes, 0x00);
  const std::uint16_t values[6] = {v.slc_first,     v.native_first, v.slc_second,
                                   v.native_second, v.third,        v.fourth};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t at = kSelfTestInfoValues + 2 * i;
    if (at + 1 >= bytes) break;
    data[at] = static_cast<std::uint8_t>(values[i] >> 8);
    data[at + 1] = static_cast<std::uint8_t>(values[i]);
  }
  return data;
}

InitBehaviour SelfTestInitCode(std::array<std::uint8_t, kBootBlockListBytes> boot_blocks) {
  return [boot_blocks](InitContext& ctx) {
    std::vector<std::uint8_t>& boot = ctx.state.boot_data;
    std::fill(boot.begin(), boot.end(), 0xFF);
    std::copy_n(ctx.state.upload.begin(), std::min(ctx.state.upload.size(), boot.size()),
                boot.begin());
    std::copy(boot_blocks.begin(), boot_blocks.end(), boot.begin() + kBootBlockListOffset);
    return ExecOutcome::Ok();
  };
}

}  // namespace sim
