// Virtual slot 9: the root locations the ROM will find, around the search the
// bad-column translation set-up, then the boot block reservation.
#include <algorithm>

#include "dginit_k641/dginit_k641.h"
#include "shared/byte_order.h"

namespace {

// Finds the root block locations and stores them in BootInfo, then prepares the boot area that
// depends on them. DoAssignRootBootBlkUseInitCode drives the slot: it turns the bad-column
// translation off, searches by controller revision, derives the root words, turns the translation
// on again, reserves boot blocks and builds the boot copy of the bad-column table. m_stRootBlk
// links the steps, so it must be filled before the words and the extra code pages are worked out.
// Results and errors travel in m_stStatus. DoSetupInitSearchRoot and FSBlockTest stand beside this
// path, one loading search parameters into controller memory, the other testing a single block.
constexpr std::uint16_t kExtIntByte = 71;       // controller byte of space 1 kept across the slot
constexpr std::uint16_t kRootOptionByte = 32;   // controller byte of space 2 for high option modes
constexpr std::size_t kRootWords = 464;         // BootInfo: the four root block words, low byte first
constexpr std::size_t kRootWordsCleared = 12;   // the words and the next four bytes
constexpr std::size_t kCtrlRevisionByte = 290;
constexpr std::size_t kAaVersionByte = 1020;
constexpr std::size_t kBootTypeBytes = 250;     // 250 and 251, cleared at the end
constexpr std::uint16_t kUnfilledSlot = 0xFFFF;  // the readers of the root words stop there

}  // namespace

// Without a callback the slot runs on. A stop answer puts DG_USER_STOP in m_stStatus, so the
// caller can return that status unchanged.
bool CDgInitK641::RootProgressStopped(float fraction) {
  if (m_pfnDgProgressCallback == nullptr) return false;
  std::uint8_t answer = 0;
  m_pfnDgProgressCallback(m_bPort, 0, &answer, fraction);
  if (answer != kStopStatus) return false;
  m_stStatus = {0, STEP_FUNCTION_SCAN, DG_USER_STOP};
  return true;
}

// Builds the candidate rows in the order they are to be tried and leaves the testing to
// WalkRootCandidates. Clearing xResult first lets the caller recognise a user stop by its error
// code together with a zero result.
int CDgInitK641::DoSearchRootBlock_ROM_CODE_BA() {
  namespace rc = dginit_k641::root_candidates;
  m_stStatus.xResult = 0;
  if (m_pstBoot == nullptr) return 0;
  const std::uint8_t maker = Boot().bFS_Card_Mode()[0] & 0x07;
  // Pass 0 walks the list once at column 0, pass 1 once per column.
  std::vector<RootCandidate> list;
  for (std::uint32_t l = 0; l < rc::kBaCandidates; ++l) list.push_back({0, 0, l, rc::BaRow(l, 0, maker), 0, l == 0});
  // Pass 1 walks the whole list at columns 0, 0x400, 0x800 and 0xC00 in turn. The last field is
  // true on the first candidate of a walk.
  for (std::uint32_t k = 0; k < 4; ++k)
    for (std::uint32_t l = 0; l < rc::kBaCandidates; ++l)
      list.push_back({1, k, l, rc::BaRow(l, 1, maker), static_cast<std::uint16_t>(k * 0x400), l == 0});
  return WalkRootCandidates(list, false, true);
}

