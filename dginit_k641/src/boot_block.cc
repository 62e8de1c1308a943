// The boot block: both copies, each a chain of up to twelve blocks, with the boot
// pages (the boot data in slices, FS mode), the four table pages, the stored
// sort-out and random filler pages to the end of the copy's last block; the
// verification of each copy, at once or after the copy, and one more attempt in
// the other verification mode; the boot-block test and erase.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "buffers.h"
#include "dginit_k641/dginit_k641.h"
#include "shared/byte_order.h"

using dginit_k641::AllocateZeroed;

namespace {

constexpr std::uint8_t kBootPageTag = 0xF0;
constexpr char kPageTagText[6] = {'V', 'X', 'K', '6', '4', '1'};
constexpr char kFlashBootString[6] = {'B', 'O', 'O', 'T', 'D', 'G'};
constexpr std::uint8_t kBootMode = 0xA0;
constexpr std::uint8_t k3DOption = 0x20;
constexpr std::uint8_t kBootEccOption = 0x10;
constexpr std::uint8_t kMaxEccOption = 0x17;
constexpr std::uint8_t kEraseOption = 0x30;
constexpr std::size_t kBootMarkAt = 42;
constexpr std::uint8_t kBootMark = 0x62, kBootMarkCis = 0x6A;
constexpr std::size_t kVxCardMode1At = 39;
// Byte offset in the boot info of a list of big-endian page numbers, two bytes each, read by
// FirstStrongPage.
constexpr std::size_t kFirstStrongPageAt = 192;
constexpr std::size_t kChainBlocks = 12;
// Chain entries are stored in two tables: blocks 0 to 7 of a copy in wChainBlk, blocks 8 to 11 in
// wChainBlkHigh. BootChainEntry joins them.
constexpr std::size_t kLowChainBlocks = 8;
constexpr std::uint16_t kExtIntByte = 0x47;  // space 1
constexpr std::uint8_t kExtIntSpace = 1;
constexpr std::uint16_t kBadColumnTable = 0x4000;  // space 2
constexpr std::uint8_t kTableSpace = 2;
constexpr std::size_t kMaxEccTableBytes = 2560;
// Start of the normal table inside m_bSortOutBuf. It has the same 2560 bytes as the max-ECC table,
// so writing it back to the same controller address replaces that table completely.
constexpr std::size_t kNormalBadColumns = 0x1700;  // to 0x20FF
constexpr std::uint32_t kN28Tries = 32;
constexpr std::size_t kTriedEntries = 128;
constexpr std::uint32_t kSortOutPagesFrom = 20;  // wStrongPageNum above this stores the sort-out
constexpr std::uint32_t kProgressEvery = 30;
constexpr float kProgressFraction = 0.95f;
// Sector counts are passed to the page calls as one byte, so a larger count would wrap round in
// the cast.
constexpr std::uint32_t kMaxTransferSectors = 255;
constexpr platform::Millis kReReadPause{1000};

}  // namespace

// --- The chain of a boot copy ------------------------------------------------------

std::uint32_t CDgInitK641::BootChainPagesPerBlock() const {
  // Zero stands for "no layout": it avoids the division by a zero mode below, and WriteDummyBoot
  // refuses to run on it.
  if (m_pstBoot == nullptr || m_bVXExtIntMode == 0) return 0;
  const qv::BootInfo b = Boot();
  const bool strong = (Is3DClass() && m_bED3PseudoPlane != 0) || b.bmHiddenPageMode() != 0;
  // Counted in native chain positions, not in flash pages: 256 strong pages with m_bVXExtIntMode
  // at 2 give 128 positions per block.
  return (strong ? b.wStrongPageNum() : b.wUserPageNum()) / m_bVXExtIntMode;
}

std::uint32_t CDgInitK641::BootTablePositions() const {
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const std::uint32_t half = b.bHalfSectorPerPage();
  if (half == 0) return 0;
  // The boot data is rounded up to whole pages before the table pages are added: 100 KB in slices
  // of 8 KB takes (100 + 7) / 8 = 13 positions.
  std::uint32_t used =
      (b.TotalECCSectorNum() + half - 1) / half + b.bBBTblPageNum() + b.bBitmapPageNum() + b.wEccLvlTblPageNum();
  if (IsRandomDummy()) used += b.wRandomDummyPageNum();
  return used;
}

