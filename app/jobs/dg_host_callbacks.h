// The two host callbacks that the flash initialisation engine (and the sorting
// engine it runs) reach the drive and the port through, and the timing bytes
// of the engine's input record.
//
// Both callbacks run on the port's worker thread. What they need of the port
// besides the per-port globals (its clock, the language of its texts, the
// check-point prompt) comes from the port's host context, which the device
// object sets before it hands the callbacks to an engine.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/clock.h"
#include "resources/string_table.h"
#include "shared/dginit_k641_records.h"
#include "shared/spti_command.h"

namespace qv::jobs {

class CDGK641A;

inline constexpr int kHostCommandTries = 300;
inline constexpr int kHostLongTimeoutS = 300;
inline constexpr int kHostTimeoutS = 90;

struct DgHostContext {
  platform::Clock* clock = nullptr;  // null: the system clock
  resources::UiLanguage language = resources::UiLanguage::kEnglish;
  // Shows the modal "Check point" box (OK) and returns when it is closed.
  std::function<void(std::u16string_view)> check_point;
};

// The port's context from now on (ports 0..31; others are ignored).
void SetDgHostContext(int port, DgHostContext context);
void ClearDgHostContext(int port);

// One engine command on the port's drive: 300 tries (1 once the port's tries
// were used up in this job) while the path cannot be opened, 1 s apart; 300 s
// for operations 0xEE and 0x03, else 90 s. Nonzero when it completed.
int HostScsiCmdCallback(std::uint32_t user_data, std::uint8_t target, SptiCommand* request,
                        int timeout_s, std::uint8_t port);

// The engine's stage on the port; writes the stop request 0x84 into *status
// when the drive is gone or the port was stopped (never over 0x91 or 0x93).
void HostProgressCallback(std::uint8_t port, std::uint8_t target, std::uint8_t* status,
                          float fraction);
// The same, for a status byte of the host's own: what it holds is not kept as
// the engine's last status.
void ReportOwnProgress(std::uint8_t port, std::uint8_t* status, float fraction);

// The port text of a stage (empty for a stage without one).
std::u16string StageText(std::uint8_t stage, float fraction, resources::UiLanguage language);

// Record bytes 200380-200398 from the device's CIS and the settings; byte 12
// of the device's boot-information image is cleared.
void SetDGTimingParams(_stSort_Info_K641* record, CDGK641A& device);

}  // namespace qv::jobs
