// CDGK641A: what the engine left on a drive as the station reads it: the
// boot information in the engine's form, the capacity block count by the
// engine path's capacity classes and the CIS part number of the chosen bin.
#include <algorithm>
#include <array>
#include <optional>

#include "device/byte_order.h"
#include "device/device_trace.h"
#include "device/flash_geometry.h"
#include "device/unified_bin.h"
#include "jobs/dg_capacity.h"
#include "jobs/dgk641a.h"
#include "jobs/result_text.h"
#include "shared/dev_info.h"
#include "shared/show_msg_to_port.h"
#include "settings/didero_setting.h"
#include "utility/utility.h"

namespace qv::jobs {
namespace {

// Derives station values from the loaded boot image, card-mode table, ID page and CIS copy, so
// identification and the boot data read come first. The capacity methods multiply the weighted
// size of one CE by the CE count, one to get the block count and the other to check the stored
// total. BuildCISPartNo goes back to the selected bin for the CIS options, and BuildResultText
// turns the device facts into the port's result record.
constexpr std::size_t kCisOptionReadBytes = 648;
constexpr std::size_t kCisOptionBlockAt = 520;
constexpr std::size_t kCisOptionBlockBytes = 64;
constexpr std::size_t kCisHiddenSizeAt = 532;
constexpr std::size_t kCisPiaTotalAt = 512;  // the PIA's total of user sectors, big-endian

}  // namespace

int CDGK641A::GetDevBootData() { return ReadDevBootData(device::BootDataForm::kEngine); }

void CDGK641A::GetTargetCapacityBlocks() {
  const auto& part = m_pSettings->PartitionSetting;
  const auto& capacity = m_pSettings->CapacitySetting;
  const auto& image = *m_pBootWorkArea;
  DgCapacityInput in;
  in.type = capacity.Type;
  const std::int64_t weights =
      device::SumBlockWeights(image, device::Le32(m_pCardModeTable->Params.BlocksPerZone));
  // 2^21 sectors of 512 bytes are 1 GiB. Each CE is rounded down before multiplying: four CEs of
  // 3,000,000 sectors give 4 * 1 = 4, although their sum would give 5.
  in.gib = device::CountCEsWithFirstID(m_IDPage) * (weights >> 21);
  in.fat_extra = part.PartitionType == 0 && part.Lun0FileSystem == 2 && (image[35] & 0x40) == 0;
  in.boot32 = m_BootData[32];
  // Bit 0x08 of image byte 38 chooses which big-endian page count applies. With 256 pages and 32
  // in byte 57, a block has 8192 sectors.
  const std::uint32_t pages = (image[38] & 0x08) ? device::Be16(image.data() + 54) : device::Be16(image.data() + 52);
  in.sectors_per_block = pages * image[57];
  in.hidden = part.EnableHiddenArea != 0 ? device::Be32(m_CISInfo.data() + kCisHiddenSizeAt) : 0;
  in.extra_reserve = capacity.ExtraReserve;
  in.max_mb = capacity.Max;
  in.bad_block_percent = capacity.BadBlock;
  // Without a result the previous block count stays; only a zero block size is traced.
  if (const std::optional<std::int32_t> count = DgCapacityBlocks(in)) {
    m_nCapacityBlocks = *count;
  } else if (in.sectors_per_block == 0) {
    device::TraceDeviceMessage(u"[%d][ERROR][GetTargetCapacityBlocks] no block size, count kept\n",
                               m_nPort);
  }
}

int CDGK641A::CheckCapacityFitsFlash() {
  const auto& image = *m_pBootWorkArea;
  const std::int64_t per_ce =
      device::SumBlockWeights(image, device::Le32(m_pCardModeTable->Params.BlocksPerZone));
  // Multiplied in 64 bits and without rounding to GiB, so the limit is exact: a total equal to the
  // flash size still passes.
  const std::int64_t flash = std::int64_t{device::CountCEsWithFirstID(m_IDPage)} * per_ce;
  const std::uint32_t total = device::Be32(m_CISInfo.data() + kCisPiaTotalAt);
  if (total <= flash) return 1;
  device::TraceDeviceMessage(u"[%d][ERROR][CheckCapacityFitsFlash] PIA total %u sectors, flash %lld sectors\n",
                             m_nPort, total, static_cast<long long>(flash));
  return 0;
}

int CDGK641A::BuildCISPartNo() {
  std::array<std::u16string, 4> tokens;
  // The card-mode text is split back into part number, ID, CE and type; the ID and CE select the
  // entry, and the part number must then match.
  for (int i = 0; i < 4; ++i) utility::GetTokenString(m_strCardModeText, u'_', i + 1, &tokens[i]);
  std::uint8_t kind = 0;
  std::uint32_t offset = 0, size = 0;
  std::u16string part_no, token_text;
  const std::u16string path = DgFilePath(m_strBinFile);
  if (device::GetCISPartNo(&kind, &offset, path, static_cast<std::uint8_t>(m_nPort), &part_no,
                           tokens[1], std::u16string_view(tokens[2]), std::nullopt, &size,
                           &token_text) != 1)
    return 0;
  if (part_no != tokens[0]) return 0;
  std::array<std::uint8_t, kCisOptionReadBytes> bin;
  // An entry shorter than the buffer leaves 0xFF behind its end: with 552 bytes, the last 32 of
  // the 64 copied option bytes are 0xFF.
  bin.fill(0xFF);
  const std::size_t length = std::min<std::size_t>(size, bin.size());
  if (device::ReadBinFile(static_cast<std::uint8_t>(m_nPort), path, offset,
                          std::span(bin).first(length)) != 1)
    return 0;
  // Reached only when every check has passed, so a failure leaves m_CISInfo unchanged.
  std::copy_n(bin.begin() + kCisOptionBlockAt, kCisOptionBlockBytes, m_CISInfo.begin());
  return 1;
}

void CDGK641A::BuildResultText(std::uint32_t code, _stShowMsgToPort* out, const _stDevInfo* info) {
  if (!out || !m_pSettings) return;
  ResultFacts facts = info ? EngineResultFactsOf(*info) : ResultFacts{};
  // Set after the facts are chosen, so it also holds when no device information was given.
  facts.engine_form = true;
  BuildResultRecord(code, m_nPort, *m_pSettings, facts, m_UiLanguage, *out);
}

}  // namespace qv::jobs
