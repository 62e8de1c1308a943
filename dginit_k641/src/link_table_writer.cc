// The link-table block writer: every link page of the working table and the
// last link table, each in two copies, into the link-table blocks at the head
// of the system block list; then everything is read back and compared.
//
// A link page occupies b87 copy groups of b490 pages from its first page; only
// the first page of a group carries the regular page's data (all pages of the
// last link page carry the table). In dummy mode the pages are placed at the
// dummy page index of a running page number, with random filler before them.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "dginit_k641/dginit_k641.h"
#include "shared/byte_order.h"

namespace dginit_k641 {
namespace {

constexpr std::size_t kSector = 512;
constexpr std::size_t kHeaderCompareBytes = 8;
constexpr std::size_t kLinkPageBytes = 1024;
constexpr std::size_t kLastLinkBytes = 3072;
constexpr std::uint8_t kStopAnswer = 0x84;
constexpr std::uint32_t kProgressEvery = 30;
constexpr platform::Millis kReReadPause{1000};

enum class Check { kEqual, kMismatch, kReadFailed };

class LinkWriter {
 public:
  LinkWriter(CDgInitK641& e, _WorkingTbl_K641& t) : e_(e), t_(t), b_(e.Boot()) {}
  _stDll_Status_K641 Run();

 private:
  std::uint16_t ListEntry(std::size_t j) const {
    const std::uint8_t* list = e_.m_ppBootBufG0[qv::kBootEntryFreeQueue];
    return list == nullptr || j >= qv::kFreeQueueEntries ? 0xFFFF : qv::Be16(list + 2 * j);
  }
  std::uint32_t Entry(std::uint32_t x, std::uint32_t c) const {
    return dummy_ ? 2 * (x / b86_) + c : u_ * c + x / b86_;
  }
  std::uint32_t FirstPage(std::uint32_t x) const { return b490_ * b87_ * (x % b86_); }
  _VX_MODE_ADDRESS_K641 Address(std::uint32_t entry, std::uint32_t p) const {
    const std::uint16_t block = ListEntry(entry);
    _VX_MODE_ADDRESS_K641 a{static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block), 0, 0, 0};
    if (whole_page_ || vx_planes_ == 0) {
      a.wPage = static_cast<std::uint16_t>(p);
    } else {
      a.wPage = static_cast<std::uint16_t>(p / vx_planes_);
      a.bSector = static_cast<std::uint8_t>(b_.bSectorPerPage() * (p % vx_planes_));
    }
    return a;
  }
  // The page buffer of link page x, copy c; with `data` its table in place.
  void Build(std::uint32_t x, std::uint32_t c, bool data) {
    std::fill(page_.begin(), page_.end(), 0xFF);
    std::fill_n(page_.begin(), kSector, 0);
    page_[0] = static_cast<std::uint8_t>(0xB4 + c);
    page_[1] = static_cast<std::uint8_t>(x);
    page_[5] = static_cast<std::uint8_t>(x + 1);
    if (!data) return;
    const bool last = x == pages_;
    const std::uint8_t* from = last ? t_.pbLastLinkTbl : t_.pbLinkTbl + std::size_t{x} * kLinkPageBytes;
    const std::size_t bytes = std::min(last ? kLastLinkBytes : kLinkPageBytes, page_.size() - kSector);
    if (from != nullptr) std::memcpy(page_.data() + kSector, from, bytes);
  }
  bool KeepGoing(std::uint32_t x) {
    if (x % kProgressEvery != 0 || e_.m_pfnDgProgressCallback == nullptr) return true;
    std::uint8_t status = 0;
    e_.m_pfnDgProgressCallback(e_.m_bPort, 0, &status, 0.9f);
    return status != kStopAnswer;
  }
  void Write(std::uint32_t entry, std::uint32_t p, std::uint8_t option, std::vector<std::uint8_t>& buffer) {
    const _VX_MODE_ADDRESS_K641 a = Address(entry, p);
    e_.WriteVXPageData(&a, option, buffer.data(), transfer_);
  }
  void Filler(std::uint32_t entry, std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t p = from; p < to; ++p) {
      for (auto& byte : dummy_page_) byte = static_cast<std::uint8_t>(e_.m_Random());
      Write(entry, p, 0, dummy_page_);
    }
  }
  // Reads page p and compares it with page_, once more after a pause on a
  // mismatch.
  Check Verify(std::uint32_t entry, std::uint32_t p) {
    const _VX_MODE_ADDRESS_K641 a = Address(entry, p);
    const std::size_t data = std::size_t{sectors_} * kSector;
    for (int read = 0; read < 2; ++read) {
      if (read == 1) e_.m_pClock->Sleep(kReReadPause);
      if (e_.ReadVXPageData(&a, option_, read_.data(), transfer_) == 0) return Check::kReadFailed;
      if (std::equal(read_.begin(), read_.begin() + static_cast<std::ptrdiff_t>(data), page_.begin() + kSector) &&
          std::equal(page_.begin(), page_.begin() + kHeaderCompareBytes,
                     read_.begin() + static_cast<std::ptrdiff_t>(data)))
        return Check::kEqual;
    }
    return Check::kMismatch;
  }
  std::uint16_t DummyIndex(std::uint32_t v) { return e_.DoCalculateDummyPageIndex(static_cast<std::uint16_t>(v), 0); }

