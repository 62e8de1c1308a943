// The swap code, the controller's run-time firmware, in its ISP blocks: the
// image file and its size in blocks, and the writer of its primary and backup
// copies. Every image page is one header sector (0xD2 "SWAP", sequence number,
// block index) and S data sectors, read back and compared after writing.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "dginit_common/isp_writer.h"
#include "dginit_k641/dginit_k641.h"
#include "shared/station_file.h"

namespace {

using dginit_common::isp::kStepWriteIsp;
constexpr std::uint32_t kSector = 512;
constexpr std::uint32_t kMinImageBytes = 4096;
constexpr std::uint32_t kImageTagOffset = 3056;  // "UF" of a valid swap code
constexpr std::uint32_t kMaxBlocksPerCopy = 32;
constexpr std::size_t kIspListEntries = qv::BootInfo::wISPBlkCount;
constexpr std::uint8_t kNoOnePassBin = 78;
constexpr std::uint32_t kProgressEvery = 30;
constexpr float kProgressFraction = 0.9f;
constexpr std::uint8_t kFirstPageMode = 0x20;  // page 0 of a copy on B27 flash
constexpr std::uint8_t kCisCopyBackBit = 0x10;  // CIS byte 31

}  // namespace

// Where the swap code comes from. Both the block counter and the writer take
// it from here, so the blocks are always sized for the image that is written.
struct CDgInitK641::SwapCodeSource {
  enum class Kind {
    kRetryFile,    // "RetrySC.bin": the whole file, no check
    kSpecialFile,  // a file of the special-firmware table (the N18 one aside)
    kOtherFile,    // the MP image file or the N18 file
  };
  Kind kind = Kind::kOtherFile;
  std::u16string path;
  // The whole file is the image; else the swap-code entry of the container it is.
  bool whole = false;
};

CDgInitK641::SwapCodeSource CDgInitK641::ChooseSwapCode(std::u16string_view method) const {
  using Kind = SwapCodeSource::Kind;
  const auto name_or_empty = [](const char16_t* s) { return s != nullptr ? std::u16string_view(s) : std::u16string_view{}; };
  if ((m_bSkipDgFlag & 0x04) != 0) {
    SwapCodeSource s{Kind::kRetryFile, FirmwareFilePath(u"RetrySC.bin"), true};
    DbgTcharPrint(u"[%s] Skip naming rule to load swap Code Path: %s\r\n", method, s.path);
    return s;
  }
  // The special-firmware test decides whether a chosen file is the image whole.
  const bool whole = LoadSpecialFW() != 0;
  const std::u16string mp_bin = FirmwareFilePath(name_or_empty(m_szMPBinFileName));
  if (m_bIsYDIDero == 1) return SwapCodeSource{Kind::kOtherFile, mp_bin, whole};
  // Where the table below falls through to the MP image, it is a container
  // whatever the special-firmware test says.
  const SwapCodeSource container{Kind::kOtherFile, mp_bin, false};
  if (m_pstBoot == nullptr || m_bVXExtIntMode == 0) return container;

  const qv::BootInfo b = Boot();
  const std::uint8_t p = b.VXPlane();
  const int r = m_bCENum / m_bVXExtIntMode;
  const std::uint8_t bin = b.bOnePassBinName();
  const bool bin_3_4 = bin == 3 || bin == 4;
  const bool bin_6_9 = bin == 6 || bin == 9;
  // A special name stands for any version of its file in the bin folder.
  const auto special = [&](std::u16string_view name) {
    const std::u16string exact = FirmwareFilePath(name);
    const std::u16string found = exact.empty() ? std::u16string{} : FindSPFW(exact);
    return SwapCodeSource{Kind::kSpecialFile, found.empty() ? exact : found, whole};
  };
  if (DoCheckB27AFlash() && m_bCtrlRevision != 16 && (r == 2 || r == 4) && m_bVXExtIntMode == 1 && !bin_3_4 &&
      p == 2)
    return special(u"IMB27AI2P1W_0001.bin");
  if (DoCheckB27BFlash() && m_bCtrlRevision != 16 && r == 2 && m_bVXExtIntMode == 1 && !bin_3_4 && p == 2 &&
      m_xSwapCodeRsvOK == 1)
    return special(u"IMB27BI2P1W_0001.bin");
  if (DoCheckN18Flash() && m_xDiffVXPlane == 1)
    return SwapCodeSource{Kind::kOtherFile, FirmwareFilePath(u"IMN18AB2P4M_0001.bin"), whole};
  if (DoCheckB16AFlash() && m_xDiffVXPlane == 1 && b.FSPlane() == 4 && p != 1 && !bin_6_9)
    return special(u"IMB17AB2P4M_0001.bin");
  if (DoCheckB16AFlash() && m_xDiffVXPlane == 1 && p == 1 && !bin_6_9) return special(u"IMB16AB1P2M_0001.bin");
  if (DoCheckBICS4Flash() && m_xDiffVXPlane == 1 && p == 1) {
    const std::u16string exact = FirmwareFilePath(u"TBiCS4B1P2M_0002.bin");
    if ((exact.empty() || FindSPFW(exact).empty()) && m_bCtrlRevision == 16) return container;
    return special(u"TBiCS4B1P2M_0002.bin");
  }
  if (DoCheckBICS3Flash() && m_xDiffVXPlane == 1 && p == 1) return special(u"TBiCS3B1P2M_0002.bin");
  return container;
}

