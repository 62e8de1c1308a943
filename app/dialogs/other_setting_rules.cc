#include "dialogs/other_setting_rules.h"

#include <algorithm>

#include "dialogs/mp_setting_rules.h"
#include "dialogs/qc_setting_rules.h"
#include "platform/text.h"
#include "settings/settings_lists.h"

namespace qv::dialogs {

std::optional<std::array<std::u16string, 6>> FlashIdEdits(std::u16string_view flash_id) {
  if (flash_id.size() != 12) return std::nullopt;
  return SplitFlashId(flash_id);
}

int CommentCharLimit(std::u16string_view comment) {
  return static_cast<int>(std::min<std::size_t>(kMaxCommentChars, settings::IniCommentCharsHeld(comment)));
}

int CollectOtherBlock(const OtherPageValues& v, _stOtherSetting& block) {
  // Every check first.
  if (v.mode == 0 && v.flash_entry.empty()) return kSelectFlashModelText;
  const std::u16string flash_id = JoinFlashId(v.flash_id);
  if (v.mode == 1 && flash_id.size() != 12) return kFlashIdErrorText;
  const bool less_than_one = v.cycle_choice == 1;
  if (v.burn_in != 0 && !less_than_one && v.cycle == 0) return kInputValueErrorText;
  // The file keeps the comment scrambled in a value of limited length: one that
  // would come back cut or garbled is refused.
  if (!settings::IniCommentFits(v.comment)) return kInputValueErrorText;

  switch (v.mode) {
    case 0:
      platform::CopyToField(block.FlashName, std::size(block.FlashName), v.flash_entry);
      block.FlashType = 0;
      break;
    case 1:
      platform::CopyToField(block.FlashID, std::size(block.FlashID), flash_id);
      block.FlashType = 1;
      break;
    case 2: block.FlashType = 2; break;
    default: break;
  }
  if (v.burn_in == 0) {
    block.BurnInType = 0;
  } else if (less_than_one) {
    block.BurnInType = 2;
    block.BurnInCycle = 1;
    block.BurnInPercent = static_cast<BYTE>(v.percent);
  } else {
    block.BurnInType = 1;
    block.BurnInCycle = static_cast<BYTE>(v.cycle);
    block.BurnInPercent = 0;
  }
  block.SpeedTest = static_cast<BYTE>(v.speed_test);
  block.AutoMPDelayTime = static_cast<BYTE>(v.delay);
  block.HubCyclerWhenExit = v.hub_cycler != 0 ? 1 : 0;
  platform::CopyToField(block.IniComment, std::size(block.IniComment), v.comment);
  if (v.finished_product == 0 || v.finished_product == 1) block.FinishedProduct = v.finished_product;
  if (v.ops_bin_rule >= 0 && v.ops_bin_rule <= 5) block.OPSBinRule = static_cast<BYTE>(v.ops_bin_rule);
  block.GCToACBin = static_cast<BYTE>(v.gc_to_ac);
  block.Show4PlaneInfo = static_cast<BYTE>(v.display_4p);
  return 0;
}

}  // namespace qv::dialogs
