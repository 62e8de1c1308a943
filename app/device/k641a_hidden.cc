// CK641A: the hidden block reservation, the card-mode choice by speed or
// capacity, and the block count of the capacity setting.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "device/card_mode_selection.h"
#include "device/cis_layout.h"
#include "device/device_exception.h"
#include "device/device_trace.h"
#include "device/k641a.h"
#include "device/unified_bin.h"
#include "platform/text.h"
#include "settings/didero_setting.h"

namespace qv::device {
namespace {

// Gathers settings, boot bytes, CIS bytes and card-mode table values into plain input structures
// and lets free functions do the arithmetic for the hidden reservation, the block count and the
// mode choice. A mode choice runs through SelectCardMode, which loads the block bitmap once and
// hands ChooseCardMode two callbacks, HasModeCodes and EvaluateCardMode. Evaluating a mode changes
// shared state: it calls CheckFlashID, which can replace the installed card-mode table, and it
// writes into the caller's boot information. A caller that stays with its old mode therefore has
// to restore both.
constexpr std::uint32_t kAllocFailed = 61133;   // "Alloc Buffer Failed"
constexpr std::uint32_t kBitmapFailed = 63053;  // "Read / Parse BitMap Fail"
constexpr std::size_t kBootBlockEntries = 304;
constexpr std::size_t kBootBlockBytes = 32;
constexpr std::size_t kCisSystemReserve = 52;
constexpr std::size_t kCisDefaultHidden = 53;
constexpr std::size_t kTableRetryCodeType = 622;
constexpr std::uint8_t kBinGrading = 2;

ConstBootInfoSpan BootOf(const std::uint8_t* p) { return ConstBootInfoSpan(p, kBootInfoBytes); }

// Zero stands for no hidden area. The test for a positive size also keeps a negative setting from
// turning into a huge unsigned number.
std::uint32_t HiddenAreaMB(const _stPartitionSetting& p) {
  return p.EnableHiddenArea == 1 && p.HiddenAreaSize > 0
             ? static_cast<std::uint32_t>(p.HiddenAreaSize)
             : 0;
}

}  // namespace

// What one selection keeps from evaluation to evaluation.
struct CK641A::ModeSelection {
  // Borrowed from the caller and written to during evaluation, so the caller's buffer does not
  // stay untouched.
  std::uint8_t* boot_info = nullptr;      // the working boot information
  const std::uint8_t* params = nullptr;   // the card-mode parameter block
  std::unique_ptr<std::uint8_t[]> bitmap;
  std::array<std::uint8_t, kBootBlockBytes> boot_blocks{};  // working bytes 304-335 at entry
  // Scratch copies for the block scan, refilled from the working data at each evaluation so that
  // changes made for one mode do not leak into the next.
  std::array<std::uint8_t, kBootInfoBytes> trial_boot{};
  std::array<std::uint8_t, sizeof(CardModeParams)> trial_params{};
};

// The size is written when the entry is found and left alone otherwise; callers that just test for
// presence pass no pointer.
bool CK641A::HasFirmwareEntry(std::uint8_t type, std::uint32_t* size) const {
  std::uint32_t offset = 0, length = 0;
  const int found = GetBinInfoInUnifiedBin(&offset, &length, ContainerPath(),
                                           CardModeTableName(*m_pCardModeTable,
                                                             offsetof(CardModeTable, FirmwareBinName)),
                                           type);
  if (found == 1 && size) *size = length;
  return found == 1;
}

int CK641A::ReserveHiddenBlocks() {
  // A value of 0xFF in any of these four boot bytes ends the reservation before the blocks are
  // scanned.
  if (m_BootData[304] == 0xFF || m_BootData[320] == 0xFF || m_BootData[272] == 0xFF ||
      m_BootData[280] == 0xFF)
    return 0;
  auto map = std::make_unique<std::array<std::uint8_t, kBlockListEntries>>();
  std::int32_t good = 0;
  if (GetAllBlocksStatus(nullptr, map->data(), nullptr, &good, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, m_BootData.data()) != 1)
    return 0;
  HiddenReserveInput in;
  in.good = good;
  in.system_reserve = m_CISInfo[kCisSystemReserve];
  in.default_hidden = m_CISInfo[kCisDefaultHidden];
  in.card_mode = m_nCardMode;
  in.bin_grading = m_pSettings->CapacitySetting.Type == kBinGrading;
  if (in.bin_grading) {
    // The clamp matters for the span below: a negative result would become an enormous length, and
    // one above kBinLevels would run past the capacities.
    const int bins = std::clamp(CopyBinLevelList(), 0, kBinLevels);
    in.bins_mb = std::span<const std::int32_t>(m_BinCapacity.data(), static_cast<std::size_t>(bins));
  }
  in.hidden_area_mb = HiddenAreaMB(m_pSettings->PartitionSetting);
  std::uint32_t swap_bytes = 0;
  // Firmware types count from 0 while card modes count from 1, so mode 4 looks up type 3. Without
  // the range check, mode 0 would wrap to type 255.
  if (m_nCardMode >= 1 && m_nCardMode <= 15 &&
      HasFirmwareEntry(static_cast<std::uint8_t>(m_nCardMode - 1), &swap_bytes))
    in.swap_code_bytes = swap_bytes;
  in.zone_span_a = Le32(m_pCardModeTable->Params.ZoneCount);
  in.zone_span_b = Le32(m_pCardModeTable->Params.ZoneValue2);
  in.ces_with_first_id = CountCEsWithFirstID(m_IDPage);
  in.valid_ce_nibbles = CountValidCENibbles();
  in.self_test = m_pSettings->DIDeroOption.CheckSelfTestDevice == 1;
  in.port = m_nPort;
  // The namespace is spelled out because the plain name would find this member function, which
  // hides the free one.
  return qv::device::ReserveHiddenBlocks(in, m_BootData,
                                         {*map, m_HiddenFreeQueue, m_wHiddenBlockCount});
}

// When no count comes back, m_nCapacityBlocks keeps its previous value. A trace is written if the
// block size is zero; other cases without a count stay silent.
void CK641A::GetTargetCapacityBlocks() {
  const auto& part = m_pSettings->PartitionSetting;
  const auto& capacity = m_pSettings->CapacitySetting;
  CapacityBlocksInput in;
  in.type = capacity.Type;
  in.extra_reserve = capacity.ExtraReserve;
  in.max_mb = capacity.Max;
  in.hidden_mb = part.EnableHiddenArea != 0 ? part.HiddenAreaSize : 0;
  // Needs partition type 0, file system 2 on LUN 0 and bit 0x40 of boot byte 35 clear: 0x3F
  // passes, 0x40 does not.
  in.fat_reserve = part.PartitionType == 0 && part.Lun0FileSystem == 2 &&
                   (m_BootData[35] & 0x40) == 0;
  const std::uint32_t block_sectors = BlockSectorsOf(m_BootData);
  if (const auto count = TargetCapacityBlocks(in, block_sectors)) {
    m_nCapacityBlocks = *count;
  } else if (block_sectors == 0) {
    TraceDeviceMessage(u"[%d][ERROR][GetTargetCapacityBlocks] no block size, count kept\n",
                       m_nPort);
  }
}

// Converts a bin's megabytes to sectors, widening to 64 bits before the multiplication so that
// large bins do not overflow. A negative capacity counts as 0 and still succeeds; an index outside
// the bins returns 0 and leaves the output alone.
int CK641A::GetBinCapacitySectors(int index, const std::uint8_t* boot_info,
                                  std::uint64_t* sectors) const {
  if (index < 0 || index >= kBinLevels || !boot_info || !sectors) return 0;
  *sectors = static_cast<std::uint64_t>(std::max(m_BinCapacity[index], 0)) * kSectorsPerMB;
  return 1;
}

int CK641A::GetHiddenAreaBlocks(std::uint32_t* blocks, const std::uint8_t* boot_info) const {
  if (!boot_info || !blocks) return 0;
  const std::uint32_t block_sectors = BlockSectorsOf(BootOf(boot_info));
  // Without a block size there is nothing to divide by, so the call fails and the output stays as
  // it was.
  if (block_sectors == 0) return 0;
  const std::uint64_t count = BlocksOfMB(HiddenAreaMB(m_pSettings->PartitionSetting), block_sectors);
  *blocks = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFFFFFFu));
  return 1;
}

