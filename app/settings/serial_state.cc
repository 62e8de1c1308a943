/*
 * Hands out serial numbers and keeps the per-port serials that wait for reuse, all inside the
 * settings record and under one process-wide mutex. Each Take function reads the state, advances
 * or empties it and returns the result in a single hold of the lock, so two workers can't receive
 * the same number. The functions ending in Locked do no locking themselves and serve callers that
 * already hold the mutex, which isn't recursive.
 */
#include "settings/serial_state.h"

#include <cstring>

#include "platform/format.h"
#include "platform/text.h"
#include "settings/settings_table.h"

namespace settings {
namespace {

// Returns an owned copy, so the text stays valid after the lock is released and the field is
// written again.
std::u16string FieldString(const char16_t* field, std::size_t width) {
  return std::u16string(platform::FieldText(field, width));
}

// `text` made exactly `length` characters: left-padded with "0" or cut to its end.
std::u16string FitRight(std::u16string_view text, std::size_t length) {
  // "ABCDE" fitted to 3 gives "CDE": the leading characters are lost.
  if (text.size() >= length) return std::u16string(text.substr(text.size() - length));
  // "12" fitted to 3 gives "012", and an empty text gives "000".
  return std::u16string(length - text.size(), u'0') + std::u16string(text);
}

}  // namespace

std::mutex& SerialStateMutex() {
  static std::mutex mu;
  return mu;
}

SerialCounters GetSerialCountersLocked(const _stDIDeroSetting& record) {
  const _stProductInfo& p = record.ProductInfo;
  return {p.SNCount, FieldString(p.ReservedIncRUK, std::size(p.ReservedIncRUK)),
          FieldString(p.SerialIncRUK, std::size(p.SerialIncRUK))};
}

void SetSerialCountersLocked(_stDIDeroSetting& record, const SerialCounters& counters) {
  _stProductInfo& p = record.ProductInfo;
  p.SNCount = counters.SNCount;
  platform::CopyToField(p.ReservedIncRUK, std::size(p.ReservedIncRUK), counters.ReservedIncRUK);
  platform::CopyToField(p.SerialIncRUK, std::size(p.SerialIncRUK), counters.SerialIncRUK);
}

SerialCounters GetSerialCounters(const _stDIDeroSetting& record) {
  std::lock_guard<std::mutex> lock(SerialStateMutex());
  return GetSerialCountersLocked(record);
}

void SetSerialCounters(_stDIDeroSetting& record, const SerialCounters& counters) {
  std::lock_guard<std::mutex> lock(SerialStateMutex());
  SetSerialCountersLocked(record, counters);
}

UINT64 TakeNextIncreaseNumber(_stDIDeroSetting& record) {
  std::lock_guard<std::mutex> lock(SerialStateMutex());
  _stProductInfo& p = record.ProductInfo;
  // With SNStart 100 and SNCount 3 this returns 103 and leaves SNCount at 4.
  UINT64 number = p.SNStart + p.SNCount;
  ++p.SNCount;
  return number;
}

RukSerialParts TakeNextRukSerialParts(_stDIDeroSetting& record) {
  std::lock_guard<std::mutex> lock(SerialStateMutex());
  _stProductInfo& p = record.ProductInfo;
  // Only the value 1 selects the long form; any other value gives the short one.
  const bool digits18 = p.Serial18DigitalRUK == 1;
  const std::size_t serial_digits = digits18 ? 7 : 4;
  // One hex digit is 4 bits, so 4 digits wrap at 65536 and 7 digits at 2^28.
  const std::uint64_t modulus = std::uint64_t{1} << (4 * serial_digits);
  RukSerialParts parts;
  parts.reserved = FitRight(platform::FieldText(p.ReservedIncRUK, std::size(p.ReservedIncRUK)),
                            digits18 ? 2 : 3);
  platform::CopyToField(p.ReservedIncRUK, std::size(p.ReservedIncRUK), parts.reserved);
  // The stored counter is the last one handed out: the drive gets the next one,
  // and that is stored back, so a file written by an earlier run never gives
  // its last number a second time.
  const std::u16string_view stored = platform::FieldText(p.SerialIncRUK, std::size(p.SerialIncRUK));
  const std::uint64_t counter = LeadingHex(stored.substr(0, serial_digits));
  // A stored "00FF" is 255, becomes 256, prints as "100" and is padded to "0100". "FFFF" gives
  // 65536 % 65536 = 0 and so "0000".
  parts.serial = FitRight(platform::Format(u"%X", (counter + 1) % modulus), serial_digits);
  platform::CopyToField(p.SerialIncRUK, std::size(p.SerialIncRUK), parts.serial);
  return parts;
}

bool StoreWaitingSerial(_stDIDeroSetting& record, int port, std::u16string_view serial) {
  // Checked before the table is indexed; a refused port changes nothing.
  if (port < 0 || port >= kPortCount) return false;
  std::lock_guard<std::mutex> lock(SerialStateMutex());
  _stPortSerialReuse& e = record.PortSerialReuse[port];
  platform::CopyToField(e.WaitingSerial, std::size(e.WaitingSerial), serial);
  e.Pending = serial.empty() ? 0 : 1;
  return true;
}

std::optional<std::u16string> TakeWaitingSerial(_stDIDeroSetting& record) {
  std::lock_guard<std::mutex> lock(SerialStateMutex());
  for (_stPortSerialReuse& e : record.PortSerialReuse) {
    if (e.Pending != 1) continue;
    // Only the mark is cleared. The text stays in the entry until the next store, so Pending alone
    // tells whether a serial is waiting.
    e.Pending = 0;
    return FieldString(e.WaitingSerial, std::size(e.WaitingSerial));
  }
  return std::nullopt;
}

void ClearWaitingSerials(_stDIDeroSetting& record) {
  std::lock_guard<std::mutex> lock(SerialStateMutex());
  for (_stPortSerialReuse& e : record.PortSerialReuse) e.Pending = 0;
}

void CopySettingBlocks(_stDIDeroSetting& to, const _stDIDeroSetting& from) {
  // memcpy must not be given overlapping memory, so copying a record onto itself ends here.
  if (&to == &from) return;
  std::lock_guard<std::mutex> lock(SerialStateMutex());
  // One raw copy from the start of the record, which relies on the setting blocks lying there in
  // one piece, ahead of the reuse table.
  std::memcpy(static_cast<void*>(&to), &from, kSettingBlocksSize);
}

}  // namespace settings
