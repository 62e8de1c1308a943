// Virtual slot 5: the root block. At each root location the slot-9 search kept
// the block is erased and walked in page-table order: the root page (the boot
// information) at the location's page, the extra-code page at the addresses the
// search found, random dummy pages elsewhere; the last filled location carries
// the share table instead of a root page. A location that fails is walked once
// more without dummy pages, each page read back at once.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "dginit_k641/dginit_k641.h"
#include "shared/byte_order.h"

namespace {

constexpr std::uint8_t kPhysicalMode = 0xA0;
constexpr std::size_t kRootDataBytes = 1024;
constexpr std::uint8_t kRootPageSectors = 3;
constexpr std::uint8_t kExtraCodeSectors = 7;
constexpr std::uint8_t kShortExtraCodeSectors = 3;  // V3/V4 flash with ROM 16 or 17
constexpr std::size_t kExtraCodeBytes = 3072;
constexpr std::size_t kRetryCodeAt = 1024;   // in the extra code: the boot data's retry code
constexpr std::size_t kRetryTableAt = 2048;  // and its retry table
constexpr std::size_t kExtraCodeAddresses = 406;  // BootInfo: two 5-byte addresses, highest row byte first
constexpr std::size_t kStrongEntries = 1024;
constexpr std::size_t kUserEntries = 4096;
constexpr std::uint32_t kProgressEvery = 30;
constexpr float kRootProgress = 0.95f;
constexpr platform::Millis kReReadPause{1000};
constexpr std::uint8_t kHeaderTag[7] = {0xF0, 'V', 'X', 'K', '6', '4', '1'};
constexpr std::uint8_t kExtraCodeTag = 0xF2;

bool SameCycle(const _st5Cycle_K641& a, const _st5Cycle_K641& b) { return std::equal(a.c, a.c + 5, b.c); }

}  // namespace

std::uint8_t CDgInitK641::RootPageOption() const {
  const std::uint8_t f = m_pstFsCrdMod != nullptr ? m_pstFsCrdMod[0] : 0;
  const std::uint8_t t = f / 16, l3 = f & 0x07;
  if (t == 4 && l3 == 4) return 0x37;
  if ((t == 4 && l3 == 1) || t == 5 || t == 8 || DoCheckHynixMLC_3DNAND() != 0) return 0x77;
  return 0x17;
}

std::uint8_t CDgInitK641::RootBcFlag() const {
  if (m_pnHostFlag == nullptr) return 0;
  std::int32_t flag = 0;
  std::memcpy(&flag, m_pnHostFlag, sizeof flag);
  return flag == 1 ? 1 : 0;
}

_st5Cycle_K641 CDgInitK641::RootLocationCycle(const _RootBlkStatus_K641& location) {
  const auto* r = reinterpret_cast<const std::uint8_t*>(&location);
  return _st5Cycle_K641{{r[15], r[14], r[16], r[17], r[18]}};
}

void CDgInitK641::DoRbDelay(int flags, int) {
  if ((flags & 0x02) != 0) ResetFlashCmd(0);
}

// The page work the single-page methods share.
struct CDgInitK641::RootPages {
  enum Outcome { kGood, kWriteFailed, kReadFailed, kMismatch };

  explicit RootPages(CDgInitK641& engine) : e(engine) {}