// Applies the ChangeTypePercentage setting to the card mode's full capacity. Both outputs are
// written together at the end, so a failure leaves them unchanged.
int CK641A::GetChangeTypeCapacity(std::uint64_t* target, std::uint32_t* block_sectors,
                                  const std::uint8_t* boot_info) {
  if (!target || !block_sectors || !boot_info) return 0;
  std::uint64_t full = 0;
  const std::uint32_t per_block = BlockSectorsOf(BootOf(boot_info));
  if (per_block == 0 || GetCardModeCapacity(&full) != 1) return 0;
  const auto& text = m_pSettings->FlashSetting.ChangeTypePercentage;
  *target = ChangeTypeTarget(full, ParsePercentage(platform::FieldText(text)));
  *block_sectors = per_block;
  return 1;
}

// The speed choice takes mode 1 as its baseline, whatever mode is current; the capacity choice
// below starts from the mode its caller passes.
std::uint8_t CK641A::SelectCardModeForSpeed(std::uint8_t* boot_info, const std::uint8_t* params) {
  return SelectCardMode(boot_info, 1, params, true);
}

std::uint8_t CK641A::SelectCardModeForCapacity(std::uint8_t* boot_info, int current_mode,
                                               const std::uint8_t* params) {
  return SelectCardMode(boot_info, current_mode, params, false);
}

// Unlike EvaluateCardMode, this does not install the mode's table first, so the retry-code type
// comes from whichever table is installed at the time.
bool CK641A::HasModeCodes(int mode) const {
  return HasFirmwareEntry(static_cast<std::uint8_t>(mode - 1)) &&
         HasFirmwareEntry(FlashParam(*m_pCardModeTable, kTableRetryCodeType));
}