int CDgInitK641::LoadSwapCode(const SwapCodeSource& source, std::u16string_view method, bool read_image,
                              std::vector<std::uint8_t>* image, std::uint32_t* size) {
  using Kind = SwapCodeSource::Kind;
  const std::uint8_t file_error_step = source.kind == Kind::kRetryFile ? kStepWriteIsp : std::uint8_t{STEP_FUNCTION_CONFIG};
  const std::uint8_t file_error = source.kind == Kind::kRetryFile ? std::uint8_t{DG_LOAD_MEMORY_ERROR} : std::uint8_t{DG_LOAD_BIN_FILE_ERROR};
  const auto fail = [&](std::u16string_view text, std::uint8_t step, std::uint8_t error) {
    DbgTcharPrint(u"[%s] %s", method, text);
    m_stStatus = {0, step, error};
    return 0;
  };
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  if (!source.whole) {
    const std::u16string_view bin = m_pszSCodeName != nullptr ? std::u16string_view(m_pszSCodeName) : u"";
    if (!DGGetBinInfoInUnifiedBin(source.path, bin, DoGetSCodeIndex(), &offset, &length))
      return fail(u"DGGetBinInfoInUnifiedBin() Failed!\n", STEP_FUNCTION_CONFIG, DG_LOAD_BIN_FILE_ERROR);
  } else {
    qv::StationFile file;
    if (file.Open(source.path) != qv::StationFile::OpenResult::kOk)
      return fail(u"CreateFile for szSwapCodePath Failed!\n", file_error_step, file_error);
    // The CIS image takes the last kilobyte of the file: a shorter file has no
    // room for it and is refused as an empty one is.
    if (file.size() < kCISImageBytes || file.size() > 0xFFFFFFFFu)
      return fail(u"Get swap code size failed!\n", file_error_step, file_error);
    length = static_cast<std::uint32_t>(file.size());
  }
  *size = length;
  if (!read_image) return 1;
  try {
    image->assign(length, 0xFF);
  } catch (const std::bad_alloc&) {
    return fail(u"malloc pbSwapCodeBuffer Failed!\n", kStepWriteIsp, DG_LOAD_MEMORY_ERROR);
  }
  if (!DoReadBinFile(source.path, offset, length, image->data()))
    return fail(u"DoReadBinFile() Failed!\n", STEP_FUNCTION_CONFIG, DG_LOAD_BIN_FILE_ERROR);
  if (source.kind != Kind::kRetryFile &&
      (length < kMinImageBytes || (*image)[kImageTagOffset] != 'U' || (*image)[kImageTagOffset + 1] != 'F')) {
    DbgTcharPrint(u"[%s] SwapCode is not valid! Size = %d Byte\n", method, length);
    m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_LOAD_BIN_FILE_ERROR};
    return 0;
  }
  return 1;
}

