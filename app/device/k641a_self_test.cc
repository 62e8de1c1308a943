// CK641A: the self-test MP flows. A drive that ran the controller's self-test
// holds a block bitmap made in SLC mode and one made in native mode; the flow
// builds the drive's system from them instead of scanning: a first bitmap in
// the last good SLC block, init code at 0xA000, then the SLC area (boot blocks
// and system reserve) and the native area merged into the formal bitmap.
#include <algorithm>
#include <new>
#include <set>
#include <vector>

#include "device/bitmap_blocks.h"
#include "device/device_trace.h"
#include "device/k641a.h"
#include "device/port_commands.h"
#include "device/unified_bin.h"
#include "device/vendor_commands.h"
#include "k641a_self_test_work.h"
#include "settings/didero_setting.h"

namespace qv::device {
using namespace self_test;

void CK641A::SelfTestBitmaps(SelfTestWork& w, const std::uint8_t* slc, const std::uint8_t* lc8) {
  w.slc_bitmap = Allocate<std::uint8_t>(kBlockBitmapBytes, 0xFF);
  w.native_bitmap = Allocate<std::uint8_t>(kBlockBitmapBytes, 0xFF);
  w.bitmap = Allocate<std::uint8_t>(kBlockBitmapBytes, 0xFF);
  w.Lists(w.slc_list);
  w.Lists(w.native_list);
  w.Lists(w.merged);
  std::uint32_t size = 0;
  if (!FindInitCodeEntry(kEntryInitCode, &w.image_offset, &size)) Fail(kOpenInitCode);
  w.image = Allocate<std::uint8_t>(size, 0);
  const bool own = w.form == kFormNoArgs;
  if (slc && !own) std::copy_n(slc, kBlockBitmapBytes, w.slc_bitmap.begin());
  else if (!ExecuteBootBuffer(1, 0, w.slc_bitmap.data(), nullptr, nullptr, nullptr, nullptr))
    Fail(kSlcNotFound);
  if (lc8 && !own) std::copy_n(lc8, kBlockBitmapBytes, w.native_bitmap.begin());
  else if (!ExecuteBootBuffer(0, 0, w.native_bitmap.data(), nullptr, nullptr, nullptr, nullptr))
    Fail(kNativeNotFound);
}

// Brings the controller back to its ROM code and rebuilds the CE table.
void CK641A::SelfTestPrepare() {
  if (!ResetDevice(4, 8))
    TraceDeviceMessage(u"[%02d][WARNING][DoExecInitCode_MP_ST].Jump to ROM Code FAIL!!\n", m_nPort);
  const int ces = m_pSettings && m_pSettings->FlashSetting.ForceFlash == 1
                      ? m_pSettings->FlashSetting.CENum
                      : CountCEsWithFirstID(m_IDPage);
  if (PrepareCETable(ces) != 1) Fail(kBootBlockFailed);
}

// Loads the read-retry code and sends the boot buffer packed over `fill`.
void CK641A::SelfTestSendBoot(std::uint8_t fill) {
  if (LoadInitBin() != 1) Fail(kRetryCodeFailed);
  FitECCLevelToSpare();
  const std::size_t length = std::size_t{m_BootData[256]} * 1024;
  if (length == 0 || length > kBootBufferBytes) Fail(kSetBootFailed);
  std::vector<std::uint8_t> buffer = Allocate<std::uint8_t>(length, fill);
  if (ArrangeBootBuffer(buffer) == 0 ||
      !UstorSetBootInfo(m_clock, buffer, static_cast<std::uint16_t>(length), m_nPort,
                        static_cast<std::uint16_t>(m_nScsiTimeout)))
    Fail(kSetBootFailed);
}

// The block list of `bitmap` on the device's working boot data; 63053 when it
// cannot be built.
void CK641A::SelfTestLists(const std::vector<std::uint8_t>& bitmap, std::vector<BlockRecord>* list,
                           std::int32_t* good) {
  if (list) std::fill(list->begin(), list->end(), EmptyRecord());
  auto* records = list ? reinterpret_cast<std::uint8_t*>(list->data()) : nullptr;
  if (!GetAllBlocksStatus(bitmap.data(), nullptr, records, good, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, m_BootData.data()))
    Fail(kParseFailed);
}

std::unique_ptr<CTQDeviceException> CK641A::DoExecInitCode_MP_ST(const std::uint8_t* slc_bitmap,
                                                                  const std::uint8_t* lc8_bitmap) {
  try {
    RunSelfTestFlow(slc_bitmap, lc8_bitmap, 1);
  } catch (const CTQDeviceException& e) {
    return std::make_unique<CTQDeviceException>(e);
  }
  return nullptr;
}

std::unique_ptr<CTQDeviceException> CK641A::DoExecInitCode_MP_ST(const std::uint8_t* slc_bitmap,
                                                                  const std::uint8_t* lc8_bitmap,
                                                                  SelfTestReMPForm) {
  try {
    RunSelfTestFlow(slc_bitmap, lc8_bitmap, kFormReMP);
  } catch (const CTQDeviceException& e) {
    return std::make_unique<CTQDeviceException>(e);
  }
  return nullptr;
}

void CK641A::DoExecInitCode_MP_ST() {
  // The flow runs in card mode 1; the device's card mode comes back afterwards.
  struct CardModeKeeper {
    std::int32_t& mode;
    std::int32_t kept;
    ~CardModeKeeper() { mode = kept; }
  } keeper{m_nCardMode, m_nCardMode};
  m_nCardMode = 1;
  RunSelfTestFlow(nullptr, nullptr, kFormNoArgs);
}

void CK641A::RunSelfTestFlow(const std::uint8_t* slc_bitmap, const std::uint8_t* lc8_bitmap,
                             int form) {
  SelfTestWork w;
  w.form = form;
  SelfTestBitmaps(w, slc_bitmap, lc8_bitmap);
  if (w.re_mp()) {
    SelfTestRunTimeBad(w);
  } else {
    SelfTestPrepare();
    SelfTestSendBoot(0x00);
  }
  SelfTestFirstBitmap(w);
  SelfTestRunInitCode(w, form == kFormNoArgs ? 2 : 7, true);
  if (form == kFormNoArgs) return;
  if (!GetDevBootData()) Fail(kBootDataFailed);
  SelfTestBootBlocks(w);
  SelfTestAreas(w);
  SelfTestHiddenCount(w);
  SelfTestFormalBitmap(w);
}

}  // namespace qv::device
