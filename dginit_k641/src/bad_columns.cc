// The bad-column tables of the controller, the sort-out and the boot area: the
// section lengths, the boot plane's table, the removal of sector-index entries,
// the flash's default table and the sector-index check of a programmed page.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dginit_k641/dginit_k641.h"
#include "dginit_k641/sort_out_table.h"
#include "bad_column_entries.h"

namespace {

namespace so = dginit_k641::sort_out;
using dginit_k641::bad_columns::Entries;
using dginit_k641::bad_columns::kEndColumn;

constexpr std::size_t kEntries = 1024;
constexpr std::size_t kEntryBytes = 2 * kEntries;
constexpr std::size_t kControllerBitBytes = 512;
constexpr std::size_t kSortOutBitBytes = 256;
constexpr std::size_t kSections = 8;
constexpr std::uint16_t kTableAddress = 0x4000;
constexpr std::uint16_t kBitsAddress = 0x4800;
constexpr std::uint8_t kSpace = 2;
constexpr std::size_t kBootEntries = qv::kBootBadColumnEntries;
constexpr std::size_t kBootEntriesAt = 512;
constexpr std::size_t kBootBitsAt = 960;
constexpr std::size_t kBootBitBytes = 56;
// The boot buffer's bad-column area: entries, then their type bits.
constexpr std::size_t kBadColumnAreaBytes = qv::kBootBufferEntryBytes[qv::kBootEntryBadColumn];
constexpr std::uint16_t kDefaultTableFloor = 0x2400;

// Section lengths of a controller table: a section ends with its end mark or
// where a column smaller than the one before starts the next.
void SectionLengths(const Entries& t, std::uint32_t sections, std::uint16_t* lengths) {
  std::fill(lengths, lengths + kSections, 0);
  sections = std::min<std::uint32_t>(sections, kSections);
  std::uint32_t s = 0;
  std::uint16_t count = 0;
  int previous = -1;
  for (std::size_t k = 0; k < t.size() && s < sections; ++k) {
    const std::uint16_t column = t.Column(k);
    if (count > 0 && column < previous) {
      lengths[s++] = count;
      count = 0;
      if (s == sections) break;
    }
    ++count;
    previous = column;
    if (column == kEndColumn) {
      lengths[s++] = count;
      count = 0;
      previous = -1;
    }
  }
  if (s < sections && count > 0) lengths[s] = count;
}

// The controller's test pattern of `bytes` bytes: 0x55 in even bytes, 0xAA in odd.
std::vector<std::uint8_t> TestPattern(std::size_t bytes) {
  std::vector<std::uint8_t> v(bytes);
  for (std::size_t i = 0; i < bytes; ++i) v[i] = i % 2 == 0 ? 0x55 : 0xAA;
  return v;
}

// Whether the sector indexes of the section that starts at entry `start` lie
// other than a frame's length apart. The section ends at its end mark or where
// a smaller column starts the next.
bool IndexSpacingDiffers(const Entries& t, std::size_t start, std::uint32_t parity) {
  int previous_column = -1;
  int previous_index = -1;
  bool first = true;
  for (std::size_t k = start; k < t.size(); ++k) {
    const int column = t.Column(k);
    if (column == kEndColumn || column < previous_column) break;
    previous_column = column;
    if (t.Type(k) != 2) continue;
    if (previous_index >= 0) {
      if (static_cast<std::uint32_t>(column - previous_index) != dginit_k641::bad_columns::FrameLength(parity, first))
        return true;
      first = false;
    }
    previous_index = column;
  }
  return false;
}

}  // namespace

int CDgInitK641::DoCalculateBadColumnLength() {
  std::fill(std::begin(m_wBCTLengthPerPlane), std::end(m_wBCTLengthPerPlane), 0);
  if (m_pstBoot == nullptr) return 0;
  std::vector<std::uint8_t> table(kEntryBytes);
  if (ReadMemory(kTableAddress, kSpace, table.data(), kEntryBytes) == 0) return 0;
  SectionLengths(Entries(table.data(), kEntries, nullptr, 0), Boot().FSPlane(), m_wBCTLengthPerPlane);
  return 1;
}