int CDgInitK641::CountIspBlocks(int group) {
  const std::u16string_view method = group == 0 ? u"DoCalculateISPUseBlkCnt" : u"DoCalculateISPUseBlkCntG1";
  std::uint8_t* record = group == 0 ? m_pstBoot : m_pstBootG1;
  if (record == nullptr || m_pstBoot == nullptr) {
    m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_NOT_SUPPORT_VX_TYPE};
    return 0;
  }
  const qv::BootInfo b = BootOf(record);
  const std::uint8_t* vx_mode = group == 0 ? m_pstVxCrdMod : m_pstVxCrdModG1;
  const std::uint8_t vx0 = vx_mode != nullptr ? vx_mode[0] : b.bVX_Card_Mode()[0];

  const SwapCodeSource source = ChooseSwapCode(method);
  std::vector<std::uint8_t> image;
  std::uint32_t file_bytes = 0;
  // Group 0 reads and checks the image; group 1 takes its size only.
  const bool read = group == 0 && source.kind != SwapCodeSource::Kind::kRetryFile;
  if (!LoadSwapCode(source, method, read, &image, &file_bytes)) return 0;

  const std::uint32_t sectors = b.bSectorPerPage();
  const std::uint32_t pages_per_block = (vx0 & 0x01) != 0 ? b.wStrongPageNum() : b.wUserPageNum();
  if (sectors == 0 || pages_per_block == 0) {
    DbgTcharPrint(u"[%s] Sectors per page or pages per block is 0!\n", method);
    m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_NOT_SUPPORT_VX_TYPE};
    return 0;
  }
  b.wISPSectorNum(static_cast<std::uint16_t>(file_bytes / kSector));
  std::uint64_t bytes = file_bytes;
  if (b.bmRandomDummy() != 0) bytes += GetRandomDummyTblSize();
  const std::uint64_t page_bytes = std::uint64_t{sectors} * kSector;
  const std::uint64_t pages = (bytes + page_bytes - 1) / page_bytes;
  b.bISPPageNum(static_cast<std::uint8_t>(pages));
  const std::uint64_t steps = b.bCardMode() == 7 ? (pages + 3) / 4 : b.bCardMode() == 4 ? (pages + 1) / 2 : pages;
  const std::uint64_t blocks = (steps + pages_per_block - 1) / pages_per_block;
  if (blocks > kMaxBlocksPerCopy) {
    DbgTcharPrint(u"Swap code size is more than 32 blocks!\n");
    return 0xFF;
  }
  b.bVXSectorPerPageCopy(b.bVX_SectorPerPage());
  b.bISPBlkNum(static_cast<std::uint8_t>(blocks));
  const std::uint8_t copies = blocks <= 1 ? 3 : blocks <= 16 ? 2 : 1;
  b.bISPCopyNum(copies);
  return static_cast<int>(copies >= 2 ? 2 * blocks : blocks);
}

int CDgInitK641::DoCalculateISPUseBlkCnt() {
  try {
    return CountIspBlocks(0);
  } catch (...) {
    m_stStatus = {0, kStepWriteIsp, DG_LOAD_MEMORY_ERROR};
    return 0;
  }
}

int CDgInitK641::DoCalculateISPUseBlkCntG1() {
  m_stStatus.xResult = 1;
  m_stStatus.bStep = STEP_FUNCTION_CONFIG;
  try {
    return CountIspBlocks(1);
  } catch (...) {
    m_stStatus = {0, kStepWriteIsp, DG_LOAD_MEMORY_ERROR};
    return 0;
  }
}

// The shared writer's view of this engine: its native page commands with the
// list entry as zone and block, the plane's column in the sector byte.
struct CDgInitK641::IspWriter final : dginit_common::isp::Flash {
  CDgInitK641& e;
  std::uint8_t erase_option = 0;

