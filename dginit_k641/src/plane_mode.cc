// The geometry a drive runs with: one-plane for capacity or multi-plane for
// speed against the host's capacity rates, stacked or interleaved CEs with their
// VX planes, and internal or external copy-back; with the firmware-support
// predicates these choices consult.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "dginit_common/capacity_rules.h"
#include "dginit_common/plane_groups.h"
#include "dginit_k641/dginit_k641.h"

namespace {

namespace so = dginit_k641::sort_out;

constexpr float kRateOff = 255.0f;         // the host's rate when switching is off
// A multi-plane layout has to offer at least this many megabytes as well as the target size; a
// forced switch in DoScanCheckChangePlaneMode skips both tests.
constexpr std::uint32_t kMinMultiPlaneMB = 480;
// The limit itself still passes, since the tests use a strict comparison: 0xE0 is accepted and
// 0xE1 is refused.
constexpr int kBadColumnLimit = 0xE0;
constexpr std::size_t kYmpBinLevel = 0x09D2;
constexpr std::size_t kLlfOptions = 0x05DD;
constexpr std::size_t kLlfSlcOption = 0x05ED;
constexpr std::size_t kStoredDebugInfo1 = 0x05DE;
constexpr std::size_t kStoredVxCardMode1 = 0x0427;
constexpr std::size_t kProgramCount = 0x1F6;  // BootInfo: program repeats of the flash

// The cast drops the high bits that the inverted mask brings in. Clearing bit 3 of 0x0C gives
// 0x04, and the other bits keep their values.
void SetBit(std::uint8_t& byte, unsigned bit, bool on) {
  byte = static_cast<std::uint8_t>(on ? byte | (1u << bit) : byte & ~(1u << bit));
}

// Groups of `k` consecutive blocks from a multiple of `k`, none of them marked,
// among the first `blocks` bits of `bitmap` (`limit` bytes readable).
std::uint32_t GoodGroups(const std::uint8_t* bitmap, std::size_t limit, std::uint32_t blocks, std::uint32_t k) {
  // The block count is cut to the bits that `limit` bytes hold, so a count larger than the bitmap
  // area cannot make the scan read the table behind it.
  return dginit_common::CountGoodGroups(bitmap, std::min<std::uint32_t>(blocks, static_cast<std::uint32_t>(limit * 8)), k)
      .good;
}

// The size the rates are taken of: the power-of-two flash size of the blocks
// per way, and `rate` percent of it.
struct RateSizes {
  std::uint32_t blocks;
  std::uint32_t rate_size;
};

// All three rate checks take their threshold from here, so they measure against the same nominal
// flash size. In ext-int mode 2 the pages per block count double; the product is kept in 16 bits.
// The block count goes back to the caller, which scans the bitmap with it.
RateSizes RateSizeOf(const CDgInitK641& e, float rate) {
  const qv::BootInfo b = e.Boot();
  const std::uint32_t n = e.GetTotalBlkCnt();
  const auto pages = static_cast<std::uint16_t>(b.wPagePerBlock() * e.m_bVXExtIntMode);
  const std::uint32_t full = e.AdjustMaxFlashSizeByPowerOfTwo(n * pages * b.bCapSectorPerPage());
  return {n, dginit_common::RateSizeMB(full, rate)};
}

}  // namespace

// --- Capacity against speed -----------------------------------------------------------

int CDgInitK641::IsCapToSpeed(std::uint32_t capacity) {
  // `capacity` is in megabytes, like the rate size it is compared with. Reaching the threshold
  // exactly counts as enough, so 1 means that the capacity can afford the faster multi-plane
  // layout.
  if (m_pstBoot == nullptr) return 0;
  if (Boot().FSPlane() == 1) {
    DbgTcharPrint(u"[IsCapToSpeed] Flash only supports 1-plane! Return false!\n");
    return 0;
  }
  const RateSizes r = RateSizeOf(*this, m_fCapRate);
  DbgTcharPrint(u"[IsCapToSpeed] Sorting capacity = %d(MB)\n", capacity);
  DbgTcharPrint(u"[IsCapToSpeed] Sorting capacity * CapRate(%f) = %d(MB)\n", m_fCapRate, r.rate_size);
  // The rate-off test comes after the size has been worked out and traced, so the log shows the
  // figures even when switching is off.
  if (m_fCapRate == kRateOff) {
    DbgTcharPrint(u"[IsCapToSpeed] Capacity rate is 0xFF! Return false!\n");
    return 0;
  }
  if (capacity >= r.rate_size) {
    DbgTcharPrint(u"[IsCapToSpeed] Sorting capacity is larger than CapRate setting!\n");
    return 1;
  }
  DbgTcharPrint(u"[IsCapToSpeed] Sorting capacity is too small! Return false!\n");
  return 0;
}