  void EraseBlock(const _RootBlkStatus_K641& r) {
    _FS_MODE_ADDRESS_K641 fs{0, r.bBlockHigh, r.bBlockLow, r.wPage, 0, r.bPlane, 0};
    e.EraseFSBlock(&fs, e.Is3DClass() ? 1 : 0);
  }
  // Reads `sectors` at `at` and compares the first `compare` bytes with
  // `expected`, once more after the pause on a mismatch.
  Outcome ReadBack(const _st5Cycle_K641& at, const std::uint8_t* expected, std::uint8_t sectors, std::size_t compare) {
    std::vector<std::uint8_t> read(std::size_t{sectors} * 512);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt == 1) e.m_pClock->Sleep(kReReadPause);
      std::fill(read.begin(), read.end(), 0);
      if (e.ReadPhysicalCycleAddressData(0, e.RootBcFlag(), kPhysicalMode, e.RootPageOption(), at, read.data(),
                                         sectors) == 0)
        return kReadFailed;
      if (std::equal(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(compare), expected)) return kGood;
    }
    return kMismatch;
  }
  // Writes `page` (its header sector first) and reads it back unless `no_verify`.
  Outcome Write(const _st5Cycle_K641& at, std::vector<std::uint8_t>& page, std::uint8_t sectors, std::size_t compare,
                bool no_verify) {
    if (e.WritePhysicalCycleAddressData(0, e.RootBcFlag(), kPhysicalMode, e.RootPageOption(), at, page.data(),
                                        sectors) == 0)
      return kWriteFailed;
    if (no_verify) return kGood;
    return ReadBack(at, page.data() + 512, sectors, compare);
  }

  // The status of an outcome, with the trace of a failure (`index` printed
  // where the trace has a place for it); the block is erased after a failed
  // write or read, and after a mismatch when `erase_mismatch`.
  struct Traces {
    std::u16string_view write, read, compare;
  };
  void Settle(Outcome outcome, const _RootBlkStatus_K641& location, const Traces& t, int index, bool erase_mismatch) {
    switch (outcome) {
      case kGood:
        e.m_stStatus.xResult = 1;
        return;
      case kWriteFailed:
        e.m_stStatus.bErrorCode = DG_CMD_PHY_WRITE_FAIL;
        e.DbgTcharPrint(t.write, index);
        break;
      case kReadFailed:
        e.m_stStatus.bErrorCode = DG_CMD_PHY_READ_FAIL;
        e.DbgTcharPrint(t.read, index);
        break;
      case kMismatch:
        e.m_stStatus.bErrorCode = DG_READ_WRITE_COMPARE_FAIL;
        e.DbgTcharPrint(t.compare, index);
        if (!erase_mismatch) return;
        break;
    }
    EraseBlock(location);
  }

  CDgInitK641& e;
};

_stDll_Status_K641 CDgInitK641::WriteRootPage(std::uint8_t* data, _RootBlkStatus_K641* location, std::uint8_t index,
                                              int no_verify, int) {
  m_stStatus.bStep = STEP_WRITE_ROOT_BLOCK;
  m_stStatus.xResult = 0;
  if (data == nullptr || location == nullptr) return m_stStatus;
  RootPages pages(*this);
  std::vector<std::uint8_t> page(std::size_t{kRootPageSectors} * 512, 0);
  std::copy(std::begin(kHeaderTag), std::end(kHeaderTag), page.begin());
  std::copy_n(data, kRootDataBytes, page.begin() + 512);
  pages.Settle(pages.Write(RootLocationCycle(*location), page, kRootPageSectors, kRootDataBytes, no_verify != 0),
               *location,
               {u"[WriteRootPage] Physical Write Cmd Failed at Root Block Index %d!",
                u"[WriteRootPage] Physical Read Cmd Failed at Root Block Index %d!\n",
                u"[WriteRootPage] Data Compare Failed at Root Block Index %d!"},
               index, false);
  return m_stStatus;
}

_stDll_Status_K641 CDgInitK641::WriteExtraCodePage(std::uint8_t* code, _RootBlkStatus_K641* location, std::uint8_t,
                                                   int no_verify, int) {
  m_stStatus.bStep = STEP_WRITE_ROOT_BLOCK;
  m_stStatus.xResult = 0;
  if (code == nullptr || location == nullptr) return m_stStatus;
  const bool short_page =
      (DoCheckV3Flash() != 0 || DoCheckV4Flash() != 0) && (m_bCtrlRevision == 16 || m_bCtrlRevision == 17);
  const std::uint8_t sectors = short_page ? kShortExtraCodeSectors : kExtraCodeSectors;
  const std::size_t bytes = (std::size_t{sectors} - 1) * 512;
  RootPages pages(*this);
  std::vector<std::uint8_t> page(std::size_t{sectors} * 512, 0);
  page[0] = kExtraCodeTag;
  std::copy_n(code, bytes, page.begin() + 512);
  pages.Settle(pages.Write(RootLocationCycle(*location), page, sectors, bytes, no_verify != 0), *location,
               {u"[WriteExtraCodePage] Physical Write Cmd Failed!", u"[WriteExtraCodePage] Physical Read Cmd Failed!",
                u"[WriteExtraCodePage] Data Compare Failed!"},
               0, false);
  return m_stStatus;
}

_stDll_Status_K641 CDgInitK641::ReadRootPageForVerify(std::uint8_t* data, _RootBlkStatus_K641* location,
                                                      std::uint8_t index, int no_erase) {
  m_stStatus.bStep = STEP_WRITE_BACKUP_ROOT_BLOCK;
  m_stStatus.xResult = 0;
  if (data == nullptr || location == nullptr) return m_stStatus;
  RootPages pages(*this);
  pages.Settle(pages.ReadBack(RootLocationCycle(*location), data, kRootPageSectors, kRootDataBytes), *location,
               {u"", u"[ReadRootPageForVerify] Physical Read Cmd Failed at Root Block Index %d!",
                u"[ReadRootPageForVerify] Data Compare Failed at Root Block Index %d!"},
               index, no_erase == 0);
  return m_stStatus;
}

