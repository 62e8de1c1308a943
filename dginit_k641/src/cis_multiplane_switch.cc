// The multi-plane bits of the CIS image.
#include "dginit_k641/dginit_k641.h"

// `on` 1: byte 0 bit 1 (multi-plane on) set and bit 0 clear; any other value the
// reverse.
void CDgInitK641::TurnOnOffCISMultiPlaneOperation(int on) {
  std::uint8_t* cis = m_pbCISImage;
  if (cis == nullptr) return;
  if (on == 1)
    cis[0] = static_cast<std::uint8_t>((cis[0] & ~0x01) | 0x02);
  else
    cis[0] = static_cast<std::uint8_t>((cis[0] | 0x01) & ~0x02);
}
