// The bad-column table build: grouping, sampling, grading, the plane give-up and the
// ECC fallback, the frame starts and the dumps.
#include "binsort/bc_table.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <limits>

#include "binsort/aux_cmds.h"
#include "binsort/bad_columns.h"
#include "binsort/device.h"
#include "binsort/levels.h"
#include "binsort/page_lists.h"
#include "binsort/pretests.h"
#include "binsort/settings_log.h"
#include "binsort/setup.h"

namespace binsort {

namespace {

constexpr std::size_t kGroupSlots = 16;
constexpr std::uint16_t kStrayPage = 0x1800;

bool Ed3(const sThrd& t) { return t.bFlashType == 2; }

bool MaskHolds(std::uint16_t mask, std::size_t ce, std::size_t plane) {
  return ce < 8 && plane < 8 && (mask & (0x100u << ce)) && (mask & (1u << plane));
}

bool BitSet(const std::vector<std::uint8_t>& bits, std::size_t c) {
  return c / 8 < bits.size() && ((bits[c / 8] >> (c % 8)) & 1);
}

void MarkBit(std::vector<std::uint8_t>& bits, std::size_t c) {
  if (c / 8 < bits.size()) bits[c / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
}

std::uint32_t SetBits(const std::vector<std::uint8_t>& bits, std::uint32_t columns) {
  std::uint32_t n = 0;
  for (std::uint32_t c = 0; c < columns; ++c) n += BitSet(bits, c);
  return n;
}

std::uint8_t Parity(std::uint8_t ecc_index) { return ecc_index < kEccIndexCount ? kEccParity[ecc_index] : 0; }

// The bad-plane bit of a group, or none for plane bytes beyond the mask.
bool PlaneBit(std::uint16_t mask, std::uint8_t& bit) {
  const int p = GetPlaneNo(mask) - 1;
  if (p < 0 || p > 7) return false;
  bit = static_cast<std::uint8_t>(1u << p);
  return true;
}

std::size_t UsedGroups(const sThrd& t) { return std::min<std::size_t>(std::size_t{t.bBCTRows} * t.bBCTCols, kGroupSlots); }

// Bit flips between the page read back and the data it was written with: one
// count per byte (0..8) into `flips`, and the number of bytes with more than one
// flip. The data repeats every `period` bytes, a multiple of eight; the page's
// bytes are counted eight at a time, each byte's count in its own byte of the
// word, and the bytes above one flip found by a carry into each byte's top bit.
std::uint32_t CountFlips(const std::uint8_t* page, std::uint32_t page_bytes, const std::uint8_t* data,
                         std::size_t period, std::uint8_t* flips) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  std::uint32_t multi = 0;
  std::uint32_t j = 0;
  std::size_t k = 0;
  for (; period % 8 == 0 && j + 8 <= page_bytes; j += 8) {
    std::uint64_t a, b;
    std::memcpy(&a, page + j, 8);
    std::memcpy(&b, data + k, 8);
    std::uint64_t x = a ^ b;
    x -= (x >> 1) & (kOnes * 0x55);
    x = (x & (kOnes * 0x33)) + ((x >> 2) & (kOnes * 0x33));
    x = (x + (x >> 4)) & (kOnes * 0x0F);
    std::memcpy(flips + j, &x, 8);
    // One bit per byte above one flip, summed into the top byte by the multiply.
    multi += static_cast<std::uint32_t>(((((x + kOnes * 0x7E) & (kOnes * 0x80)) >> 7) * kOnes) >> 56);
    k += 8;
    if (k == period) k = 0;
  }
  for (; j < page_bytes; ++j) {
    const int n = std::popcount(static_cast<std::uint8_t>(page[j] ^ data[k]));
    if (++k == period) k = 0;
    flips[j] = static_cast<std::uint8_t>(n);
    multi += n > 1;
  }
  return multi;
}

void AddSaturating(std::uint32_t& sum, std::uint32_t add) {
  // A sum that would reach the 32-bit maximum is not stored.
  if (std::uint64_t{sum} + add < std::numeric_limits<std::uint32_t>::max()) sum += add;
}

// Progress with the stop check; true when the run is to stop.
bool ReportAndStopped(sThrd& t) {
  D_ReportProgress(t);
  return IsSortStopped(t);
}

std::uint16_t PageOfList(const std::uint8_t* list, std::size_t i) {
  const std::uint16_t p = S_GetBE16(list + 2 * i);
  return p == kStrayPage ? static_cast<std::uint16_t>(kStrayPage - 1) : p;
}

void CalcFrameStarts(const sThrd& t, std::uint8_t* row, const std::vector<std::uint8_t>& bitmap, bool v2) {
  const std::uint32_t page = t.wPageSize;
  const std::uint32_t parity = Parity(t.bVxEccIdx);
  const std::size_t frames = std::min<std::size_t>(t.bMaxK, kFrameStarts);
  std::uint32_t col = 0;
  for (std::size_t k = 0; k < frames && col < page; ++k) {
    S_PutBE16(row + 2 * k, static_cast<std::uint16_t>(col));
    const std::uint32_t size = v2 ? 1028 + parity : 1024 + parity + (k == 0 ? t.bFrameExtra : 0);
    std::uint32_t good = 0, c = col;
    for (; c < page; ++c)
      if (!BitSet(bitmap, c) && ++good == size) break;
    col = good == size ? c + 1 : col + 1;
  }
}

}  // namespace

std::uint8_t GetPlaneNo(std::uint16_t mask) {
  const std::uint8_t planes = static_cast<std::uint8_t>(mask & 0xFF);
  switch (planes) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 8: return 4;
    default: return planes;
  }
}