// Leaves through finish, which logs the end and returns a copy of m_stStatus, so the status has to
// be set before finish is called; fail does both.
_stDll_Status_K641 CDgInitK641::DoAssignRootBootBlkUseInitCode(std::uint8_t*) {
  static constexpr char16_t kEnd[] =
      u"[DoAssignRootBootBlkUseInitCode] End DoAssignRootBootBlkUseInitCode process!@@";
  const auto finish = [&]() {
    DbgTcharPrint(kEnd);
    return m_stStatus;
  };
  const auto fail = [&](std::uint8_t error) {
    m_stStatus = {0, STEP_FUNCTION_SCAN, error};
    return finish();
  };
  if (RootProgressStopped(0.2f)) return finish();
  if (m_pstBoot == nullptr) return fail(DG_NO_ROOT_BLOCK_FOUND);
  const qv::BootInfo b = Boot();
  // Points into the same bytes that b reads, so a write through raw is visible to the getters of
  // b.
  std::uint8_t* raw = b.bytes().data();
  for (_RootBlkStatus_K641& r : m_stRootBlk) r = _RootBlkStatus_K641{};
  std::fill(raw + kRootWords, raw + kRootWords + kRootWordsCleared, 0);
  raw[kCtrlRevisionByte] = m_bCtrlRevision;
  std::uint8_t ext_int = 0;
  // The old value counts as saved only if the read succeeded; otherwise the byte is neither
  // changed here nor written back near the end. The change sets the top three bits to 001, so 0xC3
  // becomes 0x23.
  const bool keep_ext_int = m_bVXExtIntMode == 2 && ReadMemory(kExtIntByte, 1, &ext_int, 1) != 0;
  if (keep_ext_int) {
    const auto changed = static_cast<std::uint8_t>((ext_int & 0x1F) | 0x20);
    WriteMemory(kExtIntByte, 1, &changed, 1);
  }
  const std::uint8_t no_root = b.bmIgnoreRB() != 0 ? DG_NO_ROOT_BLOCK_FOUND_ROM_CODE_IGNORE_RB : DG_NO_ROOT_BLOCK_FOUND;
  // A failed switch of the translation ends the slot with the switch's error.
  const auto switch_failed = [&]() {
    m_stStatus.xResult = 0;
    m_stStatus.bStep = STEP_FUNCTION_SCAN;
    return finish();
  };
  // Root blocks from an earlier run are reused only if their controller revision is known and
  // equals the present one. That skips the search and also the boot block reservation further
  // down.
  const bool remp = (m_enMPInitialState == 1 || m_enMPInitialState == 2) && m_bEarlierRomCodeVersion != 0 &&
                    m_bEarlierRomCodeVersion == m_bCtrlRevision;
  if (remp) {
    std::copy(std::begin(m_stEarlierRootBlk), std::end(m_stEarlierRootBlk), std::begin(m_stRootBlk));
  } else {
    if (TurnOnOffXdataBadColumnSetting(0, 0) == 0) {
      DbgTcharPrint(u"[DoAssignRootBootBlkUseInitCode] TurnOnOffXdataBadColumnSetting(FALSE) fail!\n");
      return switch_failed();
    }
    // Starts at 1 so that a revision outside 0x10 to 0x13 passes without a search. Its slots stay
    // empty and their root words become 0xFFFF.
    int found = 1;
    if (m_bCtrlRevision == 0x10) {
      found = DoSearchRootBlock(0);
    } else if (m_bCtrlRevision >= 0x11 && m_bCtrlRevision <= 0x13) {
      if ((m_bSkipDgFlag & 0x10) == 0) {
        // This search only settles the AA byte: whether it succeeds or fails, the BA search after
        // it decides whether a root was found. A user stop is the exception and ends the slot at
        // once.
        if (DoSearchRootBlock(1) != 0) {
          raw[kAaVersionByte] = 0xAA;
          DbgTcharPrint(u"[DoAssignRootBootBlkUseInitCode] AA Version can use!");
        } else {
          if (m_stStatus.bErrorCode == DG_USER_STOP && m_stStatus.xResult == 0) return finish();
          raw[kAaVersionByte] = 0;
          DbgTcharPrint(u"[DoAssignRootBootBlkUseInitCode] AA Version can not use!");
        }
      }
      found = DoSearchRootBlock_ROM_CODE_BA();
    }
    if (found == 0) {
      if (m_stStatus.bErrorCode == DG_USER_STOP && m_stStatus.xResult == 0) return finish();
      return fail(no_root);
    }
  }
  for (std::size_t i = 0; i < dginit_k641::kRootLocations; ++i) {
    const _RootBlkStatus_K641& r = m_stRootBlk[i];
    // The block is the row without its page bits: row 0x012340 with 8 page bits gives 0x0123,
    // stored as 0x23, 0x01. The limit of 31 keeps the shift defined.
    const auto word = r.Empty() ? kUnfilledSlot
                                : static_cast<std::uint16_t>(std::uint32_t{r.dwRow} >> std::min<int>(bPageBitNumber, 31));
    raw[kRootWords + 2 * i] = static_cast<std::uint8_t>(word);
    raw[kRootWords + 2 * i + 1] = static_cast<std::uint8_t>(word >> 8);
  }
  if ((b.bFS_Card_Mode()[3] & 0x02) != 0) {
    if (m_pstSortInfo != nullptr) m_pstSortInfo->bCisOption64 |= 0x04;
    if (DoSearchExtraCodePageByRootBlock() == 0) return fail(no_root);
  }
  if (RootProgressStopped(0.5f)) return finish();
  // Bits 3 to 6 are set by reading, changing and writing back, so the other bits of the controller
  // byte survive.
  if (b.bOpt_Card_Mode()[0] >= 0xC0) {
    std::uint8_t v = 0;
    if (ReadMemory(kRootOptionByte, 2, &v, 1) == 0) return fail(DG_CMD_WRITE_MEM_FAIL);
    v |= 0x78;
    if (WriteMemory(kRootOptionByte, 2, &v, 1) == 0) return fail(DG_CMD_WRITE_MEM_FAIL);
  }
  const int extended = (b.bOpt_Card_Mode()[1] >> 6) & 1;
  if (TurnOnOffXdataBadColumnSetting(1, extended) == 0) {
    DbgTcharPrint(u"[DoAssignRootBootBlkUseInitCode] TurnOnOffXdataBadColumnSetting(TRUE) fail!\n");
    return switch_failed();
  }
  DoCalculateBadColumnLength();
  if (!remp && DoReserveBootBlock_ByVxBitMap() == 0) return fail(DG_BUILD_BOOT_DATA_FAIL);
  if ((DoCheckV3Flash() != 0 || DoCheckV4Flash() != 0) && (m_bCtrlRevision == 0x10 || m_bCtrlRevision == 0x11))
    TurnOnOffXdataBadColumnSetting(1, extended);
  if (keep_ext_int) WriteMemory(kExtIntByte, 1, &ext_int, 1);
  // A drive table whose sector indexes do not ascend cannot give the boot area's table.
  if (b.bmEnbadColumn() != 0 && !BuildBootBadColumnCopy()) return fail(DG_BUILD_BOOT_DATA_FAIL);
  raw[kBootTypeBytes] = raw[kBootTypeBytes + 1] = 0;
  // Success changes the result alone; the step and error code stay as the earlier steps left them.
  m_stStatus = {1, m_stStatus.bStep, m_stStatus.bErrorCode};
  DbgTcharPrint(u"[DoAssignRootBootBlkUseInitCode] End search boot process!@@");
  RootProgressStopped(0.6f);  // a stop answer here only sets the status
  return finish();
}

