// The process-wide QC settings: `g_QCSetting`, a copy of the QC block as it stood
// at the last UpdateQCGlobals, and `g_QCCheckFlags`, the 24 check switches of the
// QC job derived from it. The UI thread updates both after every load or save of
// section QCSetting; QC jobs on the worker threads and the main window's report
// read them. Reads and the update are whole copies under one lock, so a reader
// never sees a half-updated record or a table that does not match it.
#pragma once

#include <array>
#include <cstddef>

#include "settings/didero_setting.h"

namespace settings {

inline constexpr std::size_t kQCCheckCount = 24;
using QCCheckTable = std::array<int, kQCCheckCount>;

// Check table of a QC block: entries 0..13 from `Check_VID`..`Check_ChannelB`,
// 14 from `Check_FWBinName` (only the value 1 counts), 15 `Check_Capacity`,
// 16 `Check_Partition`, 17 `Check_HiddenArea`, 18 `Check_CopyTest`,
// 19 `Check_EmptyLun`, 20..22 `Check_Partition` again; entry 23 is always 0.
// Every entry is 0 or 1.
QCCheckTable DeriveQCCheckFlags(const _stQCSetting& qc);

// The type of `g_QCSetting`.
class QCGlobalSetting {
 public:
  // A copy of the whole record.
  _stQCSetting Get() const;

 private:
  friend void UpdateQCGlobals(const _stQCSetting& qc);
  friend struct QCGlobals GetQCGlobals();
  _stQCSetting value_{};
};

// The type of `g_QCCheckFlags`.
class QCGlobalCheckFlags {
 public:
  // Entry `i`; 0 for an index out of range.
  int operator[](std::size_t i) const;
  QCCheckTable Get() const;

 private:
  friend void UpdateQCGlobals(const _stQCSetting& qc);
  friend struct QCGlobals GetQCGlobals();
  QCCheckTable value_{};
};

extern QCGlobalSetting g_QCSetting;
extern QCGlobalCheckFlags g_QCCheckFlags;

// Copies `qc` into `g_QCSetting` and derives `g_QCCheckFlags` from it, in one step.
void UpdateQCGlobals(const _stQCSetting& qc);

// Both globals as one consistent pair.
struct QCGlobals {
  _stQCSetting setting;
  QCCheckTable flags;
};
QCGlobals GetQCGlobals();

}  // namespace settings