std::uint32_t CDgInitK641::BootCopyPositions() const {
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  std::uint32_t used = BootTablePositions();
  // The two sort-out copies when they are written.
  const std::uint32_t page_bytes = b.bSectorPerPage() * 512u;
  // One copy is counted at a quarter of a page's bytes per position, the other at half: with 16
  // sectors a page has 8192 bytes, so 2048 and 4096. The test for at least 4 bytes keeps both
  // divisors above zero.
  if (b.wStrongPageNum() > kSortOutPagesFrom && page_bytes >= 4)
    used += static_cast<std::uint32_t>(kSortOutBytes / (page_bytes / 4) + kSortOutBytes / (page_bytes / 2));
  return used;
}

bool CDgInitK641::BootDummyPageMode() const {
  if (m_pstBoot == nullptr) return false;
  const qv::BootInfo b = Boot();
  // Hidden page mode asks for dummy pages only outside the 3D class; bmDummyWritePage asks for
  // them on either kind.
  return b.bmDummyWritePage() != 0 || (b.bmHiddenPageMode() != 0 && !Is3DClass());
}

std::uint16_t CDgInitK641::BootChainEntry(std::uint8_t copy, std::uint32_t block) const {
  // An index beyond the chain reads as 0xFFFF, the value of an empty entry, so callers need a
  // single test for both cases.
  if (m_pstBoot == nullptr || block >= kChainBlocks) return 0xFFFF;
  const qv::BootInfo b = Boot();
  copy = copy == 0 ? 0 : 1;
  // The low table has eight entries per copy and the high table four: copy 1, block 3 is
  // wChainBlk(11), and copy 1, block 9 is wChainBlkHigh(5).
  return block < kLowChainBlocks ? b.wChainBlk(copy * 8u + block)
                                 : b.wChainBlkHigh(copy * 4u + block - kLowChainBlocks);
}

_FS_MODE_ADDRESS_K641 CDgInitK641::FsAddressOfBlock(std::uint16_t block, std::uint16_t page,
                                                    std::uint8_t option) const {
  const qv::BootInfo b = Boot();
  // Splits a native block number into an FS block and a plane. With a shift of 1 and two planes,
  // entry 0x123 becomes block 0x91 (high byte 0, low byte 0x91) in plane 1. The plane mask relies
  // on a plane count that is a power of two; a count of 0 gives plane 0.
  const std::uint32_t s = block >> ((b.bFS_Card_Mode()[1] >> 1) & 3);
  const std::uint32_t planes = b.FSPlane();
  return _FS_MODE_ADDRESS_K641{0,
                               static_cast<std::uint8_t>(s >> 8),
                               static_cast<std::uint8_t>(s & 0xFF),
                               page,
                               0,
                               static_cast<std::uint8_t>((block & 0xFF) & (planes == 0 ? 0 : planes - 1)),
                               option};
}

bool CDgInitK641::BootChainVXAddress(std::uint8_t copy, std::uint32_t block, std::uint32_t page,
                                     _VX_MODE_ADDRESS_K641& a) const {
  if (m_pstBoot == nullptr || block >= kChainBlocks) return false;
  const qv::BootInfo b = Boot();
  const std::uint16_t entry = BootChainEntry(copy, block);
  // The native address takes its shift from other card mode bits than the FS one, and it gives the
  // plane as a sector offset: an odd entry with two planes and 16 sectors per page starts at
  // sector 16. An empty entry is not refused here, so the caller has to rule out 0xFFFF first, as
  // WriteDummyBoot does.
  const std::uint32_t shift = (b.bVX_Card_Mode()[1] >> 3) & 3;
  const std::uint32_t s = entry >> shift;
  const std::uint32_t planes = b.VXPlane();
  a = _VX_MODE_ADDRESS_K641{static_cast<std::uint8_t>(s >> 8), static_cast<std::uint8_t>(s & 0xFF),
                            static_cast<std::uint16_t>(page), 0,
                            static_cast<std::uint8_t>((entry & (planes == 0 ? 0 : planes - 1)) * b.bSectorPerPage())};
  return true;
}

// --- Boot pages --------------------------------------------------------------------

// The boot pages of one copy: chain blocks 0 to bBootDataBlkNum - 1, boot pages
// wFirstStrongPage [j] in each, the boot data in slices of bHalfSectorPerPage KB.
struct CDgInitK641::BootPages {
  CDgInitK641& e;
  qv::BootInfo b;
  // Must be 0 or 1, because it indexes the per-copy result flags; both users reduce their argument
  // before they pass it in.
  std::uint8_t copy;
  // Zero until Layout has run; Address, DataBytes and Walk depend on the values it sets.
  std::uint32_t spp = 0, half = 0, blocks = 0, per_block = 0, total = 0;
  std::uint8_t option = 0;       // byte 7 of the address: the ECC mode of the boot pages
  std::uint8_t page_option = 0;  // 0x20 on the 3D family
  bool max_ecc_table = false;    // the max-ECC bad-column table went to the controller
  // Prepare records here and in max_ecc_table what it changed, so that Undo reverses just those
  // steps.
  bool bad_columns_off = false;