namespace {

constexpr std::size_t kBootColumnsAt = 512;      // BootInfo: 224 two-byte entries
constexpr std::size_t kBootColumnBytes = 448;
constexpr std::size_t kBootTypeBitsAt = 960;     // their type bits, least significant first
constexpr std::size_t kBootTypeBitBytes = 56;
constexpr std::size_t kTwoByteBufCleared = 512;
constexpr std::size_t kTableEntries = 1024;      // of the engine's bad-column table
constexpr std::uint8_t kMaxEccMode = 7;          // the ECC the boot area is written with

}  // namespace

// Copies the bad columns of one plane from the engine's table into BootInfo and again into
// m_bTwoByteBCBuf. Returns false only when the max-ECC conversion of one of these copies fails.
bool CDgInitK641::BuildBootBadColumnCopy() {
  namespace so = dginit_k641::sort_out;
  const qv::BootInfo b = Boot();
  std::uint8_t* raw = b.bytes().data();
  const std::uint32_t planes = b.FSPlane();
  // The mask keeps the plane below the plane count: a byte of 6 gives plane 2 with four planes and
  // 0 with two.
  const std::uint32_t plane = raw[305] & (planes == 4 ? 3 : planes == 2 ? 1 : 0);
  std::fill_n(raw + kBootColumnsAt, kBootColumnBytes, 0);
  std::fill_n(raw + kBootTypeBitsAt, kBootTypeBitBytes, 0);
  const auto length = [&](std::size_t s) {
    return std::size_t{qv::Be16(m_bSortOutBuf + so::kBadColumnCount + 2 * s)};
  };
  std::size_t first = 0;
  // The planes' lists lie back to back, so a list starts after the lengths before it: with lengths
  // 10 and 7, plane 2 starts at entry 17.
  for (std::size_t s = 0; s < plane; ++s) first += length(s);
  // What the boot table holds, and never past the engine's table.
  const std::size_t left = first < kTableEntries ? kTableEntries - first : 0;
  const std::size_t n = std::min({length(plane), qv::kBootBadColumnEntries, left});
  const std::uint8_t* entries = m_bSortOutBuf + so::kBadColumns;
  const std::uint8_t* flags = m_bSortOutBuf + so::kBadColumnBits;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = first + i;
    raw[kBootColumnsAt + 2 * i] = entries[2 * k];
    raw[kBootColumnsAt + 2 * i + 1] = entries[2 * k + 1];
    // A type bit moves with its entry: entry 17 has its flag in byte 2, bit 1, and as the first
    // one copied it lands in byte 0, bit 0.
    if (((flags[k / 8] >> (k % 8)) & 1) != 0)
      raw[kBootTypeBitsAt + i / 8] = static_cast<std::uint8_t>(raw[kBootTypeBitsAt + i / 8] | 1u << (i % 8));
  }
  std::fill_n(m_bTwoByteBCBuf, kTwoByteBufCleared, 0);
  std::copy_n(raw + kBootColumnsAt, kBootColumnBytes, m_bTwoByteBCBuf);
  std::copy_n(raw + kBootTypeBitsAt, kBootTypeBitBytes, m_bTwoByteBCBuf + kBootColumnBytes);
  // Init-2 builds the max-ECC table under the same condition.
  if (Enable_Sector_Index != 1 || m_bUseMaxEccBoot == 0) return true;
  const std::uint8_t option = m_bSortOutBuf[so::kSpecialCase];
  // The second buffer was filled before this conversion, so it needs its own. It is not attempted
  // if the first one fails.
  return BootBadColumnUseMaxEcc(raw + kBootColumnsAt, raw + kBootTypeBitsAt, kMaxEccMode, option, nullptr) != 0 &&
         BootBadColumnUseMaxEcc(m_bTwoByteBCBuf, m_bTwoByteBCBuf + kBootColumnBytes, kMaxEccMode, option, nullptr) != 0;
}

