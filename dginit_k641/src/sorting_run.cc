// The sorting run (slot 4): where the drive's sort-out comes from and, when the
// block sorting library makes it, everything around the library's call: the
// options and the input record it reads, the interface and the fourth-stage code
// it runs on, and the way back to the main init code with the boot data sent.
#include <algorithm>
#include <cstring>
#include <string>

#include "dginit_k641/dginit_k641.h"
#include "platform/handles.h"
#include "shared/byte_order.h"
#include "sort_library.h"

namespace so = dginit_k641::sort_out;
namespace sl = dginit_k641::sort_library;

namespace {

// Result codes.
constexpr std::uint8_t kReady = 0;
constexpr std::uint8_t kTooManyBadBlocks = 1;
constexpr std::uint8_t kNotSupported = 3;
constexpr std::uint8_t kFlashMixFailed = 4;
constexpr std::uint8_t kInitCodeFailed = 5;
constexpr std::uint8_t kSetBootInfoFailed = 6;
constexpr std::uint8_t kLoadFailed = 7;
constexpr std::uint8_t kSlcPageTableLost = 8;  // the sorted SLC page list names pages no block has

constexpr std::uint8_t kSortOutFileFlag = 0x08;  // record byte 6 bit 3
constexpr std::uint8_t kQuickSortBits = 0x1C;    // m_bFastScan bits 2-4
constexpr std::uint8_t kQuickSortMark = 0x40;    // sort-out 0x81D bit 6
constexpr std::uint8_t kOnePassMark = 0x20;      // sort-out 0x81D bit 5
constexpr std::size_t kCellModeCopy = so::kBootInfoCopy + 0x24;
constexpr std::uint16_t kEd3ObpMaxBlocks = 0x8000;
constexpr std::size_t kBinLevelCount = 20;
constexpr std::size_t kVersionBytes = 100;
constexpr std::size_t kVersionUnits = 20;
constexpr std::size_t kInit4PathBytes = 260;
constexpr std::size_t kPageSizeAt = 0xBA;  // BootInfo: bytes per page with the spare area
constexpr std::uint16_t kDummyCycle = 0xC841;
constexpr std::uint16_t kDqsDelay = 0xC831;
constexpr std::uint8_t kSpace = 2;
constexpr platform::Millis kBeforeSorting{3000};

// The parts of _stSortNewPara the run sets, as offsets into the block.
namespace para {
constexpr std::size_t kOption = 0x00;
constexpr std::size_t kSortClock = 0x01;
constexpr std::size_t kScanEcc = 0x02;
constexpr std::size_t kOption3 = 0x03;
constexpr std::size_t kPageMode = 0x04;
constexpr std::size_t kUse2Group = 0x05;
constexpr std::size_t kDisableReadRetry = 0x06;
constexpr std::size_t kScanUse2Plane = 0x07;
constexpr std::size_t kSortSettings = 0x08;
constexpr std::size_t kReadAfterWrite = 0x0B;
constexpr std::size_t kLowerEcc = 0x0D;
constexpr std::size_t kMaxWriteCnt = 0x0E;
constexpr std::size_t kDgOption = 0x0F;
constexpr std::size_t kDdrScan = 0x12;
constexpr std::size_t kDiesPerCE = 0x13;
constexpr std::size_t kBlocksPerDie = 0x14;
constexpr std::size_t kLastDieBlocks = 0x16;
constexpr std::size_t kTracedBytes = 0x18;
constexpr std::uint8_t kRandomDummyOff = 0x10;
constexpr std::uint8_t kWorkAroundErase = 0x40;
}  // namespace para

// One sorting run of an engine: the geometry and types it found and the steps
// of the library path, each returning its result code or kReady to go on.
class SortRun {
 public:
  explicit SortRun(CDgInitK641& e) : e_(e), r_(*e.m_pstSortInfo), b_(e.Boot()), fs_(e.m_pstFsCrdMod) {}

  std::uint8_t Run();

 private:
  std::uint8_t Geometry();
  std::uint8_t FromSource(bool& done);
  std::uint8_t TakeKeptSortOut();
  std::uint8_t Library();
  std::uint8_t Options();
  std::uint8_t Init4Path();
  void FillInput(_stSortInput& in, std::uint32_t sort_out) const;
  void TraceStart();
  std::uint8_t Interface();
  std::uint8_t AfterSort();
  void PackVersion();

