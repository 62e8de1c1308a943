// The swap code, the controller's run-time firmware, in its ISP blocks: the
// image file and its size in blocks, and the writer of its primary and backup
// copies. Every image page is one header sector (0xD2 "SWAP", sequence number,
// block index) and S data sectors, read back and compared after writing.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "dginit_k641/dginit_k641.h"
#include "shared/station_file.h"

namespace {

constexpr std::uint8_t kStepWriteIsp = 37;
constexpr std::uint8_t kStepWriteBackupIsp = 38;
constexpr std::uint32_t kSector = 512;
constexpr std::uint32_t kMinImageBytes = 4096;
constexpr std::uint32_t kImageTagOffset = 3056;  // "UF" of a valid swap code
constexpr std::uint32_t kMaxBlocksPerCopy = 32;
constexpr std::size_t kIspListEntries = qv::BootInfo::wISPBlkCount;
constexpr std::uint8_t kNoOnePassBin = 78;
constexpr std::uint32_t kProgressEvery = 30;
constexpr platform::Millis kReReadPause{1000};
constexpr std::uint8_t kFirstPageMode = 0x20;  // page 0 of a copy on B27 flash
constexpr std::uint8_t kHeaderCompareBytes = 8;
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

// One run of DoWriteISP over the image in memory.
struct CDgInitK641::IspWriter {
  enum class Outcome { kGood, kFailed, kStopped };
  // Where a page goes: its row (page row counter) and plane.
  struct Place {
    std::uint32_t row = 0;
    std::uint32_t plane = 0;
  };
  // The texts and step of one copy's failures.
  struct CopyTexts {
    const char16_t* write;
    const char16_t* read;
    const char16_t* compare_first;   // attempt 1
    const char16_t* compare_second;  // attempt 2 and the dummy write mode
    std::uint8_t write_step;
  };
  static constexpr CopyTexts kPrimary{u"[DoWriteISP] VX Write Failed!\n", u"[DoWriteISP] VX Read Failed!\n",
                                      u"[DoWriteISP] Compare Failed!\n", u"[DoWriteISP] Compare Failed\n",
                                      kStepWriteIsp};
  static constexpr CopyTexts kBackup{u"[DoWriteISP] STEP_WRITE_BACKUP_ISP_BLOCK - VX Write Failed!\n",
                                     u"[DoWriteISP] STEP_WRITE_BACKUP_ISP_BLOCK - VX Read Failed!\n",
                                     u"[DoWriteISP] STEP_WRITE_BACKUP_ISP_BLOCK - Compare Failed!\n",
                                     u"[DoWriteISP] STEP_WRITE_BACKUP_ISP_BLOCK - Compare Failed!\n",
                                     kStepWriteBackupIsp};

  CDgInitK641& e;
  qv::BootInfo b;
  std::vector<std::uint8_t> image;  // file part (CIS in its last KB), then the dummy table
  std::uint32_t sectors = 0;        // S
  std::uint32_t planes = 1;         // P
  std::uint32_t pages_per_block = 0;
  std::uint32_t image_pages = 0;  // G, bounded by the image
  std::uint32_t blocks = 0;       // N: the backup starts at list entry N
  std::uint8_t copies = 0;
  std::uint8_t mode = 0;
  bool first_page_mode = false;
  std::vector<std::uint8_t> out;   // the page written: header sector, then data
  std::vector<std::uint8_t> back;  // the page read: data, then the status sector

  IspWriter(CDgInitK641& engine, qv::BootInfo boot) : e(engine), b(boot) {}

  Outcome Stop() {
    e.m_stStatus = {0, kStepWriteIsp, DG_USER_STOP};
    return Outcome::kStopped;
  }
  // False when the host asked to stop; asked before pages 0, 30, 60, ...
  bool KeepGoing(std::uint32_t page) {
    if (page % kProgressEvery != 0 || e.m_pfnDgProgressCallback == nullptr) return true;
    std::uint8_t status = 0;
    e.m_pfnDgProgressCallback(e.m_bPort, 0, &status, 0.9f);
    return status != kStopStatus;
  }