int CDgInitK641::GetMaxEccBadColumnTbl() {
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const std::uint8_t* p = b.bytes().data();
  const std::uint32_t planes = b.FSPlane();
  const std::uint32_t plane = planes == 0 ? 0 : (planes - 1) & p[305];
  std::uint8_t* words = m_wMaxEccBCTbl;
  std::uint8_t* bits = m_wMaxEccBCTbl + kEntryBytes;
  std::vector<std::uint8_t> table(kEntryBytes + kControllerBitBytes);
  if (ReadMemory(kTableAddress, kSpace, table.data(), kEntryBytes) == 0 ||
      ReadMemory(kBitsAddress, kSpace, table.data() + kEntryBytes, kControllerBitBytes) == 0)
    return 0;
  std::memcpy(m_wMaxEccBCTbl, table.data(), table.size());
  const Entries t(words, kEntries, bits, kControllerBitBytes);
  SectionLengths(t, planes, m_wBCTLengthPerPlane);
  std::size_t start = 0;
  for (std::uint32_t s = 0; s < plane && s < kSections; ++s) start += m_wBCTLengthPerPlane[s];
  const std::size_t n = std::min<std::size_t>(plane < kSections ? m_wBCTLengthPerPlane[plane] : 0, kBootEntries);
  for (std::size_t i = 0; i < n && start + i < kEntries; ++i) {
    const auto word = static_cast<std::uint16_t>(p[kBootEntriesAt + 2 * i] | (p[kBootEntriesAt + 2 * i + 1] << 8));
    t.Set(start + i, word, ((p[kBootBitsAt + i / 8] >> (i % 8)) & 1) != 0);
  }
  return 1;
}

