// CDGK641A: the steps that prepare a drive and the device's boot data before
// the engine runs: the boot data of a first MP or a ReMP, the retry code, the
// CE maps, the flash-mix check, the part's feature and read-mode commands and
// the CIS option bytes. None throws.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "device/card_mode_table.h"
#include "device/ce_table_area.h"
#include "device/flash_geometry.h"
#include "device/port_commands.h"
#include "device/unified_bin.h"
#include "jobs/dgk641a.h"
#include "settings/didero_setting.h"

namespace qv::jobs {
namespace {

constexpr std::size_t kBootSignatureAt = 17;
constexpr char kBootSignature[] = "BOOTDG";
constexpr std::size_t kSortOutCEMask = 1040;
constexpr std::size_t kRetryCodeSlot = 14848;  // in the boot-information image
constexpr std::size_t kRetryCodeMax = 1024;
constexpr std::size_t kBootRetrySectors = 263;
constexpr std::size_t kRetryTypeOffset = 622;  // card-mode table byte
constexpr int kForceOptionKeepTables = 0x10;
constexpr int kForceOptionImageFromBoot = 0x20;
constexpr int kFastScanBits = 0x1C;
constexpr int kSkipDGSingleCE = 0x20;

// Where the working tables sit in the boot-information image.
constexpr std::size_t kCETableAt = device::kBootDataBytes;
constexpr std::size_t kBlockListAt = device::kBlockListOffset;
constexpr std::size_t kBlockListWords = device::kBlockListWords;
constexpr std::size_t kSpareTableAt = device::kSpareTableOffset;
constexpr std::size_t kSmallTable0At = device::kSmallTable0Offset;
constexpr std::size_t kSmallTable1At = device::kSmallTable1Offset;
constexpr std::size_t kLargeTableAt = device::kLargeTableOffset;
constexpr std::size_t kClearedAt = device::kClearedOffset;
// Sections of the card-mode table.
constexpr std::size_t kCardSpareTable = 1780;
constexpr std::size_t kCardPageList0 = 3828;
constexpr std::size_t kCardPageList1 = 5876;
constexpr std::size_t kCardPageListWords = 1024;
constexpr std::size_t kCardCETable = 7924;
constexpr std::size_t kCardSmallTable0 = 8188;
constexpr std::size_t kCardSmallTable1 = 8700;
constexpr std::size_t kCardLargeTable = 9212;
constexpr const auto& kPageCounts = device::kPageCountByCode;

int BitCount(std::uint8_t v) { return std::popcount(static_cast<unsigned>(v)); }

}  // namespace

const std::uint8_t* CDGK641A::CardModeBytes() const {
  return reinterpret_cast<const std::uint8_t*>(m_pCardModeTable.get());
}

std::uint8_t* CDGK641A::SortOut() { return m_pSortInfo->bSortOutArea1; }

// The six characters are compared without a terminator, so byte 23 may hold anything.
// PrepareDGBootData has to ask before it refills the image.
int CDGK641A::HasDGBootSignature() const {
  return std::memcmp(m_pBootWorkArea->data() + kBootSignatureAt, kBootSignature, 6) == 0 ? 1 : 0;
}

int CDGK641A::SetDGCISOptionBytes() {
  const int dd18 = IsPartCodeDD18();
  m_byCISOption = dd18 ? std::array<std::uint8_t, 3>{0x11, 0x00, 0x06}
                       : std::array<std::uint8_t, 3>{0x11, 0x00, 0x0A};
  return dd18;
}

// Compares the CE bitmap now in the image with the earlier mask and reports a mix when the mask
// has half as many CEs and the bitmap has a known pattern: 0x0F against two bits, 0x03 or 0x05
// against one. A bitmap of 0x33 has four bits too but gives 0.
int CDGK641A::CheckDGFlashMix() {
  // Zero is taken as no mask saved by PrepareDGBootData; the byte from the sort-out table is then
  // used and stays in the member for later calls.
  if (m_byDgCEMask == 0) m_byDgCEMask = SortOut()[kSortOutCEMask];
  const std::uint8_t a = (*m_pBootWorkArea)[16];
  const std::uint8_t b = m_byDgCEMask;
  if (BitCount(a) == 4 && BitCount(b) == 2 && a == 0x0F) return 1;
  if (BitCount(a) == 2 && BitCount(b) == 1 && (a == 0x03 || a == 0x05)) return 1;
  return 0;
}

int CDGK641A::SendDGFeature(std::uint8_t address, const std::array<std::uint8_t, 4>& params) {
  return device::UstorSetFeature(m_clock, params, 0x01, m_nPort, address, 0x01,
                                 static_cast<std::uint32_t>(m_nScsiTimeout)) != 0
             ? 1
             : 0;
}

// The cell code in the low three bits of boot byte 32 picks the command. Codes 3, 6 and 7 send
// nothing and count as success. Code 0 gives the same 0 as a failed command, which ends
// ReadStoredSortTable where it calls this.
int CDGK641A::SetDGFlashTimingMode() {
  switch (m_BootData[32] & 0x07) {
    case 0:
      return 0;
    case 1:
    case 2:
      return SendDGFeature(0x01, {0x00, 0x00, 0x00, 0x00});
    case 4:
    case 5:
      return SendDGFeature(0x80, {0x01, 0x00, 0x00, 0x00});
    default:
      return 1;
  }
}

int CDGK641A::SetDGFeatureF5() { return SendDGFeature(0xF5, {0x02, 0x00, 0x00, 0x00}); }

int CDGK641A::CheckDE47ReadMode() {
  auto& image = *m_pBootWorkArea;
  // Cleared ahead of the early returns, so afterwards the bit is set only if the reply to this
  // reset had bit 0 set.
  image[37] &= static_cast<std::uint8_t>(~0x08);
  if (m_DgIdPage[0] != 0x98 || m_strBinFile.find(u"58201DE47") == m_strBinFile.npos) return 1;
  std::array<std::uint8_t, 4> reply{};
  if (device::UstorHardReset_FDh(m_clock, reply, m_nPort, m_BootData[58],
                                 static_cast<std::uint32_t>(m_nScsiTimeout)) == 0)
    return 0;
  if (reply[0] & 0x01) image[37] |= 0x08;
  return 1;
}

int CDGK641A::ReadDGCmd43Byte() {
  std::array<std::uint8_t, 2> reply{};
  if (device::UstorCmd43(m_clock, reply, m_nPort, static_cast<std::uint32_t>(m_nScsiTimeout)) == 0)
    return 0;
  (*m_pBootWorkArea)[105] = reply[0];
  return 1;
}

// Bit j is set when some row has a nonzero value in column j: rows {0,1,0,0} and {0,0,0,2} give
// 0x0A.
std::uint8_t CDGK641A::GetUsedBinLevelColumns() const {
  std::uint8_t mask = 0;
  for (const auto& row : m_pSettings->CapacitySetting.SelectBinSGAP)
    for (int j = 0; j < 4; ++j)
      if (row[j] != 0) mask |= static_cast<std::uint8_t>(1u << j);
  return mask;
}

// Looks the code up in the bin file and copies it into the image. It has to run after
// ClearDGImageToBootDefaults, whose 0xFF fill covers the slot as well.
int CDGK641A::LoadDGRetryCode() {
  if ((m_BootData[35] & 0x06) != 0x06) return 1;
  const std::u16string s_code = SCodeName();
  if (s_code.empty()) return 0;
  const std::u16string path = DgFilePath(m_strBinFile);
  std::uint32_t offset = 0, size = 0;
  if (device::GetBinInfoInUnifiedBin(&offset, &size, path, s_code,
                                     CardModeBytes()[kRetryTypeOffset]) != 1)
    return 0;
  const std::size_t length = std::min<std::size_t>(size, kRetryCodeMax);
  if (device::ReadBinFile(static_cast<std::uint8_t>(m_nPort), path, offset,
                          {m_pBootWorkArea->data() + kRetryCodeSlot, length}) != 1)
    return 0;
  const auto sectors = static_cast<std::uint8_t>(length / device::kSectorBytes);
  // The count goes into both copies because PrepareDGBootData copies one over the other, in a
  // direction that depends on mode, options and signature.
  m_BootData[kBootRetrySectors] = sectors;
  (*m_pBootWorkArea)[kBootRetrySectors] = sectors;
  return 1;
}

// Lists the CEs as nibbles in bytes 28-31 and gives each a two-bit channel in bytes 40-41, taking
// the usable channels in turn. With bitmap 0x05 and ID byte 138 at 0x0C, channels 0 and 1 are
// usable: CE 0 gets channel 0, CE 2 gets channel 1, byte 28 becomes 0x20 and byte 40 becomes 0xD4.
void CDGK641A::BuildDGCEMap() {
  std::uint8_t bitmap = m_BootData[16];
  GetCEBitmap(&bitmap);
  m_BootData[16] = bitmap;
  if (BitCount(bitmap) == 1) return;
  std::fill_n(m_BootData.begin() + 28, 4, 0xFF);
  // 0xE4 holds the two-bit values 0, 1, 2, 3 from the low end, so a CE missing from the bitmap
  // keeps its number modulo 4.
  m_BootData[40] = 0xE4;
  m_BootData[41] = 0xE4;
  std::array<std::uint8_t, 4> usable{};
  int u = 0;
  for (int j = 0; j < 4; ++j)
    if ((m_DgIdPage[138] >> j & 1) == 0) usable[u++] = static_cast<std::uint8_t>(j);
  int e = 0;
  for (int j = 0; j < 8; ++j) {
    if ((bitmap >> j & 1) == 0) continue;
    // The nibble is chosen by e, the running count of CEs, and the channel field by j, the CE
    // number; they differ once the bitmap has a gap.
    std::uint8_t& nibbles = m_BootData[28 + e / 2];
    nibbles = e % 2 == 0 ? static_cast<std::uint8_t>((nibbles & 0xF0) | j)
                         : static_cast<std::uint8_t>((nibbles & 0x0F) | j << 4);
    const std::uint8_t channel = u == 0 ? 3 : usable[e % u];
    std::uint8_t& channels = m_BootData[40 + j / 4];
    const int shift = 2 * (j % 4);
    channels = static_cast<std::uint8_t>((channels & ~(0x03 << shift)) | channel << shift);
    ++e;
  }
}

// Edits the boot data and the card-mode table, so it has to come before PrepareDGBootData copies
// the first into the image and ResetDGWorkingTables copies from the second.
void CDGK641A::SetDGSingleCEBootParams() {
  const std::uint8_t planes = m_BootData[33] & 0x07;
  m_BootData[73] = 1;
  m_BootData[74] = planes;
  m_BootData[75] = 1;
  m_BootData[59] = planes;
  auto* table = reinterpret_cast<std::uint8_t*>(m_pCardModeTable.get());
  std::fill_n(table + kCardCETable, device::kCETableBytes, 0xFF);
  table[kCardCETable] = 0;
}

void CDGK641A::ClearDGImageToBootDefaults() {
  const std::uint8_t* table = CardModeBytes();
  m_pBootWorkArea->fill(0xFF);
  m_BootData[232] = table[539];
  m_BootData[233] = table[538];
  m_BootData[262] = table[552];
  // Byte 256 counts 1,024-byte units, as PrepareStoredTableRead uses it, and grows by half of byte
  // 262 rounded up: 3 adds 2. A second call on the same boot data would add again.
  m_BootData[256] = static_cast<std::uint8_t>(m_BootData[256] + (m_BootData[262] + 1) / 2);
}

void CDGK641A::ResetDGWorkingTables() {
  const std::uint8_t* table = CardModeBytes();
  auto& image = *m_pBootWorkArea;
  std::copy_n(table + kCardCETable, device::kCETableBytes, image.begin() + kCETableAt);
  // The block-index list: n entries (big-endian words), never past its section.
  std::uint32_t n = device::Le16(table + 11267);
  // A count of 0 or 0xFFFF is replaced by the page count for the code in byte 524 when byte 11269
  // is set; a code outside the list gives 0 and no entries.
  if (table[11269] != 0 && (n == 0 || n == 0xFFFF))
    n = table[524] < kPageCounts.size() ? kPageCounts[table[524]] : 0;
  const int family = m_BootData[32] >> 4, cell = m_BootData[32] & 0x07;
  const bool threefold = family == 4 && (cell == 4 || cell == 1);
  // For the threefold cells each index is written three times: n = 6 gives 0, 0, 1, 1, 2, 2. There
  // a count that 3 does not divide leaves the section as it was.
  if (!threefold || n % 3 == 0) {
    const std::uint32_t written = std::min<std::uint32_t>(n, kBlockListWords);
    for (std::uint32_t i = 0; i < written; ++i) {
      const auto value = static_cast<std::uint16_t>(threefold ? i / 3 : i);
      image[kBlockListAt + 2 * i] = static_cast<std::uint8_t>(value >> 8);
      image[kBlockListAt + 2 * i + 1] = static_cast<std::uint8_t>(value);
    }
  }
  std::copy_n(table + kCardSpareTable, 2048, image.begin() + kSpareTableAt);
  std::fill_n(image.begin() + device::kBadColumnOffset, device::kBadColumnBytes, 0xFF);
  image[262] = m_BootData[262];
  if (m_BootData[35] & 0x02) std::copy_n(table + kCardSmallTable0, 512, image.begin() + kSmallTable0At);
  std::copy_n(table + kCardSmallTable1, 512, image.begin() + kSmallTable1At);
  std::copy_n(table + kCardLargeTable, 2048, image.begin() + kLargeTableAt);
  std::fill_n(image.begin() + kClearedAt, 512, 0);
  if (m_pSettings->DIDeroOption.CEAlwaysOnByCardMode == 0) m_BootData[37] |= 0x02;
  for (int k = 0; k < 2; ++k) {
    std::array<std::uint16_t, kCardPageListWords> words;
    std::memcpy(words.data(), table + (k == 0 ? kCardPageList0 : kCardPageList1), sizeof words);
    const auto count = static_cast<std::uint16_t>(device::CountWordsToTerminator(words));
    m_wPageListCount[k] = static_cast<std::uint16_t>(count << 8 | count >> 8);
  }
  // The old buffer is freed before the new one is allocated, so pointers taken from it earlier are
  // dead after this.
  m_pPageBuffer.reset();
  m_dwPageLength = (std::uint32_t{m_BootData[58]} + 1) * device::kSectorBytes;
  m_pPageBuffer = std::make_unique<std::uint8_t[]>(m_dwPageLength);
}

// Mode 0 starts from the boot data in hand; other modes may take over what the image already
// holds. Either way m_BootData is completed first, then copied over the front of the image, and
// only then are the tables behind it rebuilt.
int CDGK641A::PrepareDGBootData(int mode) {
  auto& image = *m_pBootWorkArea;
  const int force = m_pSettings->DIDeroOption.ForceOption;
  const bool signature = HasDGBootSignature() == 1;
  if (mode != 0) {
    if (signature) m_byDgCEMask = image[16];
    if (force & kForceOptionKeepTables) {
      // Done before the image is copied to the boot data, so bytes 88-90 of the current boot data
      // survive that copy.
      std::copy_n(m_BootData.begin() + 88, 3, image.begin() + 88);
      std::copy_n(CardModeBytes() + kCardSmallTable0, 512, image.begin() + kSmallTable0At);
    }
    if (force & kForceOptionImageFromBoot) {
      std::copy(m_BootData.begin(), m_BootData.end(), image.begin());
    } else if (signature) {
      std::copy_n(image.begin(), m_BootData.size(), m_BootData.begin());
    } else {
      ClearDGImageToBootDefaults();
      for (std::size_t at : {476, 477, 478, 501}) m_BootData[at] = 0;
    }
  } else {
    ClearDGImageToBootDefaults();
    if (m_pSettings->FlashSetting.FastScan & kFastScanBits) {
      const int cell = m_BootData[32] & 0x07;
      const std::uint8_t level = cell == 0 ? 1 : (cell == 1 || cell == 4 || cell == 5) ? 3 : 2;
      m_BootData[36] = static_cast<std::uint8_t>((m_BootData[36] & ~0x07) | level);
      // DF1G ends at level 1 whatever the cell code gave: the mask turns 3 into 1 and 2 into 0,
      // and the OR sets bit 0.
      if (IsPartCodeDF1G()) m_BootData[36] = static_cast<std::uint8_t>((m_BootData[36] & ~0x06) | 0x01);
    }
  }
  BuildDGCEMap();
  m_BootData[32] |= 0x08;
  m_BootData[33] |= 0x80;
  m_BootData[37] |= 0x04;
  if (m_pSettings->DIDeroOption.SkipDGFlag & kSkipDGSingleCE) SetDGSingleCEBootParams();
  std::copy(m_BootData.begin(), m_BootData.end(), image.begin());
  // Mode 1 without a signature has no signed image to keep tables from, so they are rebuilt as in
  // mode 0; otherwise they stay as they are.
  if (mode == 0 || (mode == 1 && !signature)) {
    ResetDGWorkingTables();
    if (image[256] == 0) return 0;
  }
  if (image[268] != 0 || image[269] != 0) ResetDevice(4, 8);
  if (image[268] != 0) {
    // Byte 268 decides whether init code is loaded and byte 269 only its length; byte 269 alone
    // causes just the reset.
    const std::size_t bytes = image[269] != 0 ? 4096 : 2048;
    LoadInit0(std::span<std::uint8_t>(image.data() + device::kInit0Offset, bytes));
  }
  return 1;
}

}  // namespace qv::jobs