  void EraseListedBlocks() {
    const std::uint8_t slc = e.Is3DClass() ? 1 : 0;
    for (std::size_t i = 0; i < kIspListEntries; ++i) {
      const std::uint16_t entry = b.wISPBlk(i);
      if ((entry >> 8) == 0xFF) break;
      const _VX_MODE_ADDRESS_K641 a{static_cast<std::uint8_t>(entry >> 8), static_cast<std::uint8_t>(entry), 0, 0, 0};
      e.EraseVXBlock(&a, slc);
    }
  }

  // The address of `place` in the copy whose blocks start at list entry `base`;
  // false when its block lies past the list or past its end (a first byte of 0xFF).
  bool Address(std::uint32_t base, Place place, std::uint32_t per_block, _VX_MODE_ADDRESS_K641& a) const {
    const std::uint32_t index = base + place.row / per_block;
    if (index >= kIspListEntries) return false;
    const std::uint16_t entry = b.wISPBlk(index);
    if ((entry >> 8) == 0xFF) return false;
    a = {static_cast<std::uint8_t>(entry >> 8), static_cast<std::uint8_t>(entry),
         static_cast<std::uint16_t>(place.row % per_block), 0, static_cast<std::uint8_t>(place.plane * sectors)};
    return true;
  }

  // Fills `out` with image page `n`: its header and S data sectors.
  void BuildImagePage(std::uint32_t n, std::uint32_t row, std::uint32_t per_block) {
    std::fill(out.begin(), out.end(), 0);
    out[0] = 0xD2;
    std::memcpy(&out[1], "SWAP", 4);
    out[5] = static_cast<std::uint8_t>(n);
    out[6] = static_cast<std::uint8_t>(row / per_block);
    const std::size_t from = std::size_t{n} * sectors * kSector;
    const std::size_t count = std::min<std::size_t>(std::size_t{sectors} * kSector, image.size() - from);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(from), count, out.begin() + kSector);
  }

  bool WriteImagePage(std::uint32_t base, std::uint32_t n, Place place, std::uint32_t per_block) {
    _VX_MODE_ADDRESS_K641 a{};
    if (!Address(base, place, per_block, a)) return false;
    BuildImagePage(n, place.row, per_block);
    const std::uint8_t page_mode = static_cast<std::uint8_t>(mode | (first_page_mode && n == 0 ? kFirstPageMode : 0));
    return e.WriteVXPageData(&a, page_mode, out.data(), static_cast<std::uint8_t>(sectors + 1)) != 0;
  }

  bool WriteRandomPage(std::uint32_t base, Place place, std::uint32_t per_block) {
    _VX_MODE_ADDRESS_K641 a{};
    if (!Address(base, place, per_block, a)) return false;
    e.m_RandomBytes.Fill(out);
    return e.WriteVXPageData(&a, 0, out.data(), static_cast<std::uint8_t>(sectors + 1)) != 0;
  }

  // Reads image page `n` back and compares its data (and with `headers` the
  // first bytes of its header), with one re-read after a pause: 0 equal, 1 not,
  // -1 when a read fails.
  int ReadBack(std::uint32_t base, std::uint32_t n, Place place, std::uint32_t per_block, bool headers) {
    _VX_MODE_ADDRESS_K641 a{};
    if (!Address(base, place, per_block, a)) return -1;
    BuildImagePage(n, place.row, per_block);
    const std::uint8_t page_mode = static_cast<std::uint8_t>(mode | (first_page_mode && n == 0 ? kFirstPageMode : 0));
    const std::size_t data_bytes = std::size_t{sectors} * kSector;
    for (int read = 0; read < 2; ++read) {
      if (e.ReadVXPageData(&a, page_mode, back.data(), static_cast<std::uint8_t>(sectors + 1)) == 0) return -1;
      e.DbgTcharPrint(u"[DoWriteISP] Compare Data After Read!\n");
      if (!std::equal(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(data_bytes), out.begin() + kSector)) {
        if (read == 1) return 1;
        e.DbgTcharPrint(u"[DoWriteISP] Compare Data Failed, Read Again!\n");
        e.m_pClock->Sleep(kReReadPause);
        continue;
      }
      if (!headers) return 0;
      e.DbgTcharPrint(u"[DoWriteISP] Compare BlockID After Read!\n");
      if (!std::equal(out.begin(), out.begin() + kHeaderCompareBytes,
                      back.begin() + static_cast<std::ptrdiff_t>(data_bytes))) {
        if (read == 1) return 1;
        e.DbgTcharPrint(u"[DoWriteISP] Compare BlockID Failed, Read Again!\n");
        e.m_pClock->Sleep(kReReadPause);
        continue;
      }
      return 0;
    }
    return 1;
  }