bool IsSkipLowECC(const sThrd& t) {
  if (!Ed3(t) || t.wSlcPages == 0) return false;
  const int k = t.wMaxPage / t.wSlcPages;
  const int bits = S_GetSetting(t, Setting::kLowECCSFT);
  return ((bits & 0x04) && k == 3) || ((bits & 0x08) && k == 4);
}

void S_SetBCTGroups(sThrd& t, std::uint16_t& ce_mask, std::uint16_t& plane_mask) {
  unsigned step = 1;
  unsigned rows = t.bMaxCE, cols = 0;
  if (unsigned{t.bMaxCE} * t.bMaxPlane > 8) {
    if (t.bMaxPlane > 2) {
      cols = 2;
      plane_mask = 5;
    }
    if (rows * cols > 8) {
      rows /= 2;
      ce_mask = 0x300;
      step = 2;
    }
  } else {
    cols = t.bMaxPlane;
  }
  // The grid holds 16 groups; a larger one does not occur (at most three dies).
  while (rows * cols > kGroupSlots && rows > 1) --rows;
  t.bBCTRows = static_cast<std::uint8_t>(rows);
  t.bBCTCols = static_cast<std::uint8_t>(cols);
  const int free = 1024 - 2 * static_cast<int>(rows * cols) * (t.bMaxK + 1);
  t.wBCFreeEntry = static_cast<std::uint16_t>(std::max(free, 0));
  for (unsigned i = 0; i < rows; ++i)
    for (unsigned j = 0; j < cols; ++j)
      t.bBCTGroup[j + cols * i] = static_cast<std::uint16_t>((ce_mask << (step * i)) + (plane_mask << j));
}

