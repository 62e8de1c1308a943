// Checks of a drive's flash before MP that need no I/O: the flash filter of the
// settings, the flash technology code of the ID page, whether the controller
// supports a flash of that technology, and the CE mask of the R/B lines.
#pragma once

#include <cstdint>
#include <string_view>

#include "device/flash_geometry.h"

namespace qv::device {

inline constexpr std::uint8_t kFilterByPartName = 0;
inline constexpr std::uint8_t kFilterByFlashId = 1;
inline constexpr std::uint8_t kUnknownCellCode = 254;

// 1 when the flash of `id_page` passes the filter: `flash_type` 0 compares the
// part name `flash_name` ("<name>_<12 upper-case hex digits of ID bytes 0-5>..."),
// 1 the first 8 hex digits of `flash_id` case-insensitively, any other passes.
int FlashPassesFilter(ConstSpan id_page, std::uint8_t flash_type, std::u16string_view flash_name,
                      std::u16string_view flash_id);
// The flash technology code of the highest flagged ID byte 192-194: 0..15, or
// 254 for the codes that name no technology.
int FlashCellCode(ConstSpan id_page);
// Whether flash of technology `cell_code` runs with the card-mode flag bytes
// `flags0` and `flags1` (card-mode table bytes 520 and 521).
bool CellCodeSupported(int cell_code, std::uint8_t flags0, std::uint8_t flags1);
// 1 when the R/B byte (ID byte 138) has none of the bits of the CEs found.
int CEModeUnsupported(ConstSpan id_page);

}  // namespace qv::device
