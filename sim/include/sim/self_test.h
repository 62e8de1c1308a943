// What a drive that ran the controller's self-test holds and does.
//
// The self-test leaves two block bitmaps in flash, one made with the flash in
// SLC mode and one in native mode, on pages it writes in FS addressing: the
// stored header is 0xEF in byte 0 and the page's kind in byte 5 (0xC5 SLC
// bitmap, 0xC6 native bitmap, 0xC3 the information page of a block, which
// carries four 16-bit big-endian values per kind). The self-test init code,
// run at 0xA000, takes the boot information the host uploaded as its boot data
// and reports in bytes 304-335 the blocks it placed the boot code in.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/drive_state.h"
#include "sim/init_behaviour.h"

namespace sim {

inline constexpr std::uint8_t kSelfTestPageId = 0xEF;
inline constexpr std::uint8_t kSelfTestSlcBitmap = 0xC5;
inline constexpr std::uint8_t kSelfTestNativeBitmap = 0xC6;
inline constexpr std::uint8_t kSelfTestInfo = 0xC3;
inline constexpr std::size_t kSelfTestInfoValues = 2144;  // data offset of the values
inline constexpr std::size_t kBootBlockListOffset = 304;
inline constexpr std::size_t kBootBlockListBytes = 32;

// Programs one self-test page of `kind` with `data` at the start of the page's
// data area.
NandResult StoreSelfTestPage(DriveState& state, const PhysPage& page, std::uint8_t kind,
                             std::span<const std::uint8_t> data);

// The values of an information page: for SLC and native mode the first and
// second value, then two values both modes share.
struct SelfTestValues {
  std::uint16_t slc_first = 0;
  std::uint16_t native_first = 0;
  std::uint16_t slc_second = 0;
  std::uint16_t native_second = 0;
  std::uint16_t third = 0;
  std::uint16_t fourth = 0;
};
// `bytes` of information-page data (zeros around the values).
std::vector<std::uint8_t> SelfTestInfoData(std::size_t bytes, const SelfTestValues& values);

// The self-test init code: boot data = the last upload, with the reported boot
// blocks (32 bytes, 16 two-byte entries) in bytes 304-335; the flash is ready.
InitBehaviour SelfTestInitCode(std::array<std::uint8_t, kBootBlockListBytes> boot_blocks);

}  // namespace sim