  bool WriteNormal(std::uint32_t x, std::uint32_t c);
  bool VerifyNormal(std::uint32_t x, std::uint32_t c);
  void WriteDummy(std::uint32_t x, std::uint32_t c, std::uint32_t& v);
  bool VerifyDummy(std::uint32_t x, std::uint32_t c);
  _stDll_Status_K641 Fail(std::uint8_t step, std::uint8_t error) {
    e_.m_stStatus = {0, step, error};
    return e_.m_stStatus;
  }
  _stDll_Status_K641 VerifyFailed(std::uint32_t c) {
    return Fail(c == 0 ? STEP_WRITE_LAST_LINK_BLOCK : STEP_WRITE_BACKUP_LAST_LINK_BLOCK, error_);
  }

  CDgInitK641& e_;
  _WorkingTbl_K641& t_;
  qv::BootInfo b_;
  bool dummy_ = false;
  bool whole_page_ = false;
  std::uint32_t pages_ = 0;  // C
  std::uint32_t b86_ = 0, b87_ = 0, b490_ = 0, u_ = 0;
  std::uint32_t vx_planes_ = 1;
  std::uint32_t sectors_ = 0;
  std::uint8_t transfer_ = 0;
  std::uint8_t option_ = 0;
  std::uint8_t error_ = 0;
  std::vector<std::uint8_t> page_, dummy_page_, read_;
};

bool LinkWriter::WriteNormal(std::uint32_t x, std::uint32_t c) {
  const std::uint32_t f = FirstPage(x);
  const std::uint32_t entry = Entry(x, c);
  const bool last = x == pages_;
  for (std::uint32_t j = 0; j < b87_; ++j) {
    for (std::uint32_t n = 0; n < b490_; ++n) {
      Build(x, c, last || n == 0);
      Write(entry, f + j * b490_ + n, option_, page_);
    }
  }
  return true;
}

// A page that still fails is passed over once an earlier page of the same link
// page compared equal.
bool LinkWriter::VerifyNormal(std::uint32_t x, std::uint32_t c) {
  const std::uint32_t f = FirstPage(x);
  const std::uint32_t entry = Entry(x, c);
  const bool last = x == pages_;
  bool any_equal = false;
  for (std::uint32_t j = 0; j < b87_; ++j) {
    for (std::uint32_t n = 0; n < b490_; ++n) {
      Build(x, c, last || n == 0);
      const Check r = Verify(entry, f + j * b490_ + n);
      if (r == Check::kEqual) {
        any_equal = true;
      } else if (!any_equal) {
        error_ = r == Check::kReadFailed ? DG_CMD_VX_READ_FAIL : DG_READ_WRITE_COMPARE_FAIL;
        return false;
      }
    }
  }
  return true;
}