  explicit IspWriter(CDgInitK641& engine) : e(engine) {}

  static _VX_MODE_ADDRESS_K641 AddressOf(const dginit_common::isp::PagePlace& p) {
    return {static_cast<std::uint8_t>(p.entry >> 8), static_cast<std::uint8_t>(p.entry), p.page, 0, p.column};
  }
  bool WritePage(const dginit_common::isp::PagePlace& p, std::uint8_t mode, std::uint8_t* data,
                 std::uint8_t sectors) override {
    const _VX_MODE_ADDRESS_K641 a = AddressOf(p);
    return e.WriteVXPageData(&a, mode, data, sectors) != 0;
  }
  bool ReadPage(const dginit_common::isp::PagePlace& p, std::uint8_t mode, std::uint8_t* data,
                std::uint8_t sectors) override {
    const _VX_MODE_ADDRESS_K641 a = AddressOf(p);
    return e.ReadVXPageData(&a, mode, data, sectors) != 0;
  }
  void EraseBlock(std::uint16_t entry) override {
    const _VX_MODE_ADDRESS_K641 a{static_cast<std::uint8_t>(entry >> 8), static_cast<std::uint8_t>(entry), 0, 0, 0};
    e.EraseVXBlock(&a, erase_option);
  }
  std::uint16_t DummyPageIndex(std::uint16_t k) override { return e.DoCalculateDummyPageIndex(k, 0); }
  bool Stopped(float fraction) override {
    if (e.m_pfnDgProgressCallback == nullptr) return false;
    std::uint8_t status = 0;
    e.m_pfnDgProgressCallback(e.m_bPort, 0, &status, fraction);
    return status == kStopStatus;
  }
  void Trace(std::u16string_view text) override { e.DbgTcharPrint(u"%s", text); }
};

_stDll_Status_K641 CDgInitK641::DoWriteISP() {
  try {
    return WriteIsp();
  } catch (...) {
    m_stStatus = {0, kStepWriteIsp, DG_LOAD_MEMORY_ERROR};
    return m_stStatus;
  }
}