  BootPages(CDgInitK641& engine, std::uint8_t c) : e(engine), b(engine.Boot()), copy(c) {}

  // False for a geometry the pages cannot carry: a page or a slice larger than one
  // transfer, more boot data than the buffer holds or than the boot pages take.
  bool Layout() {
    spp = b.bSectorPerPage();
    half = b.bHalfSectorPerPage();
    blocks = std::min<std::uint32_t>(b.bBootDataBlkNum(), kChainBlocks);
    per_block = b.bFirstStrongPageNum();
    total = b.TotalECCSectorNum();
    // The ECC mode is added to the base option, so mode 3 gives 0x13, unless the max-ECC boot
    // setting replaces the sum with 0x17.
    option = e.m_bUseMaxEccBoot != 0 ? kMaxEccOption : static_cast<std::uint8_t>(kBootEccOption + b.bmECCMode());
    page_option = e.Is3DClass() ? k3DOption : 0;
    // A write sends the page plus a header sector, and a verifying read takes the slice plus one
    // sector. A slice of 127 KB needs 255 sectors and passes; 128 KB would need 257 and is
    // refused.
    if (spp == 0 || spp + 1 > kMaxTransferSectors || half == 0 || 2 * half + 1 > kMaxTransferSectors) return false;
    if (std::size_t{total} * 1024 > dginit_k641::link::kBootDataBytes) return false;
    // The slices, rounded up, must fit the boot pages: 100 KB in slices of 8 KB needs 13 pages,
    // which two blocks with 8 boot pages each can hold.
    return (total + half - 1) / half <= blocks * per_block;
  }

  // The page's slice must fit the page buffer: the larger of the page, the plane
  // and the slice.
  std::size_t DataBytes() const {
    return std::max({std::size_t{b.bFS_SectorPerPlane()} * 1024, std::size_t{spp} * 512, std::size_t{half} * 1024});
  }

  _FS_MODE_ADDRESS_K641 Address(std::uint32_t block, std::uint16_t page) const {
    return e.FsAddressOfBlock(e.BootChainEntry(copy, block), page, option);
  }

  std::uint16_t FirstStrongPage(std::uint32_t j) const {
    return qv::Be16(b.bytes().data() + kFirstStrongPageAt + 2 * j);
  }

  // Visits every boot page in order with its slice (offset and length in KB); a
  // block ends once the data is used up, so each block after that gets only its
  // first page, with no data.
  template <typename Visit>
  void Walk(Visit&& visit) const {
    // With 20 KB of data, slices of 8 KB, four pages per block and two blocks, block 0 gets 8, 8
    // and 4 KB at offsets 0, 8 and 16, and block 1 gets one visit with n = 0.
    std::uint32_t remaining = total, offset = 0;
    for (std::uint32_t k = 0; k < blocks; ++k)
      for (std::uint32_t j = 0; j < per_block; ++j) {
        const std::uint32_t n = std::min(remaining, half);
        visit(k, j, Address(k, FirstStrongPage(j)), offset, n);
        offset += n;
        remaining -= n;
        // Leaves the inner loop only. The outer loop still reaches the first page of each later
        // block, which is where WriteBoot erases it.
        if (remaining == 0) break;
      }
  }

  // The controller's bad-column set-up for the boot pages, and its undoing.
  void Prepare() {
    // Has to run before the first page transfer of a walk, and Undo after the last, so that the
    // boot pages' bad-column settings do not stay in force for the table pages that follow.
    max_ecc_table = e.Enable_Sector_Index == 1 && e.m_bUseMaxEccBoot != 0;
    if (max_ecc_table) e.WriteMemory(kBadColumnTable, kTableSpace, e.m_wMaxEccBCTbl, kMaxEccTableBytes);
    bad_columns_off =
        (e.DoCheckV3Flash() || e.DoCheckV4Flash()) && (e.m_bCtrlRevision == 16 || e.m_bCtrlRevision == 17);
    if (bad_columns_off) e.TurnOnOffXdataBadColumnSetting(0, (b.bOpt_Card_Mode()[1] >> 6) & 1);
  }
  void Undo() {
    // Reverses the steps of Prepare in the opposite order: first the column setting, then the
    // normal table copied back over the max-ECC one.
    if (bad_columns_off) e.TurnOnOffXdataBadColumnSetting(1, (b.bOpt_Card_Mode()[1] >> 6) & 1);
    if (max_ecc_table)
      e.WriteMemory(kBadColumnTable, kTableSpace, e.m_bSortOutBuf + kNormalBadColumns, kMaxEccTableBytes);
  }

