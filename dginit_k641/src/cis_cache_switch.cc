// The cache-operation bits of the CIS image.
#include "dginit_k641/dginit_k641.h"

namespace {
constexpr std::uint8_t kCacheRead = 0x08;     // byte 0 bit 3
constexpr std::uint8_t kCacheProgram = 0x10;  // byte 0 bit 4
constexpr std::size_t kSortFlags1E = 0x081E;  // bit 4: no cache program
}  // namespace

// Byte 1 bits 0 and 1 mark that the switch ran; byte 0 bits 3 and 4 follow `on`
// (1 = on), the program bit held off by the setting, the 2-way ext-int mode and
// the sort-out.
void CDgInitK641::TurnOnOffCISCacheOperation(int on) {
  std::uint8_t* cis = m_pbCISImage;
  if (cis == nullptr) return;
  cis[1] |= 0x03;
  if (on == 1) {
    cis[0] |= kCacheRead | kCacheProgram;
    if (DisaleCacheProgram != 0) cis[0] &= static_cast<std::uint8_t>(~kCacheProgram);
  } else {
    cis[0] &= static_cast<std::uint8_t>(~(kCacheRead | kCacheProgram));
  }
  if (m_bVXExtIntMode == 2) cis[0] &= static_cast<std::uint8_t>(~(kCacheRead | kCacheProgram));
  if (SortOut().Flag(kSortFlags1E, 4)) cis[0] &= static_cast<std::uint8_t>(~kCacheProgram);
}
