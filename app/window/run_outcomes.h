// What each port's last count message of a run reported. The board's own
// state is no record of it: a drive that fails and re-enumerates after its
// rollback puts its port back to idle, though the failure was reported (and
// shown) before. Summaries of a run read this instead.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qv::window {

enum class PortOutcomeKind { kNotReported, kPassed, kFailed };

struct PortOutcome {
  PortOutcomeKind kind = PortOutcomeKind::kNotReported;
  int result = 0;    // the pass mark (9999) or the failure code
  std::string text;  // the main text of the count's final record
  bool text_taken = false;
};

class RunOutcomes {
 public:
  // A success or failure count for `port` (0-31; others are ignored): the
  // last one of a port is its outcome. `value` is the message's value (the
  // failure code; a success's value is not its result). `text` is what the
  // port shows now; the job's final record follows its count and replaces it.
  void NoteCount(int port, bool passed, std::intptr_t value, std::string text);
  // A port display record of `port`, shown or not, with its status code: the
  // first after a count with a code is that count's final record (a job's
  // final record carries its result code; the station's own placement and
  // detection texts carry none). Later ones, and those before any count,
  // change nothing.
  void NoteRecord(int port, int status_code, std::string text);
  const PortOutcome& outcome(int port) const;
  bool reported(int port) const { return outcome(port).kind != PortOutcomeKind::kNotReported; }
  void Clear() { outcomes_.fill(PortOutcome{}); }
  void Clear(int port) {
    if (port >= 0 && port < static_cast<int>(outcomes_.size())) outcomes_[port] = PortOutcome{};
  }

 private:
  std::array<PortOutcome, 32> outcomes_{};
};

// "passed", "failed" or "not reported".
const char* OutcomeLabel(PortOutcomeKind kind);

}  // namespace qv::window
