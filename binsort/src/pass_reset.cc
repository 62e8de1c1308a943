// The reset at the start of every sort pass: sectors, ECC index and thresholds back to
// the caller's, the pass flags cleared, plain frame rows and one bad-column group per
// CE and plane, and the known-bad bitmap back to the given-bad one.
#include <algorithm>
#include <cstring>

#include "binsort/bad_columns.h"
#include "binsort/device.h"
#include "binsort/levels.h"
#include "binsort/pretests.h"
#include "binsort/setup.h"

namespace binsort {

void S_PrepareSortPass(sThrd& t) {
  t.bMaxK = t.bMaxKOrg;
  t.bMaxSector = static_cast<std::uint8_t>(2 * t.bMaxK);
  t.bVxEccIdx = t.bVxEccIdxOrg;
  C_BuildThresholds(t);
  if (t.bVxChip == 6 && t.bVxEccIdx < kEccIndexCount)
    for (std::uint8_t& v : t.thr) v = std::min(v, kEccBits[t.bVxEccIdx]);
  t.bProgramRepeat = 1;
  t.bEd3Mode = 0;
  t.bTwoPlaneNow = 0;
  // The stored timing bytes come from the caller's input bytes 30 and 31.
  t.bTimingSource = 0x03;
  const std::uint8_t parity = t.bVxEccIdx < kEccIndexCount ? kEccParity[t.bVxEccIdx] : 0;
  const bool variant_rows = t.bInit4Variant && t.bFmcKind != 3;
  for (std::uint8_t ce = 0; ce < t.bMaxCE && ce < 4; ++ce)
    for (std::uint8_t plane = 0; plane < t.bMaxPlane && plane < 4; ++plane) {
      const std::size_t slot = plane + 4u * ce;
      std::uint8_t* row = t.wFrameStart[slot];
      if (variant_rows) {
        std::memset(row, 0, sizeof t.wFrameStart[slot]);
        for (std::size_t k = 0; k < kFrameStarts; k += 2)
          S_PutBE16(row + 2 * k, static_cast<std::uint16_t>((parity + 1028u) * (k / 2)));
      } else {
        S_FrameStartTable(t.bVxEccIdx, row);
      }
    }
  std::memset(t.page_state, 0xFF, sizeof t.page_state);
  std::memcpy(t.known_bad, t.given_bad, sizeof t.known_bad);
  // One plain group (no bad columns) per CE and plane, then the frames of every slot.
  std::fill(std::begin(t.bBCTGroup), std::end(t.bBCTGroup), 0);
  for (std::uint8_t ce = 0; ce < t.bMaxCE && ce < 4; ++ce)
    for (std::uint8_t plane = 0; plane < t.bMaxPlane && plane < 4; ++plane) {
      const std::size_t slot = plane + 4u * ce;
      t.bBCTGroup[slot] = static_cast<std::uint16_t>((0x100u << ce) + (1u << plane));
      t.pbyBCTBitmap[slot].clear();
    }
  for (std::uint8_t ce = 0; ce < t.bMaxCE && ce < 4; ++ce)
    for (std::uint8_t plane = 0; plane < t.bMaxPlane && plane < 4; ++plane) S_SetPlaneFrames(t, 0xFFFF, ce, plane);
  std::memset(t.status_buf, 0, sizeof t.status_buf);
  std::memset(t.table4k, 0, sizeof t.table4k);
}

}  // namespace binsort