  // Random pages at the user pages a dummy-page mode flash needs programmed
  // below boot page `page`.
  void WriteDummyPages(_FS_MODE_ADDRESS_K641 a, std::vector<std::uint8_t>& dummy) {
    if (!e.BootDummyPageMode()) return;
    const bool extended = (e.DoCheckB27AFlash() || e.DoCheckB27BFlash()) && e.m_pstExtendedPageTbl != nullptr;
    // Both tables hold big-endian page numbers, but they differ in length; the entry count goes
    // with the choice and bounds the loop below.
    const auto* users = extended ? reinterpret_cast<const std::uint8_t*>(e.m_pstExtendedPageTbl->wUserPageTbl)
                                 : e.m_ppBootBufG0[qv::kBootEntryUserPage];
    const std::size_t entries = extended ? 8192 : 4096;
    if (users == nullptr) return;
    const std::uint16_t i = e.DoSwitchToStrongPageIndex(a.wPage);
    const std::uint16_t hi = e.DoCalculateDummyPageIndex(i, 1);
    // The range starts one past the index found for the previous strong page and stops before the
    // index of this one, so consecutive boot pages do not fill the same gap twice. If the two
    // indices are 5 and 8, entries 6 and 7 are written.
    const std::uint16_t lo =
        i == 0 ? 0 : static_cast<std::uint16_t>(e.DoCalculateDummyPageIndex(static_cast<std::uint16_t>(i - 1), 1) + 1);
    for (std::uint32_t x = lo; x < hi && x < entries; ++x) {
      e.m_RandomBytes.Fill(dummy);
      // The address was passed by value, so changing its page here leaves the caller's boot page
      // address intact.
      a.wPage = qv::Be16(users + 2 * x);
      e.WriteFSPageData(&a, kBootMode, page_option, dummy.data(), static_cast<std::uint8_t>(spp + 1));
    }
  }
};

// Writes the boot pages of one copy, erasing each block on its first page. The results of the
// single page writes are not looked at: a result of 1 means that the pages were sent, and
// ReadBootForVerify decides whether the copy is good.
_stDll_Status_K641 CDgInitK641::WriteBoot(std::uint8_t* data, int, std::uint8_t copy) {
  m_stStatus.xResult = 1;
  if (m_pstBoot == nullptr || data == nullptr) {
    m_stStatus = {0, STEP_WRITE_BOOT_BLOCK, DG_LOAD_MEMORY_ERROR};
    return m_stStatus;
  }
  BootPages w(*this, copy == 0 ? 0 : 1);
  const bool laid_out = w.Layout();
  std::vector<std::uint8_t> page, dummy;
  // Layout sets the sizes used here before it can refuse them, so the buffers are allocated first
  // and the refusal is reported afterwards.
  const std::size_t bytes = 512 + w.DataBytes();
  if (!AllocateZeroed(page, bytes) || !AllocateZeroed(dummy, bytes)) {
    DbgTcharPrint(u"[WriteBoot] Load memory pbFsPageData FAIL!!!\n");
    m_stStatus = {0, STEP_WRITE_BOOT_BLOCK, DG_LOAD_MEMORY_ERROR};
    return m_stStatus;
  }
  if (!laid_out) {
    m_stStatus = {0, STEP_WRITE_BOOT_BLOCK, DG_LOAD_MEMORY_ERROR};
    return m_stStatus;
  }
  // The header sector is filled once and goes out with every boot page, since the walk below
  // refills the buffer only from byte 512 on.
  page[0] = kBootPageTag;
  std::copy_n(kPageTagText, sizeof kPageTagText, page.begin() + 1);
  // Changed in the caller's buffer before the slices are cut, so the mark reaches the flash and
  // the later compare against the same buffer expects it.
  data[kBootMarkAt] =
      (m_pstSortInfo != nullptr && (m_pstSortInfo->bCisOption64 & 0x04) != 0) ? kBootMarkCis : kBootMark;
  m_bBootCopyGood[w.copy] = 0;  // not read back yet
  w.Prepare();
  w.Walk([&](std::uint32_t, std::uint32_t j, _FS_MODE_ADDRESS_K641 a, std::uint32_t offset, std::uint32_t n) {
    // Random bytes go in first, then the slice on top. A short or empty slice thus leaves random
    // filler behind it instead of data from the previous page.
    m_RandomBytes.Fill(std::span(page).subspan(512));
    std::copy_n(data + std::size_t{offset} * 1024, std::size_t{n} * 1024, page.begin() + 512);
    // The order matters: the block is erased before anything is programmed in it, and the dummy
    // pages below a boot page go in before that page.
    if (j == 0) EraseFSBlock(&a, DoCheckED3_OBP_3DType());
    w.WriteDummyPages(a, dummy);
    WriteFSPageData(&a, kBootMode, w.page_option, page.data(), static_cast<std::uint8_t>(w.spp + 1));
  });
  w.Undo();
  m_stStatus.xResult = 1;
  m_stStatus.bStep = STEP_WRITE_BACKUP_BOOT_BLOCK;
  return m_stStatus;
}

