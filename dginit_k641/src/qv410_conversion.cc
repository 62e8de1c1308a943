// The sort-out of a drive that arrives with a table of the older QV410 sorting
// tool: the better of the table's two test patterns (or both together) gives the
// page list, the strong pages and the block map; the table's bad columns give
// the bad-column list with its frame starts. The table is host data: every size
// it names is checked against the host's area and the sort-out regions before
// the sort-out is touched.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bad_column_entries.h"
#include "dginit_k641/dginit_k641.h"

namespace {

namespace so = dginit_k641::sort_out;
namespace bc = dginit_k641::bad_columns;

constexpr std::size_t kHostAreaBytes = 0x18000;
constexpr std::size_t kUnit = 4160;
constexpr std::size_t kPattern0 = 0x1040;
constexpr std::size_t kPattern1 = 0x2080;
constexpr std::size_t kBadColumnUnit = 0x5140;
constexpr std::size_t kSecondHeader = 0x6180;
constexpr std::size_t kWordLine0 = 0x71C0;
constexpr std::size_t kWordLine1 = 0x8200;
constexpr std::size_t kPageListEntries = 4096;
constexpr std::size_t kStoredPageEntries = 1024;
constexpr std::size_t kStrongEntries = 1024;
constexpr std::size_t kBitBytes = 256;
// The block map's room ends where the ECC levels begin, so this difference is the largest map that
// can be copied without running into them.
constexpr std::size_t kBlockMapBytes = so::kEccLevels - so::kBlockBitmap;
constexpr std::size_t kPlaneRecords = 7;
constexpr std::size_t kShareEntryBytes = 8;

constexpr std::uint8_t kBCExist = 0x04;

// The QV410 table over the host's area: named fields, big-endian 16-bit values.
class Qv410Table {
 public:
  // Holds only a pointer into the host's area: it copies nothing, and its readers check no bounds.
  // An offset taken from the table must pass Fits before At or Be16 uses it.
  explicit Qv410Table(const std::uint8_t* p) : p_(p) {}
  std::uint16_t Blocks() const { return Be16(10); }
  std::uint8_t Sectors() const { return p_[18]; }
  std::uint8_t PbdCount() const { return p_[25]; }
  std::uint16_t PageMapStart() const { return Be16(58); }  // c
  std::uint16_t PageMapEnd() const { return Be16(60); }    // d
  std::uint8_t PartNumber9() const { return p_[256]; }
  std::uint8_t PartNumber11() const { return p_[258]; }
  std::uint8_t AttributeEx2() const { return p_[410]; }
  std::uint16_t WordLineStart() const { return Be16(kSecondHeader + 58); }  // g
  std::uint16_t WordLineEnd() const { return Be16(kSecondHeader + 60); }    // h
  bool HasBadColumns() const { return std::memcmp(p_ + kBadColumnUnit, "_BCT", 4) == 0; }
  const std::uint8_t* At(std::size_t offset) const { return p_ + offset; }
  std::uint16_t Be16(std::size_t at) const { return static_cast<std::uint16_t>((p_[at] << 8) | p_[at + 1]); }

 private:
  const std::uint8_t* p_;
};

// Comparing the length with what is left after the offset, rather than adding the two, keeps a
// huge value from wrapping round and passing.
bool Fits(std::size_t offset, std::size_t length) { return offset <= kHostAreaBytes && length <= kHostAreaBytes - offset; }

// In these maps a set bit means unusable, so the clear bits are the good pages or blocks. Whole
// bytes are counted, so any padding bits in the last byte count as they stand.
std::uint32_t ClearBits(const std::vector<std::uint8_t>& map) {
  std::uint32_t n = 0;
  for (const std::uint8_t b : map)
    for (int k = 0; k < 8; ++k) n += ((b >> k) & 1) == 0 ? 1 : 0;
  return n;
}

// One way to use the drive: its page and block maps, with set bits unusable, and the size that
// follows from them.
struct Candidate {
  std::vector<std::uint8_t> pages, blocks;
  std::uint32_t page_count = 0, block_count = 0, sectors = 0;
};

}  // namespace