// Installing the table has to come first, because the retry-code lookup reads from it. Each early
// return records its reason in the kind; reaching the end leaves the default kind. The table stays
// installed afterwards.
ModeFit CK641A::EvaluateCardMode(ModeSelection& s, int mode) {
  ModeFit fit;
  CheckFlashID(mode);  // installs the mode's table when the flash has one
  if (!HasFirmwareEntry(static_cast<std::uint8_t>(mode - 1))) {
    fit.kind = ModeFit::Kind::kNoSwapCode;
    return fit;
  }
  if (!HasFirmwareEntry(FlashParam(*m_pCardModeTable, kTableRetryCodeType))) {
    fit.kind = ModeFit::Kind::kNoRetryCode;
    return fit;
  }
  std::copy_n(s.boot_info, kBootInfoBytes, s.trial_boot.begin());
  std::copy_n(s.params, s.trial_params.size(), s.trial_params.begin());
  if (GetAllBlocksStatus(s.bitmap.get(), nullptr, nullptr, &fit.good, nullptr, nullptr, nullptr,
                         nullptr, nullptr, s.trial_params.data(), s.trial_boot.data()) != 1) {
    fit.kind = ModeFit::Kind::kNoBlockStatus;
    return fit;
  }
  // Taken from the scratch copy after the scan, not from the working boot information. The mask
  // keeps the low three bits: 0x2C gives 4.
  fit.fs_plane = s.trial_boot[33] & 0x07;
  std::uint32_t hidden = 0;
  if (GetChangeTypeCapacity(&fit.target, &fit.block_sectors, s.boot_info) != 1 ||
      GetHiddenAreaBlocks(&hidden, s.boot_info) != 1) {
    fit.kind = ModeFit::Kind::kNoCapacity;
    return fit;
  }
  // Puts the boot-block bytes saved at entry back into the caller's buffer, so that each mode's
  // distinct count starts from the same values.
  std::copy(s.boot_blocks.begin(), s.boot_blocks.end(), s.boot_info + kBootBlockEntries);
  const auto distinct =
      static_cast<std::uint64_t>(CountDistinctBootBlocks(BootOf(s.boot_info), mode));
  // With 4 distinct boot blocks, CIS values 10 and 6 and a hidden area of 20 blocks, the reserve
  // is 4 + 10 + 6 + 20 + 7 = 47.
  fit.reserve = distinct + m_CISInfo[kCisDefaultHidden] + m_CISInfo[kCisSystemReserve] +
                std::uint64_t{hidden} + 7;
  return fit;
}

std::uint8_t CK641A::SelectCardMode(std::uint8_t* boot_info, int baseline,
                                    const std::uint8_t* params, bool for_speed) {
  if (!boot_info) return kNoCardMode;
  ModeSelection s;
  s.boot_info = boot_info;
  // The fallback is a pointer into the installed table, not a copy of it.
  s.params = params ? params : reinterpret_cast<const std::uint8_t*>(&m_pCardModeTable->Params);
  std::copy_n(boot_info + kBootBlockEntries, kBootBlockBytes, s.boot_blocks.begin());
  // The non-throwing allocation lets a shortage of memory surface as the device exception that
  // callers of this class handle.
  s.bitmap.reset(new (std::nothrow) std::uint8_t[kBlockBitmapBytes]);
  if (!s.bitmap) throw CTQDeviceException(false, kAllocFailed);
  std::fill_n(s.bitmap.get(), kBlockBitmapBytes, 0xFF);
  if (ReadBitMapFromBlocks(s.bitmap.get(), boot_info) != 1)
    throw CTQDeviceException(false, kBitmapFailed);

  ModeChoice choice;
  choice.for_speed = for_speed;
  choice.baseline = baseline;
  const auto& option = m_pSettings->DIDeroOption;
  choice.candidates = std::span<const std::uint8_t>(
      for_speed ? option.UpSpeedVXTypeIdx : option.UpCapacityVXTypeIdx, kCardModeCandidates);
  choice.ce_count = CountCEsWithFirstID(m_IDPage);
  // Bin capacities join the choice under bin grading alone; an index that GetBinCapacitySectors
  // refuses is skipped.
  if (m_pSettings->CapacitySetting.Type == kBinGrading) {
    for (int i = 0; i < m_nBinCount; ++i) {
      std::uint64_t sectors = 0;
      if (GetBinCapacitySectors(i, boot_info, &sectors) == 1) choice.bin_sectors.push_back(sectors);
    }
  }
  choice.has_codes = [this](int mode) { return HasModeCodes(mode); };
  // Captures the selection by reference, so the callback must not be used after this function
  // returns.
  choice.evaluate = [this, &s](int mode) { return EvaluateCardMode(s, mode); };
  return ChooseCardMode(choice);
}

}  // namespace qv::device
