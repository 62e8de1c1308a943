// Blank flash before the system area is written: the erase of every block that
// is not a system information block (FS addressing, optionally checked), the
// erase of the free-queue blocks in native addressing, and the record of the
// system blocks a drive already carries that those erases must spare.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dginit_k641/dginit_k641.h"
#include "dginit_k641/sort_out_table.h"

namespace {

namespace so = dginit_k641::sort_out;

constexpr std::uint32_t kEraseAllProgressEvery = 64;
constexpr std::uint32_t kFreeQueueProgressEvery = 5;
// The host's die skip table: eight bytes per CE, one per die, valid only with
// the tag after it.
constexpr std::size_t kDieSkipAt = 2793;
constexpr std::size_t kDieSkipBytes = 64;
constexpr std::size_t kDiesPerCe = 8;
constexpr std::size_t kDieSkipTagAt = 2857;
constexpr char kDieSkipTag[] = "MCEDIE";
constexpr std::size_t kDieSkipTagBytes = 6;
constexpr std::uint8_t kWorkAroundFill = 0x55;
constexpr std::uint8_t kSlcOnHiddenBit = 0x08;  // bVX_Card_Mode [0]: free-queue blocks in SLC as well
constexpr std::size_t kCheckPagesOther = 4;
constexpr std::size_t kCheckPages3D = 2;
constexpr std::size_t kRootZone = 9, kRootBlock = 10, kRootPlane = 11;
constexpr std::uint16_t kNoBlock = 0xFFFF;

std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// log2 of a plane count of 1, 2 or 4.
std::uint32_t PlaneShift(std::uint32_t planes) { return planes >= 4 ? 2 : planes >= 2 ? 1 : 0; }

}  // namespace

// --- System information blocks ------------------------------------------------------

void CDgInitK641::DoSetDefaultSystemBlkInfo() { m_stSysBlkInfo = {}; }

int CDgInitK641::DoCheckSysBlkInfoBlkByFsAddr(std::uint8_t mix, std::uint16_t fs_address) {
  if (m_pstBoot == nullptr || mix >= m_stSysBlkInfo.size()) return 0;
  const qv::BootInfo b = Boot();
  const SystemBlkInfo& r = m_stSysBlkInfo[mix];
  const std::uint32_t fs_planes = b.FSPlane(), vx_planes = b.VXPlane();
  const std::uint32_t fs_shift = PlaneShift(fs_planes), vx_shift = PlaneShift(vx_planes);
  const std::uint32_t f = fs_address >> vx_shift;
  const bool halve = DoCheckED3_OBP_3DType() != 0 && m_bED3PseudoPlane != 0;
  const auto halved = [halve](std::uint32_t v) { return halve ? v / 2 : v; };
  const auto sort_table_hit = [&](const std::array<std::uint8_t, 8>& e) {
    if (e[1] == 0xFF && e[2] == 0xFF) return false;
    const std::uint32_t address = (((e[1] * 256u + e[2]) << fs_shift) + e[6]) & 0xFFFF;
    if (halved(address) != fs_address) return false;
    DbgTcharPrint(u"[Skip Sorting Table Block] bMixIdx=0x%02X, FSZone=0x%02x, FSBlock=0x%02X, FSPlane=0x%02x\r\n", mix,
                  e[1], e[2], e[6]);
    return true;
  };

  if (m_enMPInitialState != 0 || m_en2MixVXMode != 0) {
    for (std::size_t i = 0; i < std::min<std::size_t>(r.bRootCnt, r.stRoot.size()); ++i) {
      const auto& root = r.stRoot[i];
      if (root[kRootZone] == 0xFF && root[kRootBlock] == 0xFF) continue;
      const std::uint32_t address = ((root[kRootZone] * 256u + root[kRootBlock]) << fs_shift) + root[kRootPlane];
      if ((halved(address) >> vx_shift) != f) continue;
      DbgTcharPrint(u"[Skip Root Block] bMixIdx=0x%02X, FsZone=0x%02x, FsBlock=0x%02X, FsPlane=0x%02X\n", mix,
                    root[kRootZone], root[kRootBlock], root[kRootPlane]);
      return 1;
    }
    for (const std::uint16_t chain : r.wChainBlk) {
      if (chain == kNoBlock || (halved(chain) >> vx_shift) != f) continue;
      DbgTcharPrint(u"[Skip Boot/BitMap Block] bMixIdx=0x%02X, Phy Zone=0x%02x, Phy Block=0x%02X\n", mix, chain >> 8,
                    chain & 0xFF);
      return 1;
    }
  }
  if (m_enMPInitialState != 0) {
    for (const std::uint16_t cis : r.wCISBlk) {
      if (cis == kNoBlock) break;
      const std::uint16_t native = CisEntryToNative(cis);
      if (native != f) continue;
      DbgTcharPrint(u"[Skip CIS Block] bMixIdx=0x%02X, VxZone=0x%02x, VxBlock=0x%02X\n", mix, native >> 8,
                    native & 0xFF);
      return 1;
    }
    if (b.bmSortTblListed() != 0) {
      const std::uint8_t* listed = b.SortTblBlk().data();
      for (std::size_t m = 0; m < 3; ++m) {
        auto& e = m_stSysBlkInfo[mix].bSortTbl[m];
        e[0] = listed[4 * m];
        e[1] = listed[4 * m + 1];
        e[6] = listed[4 * m + 2];
        e[2] = listed[4 * m + 3];
        if (sort_table_hit(e)) return 1;
      }
    }
    return 0;
  }
  if (m_enSortingTableExist >= 1 && m_enSortingTableExist <= 3)
    for (std::size_t m = 0; m < 3; ++m)
      if (sort_table_hit(r.bSortTbl[m])) return 1;
  return 0;
}

