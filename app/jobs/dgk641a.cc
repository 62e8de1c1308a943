// CDGK641A: construction, destruction and the engine-driven MP entry.
#include "jobs/dgk641a.h"

#include <algorithm>

#include "device/unified_bin.h"

namespace qv::jobs {
namespace {

constexpr std::uint8_t kVariantAA = 0x10;
constexpr std::uint8_t kVariantBA = 0x11;

}  // namespace

std::u16string_view DgBinFolderFor(std::uint8_t controller_variant) {
  switch (controller_variant) {
    case kVariantAA:
      return u"Bin\\AA01\\";
    case kVariantBA:
      return u"Bin\\BA01\\";
    default:
      return u"Bin\\";
  }
}

CDGK641A::CDGK641A(int port, _stDIDeroSetting* settings, platform::Clock& clock)
    : CK641A(port, settings, clock) {
  // The buffers the engine run is handed; the job clears them when it starts.
  m_pControllerParams =
      std::make_unique_for_overwrite<std::array<std::uint8_t, kDgControllerParamBytes>>();
  m_pSortInfo = std::make_unique_for_overwrite<_stSort_Info_K641>();
  m_pHostBitmap = std::make_unique_for_overwrite<std::uint8_t[]>(kHostBitmapBytes);
  m_pHostFlag = std::make_unique_for_overwrite<std::uint8_t[]>(kHostFlagBufferBytes);
  m_pEccLevelTable = std::make_unique_for_overwrite<std::uint8_t[]>(kEccLevelTableBytes);
  m_pBootInfoCopy =
      std::make_unique_for_overwrite<std::array<std::uint8_t, kDgBootInfoCopyBytes>>();
  m_pKeptSortOut = std::make_unique_for_overwrite<std::array<std::uint8_t, kSortOutAreaBytes>>();
  // The ID reply is there before the job starts; it names the bin folder.
  ReadFlashID();
  SetText(m_szBinFolder, DgBinFolderFor(m_IDPage[device::kIdPageTypeByte]));
  m_byRetryState = 0;
}

CDGK641A::~CDGK641A() {
  m_pSortInfo.reset();
  m_pHostBitmap.reset();
  m_pHostFlag.reset();
  m_pEccLevelTable.reset();
  m_pPageBuffer.reset();
}

std::u16string CDGK641A::Text(const char16_t (&field)[kDgNameChars]) {
  return std::u16string(field, std::find(field, field + kDgNameChars, u'\0'));
}

void CDGK641A::SetText(char16_t (&field)[kDgNameChars], std::u16string_view text) {
  std::fill(std::begin(field), std::end(field), u'\0');
  std::copy_n(text.begin(), std::min(text.size(), kDgNameChars - 1), field);
}

}  // namespace qv::jobs