int CDgInitK641::BootBadColumnUseMaxEcc(std::uint8_t* entries, std::uint8_t* bits, std::uint8_t mode,
                                         std::uint8_t flags, std::uint16_t* out) {
  using dginit_k641::bad_columns::FrameLength;
  using dginit_k641::bad_columns::Parity;
  if (out != nullptr) *out = 0;
  if (m_pstBoot == nullptr || entries == nullptr || bits == nullptr) return 1;
  const qv::BootInfo b = Boot();
  const std::uint8_t* bp = b.bytes().data();
  // The flash's own mode 7 needs no rewrite; a mode past the parity table
  // (either one) leaves the table as mode 7 does.
  std::uint32_t parity = 0, flash_parity = 0;
  if (b.bmECCMode() == 7 || !Parity(mode, parity) || !Parity(b.bmECCMode(), flash_parity)) return 1;
  const bool sector_mode = b.bSectorPerPage() < b.bFS_SectorPerPlane();
  if (!sector_mode && m_bUseMaxEccBoot == 0) return 1;
  const std::uint32_t u = (flags & 0x80) != 0 ? 1 : 2;
  const std::uint32_t length = static_cast<std::uint32_t>((bp[186] << 8) | bp[187]);
  const Entries in(entries, kBootEntries, bits, kBootBitBytes);
  std::size_t count_in = 0;
  while (count_in < kBootEntries && in.Column(count_in) != kEndColumn) ++count_in;
  const auto down = [u](std::uint32_t c) { return c / u * u; };
  // The table comes from the drive: frame starts that do not ascend give no
  // frames to measure, and the table is refused as it is.
  std::int64_t last_index = -1;
  for (std::size_t k = 0; k < count_in; ++k) {
    if (in.Type(k) != 2) continue;
    const std::uint32_t c = in.Column(k);
    if (c <= last_index) {
      DbgTcharPrint(u"[BootBadColumnUseMaxEcc] Sector index 0x%04X after 0x%04X, table refused!!\n", c,
                    static_cast<std::uint32_t>(last_index));
      return 0;
    }
    last_index = c;
  }

  // Per-column marks (sector mode): 1 bad, 2 sector index, 3 spare. Marks work
  // in steps of u: a bad column marks its whole step, a frame start the first
  // column of its step. Columns at or past the page length are not marked.
  enum : std::uint8_t { kGood = 0, kBad = 1, kIndex = 2, kSpare = 3 };
  std::vector<std::uint8_t> mark(length, kGood);
  const auto mark_bad = [&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t c = down(from); c <= down(to) + u - 1 && c < length; ++c) mark[c] = kBad;
  };
  if (sector_mode) {
    DbgTcharPrint(u"[BootBadColumnUseMaxEcc] Sector mode!!");
    std::int64_t previous = -1;
    bool first_gap = true;
    for (std::size_t k = 0; k < count_in; ++k) {
      const std::uint32_t c = in.Column(k);
      const unsigned type = in.Type(k);
      if (type == 1 && k + 1 < count_in) {
        const std::uint32_t last = in.Column(++k);
        DbgTcharPrint(u"[BootBadColumnUseMaxEcc] Bad Column Range = 0x%02X ~ 0x%02X!!\n", c, last);
        mark_bad(c, last);
        continue;
      }
      if (type != 2) {
        DbgTcharPrint(u"[BootBadColumnUseMaxEcc] Bad Column  = 0x%02X !!\n", c);
        mark_bad(c, c);
        continue;
      }
      const std::uint32_t at = down(c);
      if (at >= length) continue;
      if (mark[at] == kGood) mark[at] = kIndex;
      if (previous >= 0) {
        // The frame from the previous index to this one: what its data, its
        // 8 extra bytes (first frame), its bad columns and the flash's parity
        // leave over is spare the boot area's stronger ECC can skip.
        const auto start = static_cast<std::uint32_t>(previous);
        const std::uint32_t h = first_gap ? 8 : 0;
        const auto bad = static_cast<std::uint32_t>(std::count(mark.begin() + start, mark.begin() + at, kBad));
        const std::int64_t left = std::int64_t{at} - start - h - bad - 1024;
        DbgTcharPrint(u"[BootBadColumnUseMaxEcc] 1K gap  = 0x%04X ~ 0x%04X!!\n", start, at);
        DbgTcharPrint(u"[BootBadColumnUseMaxEcc] BadColumnCnt  = 0x%04X !!\n", bad);
        if (flash_parity < left) {
          // From the first whole step after the frame's own bytes; bad columns
          // in it stay bad.
          const std::uint32_t from = down(start + flash_parity + h + bad + 1024 + u - 1);
          DbgTcharPrint(u"[BootBadColumnUseMaxEcc] New Range  = 0x%04X ~ 0x%04X!!\n", from, at - 1);
          for (std::uint32_t x = from; x < at; ++x)
            if (mark[x] == kGood) mark[x] = kSpare;
        }
        if (flash_parity + 1536 < left) {
          m_bUseMaxEccBoot = 0;
          DbgTcharPrint(u"[BootBadColumnUseMaxEcc] Range over than 1.5 K do not use max ecc\n");
        }
        DbgTcharPrint(u"[BootBadColumnUseMaxEcc] -------------------------------------------------!\n");
        first_gap = false;
      }
      previous = at;
    }
  }
  // Without max ECC the boot area keeps the flash's own frames and its table.
  if (m_bUseMaxEccBoot == 0) return 1;

  // The rebuilt list. Bad columns never count as frame bytes, in either mode;
  // in sector mode the spare columns do not either. The input's later sector
  // indexes are good columns of a frame. A new index goes on the first good
  // column after a full frame, and the list always ends with its terminator.
  std::vector<std::uint8_t> new_words(2 * kBootEntries, 0), new_bits(kBootBitBytes, 0);
  const Entries o(new_words.data(), kBootEntries, new_bits.data(), kBootBitBytes);
  std::size_t next = 0;
  bool overflow = false;
  const auto put = [&](std::uint16_t word, bool high) {
    if (next < kBootEntries) o.Set(next++, word, high);
    else overflow = true;
  };
  const std::uint32_t limit = b.bFS_SectorPerPlane();
  std::size_t k = 0;
  bool counting = false, first_frame = true;
  std::uint32_t good = 0, indexes = 0;
  for (std::uint32_t c = 0; c < length;) {
    bool bad = false, copied_index = false;
    std::uint32_t resume = c + u;
    while (k < count_in && in.Column(k) < c + u) {
      const std::uint32_t column = in.Column(k);
      const unsigned type = in.Type(k);
      if (column < c) {  // behind the walk (inside a range or out of order)
        ++k;
        continue;
      }
      if (type == 1 && k + 1 < count_in) {
        const std::uint32_t last = in.Column(k + 1);
        put(in.Word(k), in.High(k));
        put(in.Word(k + 1), in.High(k + 1));
        k += 2;
        bad = true;
        resume = std::max(resume, (last / u + 1) * u);  // the first step after the range
        continue;
      }
      if (type == 2) {
        if (!counting) {
          put(in.Word(k), in.High(k));
          counting = copied_index = true;
          ++indexes;
        }
        ++k;
        continue;
      }
      put(in.Word(k), in.High(k));
      ++k;
      bad = true;
    }
    if (bad) {
      c = resume;
      continue;
    }
    if (sector_mode && mark[c] == kSpare) {
      std::uint32_t end = c;
      while (end + u < length && mark[end + u] == kSpare) end += u;
      const std::uint32_t last = std::min(end + u - 1, length - 1);
      put(static_cast<std::uint16_t>(0x8000 | c), false);
      put(static_cast<std::uint16_t>(0x8000 | last), true);
      c = end + u;
      continue;
    }
    if (counting) {
      const bool room = out == nullptr || 2 * indexes < limit;
      if (!copied_index && room && good >= parity + FrameLength(0, first_frame)) {
        put(static_cast<std::uint16_t>(c), true);
        ++indexes;
        good = 0;
        first_frame = false;
      }
      good += u;
    }
    c += u;
  }
  put(0xFFFF, false);
  // A list that does not fit with its terminator leaves the table as it was.
  if (overflow) return 1;
  std::memcpy(entries, new_words.data(), new_words.size());
  std::memcpy(bits, new_bits.data(), new_bits.size());
  if (out != nullptr) *out = static_cast<std::uint16_t>(next);
  return 1;
}