// Looks in the block of a filled root slot for one more readable page to hold code, and records up
// to two such rows in BootInfo. One is enough for success. It depends on m_stRootBlk, so it runs
// after the root search.
int CDgInitK641::DoSearchExtraCodePageByRootBlock() {
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  std::uint8_t* raw = b.bytes().data();
  // The pages to walk: the strong-page table as the root test takes it, or the
  // extended tables on the B27 flashes; both kinds hold big-endian words.
  const std::size_t groups = m_bVXExtIntMode == 0 ? 1 : m_bVXExtIntMode;
  const std::uint8_t* t = nullptr;
  bool strong = false;
  if ((DoCheckB27AFlash() != 0 || DoCheckB27BFlash() != 0) && m_pstExtendedPageTbl != nullptr) {
    strong = Is3DClass() || b.bmHiddenPageMode() != 0;
    t = reinterpret_cast<const std::uint8_t*>(strong ? m_pstExtendedPageTbl->wStrongPageTbl
                                                     : m_pstExtendedPageTbl->wUserPageTbl);
  } else {
    strong = (b.bSpecialCaseFlag() & 0x01) != 0 || b.bmHiddenPageMode() != 0;
    t = m_ppBootBufG0[strong ? qv::kBootEntryStrongPage : qv::kBootEntryUserPage];
  }
  // The table is capped at its size and divided by the interleave, so 1024 strong pages with a
  // mode of 2 leave 512 to try.
  const std::size_t count =
      std::min<std::size_t>(strong ? b.wStrongPageNum() : b.wUserPageNum(), strong ? 1024 : 4096) / groups;
  // On 3D flash an entry's page is its low 10 bits; the bits above flag it.
  const bool b27_tables = (DoCheckB27AFlash() != 0 || DoCheckB27BFlash() != 0) && m_pstExtendedPageTbl != nullptr;
  // With the mask an entry of 0x8405 means page 5; the extended B27 tables use all 16 bits.
  const std::uint16_t mask = DoCheckED3_OBP_3DType() != 0 && !b27_tables ? 0x03FF : 0xFFFF;
  std::vector<std::uint16_t> pages;
  for (std::size_t i = 0; t != nullptr && i < count; ++i)
    pages.push_back(static_cast<std::uint16_t>(qv::Be16(t + 2 * i) & mask));
  const std::uint32_t page_bits = std::min<std::uint32_t>(bPageBitNumber, 16);
  const bool old_rom = (DoCheckV3Flash() != 0 || DoCheckV4Flash() != 0) && (m_bCtrlRevision == 0x10 || m_bCtrlRevision == 0x11);
  std::uint32_t found = 0;
  for (std::size_t i = 0; i < dginit_k641::kRootLocations && found < 2; ++i) {
    const _RootBlkStatus_K641 slot = m_stRootBlk[i];
    if (slot.Empty()) continue;
    // Clears the page bits so that a page can be inserted: row 0x012345 with 8 page bits gives
    // 0x012300.
    const std::uint32_t base = std::uint32_t{slot.dwRow} & ~((1u << page_bits) - 1);
    std::uint8_t best = 255;
    std::int64_t chosen = -1;
    for (const std::uint16_t page : pages) {
      if (page == slot.wPage) continue;
      _RootBlkStatus_K641 at = slot;
      at.dwRow = base | page;
      at.wPage = page;
      std::uint16_t block = 0;
      std::uint8_t value = 0;
      if (DoBlockTestForRoot(at, &block, 3, dginit_k641::kEccLevelLimit, &value) == 0) continue;
      // A value below 16 is accepted at once; otherwise the lowest wins. Values of 30, 22 and 25
      // choose the second page, and on a tie the earlier page stays.
      if (value < 16) {
        chosen = at.dwRow;
        break;
      }
      if (value < best) best = value, chosen = at.dwRow;
    }
    if (chosen < 0) continue;
    const auto row = static_cast<std::uint32_t>(chosen);
    // A record is five bytes, three of row with the high byte first and two of column, so the
    // second starts at 411.
    std::uint8_t* out = raw + 406 + 5 * found;
    out[0] = static_cast<std::uint8_t>(row >> 16);
    out[1] = static_cast<std::uint8_t>(row >> 8);
    out[2] = static_cast<std::uint8_t>(row);
    out[3] = slot.bColumn[0];
    out[4] = slot.bColumn[1];
    raw[95] = old_rom ? 1 : 3;
    ++found;
  }
  raw[78] = 0x90;
  if (found >= 1) {
    DbgTcharPrint(u"[DoSearchExtraCodePageByRootBlock] Valid candidate %d\n", found);
    return 1;
  }
  DbgTcharPrint(
      u"[DoSearchExtraCodePageByRootBlock] Valid candidate %d less than minimum requirement %d, return "
      u"NO_ROOT_BLOCK_FOUND\n",
      found, 1);
  return 0;
}

