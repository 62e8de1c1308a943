/*
 * Holds the decisions of the setting frame that need no widget: whether a tab may be left, which
 * pages show after a tab change, and what Cancel puts back. The leave checks judge values copied
 * out of a page and return 0 or a string id. The restore is the one part that takes the
 * serial-number lock.
 */
#include "dialogs/mp_setting_rules.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/text.h"
#include "settings/serial_state.h"

namespace qv::dialogs {

double ScanPercentage(std::u16string_view text) {
  std::string narrow;
  // A character outside ASCII becomes '?', where strtod stops, so digits before it still count.
  for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  const char* begin = narrow.c_str();
  char* end = nullptr;
  double v = std::strtod(begin, &end);
  return end == begin ? 0.0 : v;
}

int CheckFlashLeave(const FlashLeaveValues& v) {
  if (v.ChangeOptimize == 0 || ScanPercentage(v.ChangeTypePercentage) != 0.0) return 0;
  return kInputValueErrorText;
}

int CheckCapacityLeave(const CapacityLeaveValues& v) {
  if (v.Type == 1 && (v.ExtraReserve < 0 || v.ExtraReserve > 60)) return kInputValueErrorText;
  if (v.Type == 3 && v.Min > v.Max) return kInputValueErrorText;
  return 0;
}

int CheckOtherLeave(const OtherLeaveValues& v) {
  if (v.SpecifyFlashID) {
    std::size_t length = 0;
    for (const std::u16string& b : v.FlashID) length += b.size();
    // The page limits each edit to two characters, so a total of 12 means all six are full.
    if (length != 12) return kFlashIdErrorText;
  }
  if (v.BurnIn && v.MoreThanOneCycle && v.CycleCount == 0) return kInputValueErrorText;
  return 0;
}

PageSwitch SwitchPages(bool update_information, int new_tab, int current_tab) {
  PageSwitch s;
  if (update_information) {
    s.pages[0] = 0;
    if (new_tab == 2) {
      s.pages[1] = 0;
      s.pages[2] = 1;
    } else if (new_tab == 1) {
      s.pages[1] = 1;
      s.pages[2] = 0;
    } else {
      // Other tabs are turned back: from tab 1, a click on tab 4 selects 1 again.
      s.select = current_tab == -1 ? 2 : current_tab;
    }
    s.pages[3] = 0;
    s.pages[4] = 0;
    return s;
  }
  for (int i = 0; i < kMPSettingTabCount; ++i) s.pages[i] = i == new_tab ? 1 : 0;
  return s;
}

void RestoreSettingBlocks(_stDIDeroSetting& record, const _stDIDeroSetting& backup,
                          const settings::SerialCounters* written) {
  if (&record == &backup) return;
  std::lock_guard<std::mutex> lock(settings::SerialStateMutex());
  settings::SerialCounters counters = settings::GetSerialCountersLocked(record);
  if (written != nullptr) {
    const settings::SerialCounters opened = settings::GetSerialCountersLocked(backup);
    // Each counter is judged alone. Opened at 100 and written as 500, it returns to 100 if still
    // 500, but stays 503 if jobs moved it on.
    if (counters.SNCount == written->SNCount) counters.SNCount = opened.SNCount;
    if (counters.ReservedIncRUK == written->ReservedIncRUK) {
      counters.ReservedIncRUK = opened.ReservedIncRUK;
    }
    if (counters.SerialIncRUK == written->SerialIncRUK) counters.SerialIncRUK = opened.SerialIncRUK;
  }
  std::memcpy(static_cast<void*>(&record), &backup, kSettingBlocksSize);
  settings::SetSerialCountersLocked(record, counters);
}

}  // namespace qv::dialogs
