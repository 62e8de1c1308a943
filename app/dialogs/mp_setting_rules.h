// The rules behind the MP setting frame, free of any toolkit: the checks that run
// before a tab is left, the page switch of "Update Information", and the backup
// the frame restores on Cancel.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "settings/didero_setting.h"
#include "settings/serial_state.h"

namespace qv::dialogs {

inline constexpr int kMPSettingTabCount = 6;
// String ids of the message shown when a tab-leave check fails.
inline constexpr int kInputValueErrorText = 51108;  // "Input Value Error, Please Check Again!"
inline constexpr int kFlashIdErrorText = 51118;     // "Please Input Correct Flash ID"

// What the checks read of the flash page (tab 0).
struct FlashLeaveValues {
  int ChangeOptimize = 0;                // check box 6071
  std::u16string ChangeTypePercentage;   // edit 6072
};
// Of the capacity page (tab 3).
struct CapacityLeaveValues {
  int Type = 0;  // the selected capacity type
  int ExtraReserve = 0;
  long long Min = 0;
  long long Max = 0;
};
// Of the other page (tab 4).
struct OtherLeaveValues {
  bool SpecifyFlashID = false;             // flash selection "Specify FlashID"
  std::array<std::u16string, 6> FlashID;   // the six byte texts
  bool BurnIn = false;
  bool MoreThanOneCycle = false;           // cycle choice "More than 1 cycle"
  int CycleCount = 0;
};

// The text read as "%f" reads it: leading blanks, then a number; 0 when none.
double ScanPercentage(std::u16string_view text);

// Each check: 0 when the tab may be left, else the string id of its message.
int CheckFlashLeave(const FlashLeaveValues& v);
int CheckCapacityLeave(const CapacityLeaveValues& v);
int CheckOtherLeave(const OtherLeaveValues& v);

// The page switch after a tab change that was allowed.
struct PageSwitch {
  int select = -1;                 // the tab to select again; -1 keeps the new one
  // Per page: 1 show, 0 hide, -1 leave as it is.
  std::array<int, kMPSettingTabCount> pages{-1, -1, -1, -1, -1, -1};
};
// `update_information` is `ActionItem` 1; `current_tab` the tab shown last (-1 none).
PageSwitch SwitchPages(bool update_information, int new_tab, int current_tab);

// Cancel: the nine setting blocks of `backup` back into `record`, but the serial
// counters that jobs advance (`SNCount`, `ReservedIncRUK`, `SerialIncRUK`) keep
// their values in memory, so that a job run meanwhile never hands a number out
// twice. `written`: the counters the dialog itself last wrote into the record (a
// refused OK or an Export); a counter still holding what the dialog wrote is the
// dialog's edit and comes back from `backup` too. Under the serial-number lock.
void RestoreSettingBlocks(_stDIDeroSetting& record, const _stDIDeroSetting& backup,
                          const settings::SerialCounters* written = nullptr);

}  // namespace qv::dialogs