// Reads the boot pages of one copy back and compares each slice with the caller's buffer. The
// verdict goes to m_bBootCopyGood, which WriteBootBlock checks; a copy that fails still returns a
// result of 1, so the other copy gets its chance.
_stDll_Status_K641 CDgInitK641::ReadBootForVerify(std::uint8_t* data, std::uint8_t copy) {
  if (m_pstBoot == nullptr || data == nullptr) {
    m_stStatus = {0, STEP_WRITE_BOOT_BLOCK, DG_LOAD_MEMORY_ERROR};
    return m_stStatus;
  }
  BootPages w(*this, copy == 0 ? 0 : 1);
  const bool laid_out = w.Layout();
  std::vector<std::uint8_t> read;
  // A read returns the slice followed by one more sector, hence the 512 bytes beyond the data.
  if (!AllocateZeroed(read, 512 + w.DataBytes())) {
    DbgTcharPrint(u"[ReadBootForVerify] Load memory pbRead failed!\n");
    m_stStatus = {0, STEP_WRITE_BOOT_BLOCK, DG_LOAD_MEMORY_ERROR};
    return m_stStatus;
  }
  if (!laid_out) {
    m_stStatus = {0, STEP_WRITE_BOOT_BLOCK, DG_LOAD_MEMORY_ERROR};
    return m_stStatus;
  }
  // Both entries start as good and only the entry of the copy being read can be cleared.
  std::uint8_t good[2] = {1, 1};
  w.Prepare();
  w.Walk([&](std::uint32_t, std::uint32_t, _FS_MODE_ADDRESS_K641 a, std::uint32_t offset, std::uint32_t n) {
    if (n == 0) return;  // the data is used up
    const std::uint8_t* slice = data + std::size_t{offset} * 1024;
    const auto sectors = static_cast<std::uint8_t>(2 * n + 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
      // Only a mismatch earns a second read, after a pause of one second. A failed read command
      // marks the copy bad at once.
      if (attempt == 1) m_pClock->Sleep(kReReadPause);
      if (ReadFSPageData(&a, kBootMode, w.page_option, read.data(), sectors) == 0) {
        good[w.copy] = 0;
        m_stStatus.bErrorCode = DG_CMD_PHY_READ_FAIL;
        DbgTcharPrint(u"[ReadBootForVerify] Physical Read Cmd Failed!\n");
        // Ends the visit of this page, not the walk: the remaining pages are still read, and a
        // later failure replaces the error code.
        return;
      }
      if (std::memcmp(read.data(), slice, std::size_t{n} * 1024) == 0) return;
    }
    good[w.copy] = 0;
    m_stStatus.bErrorCode = DG_READ_WRITE_COMPARE_FAIL;
    DbgTcharPrint(u"[ReadBootForVerify] Data Compare Failed");
  });
  w.Undo();
  m_bBootCopyGood[w.copy] = good[w.copy];
  // One call checks one copy: the result is 1, the step shows copy 0.
  m_stStatus.xResult = (good[0] | good[1]) != 0 ? 1 : 0;
  m_stStatus.bStep = good[0] != 0 ? STEP_WRITE_BACKUP_BOOT_BLOCK : STEP_WRITE_BOOT_BLOCK;
  return m_stStatus;
}

// --- Filler pages ------------------------------------------------------------------