// One run of the slot: the images, the page walk and the counts of the locations.
struct CDgInitK641::RootBlockWriter {
  RootBlockWriter(CDgInitK641& engine, std::uint8_t* boot_data) : e(engine), pages(engine), data(boot_data) {}

  // What one walk of a location did.
  struct Walk {
    bool stopped = false;  // the host answered stop
    bool restart = false;  // a page failed outside retry mode
    bool root = false;     // the root position (root page or share table) was written
    bool root_failed = false;
    bool extra = false;    // an extra-code page was written
  };

  void SetBcFlag(std::int32_t value) {
    if (e.m_pnHostFlag != nullptr) std::memcpy(e.m_pnHostFlag, &value, sizeof value);
  }

  bool LoadExtraCode() {
    std::uint32_t length = 0;
    if (e.DoGetInitCodeFromBin(dginit_k641::INIT_CODE_ROOT_BLOCK, code.data(), kExtraCodeBytes, &length) == 0) {
      e.DbgTcharPrint(u"[WriteRootBlock] Load Init boot retry Code failed!\n");
      return false;
    }
    e.DbgTcharPrint(u"[WriteRootBlock] load init boot retry code OK. Bin size=0x%04X\n", length);
    const std::uint8_t* retry_code = e.m_ppBootBufG0[qv::kBootEntryRetryCode];
    const std::uint8_t* retry_table = e.m_ppBootBufG0[qv::kBootEntryRetryTable];
    if (retry_code != nullptr)
      std::copy_n(retry_code, qv::kBootBufferEntryBytes[qv::kBootEntryRetryCode], code.begin() + kRetryCodeAt);
    if (retry_table != nullptr)
      std::copy_n(retry_table, qv::kBootBufferEntryBytes[qv::kBootEntryRetryTable], code.begin() + kRetryTableAt);
    return true;
  }

  // The page table of the walk: the strong pages in hidden-page mode, with the
  // special-case bit 0 or on 8LC 3D flash, else the user pages.
  void ChoosePages() {
    const qv::BootInfo b = e.Boot();
    const bool b27 = e.DoCheckB27AFlash() != 0 || e.DoCheckB27BFlash() != 0;
    const bool strong =
        (b.bSpecialCaseFlag() & 0x01) != 0 || e.Is3D8LC() || b.bmHiddenPageMode() != 0;
    const std::uint8_t* table = nullptr;
    if (b27 && e.m_pstExtendedPageTbl != nullptr)
      table = reinterpret_cast<const std::uint8_t*>(strong ? e.m_pstExtendedPageTbl->wStrongPageTbl
                                                           : e.m_pstExtendedPageTbl->wUserPageTbl);
    else if (!b27)
      table = e.m_ppBootBufG0[strong ? qv::kBootEntryStrongPage : qv::kBootEntryUserPage];
    const std::size_t ext_int = e.m_bVXExtIntMode == 0 ? 1 : e.m_bVXExtIntMode;
    const std::size_t n = std::min<std::size_t>(strong ? b.wStrongPageNum() : b.wUserPageNum(),
                                                strong ? kStrongEntries : kUserEntries) /
                          ext_int;
    const std::uint16_t mask = e.DoCheckED3_OBP_3DType() != 0 && !b27 ? 0x03FF : 0xFFFF;
    for (std::size_t i = 0; table != nullptr && i < n; ++i) walk.push_back(qv::Be16(table + 2 * i) & mask);
  }

  bool IsExtraCodeAddress(const _st5Cycle_K641& c) const {
    const std::uint8_t* raw = e.Boot().bytes().data() + kExtraCodeAddresses;
    const bool first = e.m_pstSortInfo != nullptr && (e.m_pstSortInfo->bCisOption64 & 0x04) != 0;
    for (int i = first ? 0 : 1; i < 2; ++i) {
      const std::uint8_t* a = raw + 5 * i;
      if (a[0] == c.c[4] && a[1] == c.c[3] && a[2] == c.c[2] && a[3] == c.c[1] && a[4] == c.c[0]) return true;
    }
    return false;
  }

  // A page that failed its write or read took the block's erase with it: what
  // the walk wrote before in the block is gone and no longer counts.
  void TakeBackIfErased(Walk& w) {
    const std::uint8_t error = e.m_stStatus.bErrorCode;
    if (error != DG_CMD_PHY_WRITE_FAIL && error != DG_CMD_PHY_READ_FAIL) return;
    w.root = w.extra = false;
    share_written = false;
  }