  // Image page n of the normal layout: P pages per row.
  Place Normal(std::uint32_t n) const { return Place{n / planes, n % planes}; }

  // Attempt 1 on one copy: image pages, random pages to the end of the first
  // P x (pages per block) pages, then the read-back of data and headers. A
  // failure sets the status and ends the attempt.
  Outcome FirstAttempt(std::uint32_t base, const CopyTexts& t) {
    const auto failed = [&](const char16_t* text, std::uint8_t error, bool set_step) {
      e.DbgTcharPrint(text);
      e.m_stStatus.xResult = 0;
      if (set_step) e.m_stStatus.bStep = t.write_step;
      e.m_stStatus.bErrorCode = error;
      return Outcome::kFailed;
    };
    std::uint32_t n = 0;
    for (; n < image_pages; ++n) {
      if (!KeepGoing(n)) return Stop();
      if (!WriteImagePage(base, n, Normal(n), pages_per_block)) return failed(t.write, DG_CMD_VX_WRITE_FAIL, true);
    }
    const std::uint32_t fill_end = planes * pages_per_block;
    for (std::uint32_t m = n; m < fill_end; ++m) {
      if (!KeepGoing(m)) return Stop();
      if (!WriteRandomPage(base, Normal(m), pages_per_block)) return failed(t.write, DG_CMD_VX_WRITE_FAIL, true);
    }
    for (std::uint32_t k = 0; k < n; ++k) {
      if (!KeepGoing(k)) return Stop();
      const int r = ReadBack(base, k, Normal(k), pages_per_block, true);
      if (r < 0) return failed(t.read, DG_CMD_VX_READ_FAIL, false);
      if (r > 0) return failed(t.compare_first, DG_READ_WRITE_COMPARE_FAIL, false);
    }
    return Outcome::kGood;
  }

  // Reads back the image pages at `placed` (data only); a failure marks the copy.
  Outcome ReadBackCopy(std::uint32_t base, const std::vector<Place>& placed, std::uint32_t per_block,
                       const CopyTexts& t, bool failed) {
    for (std::uint32_t k = 0; k < placed.size(); ++k) {
      if (!KeepGoing(k)) return Stop();
      const int r = ReadBack(base, k, placed[k], per_block, false);
      if (r == 0) continue;
      e.DbgTcharPrint(r < 0 ? t.read : t.compare_second);
      e.m_stStatus.xResult = 0;
      e.m_stStatus.bErrorCode = r < 0 ? DG_CMD_VX_READ_FAIL : DG_READ_WRITE_COMPARE_FAIL;
      return Outcome::kFailed;
    }
    return failed ? Outcome::kFailed : Outcome::kGood;
  }

  void WriteFailed(const CopyTexts& t) {
    e.DbgTcharPrint(t.write);
    e.m_stStatus = {0, t.write_step, DG_CMD_VX_WRITE_FAIL};
  }

  // Attempt 2 on one copy: the image pages only, then their data read back.
  Outcome SecondAttempt(std::uint32_t base, const CopyTexts& t) {
    e.m_stStatus.xResult = 1;
    bool failed = false;
    std::vector<Place> placed;
    for (std::uint32_t n = 0; n < image_pages; ++n) {
      if (!KeepGoing(n)) return Stop();
      if (!WriteImagePage(base, n, Normal(n), pages_per_block)) WriteFailed(t), failed = true;
      placed.push_back(Normal(n));
    }
    return ReadBackCopy(base, placed, pages_per_block, t, failed);
  }

