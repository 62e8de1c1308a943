// The serial-number state of the settings record, shared with the worker threads.
//
// While jobs run, the worker pool advances the counters of section ProductInfo
// (`SNCount`, `ReservedIncRUK`, `SerialIncRUK`) and fills and empties the per-port
// reuse table, while the UI thread loads and saves the record. All of that state is
// read and written only under SerialStateMutex(): through the functions below, or
// by the settings file's whole-section reads and writes of ProductInfo, which take
// the same lock. Every function here may be called from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "settings/didero_setting.h"

namespace settings {

// The one lock of the serial-number state of every settings record.
std::mutex& SerialStateMutex();

// The three counters that the serial-number generator advances.
struct SerialCounters {
  UINT64 SNCount = 0;
  std::u16string ReservedIncRUK;
  std::u16string SerialIncRUK;
};
SerialCounters GetSerialCounters(const _stDIDeroSetting& record);
void SetSerialCounters(_stDIDeroSetting& record, const SerialCounters& counters);
// The same for a caller that already holds SerialStateMutex().
SerialCounters GetSerialCountersLocked(const _stDIDeroSetting& record);
void SetSerialCountersLocked(_stDIDeroSetting& record, const SerialCounters& counters);

// Scheme "Increase": the number of the next drive, `SNStart` + `SNCount` (wrapping
// at 2^64), with `SNCount` advanced by one in the same step.
UINT64 TakeNextIncreaseNumber(_stDIDeroSetting& record);

// Scheme RUK "Increase": the reserved characters and the counter of the next drive.
struct RukSerialParts {
  std::u16string reserved;  // 3 characters (2 with `Serial18DigitalRUK` 1)
  std::u16string serial;    // 4 upper-case hex digits (7 with `Serial18DigitalRUK` 1)
};
// Brings `ReservedIncRUK` to its length (left-padded with "0", or cut to its last
// characters) and stores it; `SerialIncRUK` holds the last counter handed out:
// its first 4 (7) characters read as hex, plus one (all F wraps to all 0), made
// up to its digit count, is handed out and stored back.
RukSerialParts TakeNextRukSerialParts(_stDIDeroSetting& record);

// The per-port reuse table. Store: a failed drive's serial waits on `port` (0..31;
// an empty serial empties the entry); false for a port out of range. Take: the
// serial of the lowest-numbered waiting entry, which is emptied; none: empty
// optional. Clear: empties every entry.
bool StoreWaitingSerial(_stDIDeroSetting& record, int port, std::u16string_view serial);
std::optional<std::u16string> TakeWaitingSerial(_stDIDeroSetting& record);
void ClearWaitingSerials(_stDIDeroSetting& record);

// Copies the nine setting blocks (not the reuse table) under the lock, so that the
// counters are never copied half-written.
void CopySettingBlocks(_stDIDeroSetting& to, const _stDIDeroSetting& from);

}  // namespace settings
