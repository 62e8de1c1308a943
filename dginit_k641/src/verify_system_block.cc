// The proof that a block chosen for the hidden or system area holds data, and
// the check of a ReMP block against the drive's earlier free-queue blocks.
#include <algorithm>
#include <chrono>
#include <vector>

#include "dginit_k641/dginit_k641.h"

// Returns 1 when the block is among the free-queue blocks remembered in m_wMPFreeQBlk, and 0 when
// it is not, when the state is outside 1 to 3, when the index is 0xFFFF or when there is no boot
// data.
int CDgInitK641::DoReMPCheckMatchMPHFQBlk(std::uint16_t block) {
  if (m_enMPInitialState < 1 || m_enMPInitialState > 3 || m_wFreeQBlkIndex == 0xFFFF || m_pstBoot == nullptr)
    return 0;
  const std::uint8_t* list = m_ppBootBufG0[qv::kBootEntryFreeQueue];
  // The remembered list is reloaded only while the index is 0; at other indexes the blocks taken
  // over earlier are compared. Entries are big-endian, so bytes 0x01 0x23 give block 0x0123.
  if (m_wFreeQBlkIndex == 0 && list != nullptr)
    for (std::size_t i = 0; i < 512; ++i) {
      // The list entry holds 768 bytes: entries past it read as none.
      m_wMPFreeQBlk[i] = 2 * i + 1 < qv::kBootBufferEntryBytes[qv::kBootEntryFreeQueue]
                             ? static_cast<std::uint16_t>((list[2 * i] << 8) | list[2 * i + 1])
                             : 0xFFFF;
    }
  const std::uint32_t n = std::min<std::uint32_t>(Boot().wFirstFreeRunEnd(), 512);
  for (std::uint32_t i = 0; i < n; ++i)
    if (m_wMPFreeQBlk[i] == block) {
      DbgTcharPrint(u"Hit MP freeQ block(0x%04X)!\n", block);
      return 1;
    }
  return 0;
}