void LinkWriter::WriteDummy(std::uint32_t x, std::uint32_t c, std::uint32_t& v) {
  const std::uint32_t entry = Entry(x, c);
  const bool last = x == pages_;
  for (std::uint32_t j = 0; j < b87_; ++j) {
    for (std::uint32_t n = 0; n < b490_; ++n, ++v) {
      Filler(entry, v == 0 ? 0 : DummyIndex(v - 1) + 1u, DummyIndex(v));
      Build(x, c, last || n == 0);
      Write(entry, DummyIndex(v), option_, page_);
    }
  }
}

bool LinkWriter::VerifyDummy(std::uint32_t x, std::uint32_t c) {
  const std::uint32_t entry = Entry(x, c);
  const bool last = x == pages_;
  std::uint32_t v = FirstPage(x);
  bool any_equal = false;
  for (std::uint32_t j = 0; j < b87_; ++j) {
    for (std::uint32_t n = 0; n < b490_; ++n, ++v) {
      Build(x, c, last || n == 0);
      const Check r = Verify(entry, DummyIndex(v));
      if (r == Check::kReadFailed) {
        e_.DbgPrint1("[WriteLinkTableBlock] VX Read Failed!\n");
        error_ = DG_CMD_VX_READ_FAIL;
        return false;
      }
      if (r == Check::kEqual) {
        any_equal = true;
      } else if (!any_equal && j == b87_ - 1) {
        e_.DbgPrint1("[WriteLinkTableBlock] Compare Failed!\n");
        error_ = DG_READ_WRITE_COMPARE_FAIL;
        return false;
      }
    }
  }
  return true;
}