_stDll_Status_K641 CDgInitK641::WriteDummyBoot(int, std::uint8_t copy) {
  const auto fail_memory = [this] {
    DbgTcharPrint(u"STEP_WRITE_DUMMY_BLOCK - Load memory pbFullPage FAIL!!!\n");
    m_stStatus = {0, STEP_WRITE_BITMAP_BLOCK, DG_LOAD_MEMORY_ERROR};
    return m_stStatus;
  };
  if (m_pstBoot == nullptr) return fail_memory();
  const qv::BootInfo b = Boot();
  const std::uint32_t spp = b.bSectorPerPage(), half = b.bHalfSectorPerPage();
  const std::uint32_t per_block = BootChainPagesPerBlock();
  std::vector<std::uint8_t> page, dummy;
  if (spp == 0 || spp + 1 > kMaxTransferSectors || half == 0 || per_block == 0 ||
      !AllocateZeroed(page, (std::size_t{spp} + 1) * 512) || !AllocateZeroed(dummy, (std::size_t{spp} + 1) * 512))
    return fail_memory();
  copy = copy == 0 ? 0 : 1;
  const std::uint32_t used = BootCopyPositions();
  // Finds the first free position of the copy: with 300 positions used and 128 per block, filling
  // starts in chain block 2 at position 44 and runs to 127. A remainder of 0 means the last used
  // block is already full.
  const std::uint32_t block = used / per_block, first = used % per_block;
  m_stStatus.xResult = 1;
  if (first == 0) return m_stStatus;
  // A chain without that block has nothing to fill: random pages never go to
  // an address made from an empty entry.
  if (BootChainEntry(copy, block) == 0xFFFF) return m_stStatus;
  const bool dummy_mode = BootDummyPageMode();
  const std::uint8_t option = b.bmHiddenPageMode() != 0 ? 1 : 0;
  const auto write_dummy = [&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t q = from; q < to; ++q) {
      _VX_MODE_ADDRESS_K641 a{};
      if (!BootChainVXAddress(copy, block, q, a)) return;
      m_RandomBytes.Fill(dummy);
      WriteVXPageData(&a, 0, dummy.data(), static_cast<std::uint8_t>(spp + 1));
    }
  };
  for (std::uint32_t p = first; p < per_block; ++p) {
    // The callback is also the host's chance to stop. The stop is reported through m_stStatus,
    // where WriteBootBlock looks for it after each copy's filler.
    if (p % kProgressEvery == 0 && m_pfnDgProgressCallback != nullptr) {
      std::uint8_t status = 0;
      m_pfnDgProgressCallback(m_bPort, 0, &status, kProgressFraction);
      if (status == kStopStatus) {
        m_stStatus = {0, STEP_WRITE_BITMAP_BLOCK, DG_USER_STOP};
        return m_stStatus;
      }
    }
    m_RandomBytes.Fill(page);
    if (dummy_mode) {
      // Same gap rule as in BootPages::WriteDummyPages, but counted in chain positions and written
      // through native addresses.
      const std::uint16_t hi = DoCalculateDummyPageIndex(static_cast<std::uint16_t>(p), 1);
      const std::uint16_t lo =
          p == 0 ? 0 : static_cast<std::uint16_t>(DoCalculateDummyPageIndex(static_cast<std::uint16_t>(p - 1), 1) + 1);
      write_dummy(lo, hi);
    }
    _VX_MODE_ADDRESS_K641 a{};
    if (!BootChainVXAddress(copy, block, p, a)) break;
    WriteVXPageData(&a, option, page.data(), static_cast<std::uint8_t>(spp + 1));
  }
  // The gaps before each position are filled by now; this covers what lies behind the last one, up
  // to the block's user pages. The divisor cannot be 0 here, because per_block would then have
  // been 0 as well.
  if (dummy_mode)
    write_dummy(DoCalculateDummyPageIndex(static_cast<std::uint16_t>(per_block - 1), 1) + 1u,
                b.wUserPageNum() / m_bVXExtIntMode);
  m_stStatus.xResult = 1;
  return m_stStatus;
}

// --- The boot block ----------------------------------------------------------------

