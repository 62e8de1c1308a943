// The flash-ID matcher both engines tell flash families with: a table of rules,
// one row per fact, each engine keeping the table of its generation.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace dginit_common {

using FlashId = std::array<std::uint8_t, 6>;

// A family check `check` holds for a boot information flash ID equal to `id` (all
// six bytes), or, for a row with a part code, for an MP bin file name that holds
// the code anywhere (case-sensitive).
struct FlashRule {
  int check;
  FlashId id;
  std::u16string_view code;
};

// 1 when some row of `check` holds: `boot_id` is the six ID bytes (null: no boot
// information), `mp_bin_name` the MP bin file name (null: none).
int MatchesFlash(std::span<const FlashRule> rules, int check, const std::uint8_t* boot_id,
                 const char16_t* mp_bin_name);

}  // namespace dginit_common
