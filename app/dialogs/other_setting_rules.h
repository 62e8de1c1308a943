// The rules behind the other setting page, free of any toolkit: the flash ID in
// its six byte edits (joined as the QC dialog joins its own), and the page's collect into `_stOtherSetting`, every check
// before anything is written.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "settings/didero_setting.h"

namespace qv::dialogs {

inline constexpr int kSelectFlashModelText = 51103;  // "Please select Flash Model."
inline constexpr int kMaxCommentChars = 128;
// The characters the comment box takes: 128, or fewer when the settings file's
// scrambled form holds fewer of this comment's characters (85 bytes of UTF-8:
// 85 ASCII characters, 28 Chinese ones).
int CommentCharLimit(std::u16string_view comment);

// The six byte texts of a stored flash ID of exactly 12 characters; none else.
std::optional<std::array<std::u16string, 6>> FlashIdEdits(std::u16string_view flash_id);

// What the page holds after its data exchange.
struct OtherPageValues {
  int mode = 0;                            // 0 flash type, 1 flash ID, 2 no filter
  std::u16string flash_entry;              // the selected entry of 6505; empty: none
  std::array<std::u16string, 6> flash_id;  // edits 6506..6511
  int delay = 0;                           // 6153
  int speed_test = 0;
  int burn_in = 0;                         // "Need BurnIn"
  int cycle_choice = 0;                    // 0 "More than 1 cycle", 1 "Less Than 1 cycle"
  int cycle = 0;                           // 6039
  int percent = 0;                         // the trackbar's position
  int hub_cycler = 0;
  std::u16string comment;
  int finished_product = -1;               // 1 "PCBA Test", 0 "SortingBoard Test", -1 neither
  int ops_bin_rule = -1;                   // the checked one-pass radio 0..5, -1 none
  int gc_to_ac = 0;
  int display_4p = 0;
};

// Writes the page into `block` and returns 0, or returns the string id of the
// refusal with `block` untouched: 51103 no flash entry, 51118 a flash ID that is
// not 12 characters, 51108 "More than 1 cycle" with 0 cycles or a comment the
// settings file cannot hold as typed. `SRE` and `DoNotShowNextTime` are never
// written.
int CollectOtherBlock(const OtherPageValues& v, _stOtherSetting& block);

}  // namespace qv::dialogs
