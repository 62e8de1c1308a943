/*
 * Turns typed command arguments into a SCSI pass-through request and sends it to a numbered port
 * or to a given device path. A port command builds its command block, binds the caller's buffer to
 * it through In, Out or NoData, and goes to IssueToPort, which loops over TryPort;
 * UstorSwitchToHighSpeed takes IssueToPortOnce instead. The path commands end in IssueToPath,
 * which uses neither the device table nor the retry loop. The one state kept between calls is a
 * thread-local attempt limit, which ScopedOpenAttempts sets and puts back.
 */
#include "device/port_commands.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/vendor_commands.h"
#include "platform/system_error.h"
#include "portsentry/portsentry.h"
#include "window/ui_device_table.h"

namespace qv::device {
namespace {

constexpr platform::Millis kOpenRetryWait{1000};

// kDone means "stop here", not "succeeded": it covers a missing table, an empty entry, a failed
// command and a good one. Only kNotFound asks the loop in IssueToPort for another round.
enum class Attempt { kDone, kNotFound };

// One attempt on the port's current entry; `result` is the command's result.
Attempt TryPort(int port, const CdbCommand& command, SptiCommand request, PortPresence presence,
                int& result) {
  // Set before the early returns, because they leave with kDone and the caller then hands `result`
  // back as it is.
  result = 0;
  const window::UIDeviceTable* table = window::GetUIDeviceTable();
  if (!table) return Attempt::kDone;
  // Both paths are read afresh on each attempt, so a drive that came back under another path is
  // reached by the new one.
  char16_t instance_id[kPathChars] = {};
  char16_t handle[kPathChars] = {};
  if (!table->ReadPaths(port, instance_id, handle)) return Attempt::kDone;
  // kNone passes both tests, so with it even an empty handle goes on to the send.
  if (presence == PortPresence::kInstanceId && instance_id[0] == 0) return Attempt::kDone;
  if (presence == PortPresence::kDeviceHandle && handle[0] == 0) return Attempt::kDone;
  // `request` is this call's own copy, so changes the send makes to the structure do not carry
  // over into the next attempt. The timeout is narrowed to 16 bits and has to stay within 65535
  // seconds.
  result = IssueScsiCmdBySpti(handle, &request, nullptr,
                              static_cast<unsigned short>(command.timeout_seconds));
  if (result != 0) return Attempt::kDone;
  // The last error belongs to the send just made. Keep other system calls out from between the
  // two, since they could overwrite it and turn a retry into a final failure or the reverse.
  return platform::GetLastError() == platform::kErrorFileNotFound ? Attempt::kNotFound
                                                                  : Attempt::kDone;
}

// The request is bound to `command`, so the callers keep the command in a named local until this
// returns. The limit set by ScopedOpenAttempts has no effect here.
int IssueToPath(const char16_t* path, CdbCommand& command, std::optional<SptiCommand> request) {
  if (!path || path[0] == 0 || !request) return 0;
  return IssueScsiCmdBySpti(path, &*request, nullptr,
                            static_cast<unsigned short>(command.timeout_seconds));
}

// `command` is taken by value because the request is bound to this very object, which then lives
// through all the retries of IssueToPort. That lets callers pass the result of a Build function
// straight in.
int In(platform::Clock& clock, int port, CdbCommand command, Bytes data,
       PortPresence presence = PortPresence::kInstanceId) {
  return IssueToPort(clock, port, command, ToSptiCommand(command, data), presence);
}

int Out(platform::Clock& clock, int port, CdbCommand command, ConstBytes data,
        PortPresence presence = PortPresence::kInstanceId) {
  return IssueToPort(clock, port, command, ToSptiCommandOut(command, data), presence);
}

// The empty buffer fits only a command whose data length is 0; with any other length the request
// comes out empty and nothing is sent.
int NoData(platform::Clock& clock, int port, CdbCommand command) {
  return IssueToPort(clock, port, command, ToSptiCommand(command, {}));
}

}  // namespace

namespace {
thread_local int t_open_attempts = 0;  // 0: the standard kMaxOpenAttempts
}  // namespace

// Keeping the outer value lets scopes nest: inside a limit of 3, an inner limit of 1 holds until
// it ends, then 3 is back. Scopes must end in reverse order and on the thread that made them.
// Values below 1 become 1, because a stored 0 would select the standard limit.
ScopedOpenAttempts::ScopedOpenAttempts(int attempts) : saved_(t_open_attempts) {
  t_open_attempts = attempts < 1 ? 1 : attempts;
}

ScopedOpenAttempts::~ScopedOpenAttempts() { t_open_attempts = saved_; }

// Repeats TryPort until it reports kDone. With no limit set, a path that stays missing costs 300
// waits of one second, so the caller is held for about five minutes plus the attempts themselves.
// With a limit of 3 there are 3 attempts and 2 waits.
int IssueToPort(platform::Clock& clock, int port, const CdbCommand& command,
                const std::optional<SptiCommand>& request, PortPresence presence) {
  // The port is checked before the table is asked, so a negative port is turned away here too.
  if (port < 0 || port >= kCommandPorts || !request) return 0;
  // The pass-through's own retry waits run on the caller's clock too.
  const platform::ScopedThreadClock on_callers_clock(clock);
  const int limited = t_open_attempts;
  const int attempts = limited == 0 ? kMaxOpenAttempts : limited;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    int result = 0;
    if (TryPort(port, command, *request, presence, result) == Attempt::kDone) return result;
    // Only a limited run skips the wait after its last attempt; the standard run sleeps once more
    // before giving up.
    if (limited != 0 && attempt + 1 == attempts) break;
    clock.Sleep(kOpenRetryWait);
  }
  return 0;
}