// Returns 1 when the multi-plane capacity falls below the rate size. Unlike IsCapToSpeed it takes
// no capacity from the caller but counts the plane groups in the sort-out's block bitmap that have
// no marked block.
int CDgInitK641::IsSpeedToCap() {
  if (m_pstBoot == nullptr) return 0;
  const std::uint32_t planes = Boot().FSPlane();
  if (planes == 1) {
    DbgTcharPrint(u"[IsSpeedToCap] Flash only supports 1-plane! Return false!\n");
    return 0;
  }
  const RateSizes r = RateSizeOf(*this, m_fCapRate);
  const so::SortOutTable t = SortOut();
  // One marked block loses its whole group. With 2 planes, 256 pages, 32 sectors per page and 500
  // good groups, the size is 256 * 32 * 500 * 2 >> 11 = 4000 MB, as 2048 sectors make one
  // megabyte.
  const std::uint32_t groups =
      GoodGroups(m_bSortOutBuf + so::kBlockBitmap, so::kEccLevels - so::kBlockBitmap, r.blocks, planes);
  const std::uint32_t size =
      (std::uint32_t{t.Be16(so::kPagesPerBlock)} * t.Byte(so::kSectorsPerPage) * groups * planes) >> 11;
  DbgTcharPrint(u"[IsSpeedToCap] Sorting capacity = %d(MB)\n", size);
  DbgTcharPrint(u"[IsSpeedToCap] Sorting capacity * CapRate(%f) = %d(MB)\n", m_fCapRate, r.rate_size);
  if (m_fCapRate == kRateOff) {
    DbgTcharPrint(u"[IsSpeedToCap] Capacity rate is 0xFF! Return false!\n");
    return 0;
  }
  if (size < r.rate_size) {
    DbgTcharPrint(u"[IsSpeedToCap] Sorting capacity is too small! Return TRUE!\n");
    return 1;
  }
  DbgTcharPrint(u"[IsSpeedToCap] Sorting capacity is larger than CapRate setting! Return false!\n");
  return 0;
}

// Tells whether the flash run in SLC mode would still reach the SLC rate size. It only measures;
// the conversion is done by DoChange8LCToSLCMode, through DoCheckCapacityToSpeed.
int CDgInitK641::Is8LCToSLC() {
  if (m_pstBoot == nullptr) return 0;
  if (Boot().FSPlane() == 1) {
    DbgTcharPrint(u"[Is8LCToSLC] Flash only supports 1-plane! Return false!\n");
    return 0;
  }
  const RateSizes r = RateSizeOf(*this, m_fSLCModeCapRate);
  const so::SortOutTable t = SortOut();
  // This flag selects both the bitmap and the page count, which must belong together. The first
  // bitmap is skipped in steps of 32 bytes per 256 blocks begun: 1000 blocks give (999 >> 8) + 1 =
  // 4 steps, or 128 bytes.
  const bool eight_lc = t.Flag(so::kSortMode, 3);
  // In 8LC mode the SLC-mode bitmap follows the first one.
  const std::size_t at = so::kBlockBitmap + (eight_lc && r.blocks > 0 ? ((r.blocks - 1) >> 8) + 1 : 0) * 32;
  // Groups of one block are counted here, so each unmarked block adds to the size whatever its
  // neighbours in the other planes are like.
  const std::uint32_t good = GoodGroups(m_bSortOutBuf + at, so::kEccLevels - at, r.blocks, 1);
  const std::uint32_t pages = eight_lc ? t.Be16(so::kSlcPageCount) : t.Be16(so::kPagesPerBlock);
  const std::uint32_t size = (std::uint32_t{t.Byte(so::kSectorsPerPage)} * pages * good) >> 11;
  DbgTcharPrint(u"[Is8LCToSLC] SLC mode capacity = %d(MB)\n", size);
  DbgTcharPrint(u"[Is8LCToSLC] Sorting capacity * CapRate(%f) = %d(MB)\n", m_fSLCModeCapRate, r.rate_size);
  if (m_fSLCModeCapRate == kRateOff) {
    DbgTcharPrint(u"[Is8LCToSLC]SLC Capacity rate is 0xFF! Return false!\n");
    return 0;
  }
  // A rate of 0 percent has to be caught before the comparison, because any capacity would reach a
  // threshold of zero and switch the drive to SLC mode.
  if (m_fSLCModeCapRate == 0) {
    DbgTcharPrint(u"[Is8LCToSLC] SLC Capacity rate is 0! Return false!\n");
    return 0;
  }
  if (size >= r.rate_size) {
    DbgTcharPrint(u"[Is8LCToSLC] Sorting capacity is larger than CapRate setting!\n");
    return 1;
  }
  DbgTcharPrint(u"[Is8LCToSLC] Sorting capacity is too small! Return false!\n");
  return 0;
}