void CDgInitK641::TurnOnOffBootBadColumnSetting(std::uint8_t* info, int on) {
  if (info == nullptr) return;
  const auto put = [on](std::uint8_t& v, std::uint8_t mask) {
    v = static_cast<std::uint8_t>(on != 0 ? v | mask : v & ~mask);
  };
  put(info[32], 0x08);
  put(info[33], 0x80);
  put(info[37], 0x80);
}

void CDgInitK641::DoRemoveBCTableSectorIndex(const std::uint8_t* source, std::uint8_t* destination) {
  if (source == nullptr || destination == nullptr) return;
  // The source may be the destination: read it from a copy.
  std::vector<std::uint8_t> from(source, source + so::kTableBytes);
  const so::SortOutTable in(std::span<std::uint8_t>(from.data(), from.size()));
  const so::SortOutTable out(std::span<std::uint8_t>(destination, so::kTableBytes));
  for (std::size_t i = 0; i < 2 * kSections; ++i) {
    out.SetByte(so::kBadColumnFirst + i, 0);
    out.SetByte(so::kBadColumnCount + i, 0);
  }
  std::fill(destination + so::kBadColumns, destination + so::kBadColumns + kEntryBytes, 0);
  std::fill(destination + so::kBadColumnBits, destination + so::kBadColumnBits + kSortOutBitBytes, 0);
  const Entries src(from.data() + so::kBadColumns, kEntries, from.data() + so::kBadColumnBits, kSortOutBitBytes);
  const Entries dst(destination + so::kBadColumns, kEntries, destination + so::kBadColumnBits, kSortOutBitBytes);
  std::size_t next = 0;
  for (std::size_t s = 0; s < kSections; ++s) {
    const std::uint16_t length = in.Be16(so::kBadColumnCount + 2 * s);
    if (length == 0) continue;
    const std::uint16_t first = in.Be16(so::kBadColumnFirst + 2 * s);
    out.SetBe16(so::kBadColumnFirst + 2 * s, static_cast<std::uint16_t>(next));
    std::size_t written = 0;
    for (std::size_t k = first; k < std::size_t{first} + length && k < kEntries && next < kEntries; ++k) {
      if (src.Type(k) == 2) continue;
      dst.Set(next++, src.Word(k), src.High(k));
      ++written;
    }
    if (Enable_Sector_Index == 0 && next < kEntries) {
      dst.Set(next++, 0xFFFF, false);
      ++written;
    }
    out.SetBe16(so::kBadColumnCount + 2 * s, static_cast<std::uint16_t>(written));
  }
}

int CDgInitK641::DoRejectSectorIndexByBootInfo() {
  if (m_pstBoot == nullptr) return 0;
  constexpr std::uint8_t kInterface = 0x20, kBCExist = 0x04;
  if (Enable_Sector_Index == 1) {
    if ((m_stOnePassAttr & (kInterface | kBCExist)) != (kInterface | kBCExist)) return 0;
    std::memcpy(m_bSortOutWork, m_bSortOutBuf, so::kTableBytes);
  }
  DoRemoveBCTableSectorIndex(m_bSortOutWork, m_bSortOutBuf);
  const qv::BootInfo b = Boot();
  const so::SortOutTable t = SortOut();
  for (std::size_t i = 0; i < qv::BootInfo::wBadColumnSectStartCount; ++i)
    b.wBadColumnSectStart(i, t.Be16(so::kBadColumnFirst + 2 * (i + 1)));
  if (std::uint8_t* area = m_ppBootBufG0[qv::kBootEntryBadColumn])
    std::memcpy(area, m_bSortOutBuf + so::kBadColumns, kBadColumnAreaBytes);
  b.bmOptScanMark(0);
  if (Enable_Sector_Index == 1) std::memcpy(m_bSortOutWork, m_bSortOutBuf, so::kTableBytes);
  return 1;
}