  // The dummy write mode on one copy: the image pages in the rows that
  // DoCalculateDummyPageIndex gives, random pages in every other row of the
  // block, then the image pages read back from the rows they were written to.
  Outcome DummyWrite(std::uint32_t base, const CopyTexts& t) {
    e.m_stStatus.xResult = 1;
    const std::uint32_t per_block = b.wUserPageNum();
    bool failed = false;
    const auto random_row = [&](std::uint32_t row, std::uint32_t first_plane) {
      for (std::uint32_t plane = first_plane; plane < planes; ++plane)
        if (!WriteRandomPage(base, Place{row, plane}, per_block)) WriteFailed(t), failed = true;
    };
    std::vector<Place> placed;
    std::uint32_t row = 0;
    std::uint32_t last = 0;
    for (std::uint32_t p = 0; p < image_pages; ++p) {
      if (!KeepGoing(p)) return Stop();
      if (p % planes == 0) {
        last = p / planes;
        const std::uint32_t first = last == 0 ? 0 : e.DoCalculateDummyPageIndex(static_cast<std::uint16_t>(last - 1), 0) + 1u;
        row = e.DoCalculateDummyPageIndex(static_cast<std::uint16_t>(last), 0);
        for (std::uint32_t r = first; r < row; ++r) random_row(r, 0);
      }
      const Place place{row, p % planes};
      if (!WriteImagePage(base, p, place, per_block)) WriteFailed(t), failed = true;
      placed.push_back(place);
    }
    if (image_pages % planes != 0) random_row(row, image_pages % planes);
    const std::uint32_t rest = image_pages == 0 ? 0 : e.DoCalculateDummyPageIndex(static_cast<std::uint16_t>(last), 0) + 1u;
    for (std::uint32_t r = rest; r < per_block; ++r) random_row(r, 0);
    return ReadBackCopy(base, placed, per_block, t, failed);
  }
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
  using Outcome = IspWriter::Outcome;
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
  IspWriter w(*this, b);
  std::uint32_t file_bytes = 0;
  if (!LoadSwapCode(source, u"DoWriteISP", true, &w.image, &file_bytes)) return m_stStatus;