  // Walks the pages of location `loc` once.
  Walk WalkLocation(_RootBlkStatus_K641 loc, bool share, bool retry) {
    Walk w;
    const std::uint16_t own = loc.wPage;
    const _st5Cycle_K641 own_cycle = RootLocationCycle(loc);
    const bool no_dummy = retry || (e.Boot().bFS_Card_Mode()[3] & 0x20) != 0;
    bool reached = false;
    for (std::size_t c = 0; c < walk.size(); ++c) {
      if (c % kProgressEvery == 0 && e.RootProgressStopped(kRootProgress)) {
        w.stopped = true;
        return w;
      }
      const std::uint16_t p = walk[c];
      const std::uint32_t q = c + 1 < walk.size() ? walk[c + 1] : 0xFFFF;
      _st5Cycle_K641 at = own_cycle;
      e.SetPageNumberIn5CycleAddressForNormalPlaneMode(&at, p);
      if (!reached && (own == p || (own > p && own < q) || (c == 0 && own < p))) {
        reached = true;
        bool ok = false;
        if (share) {
          ok = e.WriteShareTableBlock(data, &loc, roots, retry ? 0 : 1, retry ? 1 : 0, saved.data(), &saved_length) !=
               0;
          share_written = ok;
        } else {
          ok = e.WriteRootPage(data, &loc, roots, retry ? 0 : 1, retry ? 1 : 0).xResult != 0;
          if (!ok) TakeBackIfErased(w);
        }
        if (ok) {
          w.root = true;
        } else if (!retry) {
          w.restart = true;
          return w;
        } else {
          w.root_failed = true;
        }
        if (own == p) continue;
      }
      if (IsExtraCodeAddress(at)) {
        _RootBlkStatus_K641 page_loc = loc;
        page_loc.wPage = p;
        std::uint8_t* row = reinterpret_cast<std::uint8_t*>(&page_loc) + 16;
        row[0] = at.c[2], row[1] = at.c[3], row[2] = at.c[4];
        SetBcFlag(extra_flag);
        const bool ok = e.WriteExtraCodePage(code.data(), &page_loc, 0, 0, retry ? 1 : 0).xResult != 0;
        SetBcFlag(bc_setting);
        extra_flag ^= 1;
        if (!ok) TakeBackIfErased(w);
        if (ok) {
          w.extra = true;
        } else if (!retry) {
          w.restart = true;
          return w;
        } else {
          e.DbgTcharPrint(
              u"[WriteRootBlock] Writr ExtraCode Fail Physical 5 address cycle: 0x%02X,0x%02X,0x%02X,0x%02X,0x%02X\n",
              at.c[0], at.c[1], at.c[2], at.c[3], at.c[4]);
        }
        continue;
      }
      if (no_dummy) continue;
      if (e.DoCheckN28Flash() != 0 && SameCycle(at, own_cycle)) {
        e.DbgTcharPrint(u"[WriteRootBlock] WritePhysicalCycleAddressData Skip ShareTable Address\n");
        continue;
      }
      e.m_RandomBytes.Fill(dummy);
      e.WritePhysicalCycleAddressData(0, e.RootBcFlag(), kPhysicalMode, e.RootPageOption(), at, dummy.data(),
                                      dummy_sectors);
    }
    return w;
  }