// The Attempt value is dropped, so a missing path looks the same to the caller as any other
// failure: 0.
int IssueToPortOnce(int port, const CdbCommand& command, const std::optional<SptiCommand>& request,
                    PortPresence presence) {
  if (port < 0 || port >= kCommandPorts || !request) return 0;
  int result = 0;
  TryPort(port, command, *request, presence, result);
  return result;
}

int UstorReadMemory(platform::Clock& clock, std::uint16_t address, std::uint16_t count, int port,
                    std::uint8_t space, Bytes data, std::uint32_t timeout_s) {
  return In(clock, port, BuildUstorReadMemory(address, count, space, timeout_s), data);
}

int UstorWriteMemory(platform::Clock& clock, std::uint16_t address, std::uint16_t count, int port,
                     std::uint8_t space, ConstBytes data, std::uint32_t timeout_s) {
  return Out(clock, port, BuildUstorWriteMemory(address, count, space, timeout_s), data);
}

int UstorDeviceControl(platform::Clock& clock, int port, std::uint8_t code, std::uint8_t argument,
                       std::uint32_t timeout_s) {
  return NoData(clock, port, BuildUstorDeviceControl(code, argument, timeout_s));
}

// Takes no clock because it never waits. It tests the device handle, so an entry without an
// instance ID still gets the command.
int UstorSwitchToHighSpeed(int port, std::uint8_t argument) {
  CdbCommand command = BuildUstorSwitchToHighSpeed(argument);
  return IssueToPortOnce(port, command, ToSptiCommand(command, {}), PortPresence::kDeviceHandle);
}

int UstorExecInitCode(platform::Clock& clock, const InitCodeExecParam& param, std::uint16_t address,
                      int port, ConstBytes data, std::uint8_t sectors, std::uint32_t timeout_s) {
  return Out(clock, port, BuildUstorExecInitCode(param, address, sectors, timeout_s), data);
}

int UstorCmd04(platform::Clock& clock, std::uint8_t sectors, ConstBytes data, int port,
               std::uint32_t timeout_s) {
  return Out(clock, port, BuildUstorCmd04(sectors, timeout_s), data);
}

int UstorGetFlashID(platform::Clock& clock, Bytes id_page, int port, bool second_read,
                    std::uint32_t timeout_s) {
  return In(clock, port, BuildUstorGetFlashID(second_read, timeout_s), id_page);
}