// --- Erase of all blocks ----------------------------------------------------------------

int CDgInitK641::DoEraseAllBlock(enEraseType_K641 type, enCheckValueType_K641 check) {
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const bool is3d = Is3DClass();
  _FS_MODE_ADDRESS_K641 address{};
  address.bOption = static_cast<std::uint8_t>((b.bFS_Card_Mode()[1] >> 3) | 0x10);
  const std::uint8_t page_option = is3d ? 0x20 : 0x00;

  const std::uint32_t s = m_enMPInitialState != 0 ? b.bSectorPerPage() : m_bSortOutBuf[so::kSectorsPerPage];
  if (s == 0 || s == 255) {
    DbgTcharPrint(u"[DoEraseAllBlock] Sector size(%d) undefined!!\n", s);
    return 0;
  }
  std::vector<std::uint8_t> page;
  try {
    page.resize((s + 1) * 512u);
  } catch (...) {
    DbgTcharPrint(u"[DoEraseAllBlock] Memory allocation failed!!\n");
    return 0;
  }
  const auto sectors = static_cast<std::uint8_t>(std::min<std::uint32_t>(s + 1, 255));
  const std::uint8_t* status = page.data() + s * 512u;

  const std::uint32_t blocks = GetPhysicalBlkCntPerCE();
  const std::uint32_t ces = m_bCENum;
  DbgTcharPrint(u"[DoEraseAllBlock] Erase all block(%d,%d)(%d)...Erase Type=%d,CheckValueType=%d \n", m_bCENum, blocks,
                m_bEraseCnt, static_cast<int>(type), static_cast<int>(check));
  const std::uint32_t fs_planes = b.FSPlane();
  const bool pseudo = is3d && m_bED3PseudoPlane != 0;
  // The pseudo-plane path addresses two or four FS planes only: any other count
  // would erase nothing and leave the flash as it was.
  if (pseudo && fs_planes != 2 && fs_planes != 4) {
    DbgTcharPrint(u"[DoEraseAllBlock] FS plane count(%d) cannot be erased!!\n", fs_planes);
    return 0;
  }

  // The check pages: the first two (3D) or four entries of a page table.
  const bool strong = is3d || b.bmHiddenPageMode() != 0;
  const std::uint8_t* list = nullptr;
  if ((DoCheckB27AFlash() || DoCheckB27BFlash()) && m_pstExtendedPageTbl != nullptr)
    list = reinterpret_cast<const std::uint8_t*>(strong ? m_pstExtendedPageTbl->wStrongPageTbl
                                                        : m_pstExtendedPageTbl->wUserPageTbl);
  else
    list = m_ppBootBufG0[strong ? qv::kBootEntryStrongPage : qv::kBootEntryUserPage];
  std::vector<std::uint16_t> check_pages;
  if (list != nullptr && (check == CHECK_VALUE_ALL_FF || check == CHECK_VALUE_UECC))
    for (std::size_t i = 0; i < (is3d ? kCheckPages3D : kCheckPagesOther); ++i)
      check_pages.push_back(pseudo ? Be16(list + 2 * i) & 0x03FF : Be16(list + 2 * i));

  const auto verify = [&](_FS_MODE_ADDRESS_K641 a) {
    for (const std::uint16_t p : check_pages) {
      a.wPage = p;
      if (ReadFSPageData(&a, 0x80, page_option, page.data(), sectors) == 0) continue;  // not counted
      const std::uint8_t v = status[29];
      const bool failed = check == CHECK_VALUE_ALL_FF ? (v & 0x01) == 0 : (v & 0x11) != 0x10;
      if (!failed) continue;
      if (check == CHECK_VALUE_ALL_FF)
        DbgTcharPrint(u"[DoEraseAllBlock] Check All 0xFF Failed(0x%02X).\n", v);
      else
        DbgTcharPrint(u"[DoEraseAllBlock] Check UECC Failed(0x%02X).\n", v);
      DbgTcharPrint(u"[DoEraseAllBlock] Fail!!-- Check all-FF block failed after Erase all cmd!!\n");
      OutputFSAddress(&a);
      return;
    }
  };
  const auto stopped = [&](std::uint32_t c, std::uint32_t n) {
    if (n % kEraseAllProgressEvery != 0 || m_pfnDgProgressCallback == nullptr) return false;
    std::uint8_t answer = 0;
    m_pfnDgProgressCallback(m_bPort, 0, &answer,
                            static_cast<float>(c * blocks + n) / static_cast<float>(blocks * ces));
    if (answer != kStopStatus) return false;
    DbgTcharPrint(u"[DoEraseAllBlock] User stop!\n");
    return true;
  };

  // The special-erase bit holds for this run only, whichever way it ends.
  struct SpecialMode {
    int& mode;
    bool set;
    ~SpecialMode() {
      if (set) mode = 0;
    }
  } special{m_bSpecialEraseMode, type == ERASE_TYPE_SPECIAL};
  if (special.set) m_bSpecialEraseMode = 1;

  if (pseudo) {
    for (std::uint32_t c = 0; c < ces; ++c)
      for (std::uint32_t n = 0; n < blocks; ++n) {
        if (stopped(c, n)) return 0;
        if (DoCheckSysBlkInfoBlkByFsAddr(0, static_cast<std::uint16_t>(n)) != 0) continue;
        address.bCE = static_cast<std::uint8_t>(c);
        std::uint8_t first = 0;
        if (fs_planes == 2) {
          address.bZone = static_cast<std::uint8_t>(n >> 8);
          address.bBlock = static_cast<std::uint8_t>(n);
        } else {
          address.bBlock = static_cast<std::uint8_t>(n / 2);
          address.bZone = static_cast<std::uint8_t>((n / 512) & 0x7F);
          first = static_cast<std::uint8_t>(2 * (n % 2));
        }
        for (std::uint8_t p = first; p < first + 2; ++p) {
          address.bPlane = p;
          EraseFSBlock(&address, 1);
        }
        verify(address);
      }
    return 1;
  }

  // The die of a block: spans of (zones per die x FS planes) x 256 blocks; a span
  // of 0 (no zone count) makes each CE one die.
  const std::uint32_t span = std::uint32_t{b.bZonePerDie()} * fs_planes * 256u;
  std::uint8_t* skip = reinterpret_cast<std::uint8_t*>(m_pstSortInfo) + kDieSkipAt;
  if (std::memcmp(skip + (kDieSkipTagAt - kDieSkipAt), kDieSkipTag, kDieSkipTagBytes) != 0)
    std::fill_n(skip, kDieSkipBytes, 0);
  const std::uint32_t shift = (b.bFS_Card_Mode()[1] >> 1) & 0x03;
  const std::uint32_t plane_mask = fs_planes == 0 ? 0 : fs_planes - 1;
  for (std::uint32_t c = 0; c < ces; ++c)
    for (std::uint32_t n = 0; n < blocks; ++n) {
      const std::uint32_t die = span == 0 ? 0 : n / span;
      if (c < kDieSkipBytes / kDiesPerCe && die < kDiesPerCe && skip[c * kDiesPerCe + die] != 0) continue;
      if (stopped(c, n)) return 0;
      if (DoCheckSysBlkInfoBlkByFsAddr(0, static_cast<std::uint16_t>(n)) != 0) continue;
      const std::uint32_t t = n >> shift;
      address.bCE = static_cast<std::uint8_t>(c);
      address.bPlane = static_cast<std::uint8_t>(n & plane_mask);
      address.bZone = static_cast<std::uint8_t>(t >> 8);
      address.bBlock = static_cast<std::uint8_t>(t);
      EraseFSBlock(&address, is3d ? 1 : 0);
      verify(address);
    }
  return 1;
}