  const std::uint8_t vx0 = m_pstVxCrdMod != nullptr ? m_pstVxCrdMod[0] : b.bVX_Card_Mode()[0];
  w.sectors = b.bSectorPerPage();
  w.planes = b.VXPlane();
  w.pages_per_block = (vx0 & 0x01) != 0 ? b.wStrongPageNum() : b.wUserPageNum();
  const bool dummy_write = b.bmDummyWritePage() != 0;
  if (w.sectors == 0 || w.planes == 0 || w.pages_per_block == 0 || (dummy_write && b.wUserPageNum() == 0) ||
      std::uint32_t{w.planes} * w.sectors + 1 > 255) {
    DbgTcharPrint(u"[DoWriteISP] Sectors per page or pages per block is 0!\n");
    m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_NOT_SUPPORT_VX_TYPE};
    return m_stStatus;
  }
  // A buffer of the writer, or the status of a failed allocation.
  const auto allocate = [this](std::vector<std::uint8_t>& buffer, std::size_t bytes, std::u16string_view text) {
    try {
      buffer.resize(bytes, 0xFF);
      return true;
    } catch (const std::bad_alloc&) {
      DbgTcharPrint(u"%s", text);
      m_stStatus = {0, kStepWriteIsp, DG_LOAD_MEMORY_ERROR};
      return false;
    }
  };
  if (b.bmRandomDummy() != 0) {
    const std::uint32_t dummy_bytes = GetRandomDummyTblSize();
    if (!allocate(w.image, std::size_t{file_bytes} + dummy_bytes, u"[DoWriteISP] malloc pbSwapCodeBuffer Failed!\n"))
      return m_stStatus;
    if (m_pbRandomDummyTbl != nullptr) std::copy_n(m_pbRandomDummyTbl, dummy_bytes, w.image.begin() + file_bytes);
  }
  const std::size_t page_bytes = (std::size_t{w.sectors} + 1) * kSector;
  if (!allocate(w.out, page_bytes, u"[DoWriteISP] Load pbDataBuffer Failed!\n") ||
      !allocate(w.back, page_bytes, u"[DoWriteISP] Load pbDataCompare Failed!\n"))
    return m_stStatus;

  const std::uint64_t data_page_bytes = std::uint64_t{w.sectors} * kSector;
  const std::uint64_t needed = (w.image.size() + data_page_bytes - 1) / data_page_bytes;
  // The block counter sized the copies for this image; a page count that does
  // not cover it would leave a swap code cut short on flash.
  if (b.bISPPageNum() < needed) {
    DbgTcharPrint(u"[DoWriteISP] Swap code needs %d pages, %d counted!\n", static_cast<int>(needed), b.bISPPageNum());
    m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_LOAD_BIN_FILE_ERROR};
    return m_stStatus;
  }
  w.image_pages = static_cast<std::uint32_t>(needed);

  if (m_pbCISImage != nullptr) m_pbCISImage[31] &= static_cast<std::uint8_t>(~kCisCopyBackBit);
  if (source.kind == SwapCodeSource::Kind::kSpecialFile) ApplySpecialFirmwareCopyBack();
  if (m_pbCISImage != nullptr)
    std::copy_n(m_pbCISImage, kCISImageBytes, w.image.begin() + (file_bytes - kCISImageBytes));

  w.blocks = b.bISPBlkNum();
  w.copies = b.bISPCopyNum();
  w.mode = vx0 & 0x01;
  w.first_page_mode = DoCheckB27SeriesFlash() != 0;
  // Attempt 1 writes the backup only for two copies or more; the dummy write
  // mode and attempt 2 write it whatever the copy count says.
  const bool backup = w.copies >= 2;

  bool primary_good = false;
  bool backup_good = false;
  w.EraseListedBlocks();
  if (dummy_write) {
    DbgTcharPrint(u"[DoWriteISP] Dummy Write Mode.\n");
    Outcome o = w.DummyWrite(0, IspWriter::kPrimary);
    if (o == Outcome::kStopped) return m_stStatus;
    primary_good = o == Outcome::kGood;
    o = w.DummyWrite(w.blocks, IspWriter::kBackup);
    if (o == Outcome::kStopped) return m_stStatus;
    backup_good = o == Outcome::kGood;
  } else {
    DbgTcharPrint(u"[DoWriteISP] Mode 1.\n");
    Outcome o = w.FirstAttempt(0, IspWriter::kPrimary);
    if (o == Outcome::kGood && backup) {
      DbgTcharPrint(u"[DoWriteISP] Second copy!\n");
      o = w.FirstAttempt(w.blocks, IspWriter::kBackup);
    }
    if (o == Outcome::kStopped) return m_stStatus;
    if (o == Outcome::kGood) {
      primary_good = true;
      backup_good = backup;
    } else {
      w.EraseListedBlocks();
      DbgTcharPrint(u"[DoWriteISP] Mode 2.\n");
      o = w.SecondAttempt(0, IspWriter::kPrimary);
      if (o == Outcome::kStopped) return m_stStatus;
      primary_good = o == Outcome::kGood;
      o = w.SecondAttempt(w.blocks, IspWriter::kBackup);
      if (o == Outcome::kStopped) return m_stStatus;
      backup_good = o == Outcome::kGood;
    }
  }
  if (!primary_good && !backup_good) {
    m_stStatus.xResult = 0;
    m_stStatus.bStep = kStepWriteIsp;
    return m_stStatus;
  }
  DbgTcharPrint(u"[DoWriteISP] Write ISP Success!\n");
  m_stStatus = {1, primary_good ? kStepWriteBackupIsp : kStepWriteIsp, 0};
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
