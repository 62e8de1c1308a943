// Root locations: the record of a candidate row address and the ROM code
// version that decides which candidate list the ROM walks.
#include <algorithm>

#include "block_bitmaps.h"
#include "dginit_k641/dginit_k641.h"
#include "shared/byte_order.h"

namespace bm = dginit_k641::bitmaps;

namespace {

constexpr std::uint8_t kBeyondFlash = 0xAB;
constexpr std::size_t kLevelHalf = 0x4000;  // the second level set starts here
constexpr std::size_t kUserEntries = 4096;
constexpr std::size_t kStrongEntries = 1024;
constexpr std::uint16_t kRomCodeVersionAddress = 0x8FF0;

}  // namespace

// Splits a row address into block, plane and page, then looks up what the tables say of that
// block. With 8 page bits and two FS planes, row 0x012345 gives e = 0x123 and page 0x45, hence
// plane 1 and g = 0x91. The column is left at zero; WalkRootCandidates fills it in. Without boot
// information only dwRow is set.
_RootBlkStatus_K641 CDgInitK641::ChangeBlockType(std::uint32_t row) {
  _RootBlkStatus_K641 r{};
  r.xMarked = 0, r.xListed = 0, r.bQuality = 0, r.bEccLevel = 0;
  r.dwRow = row;
  if (m_pstBoot == nullptr) return r;
  const qv::BootInfo b = Boot();
  const std::uint32_t page_bits = std::min<std::uint32_t>(bPageBitNumber, 16);
  const auto e = static_cast<std::uint16_t>(row >> page_bits);
  const auto page = static_cast<std::uint16_t>(row & ((1u << page_bits) - 1));
  r.wPage = page;
  const std::uint32_t fs_planes = b.FSPlane();
  std::uint32_t plane = 0, g = e, limit = GetPhysicalBlkCntPerCE();
  if (fs_planes == 2) {
    plane = e & 1, g = e / 2, limit /= 2;
  } else if (fs_planes == 4) {
    plane = e & 3, g = e / 4, limit /= 4;
  }
  r.bBlockHigh = static_cast<std::uint8_t>(g / 256);
  r.bBlockLow = static_cast<std::uint8_t>(g % 256);
  r.bPlane = static_cast<std::uint8_t>(plane);
  r.bColumn[0] = r.bColumn[1] = 0;
  // A block past the end of a CE comes back marked, so the good-block pass skips it, and no table
  // is indexed with its number. The limit is per plane, as g is.
  if (g >= limit) {
    r.xMarked = 1;
    r.xListed = 0;
    r.bEccLevel = kBeyondFlash;
    return r;
  }
  const std::uint8_t* levels = m_pbEccLevelTbl;
  // Without a level table each block has level 0, so the level then rules out no candidate.
  const auto level = [&](std::uint32_t x, bool second) {
    return levels == nullptr ? std::uint8_t{0} : bm::Nibble(levels + (second ? kLevelHalf : 0), kLevelHalf, x);
  };
  const std::uint8_t* slc = m_pstBitTbl != nullptr ? m_pstBitTbl->pbSLCTbl : nullptr;
  const std::size_t slc_bytes = m_pstBitTbl != nullptr ? std::size_t{m_pstBitTbl->wTblSectorNum} * 512 : 0;
  // Reads beyond the SLC table, or without one, give 0. In both branches below that use it, 0
  // selects the second level set.
  const auto slc_byte = [&](std::size_t at) -> std::uint8_t { return slc != nullptr && at < slc_bytes ? slc[at] : 0; };
  const bool bit3 = (m_bSortOutAttr & 0x08) != 0, bit4 = (m_bSortOutAttr & 0x10) != 0;
  // Here levels are kept per g, shared by its planes, and the first set applies only when both
  // bits of 0x11 are set in the SLC byte.
  if (Is3DClass() && bit3 && !bit4) {
    r.bEccLevel = level(g, (slc_byte(2 * g + plane) & 0x11) != 0x11);
  } else if (Is3DClass() && bit3) {
    // Here levels are kept per e, and the parity of e picks the SLC bit. With two planes, e = 11
    // gives g = 5 and plane 1, so byte 10 is tested with mask 0x10.
    const std::uint8_t mask = e % 2 == 1 ? 0x10 : 0x01;
    r.bEccLevel = level(e, (slc_byte(2 * g + plane / 2) & mask) == 0);
  } else if (Is3DClass() && !bit4) {
    r.bEccLevel = level(g, false);
  } else {
    r.bEccLevel = level(e, false);
  }
  const std::uint32_t vx_planes = b.VXPlane();
  // The sum rebuilds the plane-interleaved block number, and the division turns it into a VX
  // block: e = 11 with four VX planes is bit 2. The zero test guards the division.
  if (m_pstVxBitTbl != nullptr && vx_planes != 0) {
    const bm::Bits tbl(m_pstVxBitTbl->pbTbl, m_nVxTblBytes);
    r.xMarked = tbl.Get((plane + fs_planes * g) / vx_planes) ? 1 : 0;
  }
  if (b.bmHiddenPageMode() != 0) {
    const std::uint8_t* t = m_ppBootBufG0[qv::kBootEntryStrongPage];
    for (std::size_t i = 0; t != nullptr && i < std::min<std::size_t>(b.wStrongPageNum(), kStrongEntries); ++i) {
      const std::uint16_t entry = qv::Be16(t + 2 * i);
      // In a strong-page entry the low ten bits are compared with the page, and an entry with bit
      // 0x400 set does not list it. User-page entries below are compared whole.
      if ((entry & 0x3FF) == page && (entry & 0x400) == 0) r.xListed = 1;
    }
  } else {
    const std::uint8_t* t = m_ppBootBufG0[qv::kBootEntryUserPage];
    for (std::size_t i = 0; t != nullptr && i < std::min<std::size_t>(b.wUserPageNum(), kUserEntries); ++i)
      if (qv::Be16(t + 2 * i) == page) r.xListed = 1;
  }
  return r;
}