int UstorEraseVXBlock(platform::Clock& clock, const _VX_MODE_ADDRESS_K641& address, int port,
                      std::uint8_t mode_flags, std::uint32_t timeout_s) {
  return NoData(clock, port, BuildUstorEraseVXBlock(address, mode_flags, timeout_s));
}

int UstorEraseFSBlock(platform::Clock& clock, std::uint8_t byte2,
                      const _FS_MODE_ADDRESS_K641& address, int port, std::uint32_t timeout_s) {
  return NoData(clock, port, BuildUstorEraseFSBlock(byte2, address, timeout_s));
}

// The controller transfers `command.data_length` bytes, which may differ from `length`, so the
// data lands in a private buffer first. If 1024 bytes were transferred for a `length` of 1000, the
// caller would get the first 1000. On failure `destination` is left untouched.
int UstorReadVXPageData(platform::Clock& clock, const _VX_MODE_ADDRESS_K641& address, int port,
                        std::uint8_t mode_flags, Bytes destination, std::uint16_t length,
                        std::uint32_t timeout_s) {
  if (destination.size() < length) return 0;
  const CdbCommand command = BuildUstorReadVXPageData(address, mode_flags, length, timeout_s);
  std::vector<std::uint8_t> own(command.data_length, 0);
  if (In(clock, port, command, own) == 0) return 0;
  const std::size_t n = std::min<std::size_t>(length, own.size());
  std::copy_n(own.begin(), n, destination.begin());
  // Clears the tail when the transfer was shorter than `length`; otherwise n equals `length` and
  // nothing is written.
  std::memset(destination.data() + n, 0, length - n);
  return 1;
}

int UstorReadFSPageData(platform::Clock& clock, const _FS_MODE_ADDRESS_K641& address,
                        std::uint16_t length, int port, std::uint8_t byte2, Bytes data,
                        std::uint32_t timeout_s) {
  return In(clock, port, BuildUstorReadFSPageData(byte2, address, length, timeout_s), data);
}

int UstorReadPhysicalCycleAddressData(platform::Clock& clock, const _st5Cycle_K641& cycles,
                                      Bytes data, int port, std::uint8_t byte2, std::uint8_t byte7,
                                      std::uint32_t timeout_s) {
  return In(clock, port, BuildUstorReadPhysicalCycleAddressData(cycles, byte2, byte7, timeout_s),
            data);
}

int UstorWriteVXPageData(platform::Clock& clock, const _VX_MODE_ADDRESS_K641& address,
                         std::uint16_t length, int port, std::uint8_t mode_flags, ConstBytes data,
                         std::uint32_t timeout_s) {
  return Out(clock, port, BuildUstorWriteVXPageData(address, mode_flags, length, timeout_s), data);
}

int UstorGetBootInfo(platform::Clock& clock, Bytes data, std::uint16_t length, int port,
                     std::uint32_t timeout_s) {
  return In(clock, port, BuildUstorGetBootInfo(length, timeout_s), data);
}

int UstorSetBootInfo(platform::Clock& clock, ConstBytes data, std::uint16_t length, int port,
                     std::uint32_t timeout_s) {
  return Out(clock, port, BuildUstorSetBootInfo(length, timeout_s), data);
}

int UstorReadBadColumn(platform::Clock& clock, std::uint8_t sectors, Bytes data, int port,
                       std::uint32_t timeout_s) {
  return In(clock, port, BuildUstorReadBadColumn(sectors, timeout_s), data);
}

int UstorReadCISInfo(platform::Clock& clock, Bytes data, int port, std::uint32_t timeout_s) {
  return In(clock, port, BuildUstorReadCISInfo(timeout_s), data);
}

// Has no timeout argument; the value comes from the Build function, as in UstorReID and
// UstorTestUnitReady.
int UstorGetStatus(platform::Clock& clock, Bytes data, int port) {
  return In(clock, port, BuildUstorGetStatus(), data);
}

