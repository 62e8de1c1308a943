// The CE/plane group map, the packed form and the sending of the bad-column information.
#include "binsort/bad_columns.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "binsort/device.h"
#include "binsort/settings_log.h"
#include "binsort/setup.h"

namespace binsort {

namespace {

constexpr std::size_t kSlots = 16;
constexpr std::size_t kHeaderBytes = 512;

// CE 1, plane 2 is slot 6. Planes must stay below 4, or the slot would fall into the next CE's
// range.
std::size_t SlotOf(std::size_t ce, std::size_t plane) { return plane + 4 * ce; }

// The high byte of a group mask selects CEs and the low byte planes: 0x0103 holds planes 0 and 1
// of CE 0.
bool MaskHolds(std::uint16_t mask, std::size_t ce, std::size_t plane) {
  return ce < 8 && plane < 8 && (mask & (0x100u << ce)) && (mask & (1u << plane));
}

// A column beyond the bitmap reads as good, so a short bitmap needs no check in the callers.
bool Bit(const std::vector<std::uint8_t>& bits, std::size_t c) {
  return c / 8 < bits.size() && (bits[c / 8] & (1u << (c % 8)));
}

void SetBit(std::vector<std::uint8_t>& bits, std::size_t c) {
  if (c / 8 < bits.size()) bits[c / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
}

void PutLE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint16_t FrameRowStart(const sThrd& t, std::size_t slot, std::size_t k) {
  return S_GetBE16(t.pbyPlaneFrameRow[slot] + 2 * k);
}

// The entries of one data image, counted by d; entries beyond the table are dropped.
struct EntryWriter {
  std::uint8_t* image;
  std::size_t d = 0;
  void Add(BcKind kind, std::uint16_t column) {
    if (d >= kBcEntries) return;
    S_PutBCEntry(image, d++, kind, column);
  }
  // Turns the entry just added into a single bad column.
  void LastToBadColumn() {
    // Keeps the column and rewrites only the kind, which drops the range flag of a range start
    // that turned out to need no end.
    if (d > 0) S_PutBCEntry(image, d - 1, BcKind::kBadColumn, S_BCEntryColumn(image, d - 1));
  }
};

// The frame size the walk fills, as the frame starts were computed.
std::uint32_t FrameSize(const sThrd& t, int k) {
  // An ECC index outside the table counts as no parity instead of reading past its end. Only the
  // first frame carries bFrameExtra.
  const std::uint32_t parity = t.bVxEccIdx < kEccIndexCount ? kEccParity[t.bVxEccIdx] : 0;
  if (t.bInit4Variant && t.bFmcKind != 3) return 1028 + parity;
  return 1024 + parity + (k == 0 ? t.bFrameExtra : 0);
}

// The walk of one group over the page; sets the group's slot bit in the range mask when
// its last frame ends in an open range.
void WalkGroup(const sThrd& t, std::size_t g, std::size_t member, int frames, bool ed3, EntryWriter& out,
               std::uint16_t& range_mask) {
  const std::uint32_t page = t.wPageSize;
  // The walk moves in steps of one or two columns; below, s is both the column step and the number
  // of good bytes a step adds.
  const std::uint32_t s = t.opt.bBclBytes == 2 ? 2 : 1;
  const std::vector<std::uint8_t>& bad = t.pbyBCTBitmap[g];
  std::vector<std::uint8_t> walk((page + 7) / 8, 0);
  for (int k = 0; k < frames; ++k) {
    const std::uint16_t fs = FrameRowStart(t, member, static_cast<std::size_t>(k));
    SetBit(walk, fs);
    if (s == 2) SetBit(walk, fs + 1u);
  }
  for (std::size_t i = 0; i < walk.size() && i < bad.size(); ++i) walk[i] |= bad[i];
  // Columns of the page only: the walk never looks beyond it.
  auto set = [&](std::uint32_t c) { return c < page && Bit(walk, c); };

  bool open = false;
  std::uint32_t l = 0;
  for (int k = 0; k < frames && l + s < page; ++k) {
    const std::uint32_t fs = FrameRowStart(t, member, static_cast<std::size_t>(k));
    while (l < fs) l += s;
    // The last frame gets an end one step beyond the page, so that its leftover columns go through
    // the same tests as those between two frames.
    const std::uint32_t nx = k + 1 < frames ? FrameRowStart(t, member, static_cast<std::size_t>(k + 1)) : page + s;
    // Columns ahead of the first frame are skipped as a range. With a frame start of 16 and s = 1
    // this writes SectorIdx 0 and the range 0 to 15; `open` then keeps the frame from adding a
    // SectorIdx 16 of its own.
    if (ed3 && k == 0 && fs != 0) {
      out.Add(BcKind::kSectorIdx, 0);
      if (s < fs) {
        out.Add(BcKind::kRangeStart, 0);
        out.Add(BcKind::kRangeEnd, static_cast<std::uint16_t>(fs - 1));
      } else {
        out.Add(BcKind::kBadColumn, 0);
      }
      open = true;
    }
    if (!open) out.Add(BcKind::kSectorIdx, static_cast<std::uint16_t>(fs));
    open = false;
    // Asks the original bitmap, because `walk` has every frame start set whatever its state. A
    // good start is stepped over and counted as the first good step; a bad one stays at l, and the
    // loop below gives it an entry.
    const bool fs_good = !Bit(bad, fs);
    if (fs_good) l += s;
    const std::uint32_t size = FrameSize(t, k);
    std::uint32_t good = fs_good ? s : 0;
    // A run of bad columns stops at the next frame's start, which the walk leaves to
    // that frame.
    const std::uint32_t end = std::min(nx, page);
    // Bad columns do not count towards the frame size, so each one pushes the end of the frame
    // further along the page until the next frame start or the page end stops it.
    while (good < size && l < end) {
      if (!set(l)) {
        good += s;
        l += s;
        continue;
      }
      const std::uint32_t c = l;
      // Three bad steps in a row become a range, fewer become single entries. With s = 1, bad
      // columns 100 to 102 give a start at 100 and an end at 102, while 100 and 101 alone give two
      // BadColumn entries.
      if (c + s < end && c + 2 * s < end && set(c + s) && set(c + 2 * s)) {
        std::uint32_t last = c + 2 * s;
        while (last + s < end && set(last + s)) last += s;
        out.Add(BcKind::kRangeStart, static_cast<std::uint16_t>(c));
        // Range ends are inclusive and cover the whole last step: with s = 2 and bad steps at 100,
        // 102 and 104 the end is 105.
        out.Add(BcKind::kRangeEnd, static_cast<std::uint16_t>(last + s - 1));
        l = last + s;
      } else {
        out.Add(BcKind::kBadColumn, static_cast<std::uint16_t>(c));
        l = c + s;
      }
    }
    // Columns left before the next frame; a last frame that fills the page leaves none
    // (no entry names a column beyond the page).
    if (ed3 && l < nx && l < page) {
      // A single step left over needs just one entry, and `open` stays false, so the next frame
      // writes its own SectorIdx.
      if (l + s >= nx) {
        out.Add(BcKind::kBadColumn, static_cast<std::uint16_t>(l));
      } else {
        open = true;
        if (k == frames - 1) {
          out.Add(BcKind::kRangeStart, static_cast<std::uint16_t>(l));
          // With s = 2 and a page of 1000, nx is 1002: leftovers from 990 close the range at 999,
          // the last column. From 998 only one step remains, so the range start just written
          // becomes a single bad column.
          if (l + s < nx - 2) {
            out.Add(BcKind::kRangeEnd, static_cast<std::uint16_t>(nx - 3));
          } else {
            out.LastToBadColumn();
            open = false;
          }
        } else {
          // The next frame's index is placed at the start of the skipped columns. With l = 1100
          // and nx = 1200 this writes SectorIdx 1100 and the range 1100 to 1199, and `open`
          // suppresses SectorIdx 1200.
          out.Add(BcKind::kSectorIdx, static_cast<std::uint16_t>(l));
          out.Add(BcKind::kRangeStart, static_cast<std::uint16_t>(l));
          out.Add(BcKind::kRangeEnd, static_cast<std::uint16_t>(nx - 1));
        }
      }
      // One step short of nx, so the catch-up loop of the next frame lands on its start. After the
      // last frame this is the page size, which ends the walk.
      l = nx - s;
    }
    // The bit is that of the member slot (plane + 4 x CE), not the group number.
    if (k == frames - 1 && open) range_mask = static_cast<std::uint16_t>(range_mask | (1u << member));
  }
}

std::string EntryLine(const std::uint8_t* image, std::size_t e) {
  const std::uint8_t lo = image[2 * e];
  const std::uint8_t hi = static_cast<std::uint8_t>(image[2 * e + 1] & 0x7F);
  switch (S_BCEntryKind(image, e)) {
    case BcKind::kBadColumn: return S_Format("                BadColumn %02X%02X\n", hi, lo);
    case BcKind::kSectorIdx: return S_Format("SectorIdx %02X%02X\n", hi, lo);
    case BcKind::kRangeStart: return S_Format("                                BC_RANGE_S %02X%02X\n", hi, lo);
    case BcKind::kRangeEnd: return S_Format("                                BC_RANGE_E %02X%02X\n", hi, lo);
  }
  return {};
}

struct WalkedGroup {
  std::uint16_t mask;
  std::uint16_t start;
};

// Prints the whole table, not just the used part; entries still zero read as BadColumn 0000. A
// group heading goes in front of the entry its start names, and the inner loop lets several groups
// share one start, as happens when a group added nothing.
void WriteInfoText(sThrd& t, const std::uint8_t* image, const std::vector<WalkedGroup>& groups) {
  std::string text;
  std::size_t next = 0;
  for (std::size_t e = 0; e < kBcEntries; ++e) {
    while (next < groups.size() && groups[next].start == e) {
      if (next > 0 || e > 0) text += "\n";
      text += "==============================\n";
      text += S_Format("[CePlaneGroupMap]: 0x%02X\n", groups[next].mask);
      text += "==============================\n";
      ++next;
    }
    text += EntryLine(image, e);
  }
  S_WriteLogFolderFile(t, "_bBCLInfo.txt", text, false);
}

// The slot-to-group map: for each CE and plane, the last group slot whose mask holds it.
void RebuildSlotGroups(sThrd& t) {
  // A slot that no group mask holds keeps group 0.
  std::memset(t.bBCSlotGroup, 0, sizeof t.bBCSlotGroup);
  for (std::size_t i = 0; i < t.bMaxCE; ++i)
    for (std::size_t j = 0; j < t.bMaxPlane; ++j) {
      const std::size_t slot = SlotOf(i, j);
      if (slot >= kSlots) continue;
      for (std::size_t g = 0; g < kSlots; ++g)
        if (MaskHolds(t.bBCTGroup[g], i, j)) t.bBCSlotGroup[slot] = static_cast<std::uint8_t>(g);
    }
}

// The context tables of a mode; in mode 1 also the group starts after the first into
// header bytes 16-31 (when `header` is given). Returns the number of later groups.
int FillGroupTables(sThrd& t, std::uint8_t mode, const sBCGroupOfs* ofs, std::uint8_t* header) {
  // Mode 1 clears the context tables first and fills missing offsets with zeros. Any other mode
  // overwrites only the places of used groups, and without offsets leaves both tables as they
  // were.
  int later = 0;
  if (mode == 1) {
    std::memset(t.wBCGroupStart, 0, sizeof t.wBCGroupStart);
    std::memset(t.wBCGroupCount, 0, sizeof t.wBCGroupCount);
    if (header) std::memset(header + 16, 0, 16);
    std::size_t place = 0;
    for (std::size_t g = 0; g < kBcGroups; ++g) {
      // Unused groups take no place, so the tables are dense: with groups 0 and 2 in use, group 2
      // lands in place 1 and its start in header bytes 16 and 17.
      if (!t.bBCTGroup[g]) continue;
      const BcGroupOfs o = ofs ? ofs->group[g] : BcGroupOfs{};
      // The context tables are big-endian, while the header takes the same start little-endian.
      S_PutBE16(t.wBCGroupStart + 2 * place, o.start);
      S_PutBE16(t.wBCGroupCount + 2 * place, o.count);
      if (place > 0) {
        if (header) PutLE16(header + 16 + 2 * (place - 1), o.start);
        ++later;
      }
      ++place;
    }
  } else if (ofs) {
    // Used groups in slot order, as many as the tables hold.
    std::size_t place = 0;
    for (std::size_t g = 0; g < kBcGroups && place < kBcGroups; ++g) {
      if (!t.bBCTGroup[g]) continue;
      S_PutBE16(t.wBCGroupStart + 2 * place, ofs->group[g].start);
      S_PutBE16(t.wBCGroupCount + 2 * place, ofs->group[g].count);
      ++place;
    }
  }
  RebuildSlotGroups(t);
  return later;
}

}  // namespace

// Four bytes per group, the start and then the count, both little-endian, so group 1 occupies
// bytes 4 to 7. Writing them out by hand keeps the layout independent of the host's byte order.
void S_BCOffsetBytes(const sBCGroupOfs& ofs, std::uint8_t out[sizeof(sBCGroupOfs)]) {
  for (std::size_t g = 0; g < kBcGroups; ++g) {
    PutLE16(out + 4 * g, ofs.group[g].start);
    PutLE16(out + 4 * g + 2, ofs.group[g].count);
  }
}

// A kind is spread over two bits: the top bit of the entry's column word and one bit in the flag
// area at kBcFlagsOffset. Word bit and flag bit read 0/0 bad column, 0/1 sector index, 1/0 range
// start, 1/1 range end.
BcKind S_BCEntryKind(const std::uint8_t* data, std::size_t entry) {
  const bool r = data[2 * entry + 1] & 0x80;
  const bool s = data[kBcFlagsOffset + entry / 8] & (1u << (entry % 8));
  if (s) return r ? BcKind::kRangeEnd : BcKind::kSectorIdx;
  return r ? BcKind::kRangeStart : BcKind::kBadColumn;
}

std::uint16_t S_BCEntryColumn(const std::uint8_t* data, std::size_t entry) {
  return static_cast<std::uint16_t>((data[2 * entry] | (data[2 * entry + 1] << 8)) & 0x7FFF);
}

// Sets or clears both kind bits, so an entry can be rewritten as another kind without clearing it
// first. Columns are limited to 15 bits, since the top bit of the word belongs to the kind.
void S_PutBCEntry(std::uint8_t* data, std::size_t entry, BcKind kind, std::uint16_t column) {
  const bool r = kind == BcKind::kRangeStart || kind == BcKind::kRangeEnd;
  const bool s = kind == BcKind::kRangeEnd || kind == BcKind::kSectorIdx;
  PutLE16(data + 2 * entry, static_cast<std::uint16_t>((column & 0x7FFF) | (r ? 0x8000 : 0)));
  std::uint8_t& flags = data[kBcFlagsOffset + entry / 8];
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << (entry % 8));
  flags = static_cast<std::uint8_t>(s ? (flags | bit) : (flags & ~bit));
}

// Packs the selected frame starts of one plane to the front of its row and returns how many were
// kept: mask 0x000B keeps starts 0, 1 and 3 as row entries 0, 1 and 2. The rest of the row is
// zero. A CE or plane of 4 or more is ignored and returns 0.
int S_SetPlaneFrames(sThrd& t, std::uint16_t frame_mask, std::uint8_t ce, std::uint8_t plane) {
  if (ce >= 4 || plane >= 4) return 0;
  const std::size_t slot = SlotOf(ce, plane);
  const std::size_t frames = std::min<std::size_t>(t.bMaxK, kFrameStarts);
  std::memset(t.data, 0, kHeaderBytes);
  int kept = 0;
  for (std::size_t k = 0; k < frames; ++k)
    if (frame_mask & (1u << k)) S_PutBE16(t.data + 2 * kept++, S_GetBE16(t.wFrameStart[slot] + 2 * k));
  std::memcpy(t.pbyPlaneFrameRow[slot], t.data, sizeof t.pbyPlaneFrameRow[slot]);
  // The call for the last plane of the last CE starts the group map, so the rows of all other
  // planes must be set before it. The count kept for this plane is then used as the frame count of
  // every group.
  if (ce + 1 == t.bMaxCE && plane + 1 == t.bMaxPlane) {
    if (t.opt.xDisableManualBCL)
      CePlaneGroupMap(t, kept, false, false);
    else
      CePlaneGroupMap(t, kept, t.bFlashType == 2, true);
  }
  return kept;
}

// Walks each group into one shared entry table, keeps that table in the context, sends it to the
// controller, packed when the options ask for it, and last sends the header that describes it.
void CePlaneGroupMap(sThrd& t, int frames, bool ed3, bool manual) {
  const int esi = S_GetSetting(t, Setting::kEnable_Sector_Index);
  frames = std::clamp(frames, 0, static_cast<int>(kFrameStarts));
  std::uint8_t image[kBcDataBytes] = {};
  sBCGroupOfs ofs{};
  std::uint16_t range_mask = 0;
  EntryWriter out{image};
  std::vector<WalkedGroup> walked;
  // The offsets describe eight groups; later group slots have no place in them.
  for (std::size_t g = 0; g < kBcGroups; ++g) {
    const std::uint16_t mask = t.bBCTGroup[g];
    if (!mask) continue;
    // The first CE and plane in the mask supplies the frame starts for the whole group: mask
    // 0x0302 uses slot 1, CE 0 and plane 1. A mask with no member among the first four CEs and
    // planes is skipped and keeps a zero offset.
    std::size_t member = kSlots;
    for (std::size_t i = 0; i < 4 && member == kSlots; ++i)
      for (std::size_t j = 0; j < 4 && member == kSlots; ++j)
        if (MaskHolds(mask, i, j)) member = SlotOf(i, j);
    if (member == kSlots) continue;
    const std::size_t start = out.d;
    WalkGroup(t, g, member, frames, ed3, out, range_mask);
    ofs.group[g] = {static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(out.d - start)};
    walked.push_back({mask, static_cast<std::uint16_t>(start)});
  }
  if (t.log_att & kLogDetails) WriteInfoText(t, image, walked);
  std::memcpy(t.pbyBCData, image, kBcDataBytes);

  const bool packed = t.opt.bBclBytes == 2 && esi == 0;
  // Packing rewrites `ofs` in place, so the offsets of the walked form are saved before it.
  const sBCGroupOfs unpacked = ofs;
  if (packed) {
    std::memset(image, 0, sizeof image);
    S_PackBCData(t, t.pbyBCData, image, ofs);
  }
  std::uint8_t ofs_bytes[sizeof(sBCGroupOfs)];
  S_BCOffsetBytes(ofs, ofs_bytes);
  S_WriteDump(t, "BC_DATA.bin", image, kBcDataBytes, false);
  S_WriteDump(t, "BC_Offset.bin", ofs_bytes, sizeof ofs_bytes, false);
  // The address receives whichever form `image` holds now, and `ofs` always matches that form, so
  // the data and the header sent next agree.
  D_WriteCtrlMem(t, kBcDataAddress, image, kBcDataBytes);
  S_SendBCInfo(t, manual ? 1 : 0, &ofs, range_mask);
  // pbyBCData still holds the unpacked entries, while S_SendBCInfo has just filled the context
  // tables with packed offsets. This puts the unpacked ones back so that tables and data match
  // again.
  if (packed) S_SetBCGroupTable(t, manual ? 1 : 0, &unpacked);
}

// Copies the entries without their sector indexes, closes each group with a terminator and updates
// `ofs` to the new places. `packed` must come in zeroed and must not be the same buffer as
// `unpacked`.
void S_PackBCData(sThrd& t, const std::uint8_t* unpacked, std::uint8_t* packed, sBCGroupOfs& ofs) {
  const bool per_plane_files = S_GetSetting(t, Setting::kIMPBC) & 1;
  std::size_t pos = 0;
  for (std::size_t g = 0; g < kBcGroups && ofs.group[g].count; ++g) {
    const std::size_t first = ofs.group[g].start;
    const std::size_t last = std::min<std::size_t>(first + ofs.group[g].count, kBcEntries);
    const std::size_t new_start = pos;
    std::vector<std::uint8_t> bad_columns;
    for (std::size_t e = first; e < last; ++e) {
      const BcKind kind = S_BCEntryKind(unpacked, e);
      if (kind == BcKind::kSectorIdx) continue;
      const std::uint16_t column = S_BCEntryColumn(unpacked, e);
      if (pos < kBcEntries) S_PutBCEntry(packed, pos++, kind, column);
      if (kind == BcKind::kBadColumn && bad_columns.size() < 2 * kBcEntries) {
        bad_columns.push_back(static_cast<std::uint8_t>(column));
        bad_columns.push_back(static_cast<std::uint8_t>(column >> 8));
      }
    }
    const std::size_t copied = pos - new_start;
    ofs.group[g].start = static_cast<std::uint16_t>(new_start);
    // Counts after the first group are one higher than the entries copied. Groups of 5 and 4
    // copied entries give start 0, count 5, then a terminator at entry 5, then start 6, count 5.
    ofs.group[g].count = static_cast<std::uint16_t>(copied + (g > 0 ? 1 : 0));
    if (pos < kBcEntries) {
      PutLE16(packed + 2 * pos, kBcTerminator);
      // The terminator is stored as a raw word, so its flag bit has to be cleared separately.
      packed[kBcFlagsOffset + pos / 8] &= static_cast<std::uint8_t>(~(1u << (pos % 8)));
      ++pos;
    }
    if (!bad_columns.empty() && per_plane_files)
      S_WriteDump(t, S_Format("BC_P%d.bin", static_cast<int>(g)), bad_columns.data(), bad_columns.size(), false);
  }
}

void S_SendBCInfo(sThrd& t, std::uint8_t mode, const sBCGroupOfs* ofs, std::uint16_t range_mask) {
  // The sectors the header goes out in (two on controller 6) are sent cleared apart
  // from what the mode fills in.
  std::memset(t.data, 0, 2 * kHeaderBytes);
  std::uint8_t* h = t.data;
  h[0] = mode;
  h[1] = t.bVxEccIdx;
  if (mode == 1) {
    h[2] = 1;
    // This also rebuilds bBCSlotGroup, so it has to run before the slot map is written to
    // controller memory below.
    h[3] = static_cast<std::uint8_t>(FillGroupTables(t, mode, ofs, h));
    h[4] = t.opt.bBclBytes;
    S_PutBE16(h + 5, range_mask);
    const std::uint16_t map = static_cast<std::uint16_t>(t.addr.var_base + kBcSlotMapOffset);
    D_WriteCtrlMem(t, map, t.bBCSlotGroup, sizeof t.bBCSlotGroup);
    if (t.bVxChip == 6 && !t.bInit4Variant)
      D_WriteCtrlMem(t, kBcSlotMapAltAddress, t.bBCSlotGroup, sizeof t.bBCSlotGroup);
  } else {
    // Outside mode 1 the header carries only the mode and the ECC index and no slot map is
    // written, but the context tables are still brought up to date.
    FillGroupTables(t, mode, ofs, nullptr);
  }
  D_SetMode(t, 0);
}

// Changes the context only; nothing is sent to the controller.
void S_SetBCGroupTable(sThrd& t, std::uint8_t mode, const sBCGroupOfs* ofs) { FillGroupTables(t, mode, ofs, nullptr); }

}  // namespace binsort
