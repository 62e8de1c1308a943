// The swap code, the controller's run-time firmware, in its blocks: the file
// chosen by flash kind and vendor, the blocks one group reserves for it, and the
// writer of its primary and backup copies (the shared writer over the native
// page commands, each page's plane column in the extra mode byte).
#include <algorithm>
#include <vector>

#include "dginit_common/buffers.h"
#include "dginit_common/isp_writer.h"
#include "dginit_k537/dginit_k537.h"
#include "shared/station_file.h"

namespace {

namespace isp = dginit_common::isp;

constexpr std::uint32_t kSector = 512;
// The tail the writer patches: a shorter file would have it written before the image.
constexpr std::uint32_t kMinImageBytes = 4096;
constexpr std::uint32_t kBootCodeBytes = 2560;   // at the file end less 4,096
constexpr std::uint32_t kEccModeFromEnd = 1025;  // the byte ORed with the ECC mode
constexpr std::uint32_t kCisBytes = 1024;        // the last kilobyte
constexpr std::uint32_t kMaxBlocksPerCopy = 32;
constexpr std::uint8_t kTooManyBlocks = 0xFF;
constexpr std::uint32_t kProgressEvery = 100;
constexpr float kProgressFraction = 0.8f;
constexpr std::uint8_t kCacheBit = 0x10;  // CIS option byte 0

// The suffix rows by the special-case bits (first match wins); the vendor rows follow.
struct SuffixRow {
  std::uint8_t bits;  // all of them set in bSpecialCase
  const char16_t* suffix;
};
constexpr SuffixRow kSpecialRows[] = {
    {0x44, u"_UT"}, {0x24, u"_DT"}, {0x04, u"_T"}, {0x20, u"_D"}, {0x40, u"_U"}, {0x10, u"_G"},
};

const char16_t* VendorSuffix(int flash_code, std::uint8_t maker) {
  if (flash_code == 1) return u"_Hynix";
  if (maker == 0x2C || maker == 0xB5) return u"_Micron";
  if (maker == 0x89) return u"_Intel";
  if (maker == 0xC8) return u"_Powerchip";
  if (flash_code == 0) return u"_Samsung";
  if (flash_code == 5) return u"_SanDisk";
  if (flash_code == 4) return u"_Toshiba";
  return u"";
}

}  // namespace

std::u16string CDgInitK537::SwapCodeName(int group) const {
  std::u16string name = u"B002\\";
  if (m_pBootInfo == nullptr) return name + u"SingleSC.bin";
  const qv::ConstK537BootInfo b = Boot();
  name += (b.bFS_Card_Mode()[3] & 0x02) != 0 ? u"RetrySC" : u"SingleSC";
  const std::uint8_t special = b.bSpecialCase();
  const char16_t* suffix = nullptr;
  for (const SuffixRow& row : kSpecialRows)
    if ((special & row.bits) == row.bits) {
      suffix = row.suffix;
      break;
    }
  // A B95 flash has its own file: for group 1 only in place of a vendor's.
  if (DoCheckB95Flash() != 0 && (group == 0 || suffix == nullptr)) suffix = u"_B";
  if (suffix == nullptr) suffix = VendorSuffix(b.FSFlashCode(), b.bFlashID()[0]);
  return name + suffix + u".bin";
}