namespace {

constexpr std::uint16_t kSetupTestMode = 0x800;  // controller space 2
constexpr std::uint16_t kSetupMaxBlock = 0x801;  // big-endian word
constexpr std::uint16_t kSetupCounts = 0x803;    // erase count, program count
constexpr std::uint16_t kSetupBitmap = 0x1800;
constexpr std::size_t kSetupBitmapBytes = 8192;

}  // namespace

// Sends the test mode, block limit, counts and bad-block bitmap to controller memory, and returns
// 1 only if all the writes succeed. use_slc_table carries state between calls, recording which of
// two bitmaps was sent last.
int CDgInitK641::DoSetupInitSearchRoot(int* use_slc_table) {
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const std::uint8_t* raw = b.bytes().data();
  const int default_bct = m_pnHostFlag != nullptr && *m_pnHostFlag != 0 ? 1 : 0;
  DbgTcharPrint(u"[DoSetupInitSearchRoot] m_bEraseCnt=%d, m_bProgramCnt=%d, bEnDefaultBCT=%d\n", m_bEraseCnt,
                m_bProgramCnt, default_bct);
  std::uint8_t mode = 0;
  if ((raw[492] & 0x0A) != 0 || m_enMPInitialState == 3) mode |= 0x01;
  if (default_bct != 0) mode |= 0x02;
  if (m_bWorkAroundEraseFlag != 0) mode |= 0x04;
  if ((b.bFS_Card_Mode()[0] >> 4) == 4 && m_bED3PseudoPlane != 0) mode |= 0x08;
  if (b.bmIgnoreRB() != 0) mode |= 0x10;
  std::uint32_t max_block = GetPhysicalBlkCntPerCE();
  if (IsPseudoPlane3D()) max_block *= 2;
  const std::uint32_t vx_planes = b.VXPlane();
  // Rounds up so that a partial group of blocks still counts: 1001 blocks on 2 planes give 501.
  if (m_bED3PseudoPlane == 0 && (vx_planes == 4 || vx_planes == 2)) max_block = (max_block + vx_planes - 1) / vx_planes;
  const std::uint8_t block_bytes[2] = {static_cast<std::uint8_t>(max_block >> 8), static_cast<std::uint8_t>(max_block)};
  const std::uint8_t counts[2] = {m_bEraseCnt, m_bProgramCnt};
  if (WriteMemory(kSetupTestMode, 2, &mode, 1) == 0 || WriteMemory(kSetupMaxBlock, 2, &block_bytes[0], 1) == 0 ||
      WriteMemory(kSetupMaxBlock + 1, 2, &block_bytes[1], 1) == 0 || WriteMemory(kSetupCounts, 2, counts, 2) == 0)
    return 0;
  DbgTcharPrint(u"[DoSetupInitSearchRoot] Setup data: TestMode=0x%02X, MaxBlock=%d EraseCnt=0x%02X, ProgramCnt=0x%02X\n",
                mode, max_block, m_bEraseCnt, m_bProgramCnt);
  // The bad-block bitmap, 0xFF beyond its length.
  std::vector<std::uint8_t> bitmap(kSetupBitmapBytes, 0xFF);
  // One bit per block, rounded up to whole bytes: 2132 blocks need 267.
  const std::size_t length = std::min<std::size_t>((max_block + 7) / 8, kSetupBitmapBytes);
  const std::uint8_t* source = nullptr;
  std::size_t available = 0;
  if (m_enMPInitialState == 3 && m_pstVxBitTbl != nullptr) {
    source = m_pstVxBitTbl->pbTbl, available = m_nVxTblBytes;
    if (DoCheckED3_OBP_3DType() != 0) {
      // With bit 3 of this byte set, calls alternate: a flag of 0 sends the SLC-only table and
      // sets it to 1, and the next call sends the 8LC table and resets it to 0.
      if ((raw[493] & 0x08) != 0 && use_slc_table != nullptr && *use_slc_table == 0) {
        DbgTcharPrint(u"[DoSetupInitSearchRoot] It's 8LC Mode And BB Table Is From SLC Only Table. \n");
        source = m_pstVxBitTbl->pbSLCOnlyTbl;
        *use_slc_table = 1;
      } else {
        DbgTcharPrint(u"[DoSetupInitSearchRoot] It's SLC Mode And BB Table Is From 8LC Table. \n");
        source = m_pstVxBitTbl->pb8LCOnlyTbl;
        if (use_slc_table != nullptr) *use_slc_table = 0;
      }
    }
  } else if (m_pstBitTbl != nullptr) {
    source = m_pstBitTbl->pbTbl, available = std::size_t{m_pstBitTbl->wTblSectorNum} * 512;
  }
  // Copies no more than the source holds; without a source the whole bitmap stays 0xFF.
  if (source != nullptr) std::copy_n(source, std::min(length, available), bitmap.begin());
  const int written = WriteMemory(kSetupBitmap, 2, bitmap.data(), static_cast<std::uint16_t>(bitmap.size()));
  // Has to come after the copy above, because source may point into the tables of this record.
  if (m_pstVxBitTbl != nullptr) ReleaseVxRecord(m_pstVxBitTbl, u"DoSetupInitSearchRoot", true);
  return written != 0 ? 1 : 0;
}

