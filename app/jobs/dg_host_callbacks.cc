/*
 * Connects an engine to a port's drive and to the main window. Commands are sent to the device
 * path found in the window's table, and progress reports become port texts while the status byte
 * carries a stop request back to the engine. Clock, language and check-point box come from a
 * per-port context, which has to be set before the callbacks run. A per-port flag remembers that
 * the transport gave up and cuts later commands short.
 */
#include "jobs/dg_host_callbacks.h"

#include <array>
#include <mutex>
#include <vector>

#include "device/progress_report.h"
#include "jobs/dgk641a.h"
#include "jobs/port_globals.h"
#include "platform/format.h"
#include "platform/system_error.h"
#include "platform/window.h"
#include "portsentry/portsentry.h"
#include "settings/didero_setting.h"
#include "shared/device_table.h"
#include "shared/show_msg_to_port.h"
#include "shared/window_messages.h"
#include "window/host_window.h"
#include "window/ui_device_table.h"

namespace qv::jobs {
namespace {

constexpr platform::Millis kRetryWait{1000};
constexpr platform::Millis kSendTimeout{2000};
constexpr std::uint8_t kLongOpInit = 0x03;
constexpr std::uint8_t kLongOpEngine = 0xEE;
constexpr std::uint8_t kNotCalledBit = 0x40;
constexpr std::uint8_t kTimedOut = 0x91;
constexpr std::uint8_t kTimedOut2 = 0x93;
constexpr std::uint8_t kCheckPointStage = 15;

// One mutex guards the contexts of all ports; go through ContextOf and SetDgHostContext rather
// than touching the array.
struct Contexts {
  std::mutex mu;
  std::array<DgHostContext, kBoardPorts> ports;
};

Contexts& AllContexts() {
  static Contexts contexts;
  return contexts;
}

// Returns a copy, so the lock is not held while the check-point box is open or a message is being
// sent. The port is not checked here; callers do that first.
DgHostContext ContextOf(int port) {
  Contexts& c = AllContexts();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.ports[static_cast<std::size_t>(port)];
}

platform::Clock& ClockOf(const DgHostContext& context) {
  return context.clock ? *context.clock : platform::SystemClock();
}

// The buffers start zero-filled, so a path that was not read counts as an empty string.
struct PortPaths {
  std::vector<char16_t> instance = std::vector<char16_t>(kPathChars, u'\0');
  std::vector<char16_t> device = std::vector<char16_t>(kPathChars, u'\0');
};

// The port's two paths from the main window's table; both empty without one.
PortPaths ReadPortPaths(int port) {
  // On failure a new PortPaths is returned instead of this one, so nothing partly read is taken
  // for a path.
  PortPaths paths;
  const window::UIDeviceTable* table = window::GetUIDeviceTable();
  if (!table || !table->ReadPaths(port, paths.instance.data(), paths.device.data()))
    return PortPaths{};
  return paths;
}

// The static registers the message once per process, on first use.
std::uint32_t ShowMessage() {
  static const std::uint32_t message =
      platform::RegisterWindowMessage(UWM_SHOW_MSG_TO_PORT_MSG_NAME);
  return message;
}

void ReportProgress(std::uint8_t port, std::uint8_t* status, float fraction, bool keep) {
  if (port >= kBoardPorts || !status) return;
  const DgHostContext context = ContextOf(port);
  _stShowMsgToPort record{};
  record.Port = port;
  // The bit is read, then cleared before the stage is taken. Status 0x45 thus becomes stage 5 and
  // is still sent, although stage 5 is not otherwise among those sent.
  const bool late = (*status & kNotCalledBit) != 0;
  *status = static_cast<std::uint8_t>(*status & ~kNotCalledBit);
  const std::uint8_t stage = *status;
  const bool send = late || stage == 0 || stage == 1 || stage == 2 || stage == 7;
  const std::u16string text = StageText(stage, fraction, context.language);
  device::SetMainText(record, text);
  if (stage == kCheckPointStage && context.check_point) context.check_point(u"Check point");
  // Read after the check-point box has closed, so that a drive removed or a port stopped while it
  // was open is noticed. The text was built earlier and still names the reported stage.
  const PortPaths paths = ReadPortPaths(port);
  if ((paths.device[0] == u'\0' || IsPortAborted(port)) && *status != kTimedOut &&
      *status != kTimedOut2)
    *status = kStopStatus;
  // Comes after the stop request is written, so a stop is what gets recorded.
  if (keep) RecordDgStatus(port, *status);
  // Sending depends on the instance path only; the text still goes out when the device path is
  // empty.
  if (send && paths.instance[0] != u'\0') {
    // The record lives on this stack: a send that times out is withdrawn.
    platform::SendMessageTimeout(window::GetMainWindow(), ShowMessage(),
                                 reinterpret_cast<platform::WParam>(&record), 0, kSendTimeout,
                                 nullptr, ClockOf(context));
  }
}

}  // namespace

void SetDgHostContext(int port, DgHostContext context) {
  if (port < 0 || port >= kBoardPorts) return;
  Contexts& c = AllContexts();
  std::lock_guard<std::mutex> lock(c.mu);
  c.ports[static_cast<std::size_t>(port)] = std::move(context);
}

// Puts back the defaults: system clock, English and no check-point box.
void ClearDgHostContext(int port) { SetDgHostContext(port, DgHostContext{}); }

// The engine's own timeout, user data and target are ignored; the timeout is chosen from the
// operation byte instead.
int HostScsiCmdCallback(std::uint32_t, std::uint8_t, SptiCommand* request, int, std::uint8_t port) {
  if (!request || port >= kBoardPorts) return 0;
  // A port whose drive once stopped answering gets no more tries in this job:
  // the engines then reach their own failure at once instead of spending the
  // transport's retries on each of their remaining commands.
  if (g_PortScsiRetryExhausted[port].load() == 1) return 0;
  // The reference is to the clock object itself, not to the temporary context copy, so it stays
  // valid as long as that clock lives.
  platform::Clock& clock = ClockOf(ContextOf(port));
  // The pass-through's own retry waits run on the port's clock too.
  const platform::ScopedThreadClock on_port_clock(clock);
  // A missing or one-byte command block counts as operation 0 and gets the shorter timeout.
  const std::uint8_t op = request->Cdb && request->CdbLength > 1 ? request->Cdb[1] : 0;
  const auto timeout = static_cast<unsigned short>(
      op == kLongOpEngine || op == kLongOpInit ? kHostLongTimeoutS : kHostTimeoutS);
  for (int attempt = 1; attempt <= kHostCommandTries; ++attempt) {
    // The path is read again on each try because the table may change during the wait. An empty
    // path ends the command without marking the port as exhausted.
    const PortPaths paths = ReadPortPaths(port);
    if (paths.device[0] == u'\0') return 0;
    if (IssueScsiCmdBySpti(paths.device.data(), request, nullptr, timeout) != 0) return 1;
    // Must directly follow the failed command, before another system call can replace the error.
    const std::uint32_t error = platform::GetLastError();
    // A completed command with a bad status: the drive answers.
    if (error == platform::kErrorSuccess) return 0;
    // Any other failure is the transport's, after all its own attempts.
    if (error != platform::kErrorFileNotFound) break;
    // There is no wait after the last try, so 300 tries wait 299 times.
    if (attempt < kHostCommandTries) clock.Sleep(kRetryWait);
  }
  // Reached after the last try on an unopened path or at once on another transport failure. While
  // the flag stays 1, later commands on this port return 0 at the top.
  g_PortScsiRetryExhausted[port].store(1);
  return 0;
}

void HostProgressCallback(std::uint8_t port, std::uint8_t, std::uint8_t* status, float fraction) {
  ReportProgress(port, status, fraction, true);
}

void ReportOwnProgress(std::uint8_t port, std::uint8_t* status, float fraction) {
  ReportProgress(port, status, fraction, false);
}

std::u16string StageText(std::uint8_t stage, float fraction, resources::UiLanguage language) {
  // A fraction of 0.5 shows as 50.0%. Stage 1 alone has a fixed text and two decimals.
  const double percent = static_cast<double>(fraction) * 100.0;
  auto named = [&](std::uint32_t id) {
    return platform::Format(u"%s... %.1f%%", resources::LoadStringText(id, language), percent);
  };
  switch (stage) {
    case 0:
      return named(50000);
    case 1:
      return platform::Format(u"Build Table... %.02f%%", percent);
    case 2:
    case 7:
      return named(50001);
    case 3:
    case 4:
    case 5:
      return named(50002);
    case 6:
      return named(50003);
    case 14:
      return named(50004);
    default:
      return {};
  }
}

void SetDGTimingParams(_stSort_Info_K641* record, CDGK641A& device) {
  if (!record) return;
  const auto& cis = device.CISInfo();
  // Stays 120 for nibble 4 and for values without a case.
  int speed = 120;
  switch (cis[39] & 0x0F) {
    case 0: speed = 30; break;
    case 1: speed = 60; break;
    case 2: speed = 80; break;
    case 3: speed = 96; break;
    case 5: speed = 156; break;
    case 6: speed = 192; break;
    default: break;
  }
  // The + 2 keeps the divisor between 2 and 32, so the division below cannot be by zero.
  const int divisor = (cis[26] & 0x0F) + (cis[26] >> 4) + 2;
  // Whole-number division: at speed 120, byte 26 = 0x33 gives 120 / 8 = 15 and level 0, while 0x10
  // gives 120 / 3 = 40 and level 2.
  const int cycle = speed / divisor;
  int level = cycle == 15 ? 0 : cycle == 40 ? 2 : 1;
  // A nonzero clock setting overrides the computed level.
  if (device.Settings()->DIDeroOption.DCISClock != 0) level = 1;
  device.ClearImageByte12();
  record->bFreqLevel = 0;
  // Cleared first, so the timing bytes after the three set below are zero.
  std::fill(std::begin(record->bTiming), std::end(record->bTiming), 0);
  record->bTiming[0] = cis[25];
  // Keeps the top three bits of byte 39 and puts the level in the low ones: 0x64 with level 2
  // gives 0x62.
  const auto mixed = static_cast<std::uint8_t>((cis[39] & 0xE0) | level);
  record->bTiming[1] = mixed;
  record->bTiming[2] = mixed;
}

}  // namespace qv::jobs