_stDll_Status_K641 CDgInitK641::WriteIsp() {
  m_stStatus = {1, kStepWriteIsp, 0};
  if (m_pstBoot == nullptr) {
    m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_NOT_SUPPORT_VX_TYPE};
    return m_stStatus;
  }
  const qv::BootInfo b = Boot();
  if (m_bIsYDIDero == 0 && (b.bDgDebugInfo1() & 0x04) != 0 && b.bOnePassBinName() == kNoOnePassBin) {
    DbgTcharPrint(u"[DoWriteISP] Skip write ISP block data!\n");
    return m_stStatus;
  }
  DbgTcharPrint(u"[DoWriteISP] Write Swap Code Start...\n");
  const SwapCodeSource source = ChooseSwapCode(u"DoWriteISP");
  DbgTcharPrint(u"[DoWriteISP] Swap code path: %s, SwapCode Name: %s\n", source.path,
                m_pszSCodeName != nullptr ? std::u16string_view(m_pszSCodeName) : std::u16string_view{});
  std::vector<std::uint8_t> image;
  std::uint32_t file_bytes = 0;
  if (!LoadSwapCode(source, u"DoWriteISP", true, &image, &file_bytes)) return m_stStatus;

  const std::uint8_t vx0 = m_pstVxCrdMod != nullptr ? m_pstVxCrdMod[0] : b.bVX_Card_Mode()[0];
  dginit_common::isp::Layout l;
  l.data_sectors = b.bSectorPerPage();
  l.column_sectors = l.data_sectors;
  l.transfer_sectors = l.data_sectors + 1;
  l.planes = b.VXPlane();
  l.pages_per_block = (vx0 & 0x01) != 0 ? b.wStrongPageNum() : b.wUserPageNum();
  l.dummy_pages_per_block = b.wUserPageNum();
  l.dummy_write = b.bmDummyWritePage() != 0;
  if (l.data_sectors == 0 || l.planes == 0 || l.pages_per_block == 0 ||
      (l.dummy_write && l.dummy_pages_per_block == 0) || std::uint32_t{l.planes} * l.data_sectors + 1 > 255) {
    DbgTcharPrint(u"[DoWriteISP] Sectors per page or pages per block is 0!\n");
    m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_NOT_SUPPORT_VX_TYPE};
    return m_stStatus;
  }
  if (b.bmRandomDummy() != 0) {
    const std::uint32_t dummy_bytes = GetRandomDummyTblSize();
    try {
      image.resize(std::size_t{file_bytes} + dummy_bytes, 0xFF);
    } catch (const std::bad_alloc&) {
      DbgTcharPrint(u"[DoWriteISP] malloc pbSwapCodeBuffer Failed!\n");
      m_stStatus = {0, kStepWriteIsp, DG_LOAD_MEMORY_ERROR};
      return m_stStatus;
    }
    if (m_pbRandomDummyTbl != nullptr) std::copy_n(m_pbRandomDummyTbl, dummy_bytes, image.begin() + file_bytes);
  }

  const std::uint64_t data_page_bytes = std::uint64_t{l.data_sectors} * kSector;
  const std::uint64_t needed = (image.size() + data_page_bytes - 1) / data_page_bytes;
  // The block counter sized the copies for this image; a page count that does
  // not cover it would leave a swap code cut short on flash.
  if (b.bISPPageNum() < needed) {
    DbgTcharPrint(u"[DoWriteISP] Swap code needs %d pages, %d counted!\n", static_cast<int>(needed), b.bISPPageNum());
    m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_LOAD_BIN_FILE_ERROR};
    return m_stStatus;
  }
  l.image_pages = static_cast<std::uint32_t>(needed);

  if (m_pbCISImage != nullptr) m_pbCISImage[31] &= static_cast<std::uint8_t>(~kCisCopyBackBit);
  if (source.kind == SwapCodeSource::Kind::kSpecialFile) ApplySpecialFirmwareCopyBack();
  if (m_pbCISImage != nullptr)
    std::copy_n(m_pbCISImage, kCISImageBytes, image.begin() + (file_bytes - kCISImageBytes));

  std::uint16_t list[kIspListEntries];
  for (std::size_t i = 0; i < kIspListEntries; ++i) list[i] = b.wISPBlk(i);
  l.list = list;
  l.blocks = b.bISPBlkNum();
  // Attempt 1 writes the backup only for two copies or more; the dummy write
  // mode and attempt 2 write it whatever the copy count says.
  l.backup = b.bISPCopyNum() >= 2;
  l.later_backup = true;
  l.mode = vx0 & 0x01;
  l.first_page_mode = DoCheckB27SeriesFlash() != 0 ? kFirstPageMode : 0;
  l.progress_every = kProgressEvery;
  l.progress_fraction = kProgressFraction;
  IspWriter flash(*this);
  flash.erase_option = Is3DClass() ? 1 : 0;
  dginit_common::isp::WriteSwapCode(flash, l, image, *m_pClock, m_RandomBytes, m_stStatus);
  return m_stStatus;
}

void CDgInitK641::ApplySpecialFirmwareCopyBack() {
  if (m_pstBoot == nullptr) return;
  const qv::BootInfo b = Boot();
  b.bmInternalCB(0);
  TurnOnOffCISExternalCB(1);
  TurnOnOffCISInternalCB(0);
  if (bDisable1PIntCopyBackForSpFW == 0) {
    b.bmInternalCB(1);
    TurnOnOffCISExternalCB(0);
    TurnOnOffCISInternalCB(1);
  }
}

int CDgInitK641::SwapCodeFromSpecialFile() const {
  // The retry file replaces every other choice and is no special-firmware file.
  if ((m_bSkipDgFlag & 0x04) != 0) return 0;
  return ChooseSwapCode(u"DoWriteCIS").kind == SwapCodeSource::Kind::kSpecialFile ? 1 : 0;
}