// A failed read also returns 0, so a caller cannot tell it from a version byte of 0.
std::uint8_t CDgInitK641::GetRomCodeVersion() {
  std::uint8_t version = 0;
  if (ReadMemory(kRomCodeVersionAddress, 0, &version, 1) == 0) return 0;
  return version;
}

namespace {

constexpr std::uint8_t kPhysicalMode = 0xA0;

}  // namespace

// Proves a location by erasing its block, writing random data in page-table order and reading the
// location back. A second attempt follows a failed first one. The block's contents are lost once
// the first erase runs, so callers must exclude blocks worth keeping beforehand; the early returns
// come before any erase.
int CDgInitK641::DoBlockTestForRoot(_RootBlkStatus_K641 location, std::uint16_t* block_out, std::uint8_t sectors,
                                    std::uint8_t limit, std::uint8_t* value) {
  // Stays at the limit unless the final read passes, also when only the early N28 check succeeded.
  if (value != nullptr) *value = limit;
  if (m_pstBoot == nullptr || sectors < 2) return 0;
  const qv::BootInfo b = Boot();
  const std::size_t bytes = std::size_t{sectors} * 512;
  // A write buffer starts with its header sector, while a read returns the data first and the
  // status sector last. With 3 sectors, the data is at 512..1535 of a and at 0..1023 of read.
  std::vector<std::uint8_t> a(bytes), filler(bytes), read(bytes);
  for (auto& x : a) x = static_cast<std::uint8_t>(m_Random());
  for (auto& x : filler) x = static_cast<std::uint8_t>(m_Random());
  // The option byte of the physical commands by flash type.
  const std::uint8_t type = b.bFS_Card_Mode()[0];
  const std::uint8_t high = type >> 4, low = type & 0x07;
  const bool hynix_3d = DoCheckHynixMLC_3DNAND() != 0;
  std::uint8_t option = 0x17;
  if (high == 4 && low == 4)
    option = 0x37;
  else if ((high == 4 && low == 1) || high == 5 || high == 8 || hynix_3d)
    option = 0x77;
  const std::uint8_t bct = m_pnHostFlag != nullptr && *m_pnHostFlag != 0 ? 1 : 0;
  // The strong-page table (section 4) or the user page table (section 3).
  const bool strong = (b.bSpecialCaseFlag() & 0x01) != 0 || b.bmHiddenPageMode() != 0;
  const std::uint8_t* table = m_ppBootBufG0[strong ? qv::kBootEntryStrongPage : qv::kBootEntryUserPage];
  const std::size_t count = std::min<std::size_t>(strong ? b.wStrongPageNum() : b.wUserPageNum(),
                                                  strong ? kStrongEntries : kUserEntries);
  const std::uint16_t entry_mask = DoCheckED3_OBP_3DType() ? 0x03FF : 0xFFFF;
  // Page bits of the row address.
  std::uint32_t page_bits = bPageBitNumber;
  // These types take the page bits from the pages per block, rounded up to a power of two: 768
  // pages need 10 bits. Blocks of more than 32768 pages are refused.
  if (high != 4 && high != 5 && high != 8) {
    page_bits = 0;
    while (page_bits < 16 && (1u << page_bits) < b.wPagePerBlock()) ++page_bits;
    if (page_bits == 16) {
      DbgTcharPrint(u"[DoBlockTestForRoot] Can not get max page number!\n");
      return 0;
    }
  }
  page_bits = std::min<std::uint32_t>(page_bits, 16);
  const std::uint32_t row = location.dwRow;
  const auto address = static_cast<std::uint16_t>(row >> page_bits);
  if (block_out != nullptr) *block_out = address;
  const std::uint32_t fs_planes = b.FSPlane();
  // Scales the block to a byte index of the bit table, which has two bytes per g: address 100
  // becomes 200, 100 or 50 with one, two or four planes. A location outside the table is refused
  // before anything is erased.
  const std::uint32_t scaled = fs_planes == 1 ? address * 2u : fs_planes == 4 ? address / 2u : address;
  if (m_pstBitTbl == nullptr || scaled >= 512u * m_pstBitTbl->wTblSectorNum) return 0;
  const std::uint32_t page = row & ((1u << page_bits) - 1);
  const std::uint32_t column = static_cast<std::uint32_t>(location.bColumn[0] << 8 | location.bColumn[1]);
  // Number of the 1024-byte frame within the page; column 0xC00 is frame 3. It selects a bit in
  // the status bytes, hence the k < 8 test in passes.
  const std::uint32_t k = column / 0x400;
  // Column bytes first, then row bytes, each low byte first: column 0xC00 and row 0x012345 give 00
  // 0C 45 23 01. Only the page bits of the row are replaced.
  const auto cycle = [&](std::uint32_t p) {
    const std::uint32_t r = (row & ~((1u << page_bits) - 1)) | p;
    return _st5Cycle_K641{{static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(column >> 8),
                           static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(r >> 8),
                           static_cast<std::uint8_t>(r >> 16)}};
  };
  const int slc = Is3DClass() ? 1 : 0;
  const auto erase = [&] {
    _FS_MODE_ADDRESS_K641 fs{0, location.bBlockHigh, location.bBlockLow, 0, 0, location.bPlane, 0};
    // In this mode both planes of a pair are erased together. With four FS planes, plane 3 erases
    // 2 and 3; with two, planes 0 and 1 are erased.
    if ((m_bED3PseudoPlane != 0 && (DoCheckED3_OBP_3DType() || hynix_3d)) && fs_planes >= 2) {
      const std::uint8_t first = fs_planes == 4 ? static_cast<std::uint8_t>(location.bPlane & 2) : 0;
      for (std::uint8_t q = first; q < first + 2; ++q) {
        fs.bPlane = q;
        EraseFSBlock(&fs, slc);
      }
      return;
    }
    EraseFSBlock(&fs, slc);
  };
  // The page read back passes: its status sector holds A's header bytes, the
  // data is A's, and the location's frame decoded.
  const auto passes = [&]() {
    const std::uint8_t* status = read.data() + bytes - 512;
    return std::equal(a.begin(), a.begin() + 8, status) &&
           std::equal(read.begin(), read.end() - 512, a.begin() + 512) && k < 8 && ((status[56] >> k) & 1) == 0 &&
           ((status[64] >> k) & 1) == 0;
  };
  const auto read_location = [&]() {
    // Clearing first keeps data of an earlier good read from passing for this one.
    std::fill(read.begin(), read.end(), 0);
    return ReadPhysicalCycleAddressData(0, bct, kPhysicalMode, option, cycle(page), read.data(), sectors) != 0;
  };
  erase();
  bool passed = false;
  for (int attempt = 0; attempt < 2 && !passed; ++attempt) {
    // Flash pages cannot be rewritten without an erase, so the second attempt starts from a clean
    // block too.
    if (attempt == 1) erase();
    const _st5Cycle_K641 at = cycle(page);
    DbgTcharPrint(u"[DoBlockTestForRoot] Root Location:0x%02X,0x%02X,0x%02X,0x%02X,0x%02X.\n", at.c[0], at.c[1],
                  at.c[2], at.c[3], at.c[4]);
    DbgTcharPrint(u"[DoBlockTestForRoot] Write Root Location Page.\n");
    bool early = false;
    for (std::size_t i = 0; table != nullptr && i < count; ++i) {
      const std::uint32_t r = qv::Be16(table + 2 * i) & entry_mask;
      const std::uint32_t s = i + 1 < count ? (qv::Be16(table + 2 * (i + 1)) & entry_mask) : 0xFFFF;
      // The location is written where its page falls in the table's order, even if the table does
      // not list it. With entries 0, 4, 9 and page 6, the data goes to page 6 in place of entry 4.
      // A page below the first entry is not written, and the read back then fails.
      if (page >= r && page < s) {
        if (WritePhysicalCycleAddressData(0, bct, kPhysicalMode, option, cycle(page), a.data(), sectors) == 0)
          DbgTcharPrint(u"[DoBlockTestForRoot] 5 cycle vendor write command failed\n");
        // On N28 flash a good read right after the write is enough, whatever the later page writes
        // do to the final read.
        if (DoCheckN28Flash() && read_location() && passes()) early = true;
      } else if (attempt == 0) {
        // Filler goes only into the first attempt; the second judges the location's page with the
        // other pages left erased.
        WritePhysicalCycleAddressData(0, bct, kPhysicalMode, option, cycle(r), filler.data(), sectors);
      }
    }
    if (!read_location()) {
      DbgTcharPrint(u"[DoBlockTestForRoot] 5 cycle vendor read command failed\n");
      passed = early;
      continue;
    }
    DbgTcharPrint(u"[DoBlockTestForRoot] Read Root Location Page.\n");
    if (passes()) {
      passed = true;
      // The status sector holds a value per frame from byte 32; the search compares it with its
      // thresholds.
      if (value != nullptr) *value = read[bytes - 512 + 32 + k];
    } else {
      passed = early;
    }
  }
  // The block is left erased on success as well, with no test data in it.
  erase();
  return passed ? 1 : 0;
}