_stDll_Status_K641 CDgInitK641::WriteBootBlock(_WorkingTbl_K641* table) {
  m_stStatus.xResult = 1;
  if (table == nullptr || m_pstBoot == nullptr || m_pstSortInfo == nullptr) {
    m_stStatus = {0, STEP_WRITE_BOOT_BLOCK, DG_LOAD_MEMORY_ERROR};
    return m_stStatus;
  }
  std::uint8_t* data = table->bBootData;
  const qv::BootInfo b = Boot();
  // Declared outside the attempt, so the list and its count carry over between the copies and
  // between the two rounds.
  std::array<std::uint16_t, kTriedEntries> tried;
  tried.fill(0xFFFF);
  std::uint16_t tried_count = 0;
  // 0 verifies each item right after it is written, 1 only once the whole copy is written. The
  // second round uses the opposite value.
  int deferred = (m_pstSortInfo->bCisOption64 & 0x01) != 0 && !Is3DClass() ? 1 : 0;
  std::optional<std::uint8_t> saved_ext_int;

  // What each item (boot pages, then the four tables) left per copy, and the
  // error of its last failing copy.
  enum Item { kBoot, kBitmap, kBB, kEcc, kDummy, kItems };
  const auto copy_good = [&](int item, std::uint8_t c) -> std::uint8_t {
    // The table flags have no row for the boot pages, so the item number is shifted by one:
    // kBitmap reads row 0.
    return item == kBoot ? m_bBootCopyGood[c] : m_bBootTableCopyGood[item - 1][c];
  };

  // One attempt in the current mode; false when a call ended it.
  const auto attempt = [&]() -> bool {
    // The pages are written and compared with this text at byte 17; the other text replaces it in
    // memory only after an attempt succeeds.
    std::copy_n(kFlashBootString, sizeof kFlashBootString, data + 17);
    if (m_bVXExtIntMode == 2) {
      std::uint8_t v = 0;
      if (ReadMemory(kExtIntByte, kExtIntSpace, &v, 1) != 0) {
        // Keeps the first value read. The second round reads the byte already changed, and saving
        // that would make the restore at the end useless.
        if (!saved_ext_int) saved_ext_int = v;
        // Keeps the low five bits and sets the top three to 001, so 0xC7 becomes 0x27.
        const auto changed = static_cast<std::uint8_t>((v & 0x1F) | 0x20);
        WriteMemory(kExtIntByte, kExtIntSpace, &changed, 1);
      }
    }
    std::uint8_t error[kItems] = {};
    bool second_good[2] = {false, false};
    const bool random_dummy = IsRandomDummy();
    const bool sort_out = b.wStrongPageNum() > kSortOutPagesFrom;
    // Runs one writer or verifier of `item` for copy `c`; false when its result is
    // 0. A copy found bad leaves its error for the final check.
    const auto run = [&](int item, std::uint8_t c, bool verifier, std::u16string_view trace, auto&& call) {
      DbgTcharPrint(trace);
      const _stDll_Status_K641 s = call();
      // WriteBoot clears its copy's flag before any read, so a cleared flag after that writer is
      // no error; for the boot pages only the verifier's outcome counts.
      if (copy_good(item, c) == 0 && (verifier || item != kBoot)) error[item] = m_stStatus.bErrorCode;
      return s.xResult != 0;
    };
    const auto verify = [&](std::uint8_t c, int item) {
      switch (item) {
        case kBoot:
          return run(kBoot, c, true, u"[WriteBootBlock] Retry flash: Verify Boot Page.\n",
                     [&] { return ReadBootForVerify(data, c); });
        case kBitmap:
          return run(kBitmap, c, true, u"[WriteBootBlock] Retry flash: Verify Bitmap Page.\n",
                     [&] { return ReadBitmapForVerify(c); });
        case kBB:
          return run(kBB, c, true, u"[WriteBootBlock] Retry flash: Verify BBTable Page.\n",
                     [&] { return ReadBBTableForVerify(c); });
        case kEcc:
          return run(kEcc, c, true, u"[WriteBootBlock] Retry flash: Verify ECCLevelTable Page.\n",
                     [&] { return ReadECCLevelTableForVerify(c); });
        default:
          return run(kDummy, c, true, u"[WriteBootBlock] Retry flash: Verify RandomDummyTable Page.\n",
                     [&] { return ReadRandomDummyTableForVerify(c); });
      }
    };
    for (std::uint8_t c = 0; c < 2; ++c) {
      if (!run(kBoot, c, false, u"[WriteBootBlock] Write Boot Page.\n", [&] { return WriteBoot(data, deferred, c); }))
        return false;
      if (deferred == 0 && !verify(c, kBoot)) return false;
      if (!run(kBitmap, c, false, u"[WriteBootBlock] Write Bitmap Page.\n", [&] { return WriteBitmap(deferred, c); }))
        return false;
      if (deferred == 0 && !verify(c, kBitmap)) return false;
      if (!run(kBB, c, false, u"[WriteBootBlock] Write BBTable Page.\n", [&] { return WriteBBTable(deferred, c); }))
        return false;
      if (deferred == 0 && !verify(c, kBB)) return false;
      if (!run(kEcc, c, false, u"[WriteBootBlock] Write ECCLevelTable Page.\n",
               [&] { return WriteECCLevelTable(deferred, c); }))
        return false;
      if (deferred == 0 && !verify(c, kEcc)) return false;
      if (random_dummy) {
        if (!run(kDummy, c, false, u"[WriteBootBlock] Write RandomDummyTable Page.\n",
                 [&] { return WriteRandomDummyTable(deferred, c); }))
          return false;
        if (deferred == 0 && !verify(c, kDummy)) return false;
      }
      if (sort_out) {
        DbgTcharPrint(u"[WriteBootBlock] Write SortOut Page.\n");
        WriteSortOutTable(deferred, c);  // the first copy: the station reads the second
        if (DoCheckN28Flash() != 0) {
          DbgTcharPrint(u"[WriteBootBlock] WriteSortOutTable2_N28.\n");
          // Up to 32 tries per copy, ending with the first that succeeds. If none does, the
          // attempt fails even when the other items are good.
          for (std::uint32_t i = 0; i < kN28Tries && !second_good[c]; ++i)
            second_good[c] = WriteSortOutTable2_N28(deferred, c, tried.data(), &tried_count) != 0;
          if (!second_good[c]) {
            m_stStatus.xResult = 0;
            m_stStatus.bErrorCode = DG_READ_WRITE_COMPARE_FAIL;
            return false;
          }
        } else {
          WriteSortOutTable2(deferred, c);  // its page failures are traced, not acted on
        }
      }
      DbgTcharPrint(u"[WriteBootBlock] Write dummy page.\n");
      WriteDummyBoot(deferred, c);
      if (m_stStatus.xResult == 0 && m_stStatus.bErrorCode == DG_USER_STOP) return false;  // the host asked to stop
      // In deferred mode the copy is read back only here, after its filler pages have been
      // programmed too.
      if (deferred != 0)
        for (int item : {kBoot, kBitmap, kBB, kEcc})
          if (!verify(c, item)) return false;
    }
    // One good copy of each item is enough; none of one fails the attempt.
    for (int item = kBoot; item < kItems; ++item) {
      if (item == kDummy && !random_dummy) continue;
      // Judged item by item, not copy by copy: boot pages good only in copy 1 and a bitmap good
      // only in copy 0 still pass.
      if (copy_good(item, 0) == 0 && copy_good(item, 1) == 0) {
        m_stStatus = {0, static_cast<std::uint8_t>(item == kBoot ? STEP_WRITE_BOOT_BLOCK : STEP_WRITE_BITMAP_BLOCK),
                      error[item]};
        return false;
      }
    }
    return true;
  };

  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      // The second round writes both copies again from the start, erasing the blocks in WriteBoot,
      // with the time of verification switched.
      deferred = 1 - deferred;
      m_stStatus.xResult = 1;
    }
    if (attempt() && m_stStatus.xResult != 0) {
      // These two changes touch only the buffer in memory, after the flash holds the earlier
      // bytes. After a failed attempt the buffer keeps the boot string.
      std::copy_n(kPageTagText, sizeof kPageTagText, data + 17);
      data[kVxCardMode1At] = static_cast<std::uint8_t>((data[kVxCardMode1At] & 0x1F) | 0x20);
      break;
    }
    // An attempt can end early with the result still at 1, so it is forced to 0 for the caller.
    if (m_stStatus.xResult != 0) m_stStatus.xResult = 0;
    // A stop by the host must not start the second round.
    if (m_stStatus.bErrorCode == DG_USER_STOP) break;
  }
  // Placed behind the loop so that the controller byte is put back after success, failure and a
  // stop alike.
  if (saved_ext_int) WriteMemory(kExtIntByte, kExtIntSpace, &*saved_ext_int, 1);
  return m_stStatus;
}

void CDgInitK641::EraseBoot() {
  m_stStatus.xResult = 0;
  if (m_pstBoot == nullptr) return;
  const qv::BootInfo b = Boot();
  const std::uint32_t blocks = std::min<std::uint32_t>(b.bBootDataBlkNum(), kLowChainBlocks);
  // The ECC mode is merged into the erase option: mode 3 gives 0x33.
  const auto option = static_cast<std::uint8_t>(kEraseOption | b.bmECCMode());
  for (std::uint8_t copy = 0; copy < 2; ++copy)
    for (std::uint32_t k = 0; k < blocks; ++k) {
      _FS_MODE_ADDRESS_K641 a = FsAddressOfBlock(BootChainEntry(copy, k), 0, option);
      EraseFSBlock(&a, Is3DClass() ? 1 : 0);
    }
}