// Settles the plane request from the host's wish, the stored options and the capacity rates, then
// hands over to DoChangePlaneMode when the result is 2. The order matters: later rules overwrite
// the request of earlier ones, and a change to SLC mode replaces the capacity that the following
// checks see.
int CDgInitK641::DoCheckCapacityToSpeed(std::uint32_t capacity) {
  if (m_pstBoot == nullptr || m_pstSortInfo == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const so::SortOutTable t = SortOut();
  std::uint8_t request = m_pstSortInfo->bPlaneRequest;
  // The sort-out changed to SLC mode is decoded again.
  const auto to_slc = [&] {
    // The work buffer receives the backup of the table. A result of 0 means that nothing was
    // converted, so the capacity and the decoded tables stay as they are.
    if (DoChange8LCToSLCMode(m_bSortOutWork, m_bSortOutBuf) == 0) return;
    DbgTcharPrint(u"[DoCheckCapacityToSpeed] 8LC to SLC Success!!\n");
    // DoChange8LCToSLCMode has copied the SLC size into this field, so from here on `capacity` is
    // the SLC capacity. It must be read before DoScanCheckParam, which takes it as its argument.
    capacity = t.Be32(so::k8LCSize);
    DoScanStoreBBTable(m_bSortOutBuf);
    DoScanStoreECCLevelTable(m_bSortOutBuf);
    DoScanCheckParam(capacity, 0);
  };
  if (m_bOptimizeType == 2) {
    if (t.Flag(kLlfOptions, 3)) request |= 2;
    else if (t.Flag(kLlfOptions, 2)) request |= 1;
    if (t.Flag(kLlfSlcOption, 2)) to_slc();
  }
  // Bit 2 of the sort mode is the 0x04 that DoChange8LCToSLCMode sets, so a conversion just above
  // can make this condition true. The request is replaced here, not combined with the earlier
  // bits.
  if (t.Flag(so::kSortMode, 4) && t.Flag(so::kSortMode, 2) && m_pstSortInfo->nSLCTwoPlaneEnable != 0 &&
      m_bAllowEcc < 12)
    request = 2;
  // m_bChangeOptMode decides how strict the later switch is. At 1 the multi-plane layout must
  // prove its capacity in DoScanCheckChangePlaneMode; at 0, together with request 2, the switch is
  // forced there.
  if (request == 2) {
    if (IsSpeedToCap() == 1) {
      m_bChangeOptMode = 1;
      if (m_bOptimizeType == 3 && Is8LCToSLC() == 1) to_slc();
    } else {
      m_bChangeOptMode = 0;
    }
  }
  // This comes after the request 2 handling and overrides it, so a two-group drive leaves without
  // a plane change, whatever the host or the stored options asked for.
  if (b.bmTwoGroup() != 0) request = 1;
  // When the host asks for nothing, an optimisation mode already at 1 may still raise the request
  // to 2. The mode then stays 1, so the switch is not forced and has to pass the capacity test.
  if (request == 0 && m_bChangeOptMode == 1) {
    if (IsCapToSpeed(capacity) == 1) request = 2;
    else m_bChangeOptMode = 0;
  }
  // The request must be stored before the call below, because DoScanCheckChangePlaneMode reads it
  // back from the sort information to tell a forced switch from a measured one.
  m_pstSortInfo->bPlaneRequest = request;
  return request == 2 ? DoChangePlaneMode(capacity) : 0;
}

// --- Multi-plane switch ------------------------------------------------------------------

int CDgInitK641::DoChangePlaneMode(std::uint32_t capacity) {
  // The refusals run before any size is computed and leave VXPlane untouched. The plane count
  // itself is written by DoScanCheckChangePlaneMode; this method decides whether that check may
  // run and reports its answer.
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  if (b.bmDummyWritePage() != 0) {
    DbgTcharPrint(u"[DoChangePlaneMode] Multi-plane is disabled by dummy mode !\n");
    return 0;
  }
  const std::uint8_t ymp_bin = SortOut().Byte(kYmpBinLevel);
  if (m_bIsYDIDero == 1 && (ymp_bin == 2 || ymp_bin == 3)) {
    DbgTcharPrint(u"[DoChangePlaneMode] Multi-plane is disabled by YMP Bin 2 or Bin 3 flash !\n");
    return 0;
  }
  if (m_pstBoot[kProgramCount] > 1) {
    DbgTcharPrint(u"[DoChangePlaneMode] Multi-plane is disabled by bProgramCnt !\n");
    return 0;
  }
  // Bit 0 of m_bSkipDgFlag lets the switch go on although the sorting test did not allow
  // multi-plane.
  if (b.bmMultiPlaneAllowed() == 0 && (m_bSkipDgFlag & 1) == 0) {
    DbgTcharPrint(u"[DoChangePlaneMode] Multi-plane is disabled by sorting test result !\n");
    return 0;
  }
  if ((b.bVX_Card_Mode()[0] & 0x08) != 0 && DoCheckFWSupportSLCMultiPlane() == 0) {
    DbgTcharPrint(u"[DoChangePlaneMode] Multi-plane is disabled by SLC Mode only !\n");
    return 0;
  }
  // These four flash types share one path. Other types must pass DoCheckED3_OBP_3DType below, or
  // the answer is 0.
  const std::uint8_t type = b.Flash_Type();
  if (type == 1 || type == 2 || type == 6 || type == 7) {
    if (b.FSPlane() == 1) {
      DbgTcharPrint(u"[DoChangePlaneMode] MLC/TLC/ED3_MLC_LIKE/ED3_TLC_LIKE: Flash only support 1 plane mode, MP can "
                    u"not change type\n");
      return 0;
    }
    if (DoScanCheckChangePlaneMode(capacity) == 0) return 0;
    DbgTcharPrint(u"[DoChangePlaneMode] MLC/TLC/ED3_MLC_LIKE/ED3_TLC_LIKE: Capacity is larger than setting, change to "
                  u"2 plane mode for higher speed.\n");
    return 1;
  }
  if (DoCheckED3_OBP_3DType() != 0) {
    if (b.FSPlane() == 1) {
      DbgTcharPrint(u"[DoChangePlaneMode] ED3_OBP_3D without pseudo plane: Flash only support 1 plane mode, MP can "
                    u"not change type\n");
      return 0;
    }
    if (DoScanCheckChangePlaneMode(capacity) == 0) return 0;
    DbgTcharPrint(u"[DoChangePlaneMode] ED3_OBP_3D without pseudo plane: Change to %d plane mode for higher speed.\n",
                  b.VXPlane());
    return 1;
  }
  return 0;
}

// Tries the next larger plane count and keeps it when the good block groups, less the reserve,
// still reach the target bin of the one-plane capacity. On success it writes VXPlane, so a caller
// sees the new geometry in the boot record and not just in the return value.
int CDgInitK641::DoScanCheckChangePlaneMode(std::uint32_t capacity) {
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const std::uint32_t fs_planes = b.FSPlane();
  // Plane 2 is the difference of two start values, taken as int so that a smaller second value
  // gives a negative number and not a huge unsigned one. A four-plane flash is refused when both
  // planes exceed the limit, a two-plane flash on plane 0 alone.
  const int plane0 = b.wBadColumnSectStart(0);
  const int plane2 = int{b.wBadColumnSectStart(2)} - int{b.wBadColumnSectStart(1)};
  if (fs_planes == 4 && plane0 > kBadColumnLimit && plane2 > kBadColumnLimit) {
    DbgTcharPrint(u"[DoScanCheckChangePlaneMode] Change failed due to bad column of plane 0 (0x%02X) and plane 2 "
                  u"(0x%02X) are over limit (0x%02X).\r\n",
                  plane0, plane2, kBadColumnLimit);
    return 0;
  }
  if (fs_planes == 2 && plane0 > kBadColumnLimit) {
    DbgTcharPrint(u"[DoScanCheckChangePlaneMode] Change failed due to bad column of plane 0 (0x%02X) is over limit "
                  u"(0x%02X).\r\n",
                  plane0, kBadColumnLimit);
    return 0;
  }
  std::uint16_t hidden = 0;
  const std::uint32_t estimate = DoEstimateReservedBlockCount(&hidden);
  // A reserve of 0 is refused here just when the bin file failed to load; otherwise 0 is taken as
  // a real estimate. DoChooseVXExtIntMode is stricter and stops on any 0.
  if (estimate == 0 && m_stStatus.bErrorCode == DG_LOAD_BIN_FILE_ERROR) {
    DbgTcharPrint(u"[DoScanCheckChangePlaneMode] Change failed due to invalid reserved block cnt.\r\n");
    return 0;
  }
  const bool slc = (b.bVX_Card_Mode()[0] & 0x08) != 0;
  const std::uint32_t pages = slc ? b.wStrongPageNum() : b.wUserPageNum();
  const std::uint32_t sectors = b.bSectorPerPage();
  const std::uint32_t slc_only = b.wOnlySLCModeGoodBlkCnt1P();
  // Blocks that are good in SLC mode alone can serve the hidden need, so they are credited up to
  // that need and no further.
  const std::uint32_t used = std::min<std::uint32_t>(slc_only, hidden);
  const std::uint32_t used_mb = pages * sectors * used / 2048;
  // With 256 pages of 32 sectors a block holds 4 MB. A reserve of 150 blocks is 600 MB and 25
  // credited blocks are 100 MB, so a capacity of 30000 MB leaves 30000 + 100 - 600 = 29500 MB to
  // find the target for.
  const std::uint32_t reserved_mb = pages * sectors * estimate / 2048;
  // A reserve above the capacity leaves nothing: a target of 0 MB.
  const std::uint32_t one_plane = capacity + used_mb > reserved_mb ? capacity + used_mb - reserved_mb : 0;
  const std::uint32_t target = DoGetTargetBinLevelSize(one_plane);
  DbgTcharPrint(u"[DoScanCheckChangePlaneMode] Sorting size(1P) = %d MB\r\n", capacity);
  DbgTcharPrint(u"[DoScanCheckChangePlaneMode] Reserved block count and size(1P) = (%d, %d MB)\r\n", estimate,
                reserved_mb);
  DbgTcharPrint(u"[DoScanCheckChangePlaneMode] Target Bin level and size(1P) = (%d, %d MB)\r\n",
                m_bTargetBinLevel + 1, target);
  DbgTcharPrint(u"[DoScanCheckChangePlaneMode] Used good block count of only SLC mode is good and size(1P) = (%d, %d "
                u"MB), Max block count of only SLC mode is good = %d\r\n",
                used, used_mb, slc_only);

  const bool single_ce_b16a = DoCheckB16AFlash() && m_bCENum == 1;
  std::uint32_t k = 0;
  // Picks the first plane count to try. V4 flash starts at 4, one plane goes to 2, and two planes
  // go to 4 except on a single-CE B16A. In the remaining cases k stays 0 and the loop is skipped.
  if (DoCheckV4Flash()) k = 4;
  else if (b.VXPlane() == 1) k = 2;
  else if (b.VXPlane() == 2 && !single_ce_b16a) k = 4;

  const std::uint32_t n = GetTotalBlkCnt();
  const std::uint32_t ways = CEGroups();
  // The bit count is rounded up to bytes and capped at the buffer size. Without a host bitmap it
  // becomes 0, which keeps the count from reading through a null pointer.
  const std::size_t bytes = std::min<std::size_t>((n + 7) / 8, m_pbHostBitmap != nullptr ? kHostBitmapBytes : 0);
  const bool forced = m_pstSortInfo != nullptr && m_pstSortInfo->bPlaneRequest == 2 && m_bChangeOptMode == 0;
  // Runs at most twice: once for the starting count, and a second time with 4 after 2 planes have
  // been accepted.
  while (k != 0) {
    // Good groups over the whole bitmap; CE 0 must hold the reserve on its own.
    const dginit_common::GoodGroupCount counted = dginit_common::CountGoodGroups(
        m_pbHostBitmap, static_cast<std::uint32_t>(bytes * 8), k, ways > 1 ? std::max<std::uint32_t>(n / ways, 1) : 0,
        estimate);
    const std::uint32_t groups = counted.good;
    const bool ce0_short = counted.first_short;
    if (ce0_short)
      DbgTcharPrint(u"[DoScanCheckChangePlaneMode] Change failed due to CE0 does not have enough good blocks!\n");
    const std::uint32_t slc_k = k == 2 ? b.wOnlySLCModeGoodBlkCnt2P() : b.wOnlySLCModeGoodBlkCnt4P();
    // The reserve is subtracted in groups, behind a guard against unsigned wrap-around. For k = 2,
    // 2000 good groups, 10 credited and 60 reserved leave 1950; at 4 MB a block that is 2 * 4 *
    // 1950 = 15600 MB.
    const std::uint32_t used_k = std::min<std::uint32_t>(slc_k, hidden);
    const std::uint32_t available = groups + used_k > estimate ? groups + used_k - estimate : 0;
    const std::uint32_t size = (k * pages * sectors * available) >> 11;
    DbgTcharPrint(u"[DoScanCheckChangePlaneMode] Total multi-plane good blk cnt = %d\n", groups);
    DbgTcharPrint(u"[DoScanCheckChangePlaneMode] Available multi-plane good blk cnt and size = (%d, %d MB)\n",
                  available, size);
    DbgTcharPrint(u"[DoScanCheckChangePlaneMode] Used multi-plane good block count of only SLC mode is good = %d, Max "
                  u"multi-plane block count of only SLC mode is good = 2P (%d) , 4P (%d)\r\n",
                  used_k, b.wOnlySLCModeGoodBlkCnt2P(), b.wOnlySLCModeGoodBlkCnt4P());
    // A forced switch passes even when CE 0 is short of blocks or the size misses the target.
    if (!((!ce0_short && size >= target && size >= kMinMultiPlaneMB) || forced)) {
      DbgTcharPrint(u"[DoScanCheckChangePlaneMode] Change failed due to not meet capacity requirement(target=%d,"
                    u"available=%d).\r\n",
                    target, size);
      // A failed try for 4 planes after 2 were accepted still returns 1, since VXPlane already
      // holds 2 from the first pass.
      return b.VXPlane() > 1 ? 1 : 0;
    }
    DbgTcharPrint(u"[DoScanCheckChangePlaneMode] Change ok!(Target bin size = %d MB, Available Size = %d MB)\r\n",
                  target, size);
    b.VXPlane(static_cast<std::uint8_t>(k));
    // Four planes are tried when the flash has them and the firmware supports them. Starting at 4,
    // as V4 flash does, ends here at once.
    if (k == 2 && fs_planes == 4 && DoCheckFWSupport4P() == 1 && !single_ce_b16a) k = 4;
    else return 1;
  }
  return b.VXPlane() > 1 ? 1 : 0;
}

// --- Stack or interleave -----------------------------------------------------------------

int CDgInitK641::DoChooseVXExtIntMode(std::uint8_t* planes) {
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  std::uint8_t dummy = 0;
  std::uint8_t& out = planes != nullptr ? *planes : dummy;
  // Set before any early return, so the caller gets a valid plane count of 1 even when the
  // estimate fails.
  out = 1;
  b.VXPlane(1);
  const std::uint32_t n = GetTotalBlkCnt();
  // The trial below rewrites the live sort-out table, so it is saved first. This also overwrites
  // whatever the work buffer held before, including a backup from DoChange8LCToSLCMode.
  std::memcpy(m_bSortOutWork, m_bSortOutBuf, sizeof m_bSortOutWork);
  std::uint16_t hidden = 0;
  const std::uint32_t estimate = DoEstimateReservedBlockCount(&hidden);
  if (estimate == 0) {
    DbgTcharPrint(u"[DoChooseVXExtIntMode] Change failed due to invalid reserved block cnt.\r\n");
    return 0;
  }
  const so::SortOutTable t = SortOut();
  const std::uint32_t pages = t.Be16(so::kPagesPerBlock);
  const std::uint32_t sectors = t.Byte(so::kSectorsPerPage);
  const std::uint32_t page_sectors = pages * sectors;
  const std::uint32_t slc_only = b.wOnlySLCModeGoodBlkCnt1P();
  const std::uint32_t used = std::min<std::uint32_t>(slc_only, hidden);
  const std::uint32_t size_8lc = t.Be32(so::k8LCSize);
  const std::uint32_t used_mb = page_sectors * used / 2048;
  const std::uint32_t reserved_mb = estimate * page_sectors / 2048;
  const std::uint32_t one_way = size_8lc + used_mb > reserved_mb ? size_8lc + used_mb - reserved_mb : 0;
  const std::uint32_t target = DoGetTargetBinLevelSize(one_way);
  DbgTcharPrint(u"[DoChooseVXExtIntMode] Sorting size(1P1W) = %d MB\r\n", size_8lc);
  DbgTcharPrint(u"[DoChooseVXExtIntMode] Reserved block count and size(1P1W) = (%d, %d MB)\r\n", estimate,
                reserved_mb);
  DbgTcharPrint(u"[DoChooseVXExtIntMode] OneWay Bin level and size(1P1W) = (%d, %d MB)\r\n", m_bTargetBinLevel + 1,
                target);
  DbgTcharPrint(u"[DoChooseVXExtIntMode] Used good block count of only SLC mode is good and size(1P1W) = (%d, %d MB), "
                u"Max block count of only SLC mode is good = %d\r\n",
                used, used_mb, slc_only);

  // From here to the restore at the end the object is in a trial two-way state. A new early return
  // in between would leave the interleaved table and mode 2 behind; the loop therefore leaves with
  // break.
  m_bVXExtIntMode = 2;
  DoFlashInterleaved(m_bSortOutBuf);
  // Interleaving joins blocks of two ways, so there are half as many blocks and each holds twice
  // as much. That is why the sizes below carry a factor of 2.
  DoAddInfoInSortOut(static_cast<std::uint16_t>(n / 2), 0);
  const bool two_way_flash = DoCheckB16AFlash() || DoCheckL06BFlash() || DoCheckBICS3Flash() || DoCheckBICS4Flash();
  int answer = 0;
  // Four planes are set and passed over without a measurement, two are measured on the listed
  // families, and one ends the search as the fallback.
  for (const std::uint8_t k : {std::uint8_t{4}, std::uint8_t{2}, std::uint8_t{1}}) {
    b.VXPlane(k);
    if (k == 1) break;
    if (k != 2 || !two_way_flash) continue;
    std::uint16_t hidden2 = 0;
    const std::uint32_t estimate2 = DoEstimateReservedBlockCount(&hidden2);
    if (estimate2 == 0) {
      DbgTcharPrint(u"[DoChooseVXExtIntMode] Change failed due to invalid reserved block cnt.\r\n");
      break;
    }
    const std::uint32_t groups =
        GoodGroups(m_bSortOutBuf + so::kBlockBitmap, so::kEccLevels - so::kBlockBitmap, n / 2, k);
    const std::uint32_t slc_k = b.wOnlySLCModeGoodBlkCnt2P();
    const std::uint32_t used_k = std::min<std::uint32_t>(slc_k, hidden2);
    // With 256 pages, 32 sectors, k = 2 and 450 good groups, the size is 256 * 2 * 450 * 32 * 2 /
    // 2048 = 7200 MB.
    const std::uint32_t sorted = pages * k * groups * sectors * 2 / 2048;
    const std::uint32_t kept = k * estimate2 * sectors * pages * 2 / 2048;
    const std::uint32_t used_k_mb = used_k * k * sectors * pages * 2 / 2048;
    const std::uint32_t left = sorted + used_k_mb > kept ? sorted + used_k_mb - kept : 0;
    const std::uint32_t target2 = DoGetTargetBinLevelSize(left);
    DbgTcharPrint(u"[DoChooseVXExtIntMode] Sorting size(%dP2W) = %d MB\r\n", k, sorted);
    DbgTcharPrint(u"[DoChooseVXExtIntMode] Reserved block count and size(%dP2W) = (%d, %d MB)\r\n", k, estimate2, kept);
    DbgTcharPrint(u"[DoChooseVXExtIntMode] OneWay Bin level and size(%dP2W) = (%d, %d MB)\r\n", k,
                  m_bTargetBinLevel + 1, target2);
    DbgTcharPrint(u"[DoChooseVXExtIntMode] Used good block count of only SLC mode is good and size(%dP2W) = (%d, %d "
                  u"MB), Max block count of only SLC mode is good = %d\r\n",
                  k, used_k, used_k_mb, slc_k);
    if (sorted == 0) break;
    // The target sizes are compared, not the raw capacities, so interleaving may cost some space
    // as long as the result is not below the one-way target.
    if (target2 >= target) {
      answer = 1;
      break;
    }
  }
  // Must be taken before VXPlane is set back to 1 below, or the plane count that was found would
  // be lost.
  out = b.VXPlane();
  m_bVXExtIntMode = 1;
  // The saved table has to be back in place before its information is added again for the full
  // block count n.
  std::memcpy(m_bSortOutBuf, m_bSortOutWork, sizeof m_bSortOutWork);
  DoAddInfoInSortOut(static_cast<std::uint16_t>(n), 0);
  b.VXPlane(1);
  return answer;
}

// Fixes the final way layout and plane count. The measured choice comes first, the force options
// may replace it, the ED3_SLC rule overrides both, and only then is the sort-out table converted
// and the CE table built.
void CDgInitK641::DoSetVXExtIntMode() {
  if (m_pstBoot == nullptr) return;
  const qv::BootInfo b = Boot();
  const std::uint8_t ces = m_bCENum;
  const bool stack_flash = (b.bFS_Card_Mode()[0] & 0x07) >= 4 && (b.bFS_Card_Mode()[0] & 0x07) <= 5 && ces >= 2 &&
                           (b.bFS_Card_Mode()[2] & 0x0F) == 9;
  const std::uint32_t n = GetTotalBlkCnt();
  std::uint8_t mode = 1;
  if (m_enMPInitialState == 3) {
    // A ReMP without a sorting table keeps the layout the drive has.
    const std::uint8_t type = b.bCardMode();
    mode = !stack_flash && (type == 2 || type == 5 || type == 8) ? 2 : 1;
    m_bVXExtIntMode = mode;
  } else {
    std::uint8_t planes = 1;
    // A stack flash runs the trial just for its plane count; the mode stays 1 whatever the answer
    // is.
    if (stack_flash) {
      DoChooseVXExtIntMode(&planes);
      b.VXPlane(planes);
    } else if (DoPreCheckFlashQualityBySortOut() == 1 && ces >= 2 && DoChooseVXExtIntMode(&planes) == 1) {
      mode = 2;
      b.VXPlane(planes);
    } else {
      b.VXPlane(1);
    }
    // Force options matter with two or more CEs. When both bits are set, stack mode wins because
    // it is tested first.
    if (ces >= 2) {
      if ((m_bForceOption & 0x02) != 0) {
        DbgTcharPrint(u"[DoSetVXExtIntMode] Force stack mode! \n");
        mode = 1;
      } else if ((m_bForceOption & 0x04) != 0) {
        std::uint8_t forced = 0;
        // Searches from the highest plane count down. DoCheckFWSupportPlaneModeForTwoWay accepts 2
        // alone, so the result is 2 on a supported family and 0 otherwise, which falls back to
        // stack mode.
        for (std::uint8_t k = 4; k >= 1 && forced == 0; --k) {
          DbgTcharPrint(u"[DoSetVXExtIntMode] Force interleave mode! \n");
          if (DoCheckFWSupportPlaneModeForTwoWay(k) != 0) forced = k;
        }
        if (forced != 0) {
          mode = 2;
          b.VXPlane(forced);
        } else {
          DbgTcharPrint(u"[DoSetVXExtIntMode] Not FW support interleave mode,change to stack mode! \n");
          mode = 1;
          b.VXPlane(1);
        }
      }
    }
    if (mode == 2 && (m_bSortOutAttr & 0x04) != 0) {
      DbgTcharPrint(u"[DoSetVXExtIntMode] ED3_SLC not support interleave mode! \n");
      mode = 1;
      b.VXPlane(1);
    }
    m_bVXExtIntMode = mode;
    if (mode == 2) {
      DbgTcharPrint(u"[DoSetVXExtIntMode] Sortout change to interlave mode! \n");
      if (ces == 4) {
        m_pstBoot[qv::boot_info_offset::bPhyCETable] = 0x20;
        m_pstBoot[qv::boot_info_offset::bPhyCETable + 1] = 0x31;
      }
      // DoChooseVXExtIntMode put the one-way table back after its trial, so the conversion that
      // lasts is made here, once, after all overrides.
      DoFlashInterleaved(m_bSortOutBuf);
      DoAddInfoInSortOut(static_cast<std::uint16_t>(n / 2), 0);
    }
  }
  b.ExtIntMode(m_bVXExtIntMode);
  // Comes last because the CE table depends on the final mode, in the path that keeps the existing
  // layout as well.
  GetVX641VXCETable(m_pstBoot + qv::boot_info_offset::CEGroupTable, b.bCEMask(), m_bVXExtIntMode);
}

// --- Firmware support ----------------------------------------------------------------------

int CDgInitK641::FlashDefectClass() const {
  if (m_pstBoot == nullptr) return 0;
  // The classes are 0 when a VX plane has as many pages as a block, 1 when the numbers differ, and
  // 2 for 3D flash outside 8LC mode, whatever its page counts. DoCheckFWSupport4P uses them as a
  // grade.
  const bool equal = Boot().wVX_PlanePageNum() == Boot().wPagePerBlock();
  if (Is3DClass()) {
    if (!In8LCMode()) return 2;
    return equal ? 0 : 1;
  }
  return equal ? 0 : 1;
}

// Bit 0x80 of the force options switches four planes off for every family. V3 and V4 accept class
// 1 and either way layout; the other families need one way, and B16A and N18 also class 0.
int CDgInitK641::DoCheckFWSupport4P() const {
  if ((m_bForceOption & 0x80) != 0) return 0;
  const int d = FlashDefectClass();
  const bool one_way = m_bVXExtIntMode == 1;
  if (DoCheckB16AFlash() && d == 0 && one_way) return 1;
  if ((DoCheckV3Flash() || DoCheckV4Flash()) && d <= 1) return 1;
  if (DoCheckN18Flash() && d == 0 && one_way) return 1;
  if (DoCheckN28Flash() && one_way) return 1;
  return 0;
}

// Used by DoChangePlaneMode as the exception that lets a drive in SLC card mode go on to
// multi-plane.
int CDgInitK641::DoCheckFWSupportSLCMultiPlane() const {
  return (DoCheckN18Flash() || DoCheckN28Flash()) && m_bVXExtIntMode == 1 ? 1 : 0;
}

// The family list matches two_way_flash in DoChooseVXExtIntMode; keep the two in step, or forced
// and measured interleaving will accept different flashes.
int CDgInitK641::DoCheckFWSupportPlaneModeForTwoWay(std::uint8_t planes) const {
  return planes == 2 && (DoCheckB16AFlash() || DoCheckL06BFlash() || DoCheckBICS3Flash() || DoCheckBICS4Flash()) ? 1
                                                                                                                 : 0;
}

// --- Copy-back -----------------------------------------------------------------------------

void CDgInitK641::DoCheckED3InternalCopyBack() {
  if (m_pstBoot == nullptr) return;
  const qv::BootInfo b = Boot();
  const std::uint8_t type = b.Flash_Type();
  if ((type == 5 && (b.bFS_Card_Mode()[0] & 0x07) == 0) || type == 1) return;
  const so::SortOutTable t = SortOut();
  std::uint8_t* cis = CIS();
  // Boot record, CIS bits and the CIS switch must agree on the copy-back mode, so they are changed
  // together. The direct bit changes are skipped when there is no CIS image.
  const auto force_internal = [&] {
    b.bmInternalCB(1);
    if (cis != nullptr) {
      SetBit(cis[3], 3, false);
      SetBit(cis[12], 2, false);
    }
    TurnOnOffCISInternalCB(1);
  };
  const auto force_external = [&] {
    b.bmInternalCB(0);
    TurnOnOffCISExternalCB(1);
    TurnOnOffCISInternalCB(0);
  };
  if (t.Flag(so::kSpecialCase, 0)) {
    // With Force_InternalCopy set, the sort-out's wish for external copy-back is not carried out
    // and the current settings stay as they are.
    if (Force_InternalCopy == 0) force_external();
    DbgTcharPrint(u"[DoCheckED3InternalCopyBack] Force External CopyBack by SortOut 0x81C bit 0");
  } else {
    // Starts from the boot record's current choice, which survives just for pseudo-plane flash
    // that neither rule below touches. Attribute bit 0x04 forces external, and flash without
    // pseudo planes gets internal.
    bool internal = b.bmInternalCB() != 0;
    if ((m_bSortOutAttr & 0x04) != 0) {
      internal = false;
    } else if (m_bED3PseudoPlane != 0) {
      if (t.Flag(so::kSortMode, 1) && b.FSPlane() == 4) internal = true;
      if (!t.Flag(so::kSortMode, 4) && b.FSPlane() == 2) internal = false;
    } else {
      internal = true;
    }
    if (internal) {
      DbgTcharPrint(u"[DoCheckED3InternalCopyBack] Force internal CB");
      force_internal();
    } else {
      DbgTcharPrint(u"[DoCheckED3InternalCopyBack] Force external CB");
      force_external();
    }
  }
  // Placed last so that it overrides every decision above, including the external copy-back asked
  // for by the sort-out table.
  if (DoCheckB27BFlash() && m_bCENum >= 2) {
    force_internal();
    DbgTcharPrint(u"[DoCheckED3InternalCopyBack] B27Bx2 Force internal CB");
  }
}

// --- Checks no flow calls --------------------------------------------------------------------

int CDgInitK641::DoCheck2MixMPedAlready() const {
  // The const_cast is needed because SortOut() is not a const method; one byte is read and nothing
  // is changed.
  const std::uint8_t info = const_cast<CDgInitK641*>(this)->SortOut().Byte(kStoredDebugInfo1);
  DbgTcharPrint(u"[DoCheck2MixMPedAlready] bDgDebugInfo1  = 0x%02X\n", info);
  // 0xFF has bit 7 set too and must be excluded by itself: 0x80 gives 1, while 0x7F and 0xFF give
  // 0.
  return info != 0xFF && (info & 0x80) != 0 ? 1 : 0;
}

std::uint8_t CDgInitK641::DoCheckPreVXMode() const {
  const std::uint8_t mode = const_cast<CDgInitK641*>(this)->SortOut().Byte(kStoredVxCardMode1);
  DbgTcharPrint(u"[DoCheckPreVXMode] bVX_Card_Mode[1] = 0x%02X\n", mode);
  // Keeps the top three bits, so a stored 0x60 gives 3.
  return static_cast<std::uint8_t>(mode >> 5);
}

void CDgInitK641::DoCheckProgramCnt() {
  std::uint8_t* cis = CIS();
  if (cis == nullptr) return;
  // Clears one bit and leaves the rest of this byte, while byte 10 below is zeroed whole. Without
  // a CIS image the method does nothing.
  SetBit(cis[13], 7, false);
  cis[10] = 0;
}