// Destroys the block's contents: it is erased, programmed with random data, read back and erased
// again. Returns 1 only if the pages and the closing erase check pass; missing boot data, a failed
// allocation or a failed page read gives 0.
int CDgInitK641::DoVerifySystemBlock(std::uint16_t native_block, int deferred) {
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const auto started = m_pClock->Now();
  const std::uint32_t spp = b.bSectorPerPage();
  // One extra sector goes along with each page, so 32 sectors per page make a transfer of 33; the
  // count must fit a byte, hence the cap.
  const auto sectors = static_cast<std::uint8_t>(std::min<std::uint32_t>(spp + 1, 255));
  std::vector<std::uint8_t> data, read;
  try {
    data.resize((spp + 1) * 512u);
  } catch (...) {
    DbgTcharPrint(u"[DoVerifySystemBlock] Allocate data buffer failed!\n");
    return 0;
  }
  try {
    read.resize((spp + 1) * 512u);
  } catch (...) {
    DbgTcharPrint(u"[DoVerifySystemBlock] Allocate read buffer failed!\n");
    return 0;
  }
  const auto zone = static_cast<std::uint8_t>(native_block >> 8);
  const auto blk = static_cast<std::uint8_t>(native_block);
  const std::uint8_t slc = Is3DClass() ? 1 : 0;
  const _VX_MODE_ADDRESS_K641 base{zone, blk, 0, 0, 0};
  EraseVXBlock(&base, slc);
  OutputVXAddress(&base);
  m_RandomBytes.Fill(data);

  const std::uint8_t hidden = b.bmHiddenPageMode();
  // In a read the extra sector follows the page data, while in the written data it comes first;
  // this is why check compares the start of read with data from byte 512 on. A page read refreshes
  // what status points at.
  const std::uint8_t* status = read.data() + spp * 512u;
  std::uint8_t max_errors = 0;
  std::uint16_t max_page = 0;
  const auto at = [&](std::uint16_t page) { return _VX_MODE_ADDRESS_K641{zone, blk, page, 0, 0}; };
  // 0: the page is good; 1: it failed its check; -1: the read command failed.
  const auto check = [&](std::uint16_t page, const char16_t* all_ff) {
    const _VX_MODE_ADDRESS_K641 a = at(page);
    if (ReadVXPageData(&a, hidden, read.data(), sectors) == 0) return -1;
    if (EnableLog) {
      std::uint8_t errors = 0;
      GetExtendedBitErrorCounts(status, static_cast<int>(spp / 2), &errors);
      // Strictly greater, so the first page with the highest count is the one reported. With
      // EnableLog off both values stay 0.
      if (errors > max_errors) max_errors = errors, max_page = page;
    }
    if (!std::equal(read.begin(), read.begin() + spp * 512u, data.begin() + 512)) {
      DbgTcharPrint(u"[DoVerifySystemBlock] Data Compare Error! VX zone=%02X block=%02X page=%02X\n", zone, blk, page);
      return 1;
    }
    if ((status[161] & 1) != 0) {
      DbgTcharPrint(all_ff, zone, blk, page);
      return 1;
    }
    if ((status[160] & 1) != 0) {
      DbgTcharPrint(u"[DoVerifySystemBlock] Failed due to ecc uncorrect! VX zone=%02X block=%02X page=%02X\n", zone,
                    blk, page);
      return 1;
    }
    return 0;
  };
  constexpr const char16_t* kAllFF = u"[DoVerifySystemBlock] Failed due to all FF! VX zone=%02X block=%02X page=%02X\n";
  constexpr const char16_t* kAllFF2 =
      u"[DoVerifySystemBlock] Failed due to all FF!! VX zone=%02X block=%02X page=%02X\n";

  // Reads pages 0 .. count - 1 as check does; -1 after a failed read command.
  const auto read_pages = [&](std::uint32_t count, const char16_t* read_fail) {
    for (std::uint32_t p = 0; p < count; ++p) {
      const int r = check(static_cast<std::uint16_t>(p), kAllFF);
      if (r < 0) DbgTcharPrint(read_fail);
      if (r != 0) return r;
    }
    return 0;
  };

  bool failed = false;
  const bool dummy_write = b.bmDummyWritePage() != 0;
  std::uint32_t pages = 2;
  // Two pages make the short test; 16 are used only outside dummy mode, with no reduced test asked
  // for and no match among the earlier free-queue blocks.
  if (!dummy_write && m_bReduceHiddenBlkTest == 0 && DoReMPCheckMatchMPHFQBlk(native_block) == 0) pages = 16;
  if (dummy_write || deferred != 0) {
    // Dummy mode programs all user pages but reads back only as many as there are strong pages,
    // counted from page 0.
    const std::uint32_t writes = dummy_write ? b.wUserPageNum() : pages;
    const std::uint32_t reads = dummy_write ? b.wStrongPageNum() : pages;
    const std::uint8_t write_option = dummy_write ? 0 : hidden;
    for (std::uint32_t p = 0; p < writes; ++p) {
      const _VX_MODE_ADDRESS_K641 a = at(static_cast<std::uint16_t>(p));
      WriteVXPageData(&a, write_option, data.data(), sectors);
    }
    const int r = read_pages(reads, u"[DoVerifySystemBlock] Read Command Fail\n");
    // A failed read command leaves at once, without the closing erase and without raising
    // m_wVerifyFailCnt.
    if (r < 0) return 0;
    failed = r != 0;
    if (!failed)
      DbgTcharPrint(u"Verify result: zone 0x%02X block 0x%02X (WWW  RRR) page 0x%02X has max bit-err-count=%d\n", zone,
                    blk, max_page, max_errors);
  } else {
    for (std::uint32_t p = 0; p < pages && !failed; ++p) {
      const _VX_MODE_ADDRESS_K641 a = at(static_cast<std::uint16_t>(p));
      WriteVXPageData(&a, hidden, data.data(), sectors);
      const int r = check(static_cast<std::uint16_t>(p), kAllFF2);
      if (r < 0) {
        DbgTcharPrint(u"[DoVerifySystemBlock] Read Command Fail\n");
        return 0;
      }
      failed = r != 0;
    }
    if (!failed) {
      // This second pass shows whether programming later pages disturbed earlier ones, which the
      // read right after each write cannot.
      const int r = read_pages(pages, u"[DoVerifySystemBlock] Read Command Fail after all pages written\n");
      if (r < 0) return 0;
      failed = r != 0;
    }
    if (!failed)
      DbgTcharPrint(u"Verify result: zone 0x%02X block 0x%02X (WRWRWR) page 0x%02X has max bit-err-count=%d\n", zone,
                    blk, max_page, max_errors);
  }

  EraseVXBlock(&base, slc);
  const _VX_MODE_ADDRESS_K641 first = at(0);
  // After the erase, page 0 must read as all FF. The flag is looked at only if the read command
  // worked, since status could otherwise still hold the previous read's bytes.
  if (ReadVXPageData(&first, hidden, read.data(), sectors) != 0 && (status[161] & 1) == 0) {
    DbgTcharPrint(u"[DoVerifySystemBlock] Failed! Check all-FF block failed after Erase cmd!!\n");
    failed = true;
  }
  if (!failed) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_pClock->Now() - started).count();
    DbgTcharPrint(u"Pass!!(%.1f seconds)\n", static_cast<double>(elapsed) / 1000.0);
    return 1;
  }
  ++m_wVerifyFailCnt;
  DbgTcharPrint(u"Fail(%d)!!\n", m_wVerifyFailCnt);
  return 0;
}
