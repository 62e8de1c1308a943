/*
 * Holds one entry per port in a fixed array. A count overwrites the port's entry whole, and one
 * later display record may then replace its text. A port outside the array changes nothing and
 * reads as not reported.
 */
#include "window/run_outcomes.h"

#include <utility>

#include "window/run_board.h"

namespace qv::window {

void RunOutcomes::NoteCount(int port, bool passed, std::intptr_t value, std::string text) {
  if (port < 0 || port >= static_cast<int>(outcomes_.size())) return;
  PortOutcome& o = outcomes_[port];
  o.kind = passed ? PortOutcomeKind::kPassed : PortOutcomeKind::kFailed;
  o.result = passed ? kResultPass : static_cast<int>(value);
  o.text = std::move(text);
  // Lets the new count take a record of its own, even if the port's previous count already had
  // one.
  o.text_taken = false;
}

void RunOutcomes::NoteRecord(int port, int status_code, std::string text) {
  if (port < 0 || port >= static_cast<int>(outcomes_.size())) return;
  PortOutcome& o = outcomes_[port];
  // A record with code 0 does not use up the count's turn: after a count, records with codes 0 and
  // then 9999 leave the second record's text.
  if (o.kind == PortOutcomeKind::kNotReported || o.text_taken || status_code == 0) return;
  o.text = std::move(text);
  o.text_taken = true;
}

const PortOutcome& RunOutcomes::outcome(int port) const {
  // Static, so the reference returned for a port out of range stays valid after the call.
  static const PortOutcome kNone{};
  if (port < 0 || port >= static_cast<int>(outcomes_.size())) return kNone;
  return outcomes_[port];
}

const char* OutcomeLabel(PortOutcomeKind kind) {
  switch (kind) {
    case PortOutcomeKind::kPassed: return "passed";
    case PortOutcomeKind::kFailed: return "failed";
    default: return "not reported";
  }
}

}  // namespace qv::window