// Works in two stages: the first reads the table into local buffers and may refuse at several
// points, the second writes the sort-out. Returns 1 when the sort-out was built and 0 on a
// refusal, so a new check belongs in the first stage.
int CDgInitK641::DoBuildSortOutByORCASortingTbl() {
  const auto refuse = [this](const char16_t* why) {
    DbgTcharPrint(u"[DoBuildSortOutByORCASortingTbl] %s\n", why);
    return 0;
  };
  if (m_pbHostPointer == nullptr || m_pstBoot == nullptr || m_pstSortInfo == nullptr)
    return refuse(u"No sorting table.");
  const Qv410Table q(m_pbHostPointer);
  const qv::BootInfo b = Boot();

  // --- Sizes the table names, all checked before anything is written ----------
  const std::uint32_t s = q.Sectors();
  // Offsets within a unit: the page map fills bytes c up to d and the block map follows at d. In
  // the two word-line units, g and h play the same parts.
  const std::uint32_t c = q.PageMapStart(), d = q.PageMapEnd();
  const std::uint32_t g = q.WordLineStart(), h = q.WordLineEnd();
  // Rounded up to whole bytes: 1001 blocks need 126 bytes, not 125.
  const std::uint32_t m = (std::uint32_t{q.Blocks()} + 7) / 8;
  // A reversed pair gives 0 here instead of a wrapped unsigned size; the check on the map ends
  // below then refuses it.
  const std::uint32_t page_bytes = d >= c ? d - c : 0;
  const std::uint32_t wl_bytes = h >= g ? h - g : 0;
  const std::uint32_t flash_type = b.Flash_Type();
  // Pages per word line. It stays 0 for a flash type not listed here, which must be refused
  // because w is a divisor later on.
  std::uint32_t w = 0;
  if (flash_type == 4 || flash_type == 5 || flash_type == 7 || flash_type == 8) w = 3;
  else if (flash_type == 1 || flash_type == 6) w = 2;
  else if (flash_type == 0) w = 1;
  const std::uint32_t page_size = static_cast<std::uint32_t>((m_pstBoot[186] << 8) | m_pstBoot[187]);
  const std::uint32_t planes = b.FSPlane();
  // s / 2 is the number of frames in a page and a divisor for the spare bytes, so it must be at
  // least 1.
  if (s < 2) return refuse(u"Sectors per page below 2.");
  if (w == 0) return refuse(u"Flash type without pages per word line.");
  if (d < c || g > h) return refuse(u"Map ends before its start.");
  if (page_bytes * 8 > kPageListEntries) return refuse(u"Page map larger than the page list.");
  if (m > kBlockMapBytes) return refuse(u"Block map larger than the sort-out's.");
  if (!Fits(kPattern0 + d, m) || !Fits(kPattern1 + d, m) || !Fits(kWordLine0 + h, m) || !Fits(kWordLine1 + h, m) ||
      !Fits(kPattern0 + c, page_bytes) || !Fits(kPattern1 + c, page_bytes) || !Fits(kWordLine0 + g, wl_bytes) ||
      !Fits(kWordLine1 + g, wl_bytes))
    return refuse(u"Maps outside the table.");
  if (page_size >= bc::kEndColumn) return refuse(u"Page size outside the column range.");

  // The bad-column unit: per plane a count and that many columns.
  const bool has_bct = q.HasBadColumns();
  // One list per plane. Without a bad-column unit they stay empty, and the walk below then records
  // frame starts only.
  std::vector<std::vector<std::uint16_t>> listed(planes);
  if (has_bct) {
    std::size_t at = kBadColumnUnit + 8;
    for (std::uint32_t p = 0; p < planes; ++p) {
      if (at + 2 > kBadColumnUnit + kUnit) return refuse(u"Bad-column unit overruns.");
      const std::uint16_t count = q.Be16(at);
      at += 2;
      // The count comes from the table, so its whole run is checked before any column is read. A
      // count of 3 takes 2 + 6 bytes of the unit.
      if (at + 2 * std::size_t{count} > kBadColumnUnit + kUnit) return refuse(u"Bad-column unit overruns.");
      for (std::uint16_t k = 0; k < count; ++k, at += 2) listed[p].push_back(q.Be16(at));
    }
  }

  // --- The attribute and the ECC mode ---------------------------------------
  std::uint8_t attr = 0x01;
  if (has_bct) attr |= kBCExist;
  if ((q.AttributeEx2() & 0x04) != 0) attr |= 0x08;
  if ((q.AttributeEx2() & 0x10) != 0) attr |= 0x20;
  if (q.PartNumber9() != 'B') attr |= 0x40;
  std::size_t max_bc = 0;
  for (const auto& l : listed) max_bc = std::max(max_bc, l.size());
  // The bytes left for each 1024 data bytes, taken from the plane with the most bad columns so
  // that one mode suits them all. With a page of 18432 bytes, 32 sectors and 32 bad columns,
  // (18432 - 16384 - 32) / 16 = 126.
  const auto spare = static_cast<std::uint8_t>((std::int64_t{page_size} - std::int64_t{s} * 512 -
                                                static_cast<std::int64_t>(max_bc)) / (s / 2));
  std::uint8_t mode = 0;
  // Tries the highest mode first and keeps the first whose parity is strictly below the spare
  // bytes. Mode 0 remains if none qualifies.
  for (std::uint8_t k = 7; k >= 1 && mode == 0; --k) {
    std::uint32_t parity = 0;
    if (bc::Parity(k, parity) && parity < spare) mode = k;
  }
  const bool limited = b.bmECCMode() < mode;
  if (limited) mode = b.bmECCMode();
  // Looked up again for the final mode, since the boot limit may have lowered it and the frame
  // lengths in the column walk depend on this value.
  std::uint32_t parity = 0;
  bc::Parity(mode, parity);
  const std::uint8_t card0 = b.bFS_Card_Mode()[0];
  std::uint8_t sort_mode = 0;
  if (card0 >= 0x40)
    sort_mode = static_cast<std::uint8_t>((m_bED3PseudoPlane != 0 ? 2 : 16) + (q.PartNumber11() == 'E' ? 4 : 8));

  // --- Word lines into pages, the three candidates and the choice ------------
  const auto copy = [&](std::size_t offset, std::size_t n) {
    // A copy, because the maps are merged in place below and the host's table must stay unchanged.
    return std::vector<std::uint8_t>(q.At(offset), q.At(offset) + n);
  };
  Candidate cand[3];
  cand[0].pages = copy(kPattern0 + c, page_bytes);
  cand[0].blocks = copy(kPattern0 + d, m);
  cand[1].pages = copy(kPattern1 + c, page_bytes);
  cand[1].blocks = copy(kPattern1 + d, m);
  std::vector<std::uint8_t> expansion(page_bytes, 0);
  for (int pattern = 0; pattern < 2; ++pattern) {
    const std::size_t base = pattern == 0 ? kWordLine0 : kWordLine1;
    // A bad word line makes all its w pages bad. With w = 3, bit 5 marks pages 15, 16 and 17: bit
    // 7 of byte 1, then bits 0 and 1 of byte 2.
    for (std::size_t bit = 0; bit < std::size_t{wl_bytes} * 8; ++bit) {
      if (((q.At(base + g)[bit / 8] >> (bit % 8)) & 1) == 0) continue;
      // Pages past the page map have no place in it.
      for (std::size_t k = w * bit; k < w * bit + w && k < expansion.size() * 8; ++k)
        expansion[k / 8] = static_cast<std::uint8_t>(expansion[k / 8] | (1u << (k % 8)));
    }
    for (std::size_t i = 0; i < page_bytes; ++i) cand[pattern].pages[i] |= expansion[i];
    if (card0 >= 0x40)
      for (std::size_t i = 0; i < m; ++i) cand[pattern].blocks[i] |= q.At(base + h)[i];
  }
  // Using both patterns trades pages for blocks: a page must be good in both maps (OR of the bad
  // bits), while a block is lost only when both mark it bad (AND). This must follow the loop
  // above, so that the word-line marks are included.
  cand[2].pages.resize(page_bytes);
  cand[2].blocks.resize(m);
  for (std::size_t i = 0; i < page_bytes; ++i) cand[2].pages[i] = cand[0].pages[i] | cand[1].pages[i];
  for (std::size_t i = 0; i < m; ++i) cand[2].blocks[i] = cand[0].blocks[i] & cand[1].blocks[i];
  constexpr const char16_t* kNames[3] = {u"Pattern 0", u"Pattern 1", u"2Pattern"};
  for (int k = 0; k < 3; ++k) {
    Candidate& x = cand[k];
    x.page_count = ClearBits(x.pages);
    x.block_count = ClearBits(x.blocks);
    // Sectors are 512 bytes, so a shift by 11 gives MB: 768 pages x 2000 blocks x 32 sectors =
    // 49152000 sectors, or 24000 MB.
    x.sectors = x.page_count * x.block_count * s;
    DbgTcharPrint(u"[DoBuildSortOutByORCASortingTbl] %s - w8LCPageCnt  = 0x%04X !!\n", kNames[k], x.page_count);
    DbgTcharPrint(u"[DoBuildSortOutByORCASortingTbl] %s - wGoodBlockCnt  = 0x%04X !!\n", kNames[k], x.block_count);
    DbgTcharPrint(u"[DoBuildSortOutByORCASortingTbl] %s - dwTotalSizeBySector  = 0x%08X !!\n", kNames[k], x.sectors);
    DbgTcharPrint(u"[DoBuildSortOutByORCASortingTbl] %s - TotalCapacity  = %d MB !!\n\n", kNames[k], x.sectors >> 11);
  }
  const std::uint32_t s0 = cand[0].sectors, s1 = cand[1].sectors, s2 = cand[2].sectors;
  // A single pattern wins only when it is strictly larger than both other candidates; every other
  // case, ties included, takes the combination. Sizes of 100, 120 and 110 pick pattern 1, but 100,
  // 120 and 120 pick the combination.
  int pick = 1;
  if (s1 < s0 && s2 < s0) pick = 0;
  else if (s1 <= s0 || s2 >= s1) pick = 2;
  const Candidate& best = cand[pick];

  std::vector<std::uint8_t> page_list(2 * kPageListEntries, 0);
  const std::uint32_t pages = ChangeBitMaptoIndex(best.pages.data(), page_bytes, page_list.data(), kPageListEntries);
  std::vector<std::uint8_t> strong(2 * kStrongEntries, 0);
  if (flash_type == 4 || flash_type == 5 || flash_type == 8) {
    // Rounded up because a last, incomplete group still takes an entry: 3073 pages at w = 3 would
    // need 1025.
    if ((pages + w - 1) / w > kStrongEntries) return refuse(u"Strong list larger than its region.");
    for (std::uint32_t k = 0; k * w < pages; ++k) {
      const std::uint32_t page = (page_list[2 * k * w] << 8) | page_list[2 * k * w + 1];
      strong[2 * k] = static_cast<std::uint8_t>((page / w) >> 8);
      strong[2 * k + 1] = static_cast<std::uint8_t>(page / w);
    }
  }

  // --- The bad-column walk, one entry index across the planes ---------------
  std::vector<std::uint8_t> words(2 * so::kBadColumnEntries, 0), bits(kBitBytes, 0);
  const bc::Entries list(words.data(), so::kBadColumnEntries, bits.data(), kBitBytes);
  std::uint32_t total = 0;
  std::uint16_t first[kPlaneRecords] = {}, count[kPlaneRecords] = {};
  const auto add = [&](std::uint32_t column, bool frame_start) {
    // Entries beyond the region are not stored but still counted, so the check after the walk sees
    // the full length.
    if (total < so::kBadColumnEntries) list.Set(total, static_cast<std::uint16_t>(column), frame_start);
    ++total;
  };
  for (std::uint32_t p = 0; p < planes; ++p) {
    const std::uint32_t before = total;
    const std::vector<std::uint16_t>& own = listed[p];
    std::size_t next = 0;
    std::uint32_t column = 0, starts = 1, data = 0;
    bool first_frame = true;
    // Bad columns at the very start get no entries; the first frame simply begins after them. A
    // list of 0, 1, 2, 7 starts it at column 3, with 7 next to be met.
    if (!own.empty() && own[0] == 0)
      while (next < own.size() && own[next] == column) ++next, ++column;  // the run from column 0 is passed over
    add(column, true);
    for (; column < page_size; ++column) {
      // Only good columns count towards a frame, so each bad one pushes its end back. If a first
      // frame took 1100 columns and column 10 were bad, the next would start at 1101. This test
      // comes before the bad-column test, so a bad column on a frame edge gets its start entry
      // first and its bad entry second.
      if (data >= bc::FrameLength(parity, first_frame)) {
        if (starts == s / 2) break;
        add(column, true);
        ++starts;
        data = 0;
        first_frame = false;
      }
      // Only the next listed column is compared, so the walk relies on the list being in ascending
      // order.
      if (next < own.size() && column == own[next]) {
        add(column, false);
        ++next;
      } else {
        ++data;
      }
    }
    // The count covers frame starts as well as bad columns. Planes beyond the seven records still
    // add to the list but get no record.
    if (p < kPlaneRecords) count[p] = static_cast<std::uint16_t>(total - before);
  }
  if (total > so::kBadColumnEntries) return refuse(u"Bad-column list larger than its region.");
  const std::uint32_t records = std::min<std::uint32_t>(b.bBadColumnSectPerCE(), kPlaneRecords);
  // Each plane's entries follow those of the plane before, so the first index is a running sum:
  // counts of 20, 18 and 25 give 0, 20 and 38. Records past the limit keep 0.
  for (std::uint32_t k = 1; k < records; ++k) first[k] = static_cast<std::uint16_t>(first[k - 1] + count[k - 1]);

  // --- Everything fits: the sort-out ------------------------------------------
  DbgTcharPrint(u"[DoBuildSortOutByORCASortingTbl]IDBT Info: SORT_ATTRIBUTE_EX2 = 0x%02X, numberOfPBD=%d,"
                u"QVdgPartNumber[11]= %c\r\n",
                q.AttributeEx2(), q.PbdCount(), q.PartNumber11());
  if (limited)
    DbgTcharPrint(u"[DoBuildSortOutByORCASortingTbl] Error! bmECCMode > m_pstFsCrdMod->bmECCMode. Over limit!!\n");
  if (pick == 0)
    DbgTcharPrint(u"[DoBuildSortOutByORCASortingTbl] Pattern 0 Only is Best Mode = %d MB !!\n", s0 >> 11);
  else if (pick == 2)
    DbgTcharPrint(u"[DoBuildSortOutByORCASortingTbl] 2Pattern is Best Mode = %d MB !!\n", s2 >> 11);
  else
    DbgTcharPrint(u"[DoBuildSortOutByORCASortingTbl] Pattern 1 Only is Best Mode = %d MB !!\n", s1 >> 11);
  m_stOnePassAttr = attr;
  // Clears the whole table first, so fields not set below read as 0 and nothing of an earlier
  // sort-out remains.
  std::fill_n(m_bSortOutBuf, so::kTableBytes, 0);
  const so::SortOutTable t = SortOut();
  std::memcpy(m_bSortOutBuf + so::kPageTable, page_list.data(), 2 * kStoredPageEntries);
  t.SetBe16(so::kPagesPerBlock, static_cast<std::uint16_t>(pages));
  t.SetByte(so::kQv410Marks, 0x20);
  t.SetByte(so::kQv410Marks + 1, 0x20);
  t.SetByte(so::kSectorsPerPage, static_cast<std::uint8_t>(s));
  t.SetByte(so::kSortMode, sort_mode);
  t.SetBe16(so::kSlcPageCount, static_cast<std::uint16_t>(pages / w));
  t.SetByte(so::kEccMode, mode);
  const std::uint8_t params[] = {1, 1, 0x10, 0x82, 0x82, 0, 0};
  std::memcpy(m_bSortOutBuf + so::kOperationA, params, sizeof params);
  t.SetByte(so::kSpecialCase, static_cast<std::uint8_t>(0x80 | (q.AttributeEx2() & 0x10)));
  t.SetByte(so::kExtraFlags, static_cast<std::uint8_t>(0x20 | ((q.AttributeEx2() & 0x04) != 0 ? 0x08 : 0)));
  for (std::size_t k = 0; k < kPlaneRecords; ++k) {
    t.SetBe16(so::kBadColumnFirst + 2 * k, first[k]);
    t.SetBe16(so::kBadColumnCount + 2 * k, count[k]);
  }
  t.SetByte(so::kOnePassAttribute, m_stOnePassAttr);
  std::memcpy(m_bSortOutBuf + so::kSlcPageTable, strong.data(), strong.size());
  std::memcpy(m_bSortOutBuf + so::kBadColumns, words.data(), words.size());
  std::memcpy(m_bSortOutBuf + so::kBadColumnBits, bits.data(), bits.size());
  std::memcpy(m_bSortOutBuf + so::kBlockBitmap, best.blocks.data(), m);
  std::fill(m_bSortOutBuf + so::kEccLevels, m_bSortOutBuf + so::kProgramEraseFailBitmap, 0x11);

  // The share-table blocks are the drive's own: marked unusable in the block map.
  for (std::size_t k = 0; k < 3; ++k) {
    // Five bytes of each eight-byte entry are stored, in the order 1, 6, 2, 4, 3.
    const std::uint8_t* e = m_pstSortInfo->bShareTblEntries + kShareEntryBytes * k;
    const std::size_t at = so::kShareTableLocations + 5 * k;
    t.SetByte(at, e[1]);
    t.SetByte(at + 1, e[6]);
    t.SetByte(at + 2, e[2]);
    t.SetByte(at + 3, e[4]);
    t.SetByte(at + 4, e[3]);
    // Planes are interleaved in the block map: with e[1] = 0, e[2] = 5, e[6] = 1 and two planes,
    // the bit is 5 x 2 + 1 = 11. The marking has to come after the block map is copied in, or the
    // copy would wipe it out.
    const std::uint32_t bit = (std::uint32_t{e[1]} + e[2]) * planes + e[6];
    if (bit < kBlockMapBytes * 8) t.SetBit(so::kBlockBitmap, bit, true);
  }
  return 1;
}
