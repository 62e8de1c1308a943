/*
 * Looks for the first rule of one check that fits the flash, by file name or by boot ID.
 */
#include "dginit_common/flash_rules.h"

#include <algorithm>

namespace dginit_common {

int MatchesFlash(std::span<const FlashRule> rules, int check, const std::uint8_t* boot_id,
                 const char16_t* mp_bin_name) {
  for (const FlashRule& r : rules) {
    if (r.check != check) continue;
    // A rule with a code is decided by the name alone, never by its id.
    if (!r.code.empty()) {
      if (mp_bin_name != nullptr && std::u16string_view(mp_bin_name).find(r.code) != std::u16string_view::npos)
        return 1;
    } else if (boot_id != nullptr && std::equal(r.id.begin(), r.id.end(), boot_id)) {
      return 1;
    }
  }
  return 0;
}

}  // namespace dginit_common
