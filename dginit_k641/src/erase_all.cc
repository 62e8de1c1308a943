// Blank flash before the system area is written: the erase of every block that
// is not a system information block (FS addressing, optionally checked) and the
// erase of the free-queue blocks in native addressing.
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

}  // namespace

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
      check_pages.push_back(pseudo ? qv::Be16(list + 2 * i) & 0x03FF : qv::Be16(list + 2 * i));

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
