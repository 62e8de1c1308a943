// The CIS blocks: the completed CIS image and the bad-block table stored in both
// blocks the reservation picked. Each block is a full candidate: four
// bad-information pages and the CIS page, every page on every native plane, each
// page a header sector and S data sectors. The read-back decides: the write
// succeeds when one candidate reads back as written.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "dginit_k641/dginit_k641.h"
#include "shared/dginit_k641_config_setting.h"

namespace {

// DoWriteCIS works in phases: finish the image in memory, erase the CIS blocks, program both
// candidates, then read both back. The image must be complete before the first CIS page is built,
// because the check rebuilds its expected pages from the same image and table. Results of the
// erase and write commands are not looked at; failed[] and m_stStatus gather the verdict from the
// reads. Programming sends the header sector ahead of the data, while a read returns the data
// first.
constexpr std::uint8_t kStepBadInfo[2] = {STEP_WRITE_BAD_BLOCK, STEP_WRITE_BACKUP_BAD_BLOCK};
constexpr std::uint8_t kStepCisPage[2] = {39, 40};
constexpr std::uint8_t kNoOnePassBin = 78;
constexpr std::uint32_t kSector = 512;
constexpr std::uint16_t kBadInfoPages = 4;
constexpr std::uint16_t kCisPage = 4;
constexpr std::uint8_t kBadInfoHeader[8] = {0x97, 0x01, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kCisHeader[8] = {0x97, 0x00, 'C', 'I', 'S', 0, 0, 0};
constexpr platform::Millis kReReadPause{1000};
constexpr std::size_t kCisRepeatEraseByte = 63;

struct CandidateTexts {
  const char16_t* bad_compare;
  const char16_t* bad_read;
  const char16_t* cis_compare;
  const char16_t* cis_read;
};
// Indexed by candidate, like the two step tables above, so a message and its step number always
// name the same block.
constexpr CandidateTexts kTexts[2] = {
    {u"[DoWriteCIS] Candidate 1 Bad Info Compare Failed!\n", u"[DoWriteCIS] Candidate 1 Bad Info VX Read Failed!\n",
     u"[DoWriteCIS] Candidate 1 CIS Info Compare Failed!\n", u"[DoWriteCIS] Candidate 1 CIS Info VX Read Failed!\n"},
    {u"[DoWriteCIS] Candidate 2 Bad Info Compare Failed!\n", u"[DoWriteCIS] Candidate 2 Bad Info VX Read Failed!\n",
     u"[DoWriteCIS] Candidate 2 CIS Info Compare Failed!\n", u"[DoWriteCIS] Candidate 2 CIS Info VX Read Failed!\n"},
};

}  // namespace

_stDll_Status_K641 CDgInitK641::DoWriteCIS(_WorkingTbl_K641* table) {
  try {
    if (m_pstBoot == nullptr || m_pbCISImage == nullptr || table == nullptr) {
      m_stStatus = {0, kStepCisPage[0], DG_LOAD_MEMORY_ERROR};
      return m_stStatus;
    }
    const qv::BootInfo b = Boot();
    // Reports success without touching the blocks. All three conditions must hold: m_bIsYDIDero is
    // 0, debug bit 2 is set and the bin is 78.
    if (m_bIsYDIDero == 0 && (b.bDgDebugInfo1() & 0x04) != 0 && b.bOnePassBinName() == kNoOnePassBin) {
      DbgTcharPrint(u"[DoWriteCIS] Skip write CIS block data!\n");
      m_stStatus = {1, kStepCisPage[0], 0};
      return m_stStatus;
    }
    const std::uint32_t sectors = b.bSectorPerPage();
    const std::uint32_t planes = b.VXPlane();
    // A page must hold the 1,024-byte image, and every plane's first sector and
    // the transfer's sector count must fit their command bytes.
    if (sectors * kSector < kCISImageBytes || planes == 0 || planes * sectors + 1 > 255) {
      // Four planes of 32 sectors give 129 and pass; eight give 257, which does not fit a byte,
      // and end here. So does a page of one sector, too small for the image.
      DbgTcharPrint(u"[DoWriteCIS] Sectors per page or planes not supported!\n");
      m_stStatus = {0, kStepCisPage[0], DG_NOT_SUPPORT_VX_TYPE};
      return m_stStatus;
    }
    // With 32 sectors a transfer is 33 * 512 = 16896 bytes, of which 16384 are data and get
    // compared.
    const std::size_t page_bytes = (std::size_t{sectors} + 1) * kSector;
    const std::size_t data_bytes = std::size_t{sectors} * kSector;
    std::vector<std::uint8_t> cis_page, read_back, bad_page;
    // Sets m_stStatus itself on failure, so the caller below can return it as it stands. The ||
    // chain stops at the first buffer that fails.
    const auto allocate = [&](std::vector<std::uint8_t>& buffer, const char16_t* text) {
      try {
        buffer.assign(page_bytes, 0);
        return true;
      } catch (const std::bad_alloc&) {
        DbgTcharPrint(text);
        m_stStatus = {0, kStepCisPage[0], DG_LOAD_MEMORY_ERROR};
        return false;
      }
    };
    if (!allocate(cis_page, u"[DoWriteCIS] Load pbDataBuffer Failed!\n") ||
        !allocate(read_back, u"[DoWriteCIS] Load pbDataRead Failed!\n") ||
        !allocate(bad_page, u"[DoWriteCIS] Load pbBadBlkBuf Failed!\n"))
      return m_stStatus;

    // Must precede the overrides below: DoUpdateCISOption computes bytes 9 and 18 anew and would
    // wipe them out.
    DoUpdateCISOption();
    DoUpdateDefCISInquiry();
    DoUpdateDefCISDescriptor();

    // Log-block bytes 9 and 18 of flash whose firmware needs other counts.
    std::uint8_t* cis = m_pbCISImage;
    const std::uint8_t bin = b.bOnePassBinName();
    // Adjusts the pair together: a byte 18 of 3 becomes 4 with byte 9 at 3, while 6 stays and gets
    // 4. Other counts keep what DoUpdateCISOption gave.
    if (DoCheckB16AFlash() && b.FSPlane() == 2 && m_bCENum == 1 && bin >= 1 && bin <= 5) {
      if (cis[18] == 3 || cis[18] == 4) {
        cis[18] = 4;
        cis[9] = 3;
      } else if (cis[18] == 5) {
        cis[9] = 3;
      } else if (cis[18] == 6) {
        cis[9] = 4;
      }
    }
    // Lifts byte 9 to the full log count, past the limit that the first strong page set in
    // DoUpdateCISOption.
    if (DoCheckB16AFlash() && b.FSPlane() == 4 && m_bCENum == 1 && (bin == 1 || bin == 2 || bin == 4) &&
        m_pstConfigTbl != nullptr)
      cis[9] = static_cast<std::uint8_t>(m_pstConfigTbl->MaxLogCnt);
    if ((DoCheckBICS3Flash() || DoCheckBICS4Flash()) && m_xDiffVXPlane == 1 && planes == 1 && m_bCENum == 1)
      cis[18] = 5;

    // A result of 0 means failure. This is the last early return before the erase, so the blocks
    // still hold their old content here.
    if (DoUpdatePIA() == 0) {
      m_stStatus = {0, kStepCisPage[0], DG_WRITE_CIS_UPDATE_PIA_ERROR};
      return m_stStatus;
    }
    const _stConfigSetting_K641* s = m_pstConfigSetting;
    // Manual clocks replace bytes 25, 28 and 39 whatever earlier steps put there, but just for
    // optimize type 2.
    if (s->ManualSetCISOptionClockValue != 0 && m_bOptimizeType == 2) {
      cis[25] = s->C51RWClk;
      cis[28] = s->DQSDelay;
      cis[39] = s->FlashReadCLK;
    }
    if (SwapCodeFromSpecialFile() != 0) ApplySpecialFirmwareCopyBack();

    const std::uint16_t blocks[2] = {b.wCISBlk(0), b.wCISBlk(1)};
    // Asks EraseVXBlock for an SLC erase on 3D flash. The special erase mode or m_bED38LCErase can
    // still overrule the request.
    const std::uint8_t slc = Is3DClass() ? 1 : 0;
    for (const std::uint16_t block : blocks) {
      if ((block >> 8) == 0xFF) break;
      const _VX_MODE_ADDRESS_K641 a{static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block), 0, 0, 0};
      EraseVXBlock(&a, slc);
    }

    // The same mode bit serves the writes and the read-back, so both address the pages alike.
    const std::uint8_t mode = (m_pstVxCrdMod != nullptr ? m_pstVxCrdMod[0] : b.bVX_Card_Mode()[0]) & 0x01;
    const dginit_k641::link::BadBlockTable bad_table = dginit_k641::link::BadBlockTableOf(*table);
    // The data of bad-information page `page` (the table in pages 0 and 1) after `header`.
    const auto build_bad_page = [&](std::uint16_t page) {
      std::fill(bad_page.begin(), bad_page.end(), 0);
      std::copy(std::begin(kBadInfoHeader), std::end(kBadInfoHeader), bad_page.begin());
      // Pages 2 and 3 carry the header and zeros.
      if (page < 2) std::memcpy(bad_page.data() + kSector, &bad_table, sizeof bad_table);
    };
    const auto build_cis_page = [&] {
      std::fill(cis_page.begin(), cis_page.end(), 0);
      std::copy(std::begin(kCisHeader), std::end(kCisHeader), cis_page.begin());
      std::copy_n(cis, kCISImageBytes, cis_page.begin() + kSector);
    };
    // A plane is addressed by its first sector: plane 2 with 32 sectors per page starts at 64. The
    // limit checked at the start keeps this within a byte.
    const auto address = [&](std::uint16_t block, std::uint16_t page, std::uint32_t plane) {
      return _VX_MODE_ADDRESS_K641{static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block), page, 0,
                                   static_cast<std::uint8_t>(plane * sectors)};
    };
    const auto transfer = static_cast<std::uint8_t>(sectors + 1);
    // An empty entry names no block: that candidate cannot be written.
    bool failed[2] = {(blocks[0] >> 8) == 0xFF, (blocks[1] >> 8) == 0xFF};