void S_PackBCListByGroup(sThrd& t) {
  std::uint16_t old[kBcListSize];
  std::memcpy(old, t.wBCList, sizeof old);
  const sThrd::BcSlot slots[kGroupSlots] = {t.sBCSlot[0],  t.sBCSlot[1],  t.sBCSlot[2],  t.sBCSlot[3],
                                             t.sBCSlot[4],  t.sBCSlot[5],  t.sBCSlot[6],  t.sBCSlot[7],
                                             t.sBCSlot[8],  t.sBCSlot[9],  t.sBCSlot[10], t.sBCSlot[11],
                                             t.sBCSlot[12], t.sBCSlot[13], t.sBCSlot[14], t.sBCSlot[15]};
  std::fill(std::begin(t.wBCList), std::end(t.wBCList), kBcListEmpty);
  std::size_t pos = 0;
  for (std::size_t g = 0; g < UsedGroups(t); ++g) {
    const std::uint16_t mask = t.bBCTGroup[g];
    if (!mask) continue;
    const std::size_t start = pos;
    for (std::size_t ce = 0; ce < 4; ++ce)
      for (std::size_t plane = 0; plane < 4; ++plane) {
        if (!MaskHolds(mask, ce, plane)) continue;
        const sThrd::BcSlot& s = slots[plane + 4 * ce];
        for (std::size_t e = s.start; e < std::size_t{s.start} + s.count && e < kBcListSize; ++e)
          if (old[e] < t.wPageSize && pos < kBcListSize) t.wBCList[pos++] = old[e];
      }
    for (std::size_t ce = 0; ce < 4; ++ce)
      for (std::size_t plane = 0; plane < 4; ++plane)
        if (MaskHolds(mask, ce, plane))
          t.sBCSlot[plane + 4 * ce] = {static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(pos - start)};
  }
}

bool B_SampleBCGroup(sThrd& t, std::uint32_t* counts, int pass, const std::vector<std::uint8_t>& data,
                     std::uint32_t sectors, std::size_t g) {
  const std::uint32_t page_bytes = t.wPageSize & ~3u;
  const std::size_t period = std::min<std::size_t>(std::size_t{sectors} * 512, data.size());
  const std::uint8_t blocks = t.test_blocks[kTestBlockListBytes - 1];
  const std::uint16_t pages = std::min(ListCount(t.page_list), kMaxListEntries);
  const bool whole_blocks = (t.bEd3Mode & 0x08) || t.opt.xReadAfterWriteFullBlk;
  std::vector<std::uint8_t> flips(page_bytes);
  std::uint32_t tested = 0;
  for (std::uint32_t b = 0; b < blocks && b < kTestListMaxBlocks; ++b) {
    const std::uint16_t block = S_GetBE16(t.test_blocks + 2 * b);
    const std::uint8_t hi = static_cast<std::uint8_t>(block >> 8), lo = static_cast<std::uint8_t>(block);
    for (std::uint16_t i = 0; i < pages; ++i) {
      const std::uint16_t page = PageOfList(t.page_list, i);
      if (!whole_blocks) {
        S_WritePageRange(t, page, 1);
        D_WriteRawPage(t, hi, lo, 0, 0, 0, data.data(), static_cast<std::uint8_t>(sectors));
      }
      D_ReadRawPage(t, hi, lo, page, 0, 0, 0, 0);
      // The whole page read raw against the data as it repeats over the page.
      const std::uint32_t multi = period ? CountFlips(t.data, page_bytes, data.data(), period, flips.data()) : 0;
      if (ReportAndStopped(t)) return false;
      if (multi < static_cast<std::uint32_t>(0.8 * page_bytes)) {
        for (std::uint32_t j = 0; j < page_bytes; ++j)
          if (flips[j]) AddSaturating(counts[j], flips[j]);
        ++tested;
      }
    }
  }
  std::uint32_t very_bad = 0;
  for (std::uint32_t c = 0; c < t.wPageSize; ++c) very_bad += counts[c] >= tested / 4;
  t.wBCTTestPage[g] = static_cast<std::uint16_t>(std::min<std::uint32_t>(tested, 0xFFFF));
  if (t.log_att & kLogDetails)
    S_WriteLogFolderFile(t, S_BCTDumpName(t, t.bBCTGroup[g], pass),
                         S_FormatBCTSampling(t, counts, t.wBCTTestPage[g], very_bad), false);
  return tested > 0.2 * (static_cast<double>(pages) * blocks);
}

