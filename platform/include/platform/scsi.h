// SCSI pass-through: one command with data and sense to a device path.
//
// A transport opens a device path (a disk or CD-ROM interface path, or a volume
// path "\\.\X:") and executes one request on the open device at a time per call;
// each outcome is classified once, here, into "the request failed", "completed
// with a SCSI status other than good" and "good". Nothing above the platform sees
// a backend's own request format. The simulated backend lives in sim/; a Linux
// SG_IO backend goes behind the same interface.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace platform {

enum class ScsiDirection : std::uint8_t { kOut = 0, kIn = 1, kNone = 2 };

// How the caller stages the data: inside its own request block (buffered, one copy
// each way) or in its own buffer (direct). Backends may move both forms alike.
enum class ScsiForm : std::uint8_t { kBuffered, kDirect };

inline constexpr std::size_t kMaxCdbBytes = 16;
inline constexpr std::uint8_t kScsiStatusGood = 0x00;
inline constexpr std::uint8_t kScsiStatusCheckCondition = 0x02;

struct ScsiRequest {
  ScsiDirection direction = ScsiDirection::kNone;
  std::span<const std::uint8_t> cdb;  // 1 to kMaxCdbBytes bytes
  // kOut: read from; kIn: written to (up to its size); kNone: empty.
  std::span<std::uint8_t> data;
  // Room for the sense bytes; its size is the sense length the caller asks for.
  std::span<std::uint8_t> sense;
  std::uint32_t timeout_seconds = 0;
  ScsiForm form = ScsiForm::kBuffered;
};

enum class ScsiOutcome : std::uint8_t {
  kRequestFailed,  // the request did not complete; ScsiResult::error says why
  kStatus,         // completed with a non-zero SCSI status; sense as reported
  kGood,           // completed with status good
};

struct ScsiResult {
  ScsiOutcome outcome = ScsiOutcome::kRequestFailed;
  std::uint32_t error = 0;        // kRequestFailed: a system error (system_error.h)
  std::uint8_t status = 0;        // SCSI status byte of a completed request
  std::uint8_t sense_length = 0;  // sense bytes written to the request's sense span
  std::uint32_t transferred = 0;  // data bytes moved
};

// The one classification of a finished request.
constexpr ScsiOutcome ClassifyScsi(bool completed, std::uint8_t status) {
  if (!completed) return ScsiOutcome::kRequestFailed;
  return status == kScsiStatusGood ? ScsiOutcome::kGood : ScsiOutcome::kStatus;
}

// An open device path. Closed when destroyed.
class ScsiDevice {
 public:
  virtual ~ScsiDevice() = default;
  // Executes one request and returns when it has finished (or failed). The spans
  // must stay valid during the call; a request whose CDB is empty or longer than
  // kMaxCdbBytes fails with kErrorInvalidParameter. One call at a time per device
  // object; different objects may be used on different threads at once.
  virtual ScsiResult Execute(const ScsiRequest& request) = 0;
};

class ScsiTransport {
 public:
  virtual ~ScsiTransport() = default;
  // Opens `path` for reading and writing, sharing read and write, existing devices
  // only. Null on failure with the reason in *error (if given): kErrorFileNotFound
  // when no such device is there (also while a drive re-enumerates). Any thread.
  virtual std::unique_ptr<ScsiDevice> Open(std::u16string_view path, std::uint32_t* error) = 0;
};

// Forwards every call to another transport, so that a test overrides one method.
class ScsiTransportWrapper : public ScsiTransport {
 public:
  explicit ScsiTransportWrapper(ScsiTransport& target) : target_(target) {}
  std::unique_ptr<ScsiDevice> Open(std::u16string_view path, std::uint32_t* error) override {
    return target_.Open(path, error);
  }
  ScsiTransport& target() const { return target_; }

 private:
  ScsiTransport& target_;
};

// The process's transport, installed by the program's start (or a test); null
// until then. It must outlive its use. Any thread.
ScsiTransport* ScsiTransportBackend();
void SetScsiTransportBackend(ScsiTransport* transport);

}  // namespace platform