// --- Erase of the free-queue blocks ---------------------------------------------------

int CDgInitK641::DoEraseFreeQBlock() {
  if (m_pstBoot == nullptr) return 1;
  const qv::BootInfo b = Boot();
  const std::uint8_t* list = m_ppBootBufG0[qv::kBootEntryFreeQueue];
  // The length is device data: the list holds no more than its entry.
  const std::uint32_t length = list == nullptr ? 0 : std::min<std::uint32_t>(b.wSysBlkListEnd(), qv::kFreeQueueEntries);
  const std::uint32_t system_part = b.wFirstFreeRunEnd();
  const bool is3d = Is3DClass();
  const bool slc_all = (b.bVX_Card_Mode()[0] & kSlcOnHiddenBit) != 0;
  const std::uint32_t s = b.bSectorPerPage();
  // The work-around page goes to the first listed block; without one there is
  // no block to program.
  if (m_bWorkAroundEraseFlag != 0 && length > 0) {
    std::vector<std::uint8_t> fill((s + 1) * 512u, kWorkAroundFill);
    const _VX_MODE_ADDRESS_K641 a{list[0], list[1], 0, 0, 0};
    WriteVXPageData(&a, b.bmHiddenPageMode(), fill.data(), static_cast<std::uint8_t>(std::min<std::uint32_t>(s + 1, 255)));
  }
  for (std::uint32_t i = 0; i < length; ++i) {
    if (i % kFreeQueueProgressEvery == 0 && m_pfnDgProgressCallback != nullptr) {
      std::uint8_t answer = 0;
      m_pfnDgProgressCallback(m_bPort, 0, &answer, static_cast<float>(i) / static_cast<float>(length));
      if (answer == kStopStatus) {
        DbgTcharPrint(u"User stop!\n");
        return 0;
      }
    }
    const _VX_MODE_ADDRESS_K641 a{list[2 * i], list[2 * i + 1], 0, 0, 0};
    EraseVXBlock(&a, is3d && (i < system_part || slc_all) ? 1 : 0);
  }
  return 1;
}