void S_GradeBCGroup(sThrd& t, std::uint32_t* counts, std::vector<std::uint8_t>& bitmap, int& marked, std::size_t g) {
  const std::uint32_t page = t.wPageSize;
  bitmap.resize((page + 7) / 8, 0);
  const std::uint32_t tested = t.wBCTTestPage[g];
  const std::uint32_t s = t.opt.bBclBytes == 2 ? 2 : 1;
  const std::uint16_t mask = t.bBCTGroup[g];
  auto value = [&](std::uint32_t c) {
    std::uint64_t v = counts[c];
    if (s == 2 && c + 1 < page) v += counts[c + 1];
    return v;
  };

  // 1. Columns already marked take no part.
  std::uint32_t known = 0;
  for (std::uint32_t c = 0; c < page; ++c)
    if (BitSet(bitmap, c)) {
      ++known;
      counts[c] = 0;
    }

  // 2. The very-bad and plane-bad ratios.
  int vbv = S_GetSetting(t, Setting::kVBV);
  if (IsSkipLowECC(t)) {
    S_Log(t, "IsSkipLowECCOption", kLogTrace);
    vbv = 255;
  }
  int pbb = S_GetSetting(t, Setting::kPlaneBadBit);
  if (pbb < 10) pbb = 30;

  // 3. Ratios of every column (pair).
  double largest = 0;
  std::uint32_t very_bad = 0, plane_bad = 0;
  for (std::uint32_t c = 0; c < page; c += s) {
    const double ratio = tested ? static_cast<double>(value(c)) / tested : 0.0;
    largest = std::max(largest, ratio);
    if (ratio >= vbv / 100.0) very_bad += s;
    if (ratio >= pbb / 100.0) plane_bad += s;
  }

  // 4. A plane of which more than half the columns are bad is given up.
  if (plane_bad > page / 2) {
    std::uint8_t bit = 0;
    if (PlaneBit(mask, bit)) t.bad_plane_mask = static_cast<std::uint8_t>(t.bad_plane_mask | bit);
    S_Log(t, S_Format("Bad Plane %d Very Bad BC : %d Count:%1.2f bc:%x", GetPlaneNo(mask), static_cast<int>(plane_bad),
                      pbb / 100.0, t.bad_plane_mask),
          kLogDetails);
  }

  // 5. The ECC fallback of a one-CE flash with the two strongest inputs.
  const std::uint8_t input = t.bVxEccIdxOrg;
  if ((input == 9 || input == 7) && vbv != 255 && t.bMaxCE == 1) {
    if (t.bBCTEccIdx == input) {
      const std::uint8_t i1 = S_NextWeakerEcc(t, input);
      const std::uint16_t d1 = S_SpareBytes(t, i1);
      if (input == 7) {
        t.bBCTEccIdx = i1;
        t.wDummyBytes = d1;
      } else if (known + very_bad > t.wDummyBytes) {
        const std::uint8_t i2 = S_NextWeakerEcc(t, i1);
        const std::uint16_t d2 = S_SpareBytes(t, i2);
        if (known + very_bad < d1) {
          t.bBCTEccIdx = i1;
          t.wDummyBytes = d1;
        } else if (static_cast<std::uint32_t>(std::floor(d2 * 1.6)) >= very_bad) {
          t.bBCTEccIdx = i2;
          t.wDummyBytes = d2;
        } else {
          S_Log(t, S_Format("Plane %d Very Bad BC : %d Multi:%1.2f too much", GetPlaneNo(mask),
                            static_cast<int>(very_bad), largest),
                kLogDetails);
        }
      }
    }
    if (very_bad > 0 || largest > 0.4)
      S_Log(t, S_Format((t.bEd3Mode & 0x04) ? "SLC Plane %d Very Bad BC : %d Index:%d Multi:%1.2f BC:%d"
                                            : "XLC Plane %d Very Bad BC : %d Index:%d Multi:%1.2f BC:%d",
                        GetPlaneNo(mask), static_cast<int>(very_bad), t.bBCTEccIdx, largest, t.wDummyBytes),
            kLogDetails);
  }

  // 6. The budget of the spare bytes.
  if (known >= t.wDummyBytes || tested == 0) return;
  std::int64_t budget = t.wDummyBytes - known;
  if (s == 2) budget &= ~std::int64_t{1};

  // 7. Thresholds.
  std::uint64_t sum = 0;
  for (std::uint32_t c = 0; c < page; ++c) sum += counts[c];
  const std::uint64_t avg = std::max<std::uint64_t>(sum / std::max<std::uint32_t>(page, 1), 10);
  const std::uint32_t chunk = page / std::max<std::uint8_t>(t.bMaxK, 1);
  int bcth = S_GetSetting(t, Setting::kBCTH);
  if (bcth == 0) bcth = 40;
  if (bcth > 100) bcth = 100;
  std::uint64_t hi = static_cast<std::uint64_t>(bcth) * tested / 100, lo = hi / 10;

  // 8. A page whose chunks all stay below the tested count is "full".
  if (S_GetSetting(t, Setting::kBCFULL) != 0 && (t.bEd3Mode & 0x08)) {
    bool full = true;
    for (std::uint32_t k = 0; k < 16 && full; ++k) {
      const std::uint32_t from = k * chunk;
      const std::uint32_t to = k == 15 ? page : std::min(page, (k + 1) * chunk);
      std::uint64_t part = 0;
      for (std::uint32_t c = from; c < to; ++c) part += counts[c];
      if (part > tested) full = false;
    }
    bool over = false;
    for (std::uint32_t c = 0; c < page && !over; ++c) over = counts[c] > hi;
    if (over) {
      lo = 0;
      hi = avg;
    } else if (!full) {
      hi = avg;
    }
  }
  // 9.
  if (lo > hi) lo = 0;

  // 10. The worst columns, one (pair) at a time.
  while (t.wBCFreeEntry > 0 && budget > 0) {
    std::uint32_t worst = 0;
    std::uint64_t most = 0;
    for (std::uint32_t c = 0; c < page; c += s)
      if (value(c) > most) {
        most = value(c);
        worst = c;
      }
    if (most <= hi - lo) break;
    --t.wBCFreeEntry;
    for (std::uint32_t c = worst; c < worst + s && c < page; ++c) {
      MarkBit(bitmap, c);
      counts[c] = 0;
    }
    marked += static_cast<int>(s);
    budget -= s;
  }
}

