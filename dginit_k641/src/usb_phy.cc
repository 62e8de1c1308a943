// The USB PHY values of the controller into BootInfo: the USB 2 PLL values as
// given and the USB 3 ones computed from them, or the USB 3 values as given.
#include <cmath>
#include <limits>

#include "dginit_k641/dginit_k641.h"

namespace {

constexpr std::uint16_t kPhyAddress = 0x0000;
constexpr std::uint8_t kPhySpace = 3;

// Rounds to the nearest integer, halves away from zero; false for a value that
// is not finite or does not fit an int.
bool RoundToInt(float v, int& out) {
  if (!std::isfinite(v)) return false;
  const float r = std::round(v);
  if (r < static_cast<float>(std::numeric_limits<int>::min()) || r >= 2147483648.0f) return false;
  out = static_cast<int>(r);
  return true;
}

}  // namespace

int CDgInitK641::DoAjustUsbPhyParameter() {
  std::uint8_t phy[4] = {};
  if (m_pstBoot == nullptr || ReadMemory(kPhyAddress, kPhySpace, phy, sizeof phy) == 0) return 0;
  DbgTcharPrint(u"[DoAjustUsbPhyParameter] USB PHY VALUE[%d] = {0x%02X, 0x%02X, 0x%02X, 0x%02X}\n", 4, phy[0],
                phy[1], phy[2], phy[3]);
  m_bUsbPhyKind = phy[0];
  const qv::BootInfo b = Boot();
  if (phy[0] == 0) {
    b.bU3_PLL_DIV(0xFF);
    b.bU3_PLL_PI_Lo(0xFF);
    b.bU3_PLL_PI_Hi(0xFF);
    b.bU2_PLL_DIV(phy[3]);
    b.bU2_PLL_PI_Lo(phy[1]);
    b.bU2_PLL_PI_Hi(phy[2]);
    int xi = ((phy[2] & 0x0F) << 8) | phy[1];
    if (xi >= 2048) xi -= 4096;  // a signed 12-bit value
    const float x = static_cast<float>(xi);
    const float c = static_cast<float>(phy[3]);
    // Single precision throughout, as the controller's own conversion does.
    const float dv = ((x * (c * 0.005f)) + (c * 166.667f)) * 0.0078125f;
    int d = 0;
    int k = 0;
    // A divider of 0 or a result that is no number leaves the USB 3 bytes unset.
    if (phy[3] != 0 && RoundToInt(dv, d)) {
      const float numerator = (((x * 2000.0f) + 6.6667e7f) * c) - ((static_cast<float>(d) * 51.2f) * 1e6f);
      const float denominator = c * ((x * 0.0486f) + 1620.0f);
      if (denominator != 0.0f && RoundToInt(numerator / denominator, k)) {
        b.bU3_PLL_DIV(static_cast<std::uint8_t>(d));
        b.bU3_PLL_PI_Lo(static_cast<std::uint8_t>(k & 0xFF));
        b.bU3_PLL_PI_Hi(static_cast<std::uint8_t>((phy[2] & 0x80) | ((k >> 8) & 0x0F)));
      }
    }
  } else if (phy[0] == 4) {
    b.bU3_PLL_DIV(phy[3]);
    b.bU3_PLL_PI_Lo(phy[1]);
    b.bU3_PLL_PI_Hi(static_cast<std::uint8_t>(0x40 | (phy[2] & 0x0F)));
  }
  DbgTcharPrint(
      u"[DoAjustUsbPhyParameter] USB PHY : bU2_PLL_DIV=0x%02X, bU2_PLL_PI_Lo=0x%02X, bU2_PLL_PI_Hi=0x%02X, "
      u"bU3_PLL_DIV=0x%02X, bU3_PLL_PI_Lo=0x%02X, bU3_PLL_PI_Hi=0x%02X\n",
      b.bU2_PLL_DIV(), b.bU2_PLL_PI_Lo(), b.bU2_PLL_PI_Hi(), b.bU3_PLL_DIV(), b.bU3_PLL_PI_Lo(), b.bU3_PLL_PI_Hi());
  return 1;
}