  _stDll_Status_K641 Run() {
    const _stDll_Status_K641 stop{0, STEP_WRITE_ROOT_BLOCK, DG_USER_STOP};
    e.m_bShareTableNoRoom = false;
    if (!LoadExtraCode()) return {0, STEP_FUNCTION_CONFIG, DG_LOAD_BIN_FILE_ERROR};
    ChoosePages();
    const std::uint32_t sectors = std::uint32_t{e.Boot().bSectorPerPage()} + 1;
    // The page and its header sector go in one transfer whose count is a byte.
    if (sectors > 0xFF) {
      e.DbgTcharPrint(u"[WriteRootBlock] Load memory pbDummyData Failed!\n");
      return {0, STEP_WRITE_ROOT_BLOCK, DG_LOAD_MEMORY_ERROR};
    }
    dummy_sectors = static_cast<std::uint8_t>(sectors);
    dummy.assign(std::size_t{sectors} * 512, 0);
    const bool n28 = e.DoCheckN28Flash() != 0;
    const std::size_t considered = n28 ? 2 : dginit_k641::kRootLocations;
    std::size_t filled = 0;
    while (filled < considered && e.m_stRootBlk[filled].bQuality != dginit_k641::kEccLevelLimit) ++filled;
    const bool ignore_rb = e.Boot().bmIgnoreRB() != 0;
    std::size_t skipped = 0;
    bool any_root = false, any_extra = false, share_good = false;
    for (std::size_t k = 0; k < filled && roots < considered; ++k) {
      _RootBlkStatus_K641 loc = e.m_stRootBlk[k];
      const bool share = k + 1 == filled;
      pages.EraseBlock(loc);
      e.m_stStatus.bStep = roots == 1 ? STEP_WRITE_BACKUP_ROOT_BLOCK : STEP_WRITE_ROOT_BLOCK;
      share_written = false;
      Walk w = WalkLocation(loc, share, false);
      if (w.stopped) return stop;
      bool retry = w.restart;
      if (!retry) {
        const bool verified =
            share ? e.VerifyShareTableBlock(saved.data(), &loc, static_cast<std::uint8_t>(roots), 0, saved_length)
                  : e.ReadRootPageForVerify(data, &loc, static_cast<std::uint8_t>(roots), 0).xResult != 0;
        if (share) share_good = share_written && verified;
        retry = !verified;
      }
      if (retry) {
        pages.EraseBlock(loc);
        share_written = false;
        w = WalkLocation(loc, share, true);
        if (w.stopped) return stop;
        if (share) share_good = share_written;
        if (w.root_failed && ignore_rb) ++skipped;
      }
      if (w.root && !share) {
        ++roots;
        any_root = true;
      }
      any_extra = any_extra || w.extra;
    }
    // A share table that did not hold is taken off its location.
    if (filled > 0 && !share_good) {
      e.DbgTcharPrint(u"[WriteRootBlock] Erase root share table block due to verification fail!\n");
      pages.EraseBlock(e.m_stRootBlk[filled - 1]);
      // A page that holds no form of the table leaves the drive without one.
      if (e.m_bShareTableNoRoom) return {0, STEP_WRITE_ROOT_BLOCK, DG_WRITE_ROOT_BLOCK_FAILED};
    }
    if (ignore_rb && filled > 0 && skipped == filled)
      return {0, STEP_WRITE_ROOT_BLOCK, DG_WRITE_ROOT_BLOCK_FAIL_ROM_CODE_IGNORE_RB};
    if (any_root && any_extra) return {1, STEP_WRITE_ROOT_BLOCK, 0};
    return {0, STEP_WRITE_ROOT_BLOCK, DG_WRITE_ROOT_BLOCK_FAILED};
  }

  CDgInitK641& e;
  RootPages pages;
  std::uint8_t* data;
  std::vector<std::uint8_t> code = std::vector<std::uint8_t>(kExtraCodeBytes, 0);
  std::vector<std::uint8_t> saved = std::vector<std::uint8_t>(dginit_k641::kShareTableSavedBytes, 0);
  std::uint32_t saved_length = 0;
  std::vector<std::uint16_t> walk;  // the pages of a root block in write order
  std::vector<std::uint8_t> dummy;
  std::uint8_t dummy_sectors = 0;
  std::uint8_t roots = 0;      // locations with a root page so far
  bool share_written = false;  // the share table's write of the current walk
  std::int32_t bc_setting = 0;
  std::int32_t extra_flag = 0;  // the BC flag of the next extra-code write
};

_stDll_Status_K641 CDgInitK641::WriteRootBlock(_stRootInfo_K641*, std::uint8_t* data) {
  // The BC flag word is the setting for the whole run and as it was after it.
  std::int32_t saved_flag = 0;
  if (m_pnHostFlag != nullptr) std::memcpy(&saved_flag, m_pnHostFlag, sizeof saved_flag);
  try {
    if (data == nullptr || m_pstBoot == nullptr) {
      m_stStatus = {0, STEP_WRITE_ROOT_BLOCK, DG_WRITE_ROOT_BLOCK_FAILED};
    } else {
      RootBlockWriter w(*this, data);
      w.bc_setting = bTurnOnBCDuringWriteRoot;
      w.SetBcFlag(w.bc_setting);
      m_stStatus = w.Run();
    }
  } catch (const std::bad_alloc&) {
    DbgTcharPrint(u"[WriteRootBlock] Load memory pbDummyData Failed!\n");
    m_stStatus = {0, STEP_WRITE_ROOT_BLOCK, DG_LOAD_MEMORY_ERROR};
  } catch (...) {
    m_stStatus = {0, STEP_WRITE_ROOT_BLOCK, DG_LOAD_MEMORY_ERROR};
  }
  if (m_pnHostFlag != nullptr) std::memcpy(m_pnHostFlag, &saved_flag, sizeof saved_flag);
  return m_stStatus;
}