void S_GradeBCGroups(sThrd& t, std::uint32_t* const* counts) {
  for (std::size_t g = 0; g < UsedGroups(t) && t.wBCFreeEntry != 0; ++g) {
    if (!t.bBCTGroup[g] || !counts[g]) continue;
    int marked = 0;
    S_GradeBCGroup(t, counts[g], t.pbyBCTBitmap[g], marked, g);
  }
}

void S_CalcFrameStart(const sThrd& t, std::uint8_t* row, const std::vector<std::uint8_t>& bitmap) {
  CalcFrameStarts(t, row, bitmap, false);
}

void S_CalcFrameStartV2(const sThrd& t, std::uint8_t* row, const std::vector<std::uint8_t>& bitmap) {
  CalcFrameStarts(t, row, bitmap, true);
}

std::string S_BCTDumpName(const sThrd& t, std::uint16_t mask, int pass) {
  std::string name = "_BCT________00.txt";
  name[5] = static_cast<char>('0' + (mask >> 8));
  name[13] = static_cast<char>('0' + (mask & 0xFF));
  if (pass == 1) {
    if (Ed3(t)) {
      name.replace(7, 3, "8LC");
    } else {
      name.replace(7, 4, "Strg");
    }
  }
  return name;
}

std::string S_FormatBCTSampling(const sThrd& t, const std::uint32_t* counts, std::uint16_t tested,
                                std::uint32_t very_bad) {
  const std::uint32_t page = t.wPageSize;
  std::string out = S_Format("Test Page : %x\n", tested);
  for (std::uint32_t j = 0; j < page; ++j) {
    if (j % 256 == 0) out += S_Format("0x%04X\n", j);
    out += S_Format("%08X ", counts[j]);
    if ((j + 1) % 16 == 0) out += "\n";
  }
  out += "\n";
  out += "         0   25   50   75  100  125  150  175  200  225  250  New  Old\n";
  std::uint32_t histogram[16][13] = {};
  const std::uint32_t chunk = std::max<std::uint32_t>(page / std::max<std::uint8_t>(t.bMaxK, 1), 1);
  for (std::uint32_t j = 0; j < page; ++j) {
    const std::uint32_t count = counts[j];
    // The last, longer chunk may reach past row 15: it counts there.
    const std::uint32_t row = std::min<std::uint32_t>(j / chunk, 15);
    std::uint32_t bin = 12;
    if (count < 4095) bin = count / 25 < 10 ? count / 25 : 10;
    else if (count < 8191) bin = 11;
    ++histogram[row][bin];
  }
  for (std::uint32_t k = 0; k < 16; ++k) {
    out += S_Format("[K%02X] ", k);
    for (std::uint32_t b = 0; b < 13; ++b) out += S_Format("%04X ", histogram[k][b]);
    out += "\n";
  }
  out += S_Format("wDummyBytes: 0x%02X, Very Bad: 0x%02X", t.wDummyBytes, very_bad);
  return out;
}