  std::uint8_t* So() { return e_.m_bSortOutBuf; }
  std::uint8_t* Para() { return e_.m_bSortOutBuf + so::kSortNewPara; }
  // The sorting library of this flash.
  bool SecondLibrary() const {
    return e_.DoCheckN18Flash() || e_.DoCheckN28Flash() || e_.DoCheckB27SeriesFlash();
  }

  CDgInitK641& e_;
  const _stSort_Info_K641& r_;
  const qv::BootInfo b_;
  const std::uint8_t* fs_;  // FS card-mode bytes
  std::uint16_t blocks_per_ce_ = 0;
  std::uint16_t max_block_ = 0;
  std::uint16_t max_page_ = 0;
  std::uint8_t max_sector_ = 0;
  std::uint8_t flash_type_ = 0;
  std::uint8_t page_type_ = 0;
  bool quick_ = false;
};

std::uint8_t SortRun::Run() {
  if (const std::uint8_t r = Geometry(); r != kReady) return r;
  if (e_.DoSetFlashAndPageType(&flash_type_, &page_type_) != 0) return kNotSupported;

  // Bin levels of the flash size, unless the host grades by its own list.
  std::uint32_t size = e_.GetFlashSize();
  if (e_.m_bED3PseudoPlane) size *= 2;
  if (e_.m_bCapacityType != 2) {
    if (r_.nDgBinSetting != 0)
      e_.DoScanSetBinLevel(size);
    else
      std::fill(std::begin(e_.m_dwBinLevelTbl), std::end(e_.m_dwBinLevelTbl), 0u);
  }

  bool done = false;
  const std::uint8_t r = FromSource(done);
  return done ? r : Library();
}

// Blocks of the whole flash, pages and sectors. The block counts are 16-bit: a
// geometry whose count does not fit is refused before anything is sorted.
std::uint8_t SortRun::Geometry() {
  blocks_per_ce_ = e_.GetPhysicalBlkCntPerCE();
  const std::uint32_t blocks = std::uint32_t{blocks_per_ce_} * e_.m_bCENum;
  max_page_ = b_.wPagePerBlock();
  max_sector_ = b_.bFS_SectorPerPlane();
  if (blocks > 0xFFFF) {
    e_.DbgTcharPrint(u"[DoBinSorting] Block count out of range: %d blocks per CE, %d CE\n", int{blocks_per_ce_},
                     int{e_.m_bCENum});
    return kNotSupported;
  }
  max_block_ = static_cast<std::uint16_t>(blocks);
  return kReady;
}

// The sources that need no sorting, in their order; `done` when one applied.
std::uint8_t SortRun::FromSource(bool& done) {
  done = true;
  if (e_.m_enMPInitialState != 0) {  // ReMP: the drive's own sort-out
    e_.DoSetDefaultSystemBlkInfo();
    e_.DoGetSystemBlkInfo(0);
    e_.DoAddInfoInSortOut(max_block_, page_type_);
    return kReady;
  }
  if (e_.m_en2MixVXMode) {  // the two groups' sort-outs joined into one
    e_.DoSetDefaultSystemBlkInfo();
    e_.DoGetSystemBlkInfo(0);
    e_.DoGetSystemBlkInfo(1);
    if (e_.DoFlashMix(So()) == 0) {
      e_.DbgTcharPrint(u"[DoBinSorting] DoFlashMix() Failed! \n");
      return kFlashMixFailed;
    }
    e_.DoAddInfoInSortOut(max_block_, page_type_);
    return kReady;
  }
  if (e_.m_enSortingTableExist != 0) {  // a sorting table imported from the drive
    const int r = e_.DoHandleLoadShareTblToMP();
    e_.DoAddInfoInSortOut(max_block_, page_type_);
    return static_cast<std::uint8_t>(r);
  }
  if ((r_.bFlags & kSortOutFileFlag) != 0) {  // the host loaded a sort-out file
    if (e_.m_bRetryStage == 0) e_.DoHandleLoadSortOutFileToMP();
    return TakeKeptSortOut();
  }
  if (e_.m_bRetryStage != 0) return TakeKeptSortOut();
  done = false;
  return kReady;
}

// A sort-out kept from before (a retried attempt's or the host's file).
std::uint8_t SortRun::TakeKeptSortOut() {
  e_.DoAddInfoInSortOut(max_block_, page_type_);
  if ((So()[so::kExtraFlags] & kQuickSortMark) != 0) e_.m_xQuickSort = 1;
  return kReady;
}

std::uint8_t SortRun::Library() {
  quick_ = (e_.m_bFastScan & kQuickSortBits) != 0;
  if (quick_) e_.m_xQuickSort = 1;
  if (e_.DoTransformPageIdxToBitMap() != 0) return kNotSupported;

  std::memcpy(So() + so::kBootInfoCopy, e_.m_pstBoot, qv::kBootInfoBytes);
  if (quick_) So()[kCellModeCopy] = static_cast<std::uint8_t>((So()[kCellModeCopy] & 0xF9) | 1);

  if (const std::uint8_t r = Options(); r != kReady) return r;
  if (e_.DoCheckED3_OBP_3DType() && max_block_ > kEd3ObpMaxBlocks) {
    e_.DbgTcharPrint(u"[DoBinSorting] ED3 OBP flash with %d blocks is not supported\n", int{max_block_});
    return kNotSupported;
  }
  for (std::size_t i = 0; i < kBinLevelCount; ++i) qv::PutLe32(So() + so::kBinLevels + 4 * i, e_.m_dwBinLevelTbl[i]);
  std::fill_n(So() + so::kBlockBitmap, so::kEccLevels - so::kBlockBitmap, 0);  // both block bitmaps

  // The library finds the sort-out buffer by a handle of the process's registry.
  const platform::ScopedHandle sort_out(e_.m_bSortOutBuf, kSortOutHandleKind);
  _stSortInput input{};
  FillInput(input, sort_out.get());
  TraceStart();

  // Nothing is sent to a drive whose sorting library is not there.
  const std::u16string_view library = SecondLibrary() ? sl::kSecond : sl::kFirst;
  if (!sl::HasEntry(library, sl::kSortEntry)) {
    e_.DbgTcharPrint(u"[DoBinSorting] Sorting library %s or its %s not found\n", library,
                     std::u16string_view(u"__SortMain"));
    return kLoadFailed;
  }

  if (const std::uint8_t r = Interface(); r != kReady) return r;
  if (!e_.Load_Init4Code(e_.m_xQuickSort)) return kLoadFailed;
  if (quick_) {
    const std::uint8_t dummy = e_.DoCheckHynixFlash() ? 0x22 : 0x44;
    e_.WriteMemory(kDummyCycle, kSpace, &dummy, 1);
    if (e_.m_bDQSDelay == 0) {
      e_.Set_DQS_Delay();
    } else if (!e_.WriteMemory(kDqsDelay, kSpace, &e_.m_bDQSDelay, 1)) {
      e_.DbgTcharPrint(u"[DoBinSorting] WriteMemory (0x%02X) Fail!", int{kDqsDelay});
      return kNotSupported;
    }
  }
  e_.m_pClock->Sleep(kBeforeSorting);

  const bool second = library == sl::kSecond;
  e_.DbgTcharPrint(second ? u"[DoBinSorting] Sorting for N18 or B27 flash\n"
                          : u"[DoBinSorting] Sorting for noraml flash\n");
  const sl::Outcome sorted = sl::SortMain(library, &input, e_.m_pfnDgProgressCallback, e_.m_pfnDgCmdCallback, e_.m_pClock);
  if (!sorted.bound) {
    e_.DbgTcharPrint(u"[DoBinSorting] Sorting library %s could not be called\n", library);
    return kLoadFailed;
  }
  if (sorted.result == 0) {
    e_.DbgTcharPrint(second ? u"[DoBinSorting] _SortMain1 Too Many Bad Blocks\n"
                            : u"[DoBinSorting] _SortMain Too Many Bad Blocks\n");
    b_.wBadVXBlkNum(max_block_);
    b_.wBadBlkCE0(max_block_);
    b_.wBadBlkCE1(max_block_);
    return kTooManyBadBlocks;
  }
  return AfterSort();
}

std::uint8_t SortRun::Options() {
  std::uint8_t* p = Para();
  const std::uint8_t cis64 = r_.bCisOption64;
  p[para::kOption] = 0;
  if ((r_.bSortOption & 0x02) != 0) {
    p[para::kOption] |= para::kRandomDummyOff;
    e_.DbgTcharPrint(u"[DoBinSorting] SortOption Disable Random Dummy On.\n");
  } else {
    e_.DbgTcharPrint(u"[DoBinSorting] SortOption Disable Random Dummy Off.\n");
    if ((cis64 & 0x20) != 0) {
      p[para::kOption] &= static_cast<std::uint8_t>(~para::kRandomDummyOff);
      e_.DbgTcharPrint(u"[DoBinSorting] CIS Random Dummy On. \n");
    } else {
      p[para::kOption] |= para::kRandomDummyOff;
      e_.DbgTcharPrint(u"[DoBinSorting] CIS Random Dummy Off. \n");
    }
  }
  if (e_.m_bWorkAroundEraseFlag) p[para::kOption] |= para::kWorkAroundErase;
  p[para::kSortClock] = quick_ ? 0 : r_.bSortingClock;
  p[para::kScanEcc] = r_.bScanOption;
  if (r_.nHostValue == 2) p[para::kOption3] |= 0x02;
  p[para::kPageMode] = static_cast<std::uint8_t>(r_.nUsePageMode);
  if ((r_.bSortOption & 0x01) != 0) p[para::kUse2Group] = 1;
  const std::int32_t rr = r_.nDisableRR;
  p[para::kDisableReadRetry] = (rr == 0xFF && (fs_[3] & 0x02) != 0) || (rr == 0 && (cis64 & 0x10) != 0) ? 0 : 1;

  const std::uint8_t optimize = r_.bOptimizeType, planes = r_.bPlaneRequest;
  const bool one_plane_scan = (e_.m_bOnePassSortOption & 0x03) == 0 && (e_.m_bFastScan & 0x01) == 0 &&
                              optimize != 0 && e_.m_bIsYDIDero != 1 && !(optimize == 1 && planes == 2) &&
                              !(optimize == 1 && planes == 0 && e_.m_bChangeOptMode == 1);
  p[para::kScanUse2Plane] = one_plane_scan ? 0 : 1;
  if (quick_) {
    const int fast = e_.m_bFastScan;
    if (fast & 0x04) p[para::kScanUse2Plane] = 1;
    if (fast & 0x08) {
      p[para::kScanUse2Plane] = 2;
      p[para::kSortSettings] = 1;
    }
    if (fast & 0x10) {
      p[para::kScanUse2Plane] = 2;
      p[para::kSortSettings] = 0;
    }
    if (std::uint32_t{b_.bBadColumnSectPerCE()} * e_.m_bCENum > 8) p[para::kSortSettings] = 1;
  }
  p[para::kReadAfterWrite] = cis64 & 0x01;
  const std::uint8_t ecc_index = (fs_[1] >> 3) & 0x0F;
  p[para::kLowerEcc] = ((cis64 & 0x02) != 0 && ecc_index >= 6) || (e_.m_bForceOption & 0x01) != 0 ? 1 : 0;
  p[para::kMaxWriteCnt] = r_.bRModeMaxCnt;
  if (r_.bDGOption != 0) p[para::kDgOption] = r_.bDGOption;
  if (quick_) p[para::kDdrScan] |= 0x01;

  // Dies per CE, blocks per die and in the last die: 16-bit fields the library
  // takes as they are, so a geometry that wraps or has no zones per die is refused.
  const std::uint32_t zones_per_die = b_.bZonePerDie();
  if (zones_per_die == 0) {
    e_.DbgTcharPrint(u"[DoBinSorting] Zones per die is 0\n");
    return kNotSupported;
  }
  const std::uint32_t dies = (std::uint32_t{b_.bFS_ZonePerCE()} + zones_per_die - 1) / zones_per_die;
  const std::uint32_t die_blocks = std::uint32_t{fs_[1] & 0x07u} * zones_per_die * 256;
  const std::uint64_t before_last = std::uint64_t{dies == 0 ? 0 : dies - 1} * die_blocks;
  if (die_blocks > 0xFFFF || before_last > blocks_per_ce_) {
    e_.DbgTcharPrint(u"[DoBinSorting] Die geometry out of range: %d dies of %d blocks, %d blocks per CE\n",
                     static_cast<int>(dies), static_cast<int>(die_blocks), int{blocks_per_ce_});
    return kNotSupported;
  }
  p[para::kDiesPerCE] = static_cast<std::uint8_t>(dies);
  qv::PutBe16(p + para::kBlocksPerDie, static_cast<std::uint16_t>(die_blocks));
  qv::PutBe16(p + para::kLastDieBlocks, static_cast<std::uint16_t>(blocks_per_ce_ - before_last));
  return Init4Path();
}

// The path of the fourth-stage code, in the ANSI code page, zero-padded; the
// library gets the whole name with its terminator or nothing.
std::uint8_t SortRun::Init4Path() {
  const std::u16string path = e_.m_bIsYDIDero == 1
                                  ? std::u16string(u".\\InitCode4.dll")
                                  : std::u16string(e_.m_pszBinPath != nullptr ? e_.m_pszBinPath : u"") +
                                        u"InitCode4.bin";
  const std::string bytes = platform::ToCodePage(path, platform::kAnsiCodePage);
  if (bytes.size() >= kInit4PathBytes) {
    e_.DbgTcharPrint(u"[DoBinSorting] Init4 path for sorting is too long: %s \n", path);
    return kLoadFailed;
  }
  std::uint8_t* out = So() + so::kInit4CodePath;
  std::fill_n(out, kInit4PathBytes, 0);
  std::memcpy(out, bytes.data(), bytes.size());
  return kReady;
}

void SortRun::FillInput(_stSortInput& in, std::uint32_t sort_out) const {
  auto* raw = reinterpret_cast<std::uint8_t*>(&in);
  in.bPortID = r_.bPort;
  in.bIndex = r_.bTarget;
  qv::PutLe32(raw + offsetof(_stSortInput, handle), r_.dwUserData);
  in.bVxChip = r_.bVxChip;
  in.bVender = b_.FlashID()[0];
  in.bPageType = page_type_;
  in.bFlashType = flash_type_;
  qv::PutLe16(raw + offsetof(_stSortInput, wMaxBlock), max_block_);
  qv::PutLe16(raw + offsetof(_stSortInput, wMaxPage), max_page_);
  in.bMaxSector = max_sector_;
  qv::PutLe16(raw + offsetof(_stSortInput, wPageSize), qv::Be16(e_.m_pstBoot + kPageSizeAt));
  in.bType = r_.bType;
  in.bVxEccIdx = (fs_[1] >> 3) & 0x0F;
  in.bAllowEccLvl = e_.m_bAllowEcc;
  in.bScramble = fs_[3] & 0x01;
  qv::PutLe32(raw + offsetof(_stSortInput, hSortOut), sort_out);
  in.bPattern = r_.bPattern;
  in.bScanCnt = r_.bScanCnt;
  in.bScanBlkMode = r_.bScanBlkMode;
  in.bFreqLevel = r_.bFreqLevel;
  std::memcpy(in.bTiming, r_.bTiming, sizeof in.bTiming);
}

void SortRun::TraceStart() {
  // The version always comes from the first library.
  char version[kVersionBytes] = {};
  sl::GetVersion(sl::kFirst, version);
  const std::size_t n = std::find(version, version + kVersionBytes, '\0') - version;
  e_.DbgTcharPrint(u"[DoBinSorting] Start Sorting...\n");
  e_.DbgTcharPrint(u"[DoBinSorting] BinSort version: %s\n",
                   platform::FromCodePage(std::string_view(version, n), platform::kAnsiCodePage));
  const std::uint8_t* p = Para();
  for (std::size_t at = 0; at < para::kTracedBytes; at += 4)
    e_.DbgTcharPrint(u"[DoBinSorting] 0x%04X~0x%04X: 0x%02X,0x%02X,0x%02X,0x%02X\n",
                     static_cast<int>(so::kSortNewPara + at), static_cast<int>(so::kSortNewPara + at + 3),
                     int{p[at]}, int{p[at + 1]}, int{p[at + 2]}, int{p[at + 3]});
  const auto* path = reinterpret_cast<const char*>(So() + so::kInit4CodePath);
  e_.DbgTcharPrint(u"[DoBinSorting] Init4 path for sorting : %s \n",
                   platform::FromCodePage(std::string_view(path, std::strlen(path)), platform::kAnsiCodePage));
  e_.DbgTcharPrint(u"[DoBinSorting] QuickSort = %d, wMaxBlock=%d, wMaxPage=%d, bFlashType=%d, bPageType=%d\n",
                   e_.m_xQuickSort, int{max_block_}, int{max_page_}, int{flash_type_}, int{page_type_});
}

std::uint8_t SortRun::Interface() {
  if (quick_) {
    const std::uint8_t mode = (e_.m_bFastScan & 0x10) == 0 ? 1 : 0;
    if (!e_.Change2DDRMode(mode, e_.DoCheckDDROnlyFlash())) return kNotSupported;
  } else if (e_.DoCheckNatureDDRFlash() == 1) {
    e_.Change2SDRMode(2, 0);
  }
  return kReady;
}

std::uint8_t SortRun::AfterSort() {
  if (e_.m_bOnePassSortOption != 0 && e_.m_bOnePassSortOption != 0xFF) So()[so::kExtraFlags] |= kOnePassMark;
  PackVersion();
  e_.OutputSortOutData(u"SortData_Out_K641_org", So(), so::kTableBytes);

  e_.DoJumpROM(4, 8);
  if (!e_.Load_InitMain()) {
    e_.DbgTcharPrint(u"[DoBinSorting] Load_InitMain() fail!\n");
    return kInitCodeFailed;
  }
  // The boot data length comes from the drive: it must lie within the buffer sent.
  const std::uint32_t sectors = 2u * b_.TotalECCSectorNum();
  if (!e_.DoBuildBootData(e_.m_bBootData) || sectors * 512 > sizeof e_.m_bBootData) {
    e_.DbgTcharPrint(u"[DoBinSorting] DoBuildBootData() fail!\n");
    return kInitCodeFailed;
  }
  if (!e_.SetBootInfo(static_cast<std::uint8_t>(sectors), e_.m_bBootData)) {
    e_.DbgTcharPrint(u"[DoBinSorting] SetBootInfo() fail!\n");
    return kSetBootInfoFailed;
  }
  e_.DbgTcharPrint(u"[DoBinSorting] End\n");
  if (quick_) e_.Change2SDRMode(2, 0);
  if (b_.bmQuickSortHardReset()) {
    std::uint8_t reply[4] = {};
    e_.HardReset_FDh(reply);
  }
  if (e_.DoAdjustSortOutFormat() == 0) return kSlcPageTableLost;
  e_.DoAddInfoInSortOut(max_block_, page_type_);
  // The minimum capacity check and the plane decisions read the sorted capacity.
  // A library that gave none (the word left zero) leaves it to the engine; one
  // that gave its own keeps it.
  if (qv::Be32(So() + so::k8LCSize) == 0) e_.DoStoreSorted8LCSize(e_.m_bSortOutBuf);
  e_.OutputSortOutData(u"SortData_Out_K641", So(), so::kTableBytes);
  return kReady;
}

// Bin type, ECC allowance and the first 20 units of the host's version text
// (zero units past its end included): up to 0x7F one byte, else two, high first.
void SortRun::PackVersion() {
  So()[so::kBinOptions] = r_.bType;
  So()[so::kBinOptions + 1] = e_.m_bAllowEcc;
  std::uint8_t* out = So() + so::kBinOptions + 2;
  for (std::size_t i = 0; i < kVersionUnits; ++i) {
    const char16_t u = e_.m_szBinSortVersion[i];
    if (u <= 0x7F) {
      *out++ = static_cast<std::uint8_t>(u);
    } else {
      *out++ = static_cast<std::uint8_t>(u >> 8);
      *out++ = static_cast<std::uint8_t>(u);
    }
  }
}

}  // namespace

std::uint8_t CDgInitK641::DoBinSorting() {
  if (m_pstSortInfo == nullptr || m_pstBoot == nullptr || m_pstFsCrdMod == nullptr) return kNotSupported;
  try {
    return SortRun(*this).Run();
  } catch (...) {  // nothing leaves the engine; a run that could not finish sorted nothing usable
    return kInitCodeFailed;
  }
}