std::uint8_t CDgInitK537::CountIspBlocks(int group) {
  std::uint8_t* record = group == 0 ? m_pBootInfo : m_pBootInfoG1;
  const std::uint8_t* vx_mode = group == 0 ? m_pVXCardMode : m_pVXCardModeG1;
  if (m_pCISOption != nullptr) m_pCISOption[0] &= static_cast<std::uint8_t>(~kCacheBit);
  if (record == nullptr || m_pBootInfo == nullptr) {
    m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_LOAD_MEMORY_ERROR};
    return 0;
  }
  const qv::K537BootInfo b(std::span<std::uint8_t, qv::kK537BootInfoBytes>(record, qv::kK537BootInfoBytes));

  // Only the file's size counts; it is closed again at once.
  const std::uint64_t file_size = [&]() -> std::uint64_t {
    const std::u16string path = FirmwareFilePath(SwapCodeName(group));
    qv::StationFile file;
    return !path.empty() && file.Open(path) == qv::StationFile::OpenResult::kOk ? file.size() : 0;
  }();
  if (file_size < kMinImageBytes || file_size > dginit_k537::kMaxFirmwareFileBytes) {
    m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_LOAD_BIN_FILE_ERROR};
    return 0;
  }
  const auto file_bytes = static_cast<std::uint32_t>(file_size);

  const std::uint32_t sectors = b.bSectorPerPage();
  const bool slc = vx_mode != nullptr && (vx_mode[0] & 0x01) != 0;
  const std::uint32_t per_block = slc ? b.wSLCPagePerBlock() : b.wPagePerBlock();
  if (sectors == 0 || per_block == 0) {
    m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_LOAD_MEMORY_ERROR};
    return 0;
  }
  const bool random_dummy = b.bmRandomDummy() != 0;
  std::uint64_t bytes = file_bytes;
  if (random_dummy) bytes += GetRandomDummyTblSize();
  b.wISPSectorNum(static_cast<std::uint16_t>(bytes / kSector));
  const std::uint64_t page_bytes = std::uint64_t{sectors} * kSector;
  std::uint64_t pages = (bytes + page_bytes - 1) / page_bytes;
  b.bISPPageNum(static_cast<std::uint8_t>(pages));
  const std::uint8_t vx_type = b.bVXType();
  if (vx_type == 7 || vx_type == 4) pages = (pages + 1) / 2;
  const std::uint64_t blocks = (pages + per_block - 1) / per_block;
  if (blocks > kMaxBlocksPerCopy) return kTooManyBlocks;

  std::uint8_t isp_sectors = b.bVXSectorPerPage();
  const bool ed3 = b.FSFlashMode() == 4 || b.FSFlashMode() == 5;
  const bool flash_384 = (m_bSortFlags & 0x10) != 0 && b.wFlashPagePerBlock() == 384;
  if (vx_type == 7 && ed3) isp_sectors /= 2;
  else if (vx_type == 4 && flash_384 && sectors != 32) isp_sectors /= 2;
  b.bISPSectorPerPage(isp_sectors);

  b.bISPBlkNum(static_cast<std::uint8_t>(blocks));
  const std::uint8_t copies = blocks < 2 ? 3 : blocks <= 16 ? 2 : 1;
  b.bISPCopyNum(copies);
  if (random_dummy) b.wISPSectorNum(static_cast<std::uint16_t>(file_bytes / kSector));
  return static_cast<std::uint8_t>(copies == 3 ? 2 * blocks : blocks * copies);
}

std::uint8_t CDgInitK537::DoCalculateISPUseBlkCnt() {
  try {
    return CountIspBlocks(0);
  } catch (...) {
    m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_LOAD_MEMORY_ERROR};
    return 0;
  }
}

std::uint8_t CDgInitK537::DoCalculateISPUseBlkCntG1() {
  try {
    return CountIspBlocks(1);
  } catch (...) {
    m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_LOAD_MEMORY_ERROR};
    return 0;
  }
}

// The shared writer's view of this engine: a list entry is a native block
// number, the plane's column goes into the extra mode byte; no trace lines.
struct CDgInitK537::IspFlash final : isp::Flash {
  CDgInitK537& e;
  std::uint8_t erase_option = 0;

  explicit IspFlash(CDgInitK537& engine) : e(engine) {}

  static _VX_MODE_ADDRESS_K537 AddressOf(std::uint16_t entry, std::uint16_t page, std::uint8_t column) {
    _VX_MODE_ADDRESS_K537 a{};
    a.bBlockHigh = static_cast<std::uint8_t>(entry >> 8);
    a.bBlockLow = static_cast<std::uint8_t>(entry);
    a.bPageLow = static_cast<std::uint8_t>(page);
    a.bPageHigh = static_cast<std::uint8_t>(page >> 8);
    a.bExtraMode = column;
    return a;
  }
  bool WritePage(const isp::PagePlace& p, std::uint8_t mode, std::uint8_t* data, std::uint8_t sectors) override {
    const _VX_MODE_ADDRESS_K537 a = AddressOf(p.entry, p.page, p.column);
    return e.WriteVXPageData(&a, mode, data, sectors) != 0;
  }
  bool ReadPage(const isp::PagePlace& p, std::uint8_t mode, std::uint8_t* data, std::uint8_t sectors) override {
    const _VX_MODE_ADDRESS_K537 a = AddressOf(p.entry, p.page, p.column);
    return e.ReadVXPageData(&a, mode, data, sectors) != 0;
  }
  void EraseBlock(std::uint16_t entry) override {
    const _VX_MODE_ADDRESS_K537 a = AddressOf(entry, 0, 0);
    e.EraseVXBlock(&a, erase_option);
  }
  std::uint16_t DummyPageIndex(std::uint16_t k) override { return e.DoCalculateDummyPageIndex(k); }
  bool Stopped(float fraction) override { return e.ProgressStopped(fraction); }
  void Trace(std::u16string_view) override {}
};

_stDll_Status_K537 CDgInitK537::DoWriteISP() {
  try {
    return WriteIsp();
  } catch (...) {
    m_stStatus = {0, isp::kStepWriteIsp, DG_LOAD_MEMORY_ERROR};
    return m_stStatus;
  }
}