    for (int k = 0; k < 2; ++k) {
      if (failed[k]) continue;
      m_stStatus.xResult = 1;
      for (std::uint16_t page = 0; page < kBadInfoPages; ++page) {
        build_bad_page(page);
        for (std::uint32_t plane = 0; plane < planes; ++plane) {
          const _VX_MODE_ADDRESS_K641 a = address(blocks[k], page, plane);
          WriteVXPageData(&a, mode, bad_page.data(), transfer);
        }
      }
      // Stored in the image itself before the page is built, so the later rebuild for the
      // comparison contains it too. A count of 0 leaves byte 63 alone.
      if (bCISRepeatEraseCount != 0) cis[kCisRepeatEraseByte] = bCISRepeatEraseCount;
      build_cis_page();
      for (std::uint32_t plane = 0; plane < planes; ++plane) {
        const _VX_MODE_ADDRESS_K641 a = address(blocks[k], kCisPage, plane);
        WriteVXPageData(&a, mode, cis_page.data(), transfer);
      }
    }

    // 0 equal, 1 different after the re-read, -1 a read failed.
    const auto read_back_page = [&](std::uint16_t block, std::uint16_t page, std::uint32_t plane,
                                    const std::vector<std::uint8_t>& expected) {
      const _VX_MODE_ADDRESS_K641 a = address(block, page, plane);
      for (int read = 0; read < 2; ++read) {
        if (ReadVXPageData(&a, mode, read_back.data(), transfer) == 0) return -1;
        // The expected page is compared from its second sector on, past the header; the extra
        // sector that the read returns after the data is left out.
        if (std::equal(read_back.begin(), read_back.begin() + static_cast<std::ptrdiff_t>(data_bytes),
                       expected.begin() + kSector))
          return 0;
        // A mismatch gets one more read after a second's pause. A failed read is not repeated.
        if (read == 0) m_pClock->Sleep(kReReadPause);
      }
      return 1;
    };
    // A failure sticks: a later good page does not clear failed[k], and m_stStatus keeps the
    // latest failure found.
    const auto judge = [&](int k, int outcome, const char16_t* compare, const char16_t* read, std::uint8_t step) {
      if (outcome == 0) return;
      DbgTcharPrint(outcome < 0 ? read : compare);
      failed[k] = true;
      m_stStatus = {0, step, outcome < 0 ? std::uint8_t{DG_CMD_VX_READ_FAIL} : std::uint8_t{DG_READ_WRITE_COMPARE_FAIL}};
    };
    // Both candidates are checked even if the first is good. An empty entry is recorded as a read
    // failure although nothing is read.
    for (int k = 0; k < 2; ++k) {
      if ((blocks[k] >> 8) == 0xFF) {
        m_stStatus = {0, kStepBadInfo[k], DG_CMD_VX_READ_FAIL};
        continue;
      }
      // Just the two pages that hold the table are compared; the header-only pages 2 and 3 are not
      // read back.
      for (std::uint16_t page = 0; page < 2; ++page) {
        build_bad_page(page);
        for (std::uint32_t plane = 0; plane < planes; ++plane)
          judge(k, read_back_page(blocks[k], page, plane, bad_page), kTexts[k].bad_compare, kTexts[k].bad_read,
                kStepBadInfo[k]);
      }
      build_cis_page();
      for (std::uint32_t plane = 0; plane < planes; ++plane)
        judge(k, read_back_page(blocks[k], kCisPage, plane, cis_page), kTexts[k].cis_compare, kTexts[k].cis_read,
              kStepCisPage[k]);
    }

    // One good candidate is enough and replaces a failure status left by the other. If both
    // failed, the last failure is what the caller gets.
    if (!failed[0] || !failed[1]) {
      DbgTcharPrint(u"[DoWriteCIS] Write CIS Success!\n");
      m_stStatus = {1, failed[0] ? kStepCisPage[0] : kStepCisPage[1], 0};
    }
    return m_stStatus;
  } catch (...) {
    // An exception from a step above ends here and is reported as a memory error, whatever its
    // type.
    m_stStatus = {0, kStepCisPage[0], DG_LOAD_MEMORY_ERROR};
    return m_stStatus;
  }
}