std::string S_FormatBCTBuffer(const sThrd& t) {
  std::string out = S_Format("sThrd->wDummyBytes: 0x%02X\n", t.wDummyBytes);
  for (std::size_t g = 0; g < UsedGroups(t); ++g) {
    if (!t.bBCTGroup[g]) continue;
    out += S_Format("bBCTGroup: 0x%02X \n", t.bBCTGroup[g]);
    const std::vector<std::uint8_t>& bits = t.pbyBCTBitmap[g];
    for (std::size_t i = 0; i < bits.size(); ++i) {
      out += S_Format("%02X ", bits[i]);
      if ((i + 1) % 16 == 0) out += "\n";
    }
    out += S_Format("\nwBadCnt: 0x%02X ", SetBits(bits, t.wPageSize));
    out += "\n\n";
  }
  return out;
}

namespace {

// Step 2: the plain send, the fresh list and groups, the regrouping and the bitmaps.
void StartBuild(sThrd& t, bool grouping) {
  S_SendBCInfo(t, 0, nullptr, 0);
  std::fill(std::begin(t.wBCList), std::end(t.wBCList), kBcListEmpty);
  std::fill(std::begin(t.bBCTGroup), std::end(t.bBCTGroup), 0);
  std::uint16_t ce_mask = 0x100, plane_mask = 1;
  if (grouping) {
    S_SetBCTGroups(t, ce_mask, plane_mask);
  } else {
    t.bBCTRows = t.bBCTCols = 1;
    t.bBCTGroup[0] = 0xFFFF;
    t.wBCFreeEntry = static_cast<std::uint16_t>(std::max(1024 - 2 * (t.bMaxK + 1), 0));
  }
  if (!grouping || ce_mask != 0x100 || plane_mask != 1) S_PackBCListByGroup(t);
  const std::size_t bytes = (std::size_t{t.wPageSize} + 7) / 8;
  for (std::size_t g = 0; g < kGroupSlots; ++g) {
    t.pbyBCTBitmap[g].clear();
    t.wBCTTestPage[g] = 0;
    if (g >= UsedGroups(t) || !t.bBCTGroup[g]) continue;
    t.pbyBCTBitmap[g].assign(bytes, 0);
    // Seeded from the list entries of the group's first member slot.
    for (std::size_t ce = 0; ce < 4; ++ce)
      for (std::size_t plane = 0; plane < 4; ++plane)
        if (MaskHolds(t.bBCTGroup[g], ce, plane)) {
          const sThrd::BcSlot& s = t.sBCSlot[plane + 4 * ce];
          for (std::size_t e = s.start; e < std::size_t{s.start} + s.count && e < kBcListSize; ++e)
            if (t.wBCList[e] < t.wPageSize) MarkBit(t.pbyBCTBitmap[g], t.wBCList[e]);
          ce = plane = 4;
        }
  }
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Step 5: the sampling passes. False when the run was stopped or the count arrays
// could not be had (status 0x8D).
bool SamplePasses(sThrd& t) {
  const std::size_t groups = UsedGroups(t);
  const double share = 0.8 / static_cast<double>(std::max<std::size_t>(groups, 1) * (Ed3(t) ? 2 : 1));
  // The running counts of every group and the fresh counts of one sampling.
  const std::size_t page = t.wPageSize;
  std::unique_ptr<std::uint32_t, FreeDeleter> block(
      static_cast<std::uint32_t*>(C_Alloc(t, nullptr, (groups + 1) * std::max<std::size_t>(page, 1), 4)));
  if (!block) return false;
  std::uint32_t* running[kGroupSlots] = {};
  for (std::size_t g = 0; g < groups; ++g) running[g] = block.get() + g * page;
  std::uint32_t* const fresh = block.get() + groups * page;
  std::uint8_t full_list[kTestBlockListBytes];
  std::memcpy(full_list, t.test_blocks, sizeof full_list);
  // A stop leaves the full test-block list behind, not one group's part of it.
  struct Restore {
    sThrd& t;
    const std::uint8_t* list;
    ~Restore() { std::memcpy(t.test_blocks, list, kTestBlockListBytes); }
  } restore{t, full_list};
  const std::uint8_t erases = std::max<std::uint8_t>(t.opt.bErsCnt, 1);
  t.st.fraction = 0.2f;
  bool failed = false;
  for (int n = 0; n < 2; ++n) {
    if (n == 1 && t.xED3SLC) break;
    if (Ed3(t)) {
      C_MakePageList(t, n == 0 ? 12 : 0);
      t.bEd3Mode = t.bPageType == 5 ? (n == 0 ? 20 : 24) : (n == 0 ? 6 : 10);
    } else {
      C_MakePageList(t, n);
      if (ListCount(t.page_list) > 256) SetListCount(t.page_list, 256);
    }
    D_EraseBlockList(t, 0, erases);
    // The fill of at most 16 KB; the whole page read back is compared against it.
    const std::uint32_t sectors = (std::min<std::uint32_t>(t.wPageSize, kBcFillCap) + 511) / 512;
    std::vector<std::uint8_t> data(std::size_t{sectors} * 512);
    S_RandBytes(t, data.data(), data.size());
    // Whenever the sampling leaves out its one-page programs the blocks are programmed
    // whole here, EF-NAND flash with the full-block option too: never a compare against
    // data that was not written.
    if ((Ed3(t) && (t.bEd3Mode & 0x08)) || (!Ed3(t) && t.opt.xReadAfterWriteFullBlk)) {
      S_WritePageList(t, t.page_list, kPageListBytes);
      for (std::uint32_t b = 0; b < t.test_blocks[kTestBlockListBytes - 1] && b < kTestListMaxBlocks; ++b) {
        const std::uint16_t block = S_GetBE16(t.test_blocks + 2 * b);
        D_WriteRawPage(t, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block), 0, 0, 0,
                       data.data(), static_cast<std::uint8_t>(sectors));
        if (ReportAndStopped(t)) return false;
      }
    }
    for (std::size_t g = 0; g < groups; ++g) {
      const std::uint16_t mask = t.bBCTGroup[g];
      if (!mask) continue;
      C_SelectGroupBlocks(t, mask);
      if (Ed3(t) && t.bPageType != 5)
        t.bEd3Mode = static_cast<std::uint8_t>((n == 0 ? 4 : 8) + ((mask & 0x0A) ? 1 : 0));
      std::fill_n(fresh, page, 0u);
      const bool ok = B_SampleBCGroup(t, fresh, n, data, sectors, g);
      if (IsSortStopped(t)) return false;
      if (!ok && !Ed3(t) && n == 0) failed = true;
      if (n == 0 && Ed3(t) && t.bPageType != 5) D_EraseBlockList(t, 0, erases);
      for (std::size_t c = 0; c < page; ++c) AddSaturating(running[g][c], fresh[c]);
      std::memcpy(t.test_blocks, full_list, sizeof full_list);
      if (!(n == 1 && failed)) t.st.fraction = static_cast<float>(t.st.fraction + share);
      if (ReportAndStopped(t)) return false;
    }
    S_GradeBCGroups(t, running);
    if (!((Ed3(t) || failed) && !t.xED3SLC && !(Ed3(t) && (t.bSortScanType & 7) == 2))) break;
  }
  std::memcpy(t.test_blocks, full_list, sizeof full_list);
  D_EraseBlockList(t, 0, erases);
  return true;
}

}  // namespace