int CDgInitK641::DoGetDefaultBadColumnTbl() {
  if (m_pstBoot == nullptr || m_pnHostFlag == nullptr || m_pstSortInfo == nullptr) return 0;
  for (const std::size_t at : {33u, 37u, 42u}) m_bBootData[at] = static_cast<std::uint8_t>(m_bBootData[at] & 0x7F);
  // The boot data's length is drive data: never more sectors than the buffer holds.
  constexpr int kBufferSectors = static_cast<int>(qv::kBootBufferBytes / 512);
  const auto sectors =
      static_cast<std::uint8_t>(std::min(m_bBootData[qv::boot_info_offset::TotalECCSectorNum] * 2, kBufferSectors));
  if (SetBootInfo(sectors, m_bBootData) == 0) {
    DbgTcharPrint(u"[DoGetDefaultBadColumnTbl] SetBootInfo() fail!\n");
    m_stStatus = {0, STEP_SORT_CHECK, DG_CMD_SET_BOOT_FAIL};
    return 0;
  }
  const qv::BootInfo b = Boot();
  const std::uint8_t opt = b.bOpt_Card_Mode()[1];
  const std::uint8_t type = b.Flash_Type();
  std::uint8_t option = static_cast<std::uint8_t>((opt & 0x01) * 4 + ((opt >> 2) & 1) * 2);
  if (type == 5 || (type == 2 && (b.bFS_Card_Mode()[0] & 0x07) == 0)) ++option;
  std::uint8_t* data = reinterpret_cast<std::uint8_t*>(m_pnHostFlag) + 8;
  if (ReadBadColumn(static_cast<std::uint8_t>(b.CEGroupCount()), b.FSPlane(), option, m_pstSortInfo->wDefaultBadColumn1,
                    m_pstSortInfo->wDefaultBadColumn2, data, 4) == 0) {
    m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_CMD_READ_MEM_FAIL};
    return 0;
  }
  std::int32_t flag = 0;
  std::memcpy(&flag, m_pnHostFlag, sizeof flag);
  if (data[0] != 0xFF || data[1] != 0xFF) {
    // Four planes of 64 little-endian entries.
    flag = 1;
    for (std::size_t i = 0; i < 4 * 64; ++i)
      if (static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)) < kDefaultTableFloor) flag = 0;
    std::memcpy(m_pnHostFlag, &flag, sizeof flag);
  }
  return flag;
}

std::uint8_t CDgInitK641::CheckFlashSectorIndexError(std::uint8_t zone, std::uint8_t block, std::uint16_t page) {
  constexpr std::uint8_t kMismatch = 255;
  if (m_pstBoot == nullptr) return kMismatch;
  const qv::BootInfo b = Boot();
  const std::uint32_t good = b.bSectorPerPage(), plane_sectors = b.bFS_SectorPerPlane();
  const std::uint32_t sections = b.bBadColumnSectPerCE(), vx_planes = b.bVX_Plane();
  const std::vector<std::uint8_t> vx_ref = TestPattern(good * 512u), fs_ref = TestPattern(plane_sectors * 512u);

  std::vector<std::uint8_t> page_data((std::max(good, plane_sectors) + 1) * 512u);
  _VX_MODE_ADDRESS_K641 a{zone, block, page, 0, 0};
  if (ReadVXPageData(&a, 1, page_data.data(), static_cast<std::uint8_t>(std::min<std::uint32_t>(good + 1, 255))) != 0 &&
      !std::equal(vx_ref.begin(), vx_ref.end(), page_data.begin()))
    return kMismatch;

  // FS pages of the native block; a divisor the device data makes 0 names none.
  const std::uint32_t per_fs = vx_planes == 0 ? 0 : sections / vx_planes;
  if (per_fs == 0) return kMismatch;
  const std::uint32_t fs_block = (zone * 256u + block) / per_fs;
  std::vector<std::uint8_t> fs_planes;
  if (vx_planes == 1) fs_planes = {static_cast<std::uint8_t>(block % per_fs)};
  else if (vx_planes == 2 && sections != 4) fs_planes = {0, 1};
  else if (vx_planes == 4) fs_planes = {0, 1, 2, 3};
  for (const std::uint8_t plane : fs_planes) {
    _FS_MODE_ADDRESS_K641 f{};
    f.bZone = static_cast<std::uint8_t>(fs_block >> 8);
    f.bBlock = static_cast<std::uint8_t>(fs_block);
    f.wPage = page;
    f.bPlane = plane;
    if (ReadFSPageData(&f, 0x80, Is3DClass() ? 0x20 : 0, page_data.data(),
                       static_cast<std::uint8_t>(std::min<std::uint32_t>(plane_sectors + 1, 255))) != 0 &&
        !std::equal(fs_ref.begin(), fs_ref.end(), page_data.begin()))
      return kMismatch;
  }

  // Two data sectors and the status sector at every frame.
  std::uint8_t failed = 0;
  std::uint8_t frame[3 * 512];
  for (std::uint32_t j = 0; j < b.bVX_SectorPerPage(); j += 2) {
    a.bSector = static_cast<std::uint8_t>(j);
    if (ReadVXPageData(&a, 1, frame, 3) == 0) continue;
    const std::uint8_t flags = frame[2 * 512 + 29];
    if ((flags & 0x0F) == 1 || flags == 0x10) ++failed;
  }
  return failed;
}