// Erases the block, writes one random image to the pages from first_page up to but not including
// end_page, and reads each back before going on. The first bad page ends the test with 0. An empty
// range returns 1 after the two erases.
int CDgInitK641::FSBlockTest(std::uint8_t ce, std::uint8_t zone, std::uint8_t block, std::uint16_t first_page,
                             std::uint16_t end_page) {
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  DbgTcharPrint(u"[FSBlockTest]m_pstBoot->bFS_SectorPerPlane=%d\n", b.bFS_SectorPerPlane());
  // A page and its status sector go in one transfer whose count is a byte; a
  // drive value that does not fit would leave no room for the status sector.
  if (b.bFS_SectorPerPlane() >= 0xFF) {
    DbgTcharPrint(u"[FSBlockTest] Sectors per plane out of range: %d\n", b.bFS_SectorPerPlane());
    return 0;
  }
  const auto sectors = static_cast<std::uint8_t>(b.bFS_SectorPerPlane() + 1);
  const std::size_t bytes = std::size_t{sectors} * 512;
  std::vector<std::uint8_t> image, read;
  try {
    image.assign(bytes, 0);
  } catch (...) {
    DbgTcharPrint(u"[FSBlockTest]Load memory pbFsPageData Failed!\n");
    return 0;
  }
  try {
    read.assign(bytes, 0);
  } catch (...) {
    DbgTcharPrint(u"[FSBlockTest]Load memory pbRead Failed!\n");
    return 0;
  }
  for (auto& x : image) x = static_cast<std::uint8_t>(m_Random());
  const int slc = Is3DClass() ? 1 : 0;
  const std::uint8_t option = Is3DClass() ? 0x20 : 0;
  _FS_MODE_ADDRESS_K641 a{ce, zone, block, 0, 0, 0, 0};
  EraseFSBlock(&a, slc);
  const std::size_t data_bytes = bytes - 512;
  // One read of the page: 0 the read failed, 1 the data differs or the ECC
  // status is bad, 2 good.
  const auto check = [&](int time, std::uint16_t page) {
    std::fill(read.begin(), read.end(), 0);
    if (ReadFSPageData(&a, 0x80, option, read.data(), sectors) == 0) {
      DbgTcharPrint(u"[FSBlockTest]%d time...ReadFSPageData() - FAIL !\n", time);
      return 0;
    }
    // The buffers are one sector apart: the written image has its extra sector in front, while the
    // read buffer has the status sector at the end. Read byte 0 therefore matches image byte 512.
    if (!std::equal(read.begin(), read.begin() + data_bytes, image.begin() + 512)) {
      DbgTcharPrint(u"[FSBlockTest]%d time...Compare data - FAIL !\n", time);
      return 1;
    }
    if ((read[data_bytes + 28] & 0x02) != 0) {
      DbgTcharPrint(u"[FSBlockTest]%d time...Ecc Status fail at page %d!\n", time, page);
      return 1;
    }
    DbgTcharPrint(u"[FSBlockTest]%d time...Ecc Status OK at page %d!\n", time, page);
    return 2;
  };
  int result = 1;
  for (std::uint16_t page = first_page; page < end_page; ++page) {
    a.wPage = page;
    if (WriteFSPageData(&a, 0x80, option, image.data(), sectors) == 0) {
      DbgTcharPrint(u"[FSBlockTest] WriteFSPageData() failed at page idx %d !\n", page);
      result = 0;
      break;
    }
    const int first = check(1, page);
    if (first == 2) continue;
    // The second result is ignored, so a page that reads well the second time still fails the
    // block.
    if (first == 1) check(2, page);  // once more for the log
    result = 0;
    break;
  }
  // Failures leave the loop by break instead of returning, so this erase also runs after a bad
  // page.
  a.wPage = 0;
  EraseFSBlock(&a, slc);
  return result;
}