void S_BuildBCTable(sThrd& t, bool grouping) {
  if (t.bSortScanType & 0x40) return;
  if (t.bVxChip != 6) {
    // Frame sizes exist for controller 6 only: the table is left out as with SBC=1.
    S_LogF(t, "Bad-column table left out: no frame sizes for controller %d\n", t.bVxChip);
    return;
  }
  StartBuild(t, grouping);
  t.bBCTEccIdx = t.bVxEccIdx;

  // 3. Spare bytes of the current index.
  const int parity = Parity(t.bVxEccIdx);
  int dummy = t.wPageSize - t.bMaxK * (1024 + parity) - t.bFrameExtra;
  if (t.bSPGA) dummy = t.wPageSize - (t.bMaxKOrg * (parity + 1028) + 2);
  t.wDummyBytes = static_cast<std::uint16_t>(std::max(dummy, 0));
  const std::uint16_t L = t.wDummyBytes;

  // 4. Samsung flash of 256 word lines keeps no manual list.
  if (t.bSamsung256 && S_GetSetting(t, Setting::kXBC) != 0) t.opt.xDisableManualBCL = 1;
  if (!t.opt.xDisableManualBCL) {
    // The sampling sets the ED3 mode byte of its commands; later steps get it back.
    const std::uint8_t kept_mode = t.bEd3Mode;
    const bool done = SamplePasses(t);
    t.bEd3Mode = kept_mode;
    if (!done) return;
  }

  // 6. Planes given up lose their columns; M is the most any other group marked.
  std::uint32_t most = 0;
  for (std::size_t g = 0; g < UsedGroups(t); ++g) {
    if (!t.bBCTGroup[g]) continue;
    std::uint8_t bit = 0;
    if (PlaneBit(t.bBCTGroup[g], bit) && (t.bad_plane_mask & bit))
      std::fill(t.pbyBCTBitmap[g].begin(), t.pbyBCTBitmap[g].end(), std::uint8_t{0});
    else
      most = std::max(most, SetBits(t.pbyBCTBitmap[g], t.wPageSize));
  }

  // 7. The fallback index holds only when the columns need more than the spare bytes.
  if (most > L) {
    t.bVxEccIdx = t.bBCTEccIdx;
    C_BuildThresholds(t);
  } else {
    t.wDummyBytes = L;
  }

  // 8. Frame starts of every CE and plane.
  const bool v2 = t.bInit4Variant && t.bFmcKind != 3;
  const std::size_t frames = std::min<std::size_t>(t.bMaxK, kFrameStarts);
  for (std::size_t i = 0; i < t.bMaxCE && i < 4; ++i)
    for (std::size_t j = 0; j < t.bMaxPlane && j < 4; ++j) {
      std::uint8_t* row = t.wFrameStart[j + 4 * i];
      std::memset(row, 0, sizeof t.wFrameStart[0]);
      for (std::size_t k = 0; k < frames; ++k) S_PutBE16(row + 2 * k, S_FrameStart(t.bVxEccIdx, k));
      for (std::size_t g = 0; g < UsedGroups(t); ++g)
        if (MaskHolds(t.bBCTGroup[g], i, j)) {
          if (v2)
            S_CalcFrameStartV2(t, row, t.pbyBCTBitmap[g]);
          else
            S_CalcFrameStart(t, row, t.pbyBCTBitmap[g]);
          break;
        }
    }

  // 9. The per-plane step with all frames; the last CE and plane sends the information.
  const std::uint16_t all = static_cast<std::uint16_t>((1u << frames) - 1);
  for (std::uint8_t i = 0; i < t.bMaxCE && i < 4; ++i)
    for (std::uint8_t j = 0; j < t.bMaxPlane && j < 4; ++j) S_SetPlaneFrames(t, all, i, j);

  // 10.
  if (t.log_att & kLogDetails) S_WriteLogFolderFile(t, "_BCT_Buffer.txt", S_FormatBCTBuffer(t), false);
}

}  // namespace binsort