_stDll_Status_K537 CDgInitK537::WriteIsp() {
  const auto fail = [this] {
    m_stStatus = {0, isp::kStepWriteIsp, DG_LOAD_MEMORY_ERROR};
    return m_stStatus;
  };
  m_stStatus = {1, isp::kStepWriteIsp, 0};
  if (m_pBootInfo == nullptr) return fail();
  const qv::K537BootInfo b = Boot();

  // The page: S data sectors a plane; on ED3 flash outside two-group mode with
  // more than one plane a VX block, one plane of the whole VX page.
  isp::Layout l;
  const std::uint32_t s = b.bSectorPerPage();
  const bool ed3 = IsED3();
  const bool one_plane = ed3 && !IsTwoGroup() && b.bVXType() != 1;
  l.column_sectors = s;
  l.data_sectors = one_plane ? b.bVXSectorPerPage() : s;
  l.transfer_sectors = (one_plane ? std::uint32_t{b.FSPlanes()} * s : s) + 1;
  l.planes = one_plane ? 1 : ed3 ? (b.VXPlanes() == 1 ? 1 : 2) : b.VXPlanes();
  const bool slc = m_pVXCardMode != nullptr && (m_pVXCardMode[0] & 0x01) != 0;
  l.pages_per_block = slc ? b.wSLCPagePerBlock() : b.wPagePerBlock();
  l.dummy_pages_per_block = b.wPagePerBlock();
  l.dummy_write = b.bmDummyWritePage() != 0;
  if (s == 0 || l.data_sectors == 0 || l.planes == 0 || l.pages_per_block == 0 || l.dummy_pages_per_block == 0 ||
      l.data_sectors + 1 > l.transfer_sectors || l.transfer_sectors > 255 ||
      (l.planes - 1) * s + l.data_sectors > 255)
    return fail();

  // The file, then room for the random-dummy table behind it.
  std::vector<std::uint8_t> file;
  if (!ReadFirmwareFile(SwapCodeName(0), file) || file.size() < kMinImageBytes) return fail();
  const std::size_t file_bytes = file.size();
  const std::size_t dummy_bytes = b.bmRandomDummy() != 0 ? GetRandomDummyTblSize() : 0;
  std::vector<std::uint8_t> image;
  if (!dginit_common::AllocateZeroed(image, file_bytes + dummy_bytes)) return fail();
  std::copy(file.begin(), file.end(), image.begin());
  std::copy_n(m_RandomDummyTbl.begin(), std::min(dummy_bytes, m_RandomDummyTbl.size()), image.begin() + file_bytes);
  // The tail: the boot code area, the ECC mode (or 7 with a flash mix), the CIS.
  std::copy_n(m_BadColumnMaxEccImage, kBootCodeBytes, image.begin() + (file_bytes - kMinImageBytes));
  image[file_bytes - kEccModeFromEnd] |= static_cast<std::uint8_t>(m_bFlash2Mix != 0 ? 7 : b.FSEccMode());
  if (m_pConfigInfo != nullptr && m_pConfigInfo->pCISOption != nullptr)
    std::copy_n(m_pConfigInfo->pCISOption, kCisBytes, image.begin() + (file_bytes - kCisBytes));

  // The copies hold what the block count sized them for: an image that needs
  // more pages, or rows past its blocks, would run into the next copy's blocks.
  const std::uint64_t page_bytes = std::uint64_t{l.data_sectors} * kSector;
  const std::uint64_t needed = (image.size() + page_bytes - 1) / page_bytes;
  l.blocks = b.bISPBlkNum();
  if (needed > b.bISPPageNum()) return fail();
  l.image_pages = static_cast<std::uint32_t>(needed);
  const std::uint32_t last_row =
      l.dummy_write ? DoCalculateDummyPageIndex(static_cast<std::uint16_t>((needed - 1) / l.planes))
                    : static_cast<std::uint32_t>((needed - 1) / l.planes);
  const std::uint32_t per_block = l.dummy_write ? l.dummy_pages_per_block : l.pages_per_block;
  if (last_row / per_block >= l.blocks) return fail();

  std::uint16_t list[qv::K537BootInfo::wSwapCodeBlkCount];
  for (std::size_t i = 0; i < std::size(list); ++i) list[i] = b.wSwapCodeBlk(i);
  l.list = list;
  l.backup = b.bISPCopyNum() > 1;
  l.mode = slc ? 1 : 0;
  l.progress_every = kProgressEvery;
  l.progress_fraction = kProgressFraction;
  l.later_headers = true;
  l.stop_at_failed_write = true;
  IspFlash flash(*this);
  flash.erase_option = ed3 ? 1 : 0;
  isp::WriteSwapCode(flash, l, image, *m_pClock, m_RandomBytes, m_stStatus);
  return m_stStatus;
}