_stDll_Status_K641 LinkWriter::Run() {
  e_.m_stStatus.xResult = 1;
  dummy_ = b_.bmDummyWritePage() != 0;
  whole_page_ = dummy_ || (b_.bFS_Card_Mode()[3] & 0x80) != 0;
  sectors_ = whole_page_ ? b_.bVX_SectorPerPage() : b_.bSectorPerPage();
  // A page and its status sector go in one transfer whose count is a byte; a
  // drive value that does not fit would size the buffers below the page.
  if (sectors_ + 1 > 0xFF) {
    e_.DbgPrint1("[WriteLinkTableBlock] Sectors per page out of range: %d\n", static_cast<int>(sectors_));
    return Fail(STEP_WRITE_LINK_BLOCK, DG_BUILD_LINK_TABLE_FAIL);
  }
  transfer_ = static_cast<std::uint8_t>(sectors_ + 1);
  option_ = (b_.bVX_Card_Mode()[0] & 0x01) != 0 ? 1 : 0;
  vx_planes_ = b_.VXPlane();
  pages_ = t_.bLinkPageCnt;
  b86_ = b_.bLinkPagePerBlk();
  b87_ = b_.bLinkPageCopyNum();
  b490_ = b_.bLinkCopyPageNum();
  error_ = e_.m_stStatus.bErrorCode;

  const std::size_t bytes = std::size_t{transfer_} * kSector;
  const char* names[] = {"pbPageData", "pbDummyPageData", "pbRead"};
  std::vector<std::uint8_t>* buffers[] = {&page_, &dummy_page_, &read_};
  for (std::size_t i = 0; i < 3; ++i) {
    try {
      buffers[i]->assign(bytes, 0);
    } catch (const std::bad_alloc&) {
      e_.DbgPrint1("[WriteLinkTableBlock] Load Memory %s Failed!\n", names[i]);
      return Fail(STEP_WRITE_LINK_BLOCK, DG_LOAD_MEMORY_ERROR);
    }
  }

  // The table must fit the link-table blocks the reservation picked: the list
  // entries behind them are free blocks and are never erased or written.
  const std::uint32_t reserved = b_.bLinkTblBlkNum();
  if (b86_ == 0 || b87_ == 0 || b490_ == 0) return Fail(STEP_WRITE_LINK_BLOCK, DG_BUILD_LINK_TABLE_FAIL);
  u_ = std::max<std::uint32_t>(1, (pages_ + 1 + b86_ - 1) / b86_);
  const std::uint32_t highest = dummy_ ? 2 * (pages_ / b86_) + 1 : 2 * u_ - 1;
  if (highest >= reserved || highest >= qv::kFreeQueueEntries) {
    e_.DbgPrint1("[WriteLinkTableBlock] Link table needs %d blocks, %d reserved!\n", static_cast<int>(highest + 1),
                 static_cast<int>(reserved));
    return Fail(STEP_WRITE_LINK_BLOCK, DG_BUILD_LINK_TABLE_FAIL);
  }

  const std::uint8_t type = static_cast<std::uint8_t>(b_.bFS_Card_Mode()[0] >> 4);
  const std::uint8_t slc = (type == 4 || type == 5 || type == 8 || e_.DoCheckHynixMLC_3DNAND()) ? 1 : 0;
  for (std::uint32_t i = 0; i < reserved; ++i) {
    const _VX_MODE_ADDRESS_K641 a = Address(i, 0);
    e_.EraseVXBlock(&a, slc);
  }

  if (!dummy_) {
    e_.DbgPrint1("[WriteLinkTableBlock] Mode 1.\n");
    for (std::uint32_t c = 0; c < 2; ++c) {
      if (pages_ != 0) {
        const _VX_MODE_ADDRESS_K641 a = Address(Entry(0, c), FirstPage(0));
        e_.ReadVXPageData(&a, option_, read_.data(), transfer_);
      }
      for (std::uint32_t x = 0; x < pages_; ++x) {
        if (!KeepGoing(x)) return Fail(STEP_WRITE_LINK_BLOCK, DG_USER_STOP);
        WriteNormal(x, c);
      }
      for (std::uint32_t x = 0; x < pages_; ++x)
        if (!VerifyNormal(x, c)) return VerifyFailed(c);
      WriteNormal(pages_, c);
      if (!VerifyNormal(pages_, c)) return VerifyFailed(c);
    }
  } else {
    e_.DbgPrint1("[WriteLinkTableBlock] Mode 3 - Dummy Mode Write.\n");
    for (std::uint32_t c = 0; c < 2; ++c) {
      for (std::uint32_t x = 0; x < pages_; ++x) {
        if (!KeepGoing(x)) return Fail(STEP_WRITE_LINK_BLOCK, DG_USER_STOP);
        std::uint32_t v = FirstPage(x);
        WriteDummy(x, c, v);
      }
    }
    for (std::uint32_t c = 0; c < 2; ++c) {
      std::uint32_t v = FirstPage(pages_);
      WriteDummy(pages_, c, v);
      // Filler up to the next page of the sequence, so that no written page
      // is programmed again.
      Filler(Entry(pages_, c), v == 0 ? 0 : DummyIndex(v - 1) + 1u, DummyIndex(v));
    }
    for (std::uint32_t c = 0; c < 2; ++c)
      for (std::uint32_t x = 0; x < pages_; ++x)
        if (!VerifyDummy(x, c)) return VerifyFailed(c);
    for (std::uint32_t c = 0; c < 2; ++c)
      if (!VerifyDummy(pages_, c)) return VerifyFailed(c);
  }
  e_.m_stStatus.bStep = STEP_WRITE_BACKUP_LAST_LINK_BLOCK;
  return e_.m_stStatus;
}

}  // namespace
}  // namespace dginit_k641

_stDll_Status_K641 CDgInitK641::WriteLinkTableBlock(_WorkingTbl_K641* table) {
  return dginit_k641::LinkWriter(*this, *table).Run();
}
