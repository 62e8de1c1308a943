// The two-group card-mode record: 512 bytes at entry 10 of the group-0 boot
// buffer, laid out as both generations lay it (dginit_common/two_groups.h).
#pragma once

#include <cstddef>

#include "dginit_common/two_groups.h"

namespace dginit_k641 {

using ExtCrdMod = dginit_common::TwoGroupRecord;
inline constexpr std::size_t kExtCrdModBytes = dginit_common::kTwoGroupRecordBytes;
inline constexpr std::size_t kExtCrdModGeometryBytes = dginit_common::kTwoGroupGeometryBytes;
inline constexpr std::size_t kExtCrdModGeometryFrom = dginit_common::kTwoGroupGeometryFrom;
inline constexpr std::size_t kExtCrdModG0UserPages = dginit_common::kTwoGroupG0UserPages;
inline constexpr std::size_t kExtCrdModG0StrongPages = dginit_common::kTwoGroupG0StrongPages;
inline constexpr std::size_t kExtCrdModG1UserPages = dginit_common::kTwoGroupG1UserPages;
inline constexpr std::size_t kExtCrdModG1StrongPages = dginit_common::kTwoGroupG1StrongPages;
inline constexpr std::size_t kExtCrdModG1Zones = dginit_common::kTwoGroupG1Zones;

}  // namespace dginit_k641