int CDgInitK641::DoRebuildBCTable(const std::uint8_t* input) {
  DbgTcharPrint(u"[DoRebuildBCTable] Start\n");
  if (m_pstBoot == nullptr || input == nullptr) return 0;
  const qv::BootInfo b = Boot();
  std::uint32_t parity = 0;
  if (!dginit_k641::bad_columns::Parity(b.bmECCMode(), parity)) return 0;
  const std::uint8_t* p = b.bytes().data();
  const std::uint32_t length = static_cast<std::uint32_t>((p[186] << 8) | p[187]);  // page bytes
  const std::uint32_t sections = std::min<std::uint32_t>(
      8u / std::max<std::uint8_t>(m_bVXExtIntMode, 1), CEGroups() * b.bBadColumnSectPerCE());

  std::vector<std::uint8_t> from(input, input + so::kTableBytes);
  const so::SortOutTable in(std::span<std::uint8_t>(from.data(), from.size()));
  const Entries src(from.data() + so::kBadColumns, kEntries, from.data() + so::kBadColumnBits, kSortOutBitBytes);
  const so::SortOutTable out(std::span<std::uint8_t>(m_bSortOutMerge, so::kTableBytes));
  std::uint8_t* words = m_bSortOutMerge + so::kBadColumns;
  std::uint8_t* bits = m_bSortOutMerge + so::kBadColumnBits;
  std::fill(words, words + kEntryBytes, 0);
  std::fill(bits, bits + 0x80, 0);
  const Entries dst(words, kEntries, bits, 0x80);
  for (std::size_t i = 0; i < 2 * kSections; ++i) {
    out.SetByte(so::kBadColumnFirst + i, 0);
    out.SetByte(so::kBadColumnCount + i, 0);
  }

  // Marks the bad columns of one section of the input; columns at or past the
  // page length have no place.
  std::vector<std::uint8_t> bad(length);
  const auto mark = [&](std::uint32_t section) {
    if (section >= kSections) return;
    const std::size_t first = in.Be16(so::kBadColumnFirst + 2 * section);
    const std::size_t count = in.Be16(so::kBadColumnCount + 2 * section);
    for (std::size_t k = first; k < first + count && k < kEntries; ++k) {
      const std::uint16_t column = src.Column(k);
      if (column == kEndColumn) break;
      const unsigned type = src.Type(k);
      if (type == 2) continue;
      std::uint32_t last = column;
      if (type == 1 && k + 1 < first + count) last = src.Column(++k);
      for (std::uint32_t c = column; c <= last && c < length; ++c) bad[c] = 1;
    }
  };

  std::size_t next = 0;
  const auto add = [&](std::uint32_t word, bool high) {
    if (next < kEntries) dst.Set(next++, static_cast<std::uint16_t>(word), high);
  };
  for (std::uint32_t s = 0; s < sections; ++s) {
    std::fill(bad.begin(), bad.end(), 0);
    mark(s);
    mark(sections + s);  // the second set follows the first's sections
    const std::size_t start = next;
    bool frame_due = true, first_frame = true;
    std::uint32_t good = 0;
    for (std::uint32_t c = 0; c < length && next < kEntries; ++c) {
      if (bad[c] == 0) {
        if (frame_due) {
          add(c, true);  // sector index
          frame_due = false;
          good = 0;
        }
        ++good;
        const std::uint32_t frame = dginit_k641::bad_columns::FrameLength(parity, first_frame);
        if (good == frame) {
          first_frame = false;
          frame_due = length - c - 1 > 1024 + parity;
        }
        continue;
      }
      std::uint32_t end = c;
      while (end + 1 < length && bad[end + 1] != 0) ++end;
      if (end - c + 1 >= 3) {
        DbgTcharPrint(u"[DoRebuildBCTable] wStartOfRange  = 0x%02X !!\n", c);
        add(0x8000 | c, false);
        DbgTcharPrint(u"[DoRebuildBCTable] wEndOfRange  = 0x%02X !!\n", end);
        add(0x8000 | end, true);
      } else {
        for (std::uint32_t k = c; k <= end; ++k) add(k, false);
      }
      c = end;
    }
    out.SetBe16(so::kBadColumnFirst + 2 * s, static_cast<std::uint16_t>(start));
    out.SetBe16(so::kBadColumnCount + 2 * s, static_cast<std::uint16_t>(next - start));
  }
  return 1;
}