// The argument order differs from that of the Build function, and the single bytes and the port
// convert into one another silently, so a swapped pair still compiles.
int UstorSetFeature(platform::Clock& clock, const std::array<std::uint8_t, 4>& params,
                    std::uint8_t byte8, int port, std::uint8_t feature_address, std::uint8_t byte9,
                    std::uint32_t timeout_s) {
  return NoData(clock, port,
                BuildUstorSetFeature(feature_address, params, byte8, byte9, timeout_s));
}

int UstorCmd43(platform::Clock& clock, Bytes data, int port, std::uint32_t timeout_s) {
  return In(clock, port, BuildUstorCmd43(timeout_s), data);
}

int UstorHardReset_FDh(platform::Clock& clock, Bytes data, int port, std::uint8_t byte8,
                       std::uint32_t timeout_s) {
  return In(clock, port, BuildUstorHardReset_FDh(byte8, timeout_s), data);
}

int UstorCmd16Byte(platform::Clock& clock, int port, std::uint32_t timeout_s) {
  return NoData(clock, port, BuildUstorCmd16Byte(timeout_s));
}

int UstorSetHynixBootingMode(platform::Clock& clock, int port, std::uint32_t timeout_s) {
  return NoData(clock, port, BuildUstorSetHynixBootingMode(timeout_s));
}

int UstorSetHynixTLCMode(platform::Clock& clock, int port, std::uint32_t timeout_s) {
  return NoData(clock, port, BuildUstorSetHynixTLCMode(timeout_s));
}

int UstorReID(platform::Clock& clock, const std::array<std::uint8_t, 4>& bytes, int port) {
  return NoData(clock, port, BuildUstorReID(bytes));
}

// Tests the handle rather than the instance ID, as the send itself needs only the handle.
int UstorReadAbsoluteLBA(platform::Clock& clock, int port, std::uint32_t lba, std::uint8_t sectors,
                         Bytes data, std::uint32_t timeout_s) {
  return In(clock, port, BuildUstorReadAbsoluteLBA(lba, sectors, timeout_s), data,
            PortPresence::kDeviceHandle);
}

// Only a "file not found" result leads to a resend by IssueToPort; a write that fails in another
// way is reported at once and not repeated by that loop.
int UstorWriteLBA(platform::Clock& clock, int port, std::uint32_t lba, std::uint8_t sectors,
                  ConstBytes data, std::uint32_t timeout_s) {
  return Out(clock, port, BuildUstorWriteLBA(lba, sectors, timeout_s), data,
             PortPresence::kDeviceHandle);
}

// `count` comes before `address` here, the reverse of UstorReadMemory. Both are 16-bit, so the
// compiler does not notice a swap; the write form below has the same order.
int UstorReadMemoryByPath(const char16_t* path, std::uint16_t count, std::uint16_t address,
                          Bytes data) {
  CdbCommand command = BuildUstorReadMemoryByPath(address, count);
  return IssueToPath(path, command, ToSptiCommand(command, data));
}

int UstorWriteMemoryByPath(const char16_t* path, std::uint16_t count, std::uint16_t address,
                           ConstBytes data) {
  CdbCommand command = BuildUstorWriteMemoryByPath(address, count);
  return IssueToPath(path, command, ToSptiCommandOut(command, data));
}

int UstorDeviceControlByPath(const char16_t* path) {
  CdbCommand command = BuildUstorDeviceControlByPath();
  return IssueToPath(path, command, ToSptiCommand(command, {}));
}

int UstorTestUnitReady(const char16_t* path) {
  CdbCommand command = BuildUstorTestUnitReady();
  return IssueToPath(path, command, ToSptiCommand(command, {}));
}

int UstorReadVolumeStatusByPath(const char16_t* path, Bytes data, std::uint32_t timeout_s) {
  CdbCommand command = BuildReadVolumeStatus(timeout_s);
  return IssueToPath(path, command, ToSptiCommand(command, data));
}

}  // namespace qv::device
