// CK641A: the steps of the self-test MP flow after the two bitmaps are in hand:
// run-time bad blocks of a produced drive, the first bitmap, init code, the
// boot blocks the init code reports, the SLC and native areas, the hidden
// count and the formal bitmap.
#include <algorithm>
#include <vector>

#include "device/byte_order.h"
#include "device/bitmap_blocks.h"
#include "device/device_trace.h"
#include "device/k641a.h"
#include "device/unified_bin.h"
#include "k641a_self_test_work.h"
#include "settings/didero_setting.h"

namespace qv::device {
using namespace self_test;
namespace {

constexpr std::size_t kBitmapList1 = 272;
constexpr std::size_t kBitmapList2 = 280;
constexpr std::uint8_t kFormalBitmapBit = 0x40;  // boot byte 42
constexpr std::uint8_t kSelfTestBootBit = 0x02;  // boot byte 42
constexpr int kCapacityByBins = 2;

void SetEntry(std::array<std::uint8_t, kBootDataBytes>& boot, std::size_t at,
              const std::array<std::uint8_t, 2>& block) {
  boot[at] = block[0];
  boot[at + 1] = block[1];
}

// Rounds up through the remainder, so no sum can overflow before the division: 10 by 4 gives 2 + 1
// = 3. y must not be zero, which SelfTestHiddenCount checks first.
std::uint32_t CeilDiv(std::uint64_t x, std::uint64_t y) {
  return static_cast<std::uint32_t>(x / y + (x % y != 0 ? 1 : 0));
}

}  // namespace

// Marks blocks bad in both lists from three sources: the hidden and data maps of ReadISPData and
// the drive's own block status. Only the SLC bitmap is rebuilt from the result; on the native side
// the marks live in native_list alone, which is why SelfTestAreas must not parse native_bitmap
// again in this form.
void CK641A::SelfTestRunTimeBad(SelfTestWork& w) {
  SelfTestLists(w.slc_bitmap, &w.slc_list, nullptr);
  SelfTestLists(w.native_bitmap, &w.native_list, nullptr);
  std::vector<std::uint8_t> data_map = Allocate<std::uint8_t>(kBlockListEntries, 0xFF);
  std::vector<std::uint8_t> hidden_map = Allocate<std::uint8_t>(kBlockListEntries, 0xFF);
  std::int32_t data_count = 0, hidden_count = 0;
  if (ReadISPData(data_map.data(), hidden_map.data(), &data_count, &hidden_count) != 1)
    Fail(kRunTimeBadFailed);
  auto take_both = [&](std::size_t i) {
    Take(w.slc_list[i]);
    Take(w.native_list[i]);
  };
  for (std::size_t i = 0; i < kBlockListEntries; ++i) {
    // The list index is the block address, zone in the high byte: 0x0123 is zone 0x01, block 0x23.
    const int hi = static_cast<int>(i >> 8), lo = static_cast<int>(i & 0xFF);
    if (hidden_map[i] == 1) {
      TraceDeviceMessage(u"[%02d]VX_ZONE_BLOCK(0x%02X, 0x%02X) is Run-Time Hidden Bad Block.\n",
                         m_nPort, hi, lo);
      take_both(i);
    }
    if (data_map[i] == 1) {
      TraceDeviceMessage(u"[%02d]VX_ZONE_BLOCK(0x%02X, 0x%02X) is Run-Time Data Bad Block.\n",
                         m_nPort, hi, lo);
      take_both(i);
    }
  }
  std::vector<BlockRecord> own = Allocate(kBlockListEntries, EmptyRecord());
  if (!GetAllBlocksStatus(nullptr, nullptr, reinterpret_cast<std::uint8_t*>(own.data()), nullptr,
                          nullptr, nullptr))
    Fail(kParseFailed);
  for (std::size_t i = 0; i < kBlockListEntries; ++i)
    if (own[i].Status2 == kBlockBad) take_both(i);
  std::fill(w.slc_bitmap.begin(), w.slc_bitmap.end(), 0xFF);
  BuildBitMapFromBlockList(w.slc_list.data(), w.slc_bitmap.data(), VxPlanes(m_BootData));
}

// Searches from the end for the block that will hold the bitmap and marks it bad before the bitmap
// is built, so that the bitmap does not list its own block as good. The mark stays in slc_list,
// and SelfTestAreas therefore does not count this block.
void CK641A::SelfTestFirstBitmap(SelfTestWork& w) {
  SelfTestLists(w.slc_bitmap, &w.slc_list, nullptr);
  auto last = std::find_if(w.slc_list.rbegin(), w.slc_list.rend(), Good);
  if (last == w.slc_list.rend()) Fail(kNoBitmapBlock);
  Take(*last);
  w.b1 = {last->VxZone, last->VxBlock};
  std::fill(w.bitmap.begin(), w.bitmap.end(), 0xFF);
  if (!BuildBitMapFromBlockList(w.slc_list.data(), w.bitmap.data(), VxPlanes(m_BootData)))
    Fail(kTransferFailed);
  m_BootData[42] |= kFormalBitmapBit;
  SetEntry(m_BootData, kBitmapList1, w.b1);
  if (!WriteBitMapToBlocks(w.bitmap.data(), m_BootData.data())) Fail(kWriteFailed);
  SelfTestPrepare();
  // Set once more after SelfTestPrepare so that the flag and the entry are in place for the
  // upload, whatever the CE table rebuild leaves in m_BootData.
  m_BootData[42] |= kFormalBitmapBit;
  SetEntry(m_BootData, kBitmapList1, w.b1);
  SelfTestSendBoot(w.re_mp() ? 0xFF : 0x00);
}

void CK641A::SelfTestRunInitCode(SelfTestWork& w, std::uint8_t mode, bool init_entry) {
  const std::size_t sectors = w.image.size() / kSectorBytes;
  // The sector count is passed in one byte, so only 1 to 255 whole sectors are accepted. The image
  // is read from the container on each run.
  if (sectors == 0 || sectors > 255 ||
      ReadBinFile(static_cast<std::uint8_t>(m_nPort), ContainerPath(), w.image_offset, w.image) != 1)
    Fail(kExecFailed);
  if (init_entry) LoadInitEntry();
  InitCodeExecParam param{};
  param.Mode = mode;
  const auto timeout = static_cast<std::uint32_t>(m_pSettings ? m_pSettings->FlashSetting.InitITimeout : 0);
  if (ExecInitCodeAt0xA000(param, w.image, static_cast<std::uint8_t>(sectors), timeout) != 1)
    Fail(kExecFailed);
}

// Keeps the boot blocks the init code reported and lists them with their
// planes folded; the boundary starts above the largest of them.
void CK641A::SelfTestBootBlocks(SelfTestWork& w) {
  TraceDeviceMessage(u"\n");
  // The raw entries are kept unfolded because SelfTestFormalBitmap writes them back into the boot
  // data; only the working copy is divided by the plane count.
  std::copy_n(m_BootData.begin() + kBootBlocks, w.boot_blocks.size(), w.boot_blocks.begin());
  std::array<std::uint8_t, 32> folded = w.boot_blocks;
  const std::uint8_t d = VxPlanes(m_BootData);
  // The plane count is a 3-bit field and may be 0, which must not reach the divisions below.
  if (d == 0) Fail(kParseFailed);
  std::size_t next = 0;
  for (std::size_t i = 0; i < kBootBlockEntries; ++i) {
    std::uint8_t* e = &folded[2 * i];
    if (e[0] == 0xFF || e[1] == 0xFF) continue;
    // Zone and block are divided separately: with d = 2, entry (0x02, 0x07) becomes (0x01, 0x03),
    // address 259. Entry (0x02, 0x06) folds to the same address and is dropped as a duplicate.
    const std::uint8_t hi = e[0] / d, lo = e[1] / d;
    const auto address = static_cast<std::uint16_t>(hi * 256 + lo);
    if (w.listed.count(address)) {
      e[0] = e[1] = 0xFF;
      continue;
    }
    folded[2 * next] = hi;
    folded[2 * next + 1] = lo;
    if (next != i) e[0] = e[1] = 0xFF;
    ++next;
    w.listed.insert(address);
    TraceDeviceMessage(u"[%02d].FW Report VX_Zone_Block(0x%02X, 0x%02X) as Boot Block.\n",
                       m_nPort, int{hi}, int{lo});
    // Still the largest address itself here; SelfTestAreas adds the one that makes it an exclusive
    // end.
    w.boundary = std::max<std::uint32_t>(w.boundary, address);
  }
}

// The SLC area ends after the system reserve plus 7 good non-boot blocks; the
// native list keeps what lies above it.
void CK641A::SelfTestAreas(SelfTestWork& w) {
  const int wanted = m_CISInfo[52] + kSystemBlocksAboveReserve;
  int found = 0;
  for (std::size_t i = 0; i < kBlockListEntries && found < wanted; ++i) {
    const BlockRecord& r = w.slc_list[i];
    if (!Good(r) || w.listed.count(VxAddress(r))) continue;
    w.boundary = std::max<std::uint32_t>(w.boundary, VxAddress(r));
    // Only the last wanted block moves the boundary past itself. With boot blocks 0 and 1, a
    // reserve of 20 and all else good, the 27 blocks are 2 to 28 and the boundary is 29. A boot
    // block lying higher still ends up below the boundary, because of the max.
    if (++found == wanted) ++w.boundary;
  }
  if (found < wanted) Fail(kSlcShort);
  if (!w.re_mp()) SelfTestLists(w.native_bitmap, &w.native_list, nullptr);
  for (std::size_t i = 0; i < kBlockListEntries; ++i) {
    if (!Good(w.native_list[i])) continue;
    // Good blocks below the boundary belong to the SLC area and are taken from the native list; at
    // the first good one beyond it nothing is left to take.
    if (i >= w.boundary) break;
    Take(w.native_list[i]);
  }
  std::fill(w.bitmap.begin(), w.bitmap.end(), 0xFF);
  if (!BuildBitMapFromBlockList(w.native_list.data(), w.bitmap.data(), VxPlanes(m_BootData)))
    Fail(kTransferFailed);
  SelfTestLists(w.bitmap, nullptr, &w.native_good);
  if (w.native_good < m_CISInfo[53]) Fail(kNativeShort);
}

void CK641A::SelfTestHiddenCount(SelfTestWork& w) {
  const int s = m_CISInfo[52], d = m_CISInfo[53];
  std::int64_t h = d;
  const _stDIDeroSetting* settings = m_pSettings;
  const std::uint16_t pages = Be16(&m_BootData[(m_BootData[38] & 0x08) ? 54 : 52]);
  const std::uint64_t block_sectors = std::uint64_t{pages} * m_BootData[57];
  if (settings && settings->CapacitySetting.Type == kCapacityByBins && block_sectors != 0) {
    const auto& partition = settings->PartitionSetting;
    const std::uint64_t hd = partition.EnableHiddenArea == 1 && partition.HiddenAreaSize > 0
                                 ? CeilDiv(std::uint64_t(partition.HiddenAreaSize) * 2048, block_sectors)
                                 : 0;
    for (int i = 0; i < m_nBinCount; ++i) {
      const std::uint64_t l =
          CeilDiv(std::uint64_t(std::max(settings->CapacitySetting.BinCapacity[i], 0)) * 2048,
                  block_sectors);
      // The first bin that fits wins, so bin order matters; if none fits, h stays at d. With 1,000
      // good blocks, hd = 10, d = 20 and l = 900, the test 1,000 >= 930 holds and h becomes 90.
      // Passing the test also means h is not below d.
      if (std::uint64_t(std::max(w.native_good, 0)) >= hd + std::uint64_t(d) + l) {
        h = w.native_good - static_cast<std::int64_t>(l) - static_cast<std::int64_t>(hd);
        break;
      }
    }
  }
  h = std::min<std::int64_t>(h, 255);
  // The reserve and the hidden blocks share 384 entries: s = 200 with h = 255 leaves 184.
  if (h + s > kHiddenQueueEntries) h = kHiddenQueueEntries - s;
  m_wHiddenBlockCount = static_cast<std::uint16_t>(std::max<std::int64_t>(h, 0));
}

void CK641A::SelfTestFormalBitmap(SelfTestWork& w) {
  TraceDeviceMessage(u"[%02d]SLC / 8LC Merged FS/VX Block Info :\n", m_nPort);
  std::fill(w.merged.begin(), w.merged.end(), EmptyRecord());
  for (std::size_t i = 0; i < kBlockListEntries; ++i) {
    const bool slc = i < w.boundary;
    const BlockRecord& r = slc ? w.slc_list[i] : w.native_list[i];
    if (!Good(r)) continue;
    // Indexing by address keeps merged in address order, so the search below finds the two lowest
    // good blocks that are not boot blocks.
    w.merged[VxAddress(r)] = r;
    TraceDeviceMessage(slc ? u"[%02d][SLC_Good].VX_Zone_Block_Plane(0x%02X, 0x%02X, 0x%02X), "
                             u"FS_CE_Zone_Block_Plane(0x%02X, 0x%02X, 0x%02X, 0x%02X)\n"
                           : u"[%02d][8LC_Good].VX_Zone_Block_Plane(0x%02X, 0x%02X, 0x%02X), "
                             u"FS_CE_Zone_Block_Plane(0x%02X, 0x%02X, 0x%02X, 0x%02X)\n",
                       m_nPort, int{r.VxZone}, int{r.VxBlock}, int{r.PlaneInGroup}, int{r.FsCE},
                       int{r.FsZone}, int{r.FsBlock}, int{r.FsPlane});
  }
  std::vector<std::array<std::uint8_t, 2>> formal;
  for (std::size_t i = 0; i < kBlockListEntries && formal.size() < 2; ++i) {
    const BlockRecord& r = w.merged[i];
    if (Good(r) && !w.listed.count(VxAddress(r))) formal.push_back({r.VxZone, r.VxBlock});
  }
  if (formal.size() < 2) Fail(kNoBitmapBlock);
  w.b1 = formal[0];
  w.b2 = formal[1];
  TraceDeviceMessage(u"[%02d].Let VX_Zone_Block(0x%02X, 0x%02X), VX_Zone_Block(0x%02X, 0x%02X) "
                     u"as Formal BitMap Blocks.\n",
                     m_nPort, int{w.b1[0]}, int{w.b1[1]}, int{w.b2[0]}, int{w.b2[1]});
  m_BootData[42] |= kFormalBitmapBit;
  SetEntry(m_BootData, kBitmapList1, w.b1);
  SetEntry(m_BootData, kBitmapList2, w.b2);
  std::fill(w.bitmap.begin(), w.bitmap.end(), 0xFF);
  if (!BuildBitMapFromBlockList(w.merged.data(), w.bitmap.data(), VxPlanes(m_BootData)))
    Fail(kTransferFailed);
  if (!WriteBitMapToBlocks(w.bitmap.data(), m_BootData.data())) Fail(kWriteFailed);
  // The reset and CE table rebuild come after the bitmap is written; the flags, both entries and
  // the reported boot blocks are then put back in m_BootData, and this must be done before
  // SelfTestSendBoot.
  SelfTestPrepare();
  m_BootData[42] |= kFormalBitmapBit | kSelfTestBootBit;
  SetEntry(m_BootData, kBitmapList1, w.b1);
  SetEntry(m_BootData, kBitmapList2, w.b2);
  std::copy(w.boot_blocks.begin(), w.boot_blocks.end(), m_BootData.begin() + kBootBlocks);
  SelfTestSendBoot(0xFF);
  if (w.re_mp()) {
    std::uint32_t size = 0;
    if (!FindInitCodeEntry(kEntryInitCode, &w.image_offset, &size)) Fail(kOpenInitCode);
  }
  // This second run leaves out LoadInitEntry, which the first run already called.
  SelfTestRunInitCode(w, 7, false);
}

}  // namespace qv::device