namespace {

constexpr std::uint32_t kThresholdStep = 8;
constexpr std::uint32_t kMinimumSlots = 2;
constexpr std::uint8_t kFailedCandidate = 0xAB;
constexpr float kSearchProgress = 0.3f;
constexpr platform::Millis kSearchTimeLimit{300'000};

}  // namespace

// Lists the standard candidates for WalkRootCandidates. Normally each row is tried at columns 0,
// 0x400, 0x800 and 0xC00; with the ignore bit it is tried once, at a column that rotates with d,
// so d = 6 gets 0x800. Each outer step starts a group.
int CDgInitK641::DoSearchRootBlock(int timed) {
  namespace rc = dginit_k641::root_candidates;
  m_stStatus.xResult = 0;
  if (m_pstBoot == nullptr) return 0;
  const bool ignore_rb = Boot().bmIgnoreRB() != 0;
  std::vector<RootCandidate> list;
  for (std::uint32_t c = 0; c < rc::kStandardOuter; ++c)
    for (std::uint32_t k = 0; k < (ignore_rb ? 1u : 4u); ++k)
      for (std::uint32_t d = 0; d < rc::kStandardInner; ++d)
        list.push_back({0, k, d, rc::StandardRow(c, d), static_cast<std::uint16_t>((ignore_rb ? d % 4 : k) * 0x400),
                        k == 0 && d == 0});
  return WalkRootCandidates(list, timed != 0, false);
}

// Fills m_stRootBlk over rising thresholds, first from good blocks and then from marked ones.
// Returns 1 once all slots are accepted, or at the end if at least two are; a stop or timeout
// returns 0 even if slots were already accepted.
int CDgInitK641::WalkRootCandidates(const std::vector<RootCandidate>& list, bool timed, bool trace_rows) {
  const qv::BootInfo b = Boot();
  const bool need_listed = (b.bFS_Card_Mode()[3] & 0x02) != 0;
  // A ReMP without a sorting table, or one with an imported table, keeps the
  // earlier system's blocks: they are no candidates.
  const bool keep_system = m_enMPInitialState == 3 || m_enSortingTableExist != 0;
  const std::uint32_t fs_shift = b.FSPlane() >= 4 ? 2 : b.FSPlane() >= 2 ? 1 : 0;
  const auto system_block = [&](const _RootBlkStatus_K641& r) {
    if (!keep_system) return false;
    // Rebuilds the plane-interleaved block number that ChangeBlockType split: block 0x91, plane 1
    // and shift 1 give 0x123.
    const std::uint32_t fs_address = ((r.bBlockHigh * 256u + r.bBlockLow) << fs_shift) + r.bPlane;
    return DoCheckSysBlkInfoBlkByFsAddr(0, static_cast<std::uint16_t>(fs_address)) != 0;
  };
  const platform::Millis start = m_pClock->Now();
  // Last value measured per candidate, 0 while untested. It outlives the rounds, so a candidate is
  // not tested again until the threshold exceeds its value.
  std::vector<std::uint8_t> entries(list.size(), 0);
  std::uint32_t found = 0, tests = 0;
  const auto stopped = [&]() { return RootProgressStopped(kSearchProgress); };
  // Looks at all slots, including those holding only a fallback, so one block never fills two
  // slots through different rows or columns.
  const auto taken = [&](const _RootBlkStatus_K641& r) {
    for (const _RootBlkStatus_K641& slot : m_stRootBlk)
      if (slot.bBlockHigh == r.bBlockHigh && slot.bBlockLow == r.bBlockLow && slot.bPlane == r.bPlane) return true;
    return false;
  };
  const auto valid = [&]() {
    DbgTcharPrint(u"[DoAssignRootBootBlkUseInitCode] Valid candidate %d\n", found);
    return 1;
  };
  for (int pass = 0; pass < 2; ++pass) {  // good blocks, then marked ones
    for (std::uint32_t threshold = kThresholdStep; threshold < dginit_k641::kEccLevelLimit; threshold += kThresholdStep) {
      for (std::size_t n = 0; n < list.size(); ++n) {
        const RootCandidate& cand = list[n];
        if (cand.group_start) {
          if (stopped()) return 0;
          if (timed && m_pClock->Now() - start > kSearchTimeLimit) return 0;
        }
        if (trace_rows)
          DbgTcharPrint(u"[DoAssignRootBootBlkUseInitCode] (0x%02X,0x%02X,0x%02X) dwTmp  = 0x%02X !!\n", cand.pass,
                        cand.column_index, cand.index, cand.row);
        if (found >= dginit_k641::kRootLocations) return valid();
        _RootBlkStatus_K641 r = ChangeBlockType(cand.row);
        r.bColumn[0] = static_cast<std::uint8_t>(cand.column >> 8);
        r.bColumn[1] = static_cast<std::uint8_t>(cand.column);
        // These filters must come before the test, which erases the block. The system-block check
        // in particular protects data that is to be kept.
        if ((r.xMarked != 0) != (pass == 1) || r.bEccLevel >= dginit_k641::kEccLevelLimit || taken(r) ||
            (need_listed && r.xListed == 0) || system_block(r) || entries[n] >= threshold)
          continue;
        if (stopped()) return 0;
        std::uint16_t block = 0;
        std::uint8_t value = 0;
        ++tests;
        // The fourth slot is tested with 8 data sectors instead of 2. When all four are filled,
        // WriteRootBlock puts the share table there.
        if (DoBlockTestForRoot(r, &block, found == 3 ? 9 : 3, dginit_k641::kEccLevelLimit, &value) == 0) {
          DbgTcharPrint(u"[DoAssignRootBootBlkUseInitCode] Failed\n");
          entries[n] = kFailedCandidate;
        } else if (value < threshold + kThresholdStep) {
          // The value from an earlier round, or 0 when the candidate is accepted at its first
          // test.
          r.bQuality = entries[n];
          m_stRootBlk[found++] = r;
          DbgTcharPrint(u"[DoAssignRootBootBlkUseInitCode] Candidate %d of %d Passed and match ecc level\n", found, 4);
        } else {
          DbgTcharPrint(u"[DoAssignRootBootBlkUseInitCode] Candidate %d of %d Passed but does not match ecc level\n",
                        found + 1, 4);
          entries[n] = value;
          // Keeps the candidate as a fallback in the first unaccepted slot of worse quality,
          // replacing what is there. It does not raise found, so a later accepted candidate may
          // overwrite it.
          for (std::uint32_t s = found; s < dginit_k641::kRootLocations; ++s)
            if (m_stRootBlk[s].bQuality > value) {
              r.bQuality = value;
              m_stRootBlk[s] = r;
              break;
            }
        }
      }
      if (found >= dginit_k641::kRootLocations) break;
    }
    if (found >= dginit_k641::kRootLocations) break;
    if (pass == 0)
      DbgTcharPrint(u"[DoAssignRootBootBlkUseInitCode] Good block only verify  0x%02X  times\n", tests);
    else
      DbgTcharPrint(u"[DoAssignRootBootBlkUseInitCode] Total Verify  0x%02X  times\n", tests);
  }
  // Fallbacks do not count towards this minimum, though they stay in their slots.
  if (found >= kMinimumSlots) return valid();
  DbgTcharPrint(
      u"[DoAssignRootBootBlkUseInitCode] Valid candidate %d less than minimum requirement %d, return "
      u"NO_ROOT_BLOCK_FOUND\n",
      found, 2);
  return 0;
}