int CDgInitK641::DoTransformOneByteBadColumn2TwoByte(std::uint8_t* entries, std::uint8_t* bits, std::uint8_t mode,
                                                     std::uint8_t kind) {
  return TransformToTwoByte(entries, bits, mode, kind, false);
}

int CDgInitK641::DoTransformOneByteBadColumn2TwoByteForSectorIndex(std::uint8_t* entries, std::uint8_t* bits,
                                                                   std::uint8_t mode, std::uint8_t kind) {
  return TransformToTwoByte(entries, bits, mode, kind, true);
}

int CDgInitK641::TransformToTwoByte(std::uint8_t* entries, std::uint8_t* bits, std::uint8_t mode, std::uint8_t kind,
                                    bool sector_index) {
  constexpr std::uint8_t kBCExist = 0x04;
  if (kind == 3) return 1;
  if (m_pstBoot == nullptr || entries == nullptr || bits == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const std::uint8_t* p = b.bytes().data();
  const std::uint32_t length = static_cast<std::uint32_t>((p[186] << 8) | p[187]);
  const std::uint32_t frames_needed = b.bSectorPerPage() / 2u;
  std::uint32_t parity = 0;
  // A mode without a parity length is a table the DDR mode cannot take.
  if (!dginit_k641::bad_columns::Parity(mode, parity)) {
    m_stOnePassAttr = static_cast<std::uint8_t>(m_stOnePassAttr | kBCExist);
    return 0;
  }
  std::int64_t keep = 0;
  if (kind == 1)
    keep = (static_cast<std::int64_t>(length) - std::int64_t{parity + 1024} * frames_needed) / 2 - 20;
  else if (kind == 2)
    keep = 0xFFFF;
  const std::uint32_t sections = std::min<std::uint32_t>(kSections, CEGroups() * b.bBadColumnSectPerCE());

  const Entries in(entries, kEntries, bits, kSortOutBitBytes);
  std::vector<std::uint8_t> new_words(kEntryBytes, 0), new_bits(kSortOutBitBytes, 0);
  const Entries out(new_words.data(), kEntries, new_bits.data(), kSortOutBitBytes);
  const so::SortOutTable work(std::span<std::uint8_t>(m_bSortOutWork, so::kTableBytes));
  std::uint16_t lengths[kSections] = {};
  std::size_t k = 0, next = 0;
  bool exists = false, overflow = false;
  const std::uint32_t table_floor = frames_needed * (parity + 1024) + 8;
  struct Entry {
    std::uint32_t column;
    std::uint16_t word;
    bool high;
  };
  std::vector<Entry> section;  // the section's new entries in column order
  const auto add = [&](std::uint16_t word, bool high) { section.push_back({word & 0x7FFFu, word, high}); };
  for (std::uint32_t s = 0; s < sections; ++s) {
    const std::size_t start = next;
    // Columns the frames cannot use: those the new table skips and those it leaves
    // to the ECC, a byte each.
    std::vector<std::uint8_t> lost(length + 2, 0);
    std::int64_t entered = 0;
    std::int64_t last_entered = -2;
    section.clear();
    // With sector indexes the section's first entry, of any type, marks where
    // its first frame starts.
    std::uint32_t frame_start = 0;
    if (sector_index && k < kEntries && in.Column(k) != kEndColumn) {
      frame_start = in.Column(k);
      section.push_back({frame_start, static_cast<std::uint16_t>(frame_start), true});
      ++k;
    }
    std::uint32_t written_indexes = sector_index && !section.empty() ? 1 : 0;
    bool ended = false;
    Entry end_mark{};
    for (; k < kEntries; ++k) {
      const std::uint16_t column = in.Column(k);
      if (column == kEndColumn) {
        ended = true;
        end_mark = {column, in.Word(k), in.High(k)};
        ++k;
        break;
      }
      const unsigned type = in.Type(k);
      if (type == 1 && k + 1 < kEntries) {
        const std::uint32_t first = column & ~1u, last = in.Column(k + 1) | 1u;
        ++k;
        if (entered < keep) {
          add(static_cast<std::uint16_t>(0x8000 | first), in.High(k - 1));
          add(static_cast<std::uint16_t>(last), in.High(k));
          entered += last - first + 1;
          for (std::uint32_t c = first; c <= last && c < lost.size(); ++c) lost[c] = 1;
          if (!sector_index && first < table_floor) exists = true;
        } else {
          for (std::uint32_t c = column; c <= in.Column(k) && c < lost.size(); ++c) lost[c] = 1;
        }
        continue;
      }
      if (type == 2) continue;
      if (column == last_entered + 1 && column % 2 == 1) continue;  // the pair already entered
      if (entered < keep) {
        const std::uint32_t even = column & ~1u;
        add(static_cast<std::uint16_t>(even), false);
        ++entered;
        last_entered = even;
        if (even < lost.size()) lost[even] = 1;
        if (even + 1 < lost.size()) lost[even + 1] = 1;
        if (!sector_index && even < table_floor) exists = true;
      } else if (column < lost.size()) {
        lost[column] = 1;
      }
    }
    // With sector indexes the table matters when the section keeps bad columns
    // and they moved the frame starts of the input: its sector indexes, from the
    // section start the working sort-out gives, lie further apart than the
    // frames. Every gap is compared, the first against the first frame's length.
    if (sector_index && entered > 0 && IndexSpacingDiffers(in, work.Be16(so::kBadColumnFirst + 2 * s), parity))
      exists = true;
    // The frames the section's page still holds; with sector indexes one more
    // starts after every completed frame that leaves room for another.
    std::uint32_t frames = 0, good = 0;
    std::vector<Entry> indexes;
    for (std::uint32_t c = frame_start; c < length; ++c) {
      if (lost[c] != 0) continue;
      if (++good != dginit_k641::bad_columns::FrameLength(parity, frames == 0)) continue;
      ++frames, good = 0;
      if (sector_index && length - c - 1 > dginit_k641::bad_columns::FrameLength(parity, false)) {
        indexes.push_back({c + 1, static_cast<std::uint16_t>(c + 1), true});
        ++written_indexes;
      }
    }
    const auto put = [&](const Entry& e) {
      if (next < kEntries) out.Set(next++, e.word, e.high);
      else overflow = true;
    };
    std::size_t x = 0;
    for (const Entry& e : section) {
      for (; x < indexes.size() && indexes[x].column < e.column; ++x) put(indexes[x]);
      put(e);
    }
    for (; x < indexes.size(); ++x) put(indexes[x]);
    if (ended) put(end_mark);
    if (sector_index) frames = written_indexes;
    if (frames < frames_needed || overflow) {
      DbgTcharPrint(
          u"[DoTransformOneByteBadColumn2TwoByte] Too much Bad Column(%d) makes real k (%d) < need k (%d), so can not "
          u"transformer to DDR mode !!",
          static_cast<int>(next - start), frames, frames_needed);
      m_stOnePassAttr = static_cast<std::uint8_t>(m_stOnePassAttr | kBCExist);
      return 0;
    }
    lengths[s] = static_cast<std::uint16_t>(next - start);
    DbgTcharPrint(
        u"[DoTransformOneByteBadColumn2TwoByte] Plane %d: IsBadColumnTblExist = 0x%02X, wBCTLengthPerPlane = %d "
        u"bSectorIndexPerPlane = %d\n",
        s, exists ? 1 : 0, lengths[s], frames);
  }

  std::uint16_t starts[kSections] = {};
  for (std::size_t s = 1; s < kSections; ++s) starts[s] = static_cast<std::uint16_t>(starts[s - 1] + lengths[s - 1]);
  std::uint8_t le[2 * (kSections - 1)];
  for (std::size_t s = 1; s < kSections; ++s) {
    le[2 * (s - 1)] = static_cast<std::uint8_t>(starts[s]);
    le[2 * (s - 1) + 1] = static_cast<std::uint8_t>(starts[s] >> 8);
  }
  WriteMemory(0xC958, kSpace, le, sizeof le);
  for (std::size_t s = 0; s < kSections; ++s) {
    work.SetBe16(so::kBadColumnFirst + 2 * s, starts[s]);
    work.SetBe16(so::kBadColumnCount + 2 * s, lengths[s]);
  }
  m_stOnePassAttr = static_cast<std::uint8_t>(exists ? m_stOnePassAttr | kBCExist : m_stOnePassAttr & ~kBCExist);
  std::memcpy(entries, new_words.data(), kEntryBytes);
  std::memcpy(bits, new_bits.data(), kSortOutBitBytes);
  return 1;
}
