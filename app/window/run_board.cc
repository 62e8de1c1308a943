/*
 * Books each port's state, result and texts through a run. A start queues ports and raises
 * running_; AddSuccess and AddFail record an end and lower it through FinishPortRun, which reports
 * when none is left. Display changes mark the port through Touch, and TakeChanged hands the marked
 * ports over once. ended_ keeps what a job left on a port from PortRemoved to PortReturned.
 * Nothing here locks, so calls must stay on one thread.
 */
#include "window/run_board.h"

#include <cstring>

#include "platform/format.h"

namespace qv::window {

PortMessage ReadPortMessage(const _stShowMsgToPort* r) {
  // The record is packed: each field is copied out on its own.
  PortMessage m;
  auto i32 = [](const void* at) {
    std::int32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
  };
  auto text = [](const char16_t* at, std::size_t cap) {
    // Sized for MainText, the longest field read here; a larger cap would overrun it.
    char16_t buf[260];
    std::memcpy(buf, at, cap * sizeof(char16_t));
    // The scan stops at cap, so a field filled to its end without a NUL is taken whole.
    std::size_t n = 0;
    while (n < cap && buf[n] != 0) ++n;
    return std::u16string(buf, n);
  };
  m.port = r->Port;
  m.main_color = static_cast<std::uint32_t>(i32(&r->MainColor));
  m.main_text = text(r->MainText, 260);
  m.main_layout = i32(&r->MainLayout);
  m.sub_text = text(r->SubText, 10);
  m.sub_color = static_cast<std::uint32_t>(i32(&r->SubColor));
  m.sub_layout = i32(&r->SubLayout);
  m.sub_background = i32(&r->SubBackground);
  m.main_background = i32(&r->MainBackground);
  m.status_code = i32(&r->StatusCode);
  return m;
}

RunBoard::RunBoard(const resources::UiTextTable& texts, Trace trace)
    : texts_(&texts), trace_(std::move(trace)) {}

// Checks against 32, the size of the port arrays, and not against n_, so an end reported past the
// board is still counted.
bool RunBoard::ValidPort(int port, const char16_t* what) {
  if (port >= 0 && port < 32) return true;
  if (trace_) trace_(platform::Format(u"[%s].Port %d out of range !!\n", std::u16string(what), port));
  return false;
}

std::u16string RunBoard::StartText() const {
  switch (action_item_) {
    case 1: return (*texts_)[16];
    case 2: return (*texts_)[17];
    default: return (*texts_)[68];
  }
}

// Only the strings go; colours and marks stay, so callers reset those themselves.
void RunBoard::ClearTexts(int p) {
  display_[p].main.text.clear();
  display_[p].sub.text.clear();
  Touch(p);
}

void RunBoard::SetMainText(int p, std::uint32_t color, std::u16string text, bool centred, bool mark) {
  if (p < 0 || p >= n_) return;
  PortText& t = display_[p].main;
  t.color = color;
  t.text = std::move(text);
  t.centred = centred;
  t.mark = mark;
  Touch(p);
}

bool RunBoard::StartMP(const std::function<bool(int)>& holds_device,
                       const std::function<bool(int)>& selected,
                       const std::function<bool(int)>& add) {
  bool any = false;
  // This pass only asks, so a start with nothing to run leaves the last run's results on display.
  for (int p = 0; p < n_ && !any; ++p) any = holds_device(p) && selected(p);
  if (!any) return false;  // nothing on the board changes
  running_ = 0;
  for (int p = 0; p < n_; ++p) {
    ForgetEnd(p);
    display_[p].main.color = 0;
    display_[p].sub.mark = false;
    display_[p].main.mark = false;
    ClearTexts(p);
    // Set before add is tried, so a port that is not queued does not keep its state from the last
    // run.
    state_[p] = kPortIdle;
    if (holds_device(p) && selected(p) && add(p)) {
      ++running_;
      state_[p] = kPortRunning;
      ++started_;
      SetMainText(p, 0, StartText(), true, false);
    }
  }
  if (running_ > 0) EnableRunControls(false);
  return running_ > 0;
}

bool RunBoard::StartPort(int p, bool holds_device, bool selected,
                         const std::function<bool(int)>& add) {
  if (p < 0 || p >= n_ || !holds_device || !selected) return false;
  // Asked before anything changes, so a refused port keeps its texts and state. running_ is then
  // raised, not reset as in StartMP, because other ports may be running.
  if (!add(p)) return false;
  ForgetEnd(p);
  ++running_;
  state_[p] = kPortRunning;
  display_[p].main.color = 0;
  SetMainText(p, 0, StartText(), true, display_[p].main.mark);
  EnableRunControls(false);
  return true;
}

void RunBoard::StopMP(bool auto_mp) {
  if (auto_mp) EnableRunControls(true);
}

void RunBoard::Refresh(const std::function<bool(int)>& clear_sub_mark) {
  for (int p = 0; p < n_; ++p) {
    ForgetEnd(p);
    state_[p] = kPortIdle;
    ClearTexts(p);
    if (clear_sub_mark && clear_sub_mark(p)) display_[p].sub.mark = false;
  }
}

void RunBoard::ForgetEnd(int p) { ended_[p] = Ended{}; }

void RunBoard::PortRemoved(int p, bool reserve_results, std::u16string_view device) {
  if (p < 0 || p >= 32) return;
  Ended& e = ended_[p];
  // The copy must be taken before the code below clears the texts and state. The empty-device test
  // stops a second removal from overwriting it with cleared texts.
  if (e.ended && e.device.empty() && !device.empty()) {
    e.device = device;
    e.display = display_[p];
    e.state = state_[p];
  }
  // An idle port has no result to reserve. Since each removal leaves the port idle, a second one
  // clears even reserved texts.
  if (!reserve_results || state_[p] == kPortIdle) {
    display_[p].sub.mark = false;
    display_[p].main.mark = false;
    ClearTexts(p);
  }
  state_[p] = kPortIdle;
}

bool RunBoard::PortReturned(int p, std::u16string_view device) {
  if (p < 0 || p >= 32) return false;
  Ended& e = ended_[p];
  if (!e.ended || e.device.empty() || e.device != device) return false;
  display_[p] = e.display;
  state_[p] = e.state;
  e.device.clear();  // on the port again; a later removal keeps the texts anew
  Touch(p);
  return true;
}

bool RunBoard::FinishPortRun(bool auto_mp) {
  // The guard keeps the unsigned running_ from wrapping to 255. With two ports running, the first
  // end returns false and the second true.
  if (running_ > 0) --running_;
  if (running_ != 0) return false;
  if (!auto_mp) EnableRunControls(true);
  return true;
}

bool RunBoard::AddSuccess(int p, std::intptr_t value, bool holds_device, bool auto_mp) {
  if (!ValidPort(p, u"OnAddMPSuccessCount")) return false;
  ++pass_;
  if (holds_device) {
    // A fresh record drops any earlier job's copy; its empty device means the drive is still on
    // the port.
    ended_[p] = Ended{true};
    state_[p] = kPortPassed;
    result_[p] = kResultPass;
  } else {
    state_[p] = kPortIdle;
    result_[p] = static_cast<int>(value);
  }
  return FinishPortRun(auto_mp);
}

bool RunBoard::AddFail(int p, std::intptr_t code, bool holds_device, bool auto_mp) {
  if (!ValidPort(p, u"OnAddMPFailCount")) return false;
  ++fail_;
  if (holds_device) {
    ended_[p] = Ended{true};
    state_[p] = kPortFailed;
    result_[p] = static_cast<int>(code);
  } else {
    state_[p] = kPortIdle;
    result_[p] = p;
  }
  return FinishPortRun(auto_mp);
}

bool RunBoard::ShowMessage(const PortMessage& m, bool holds_device, bool locating) {
  if (!ValidPort(m.port, u"OnShowMsgToPort")) return false;
  const int p = m.port;
  if (!holds_device && !locating) {
    // These three codes are shown even with no device on the port, which then goes idle; other
    // messages for an empty port are dropped unless it is being located.
    bool speed_failure = m.status_code == 62625 || m.status_code == 62626 || m.status_code == 62627;
    if (!speed_failure) return false;
    state_[p] = kPortIdle;
  }
  if (p >= n_) return true;  // no display beyond the board
  display_[p].sub.mark = m.sub_background != 0;
  display_[p].main.mark = m.main_background != 0;
  SetMainText(p, m.main_color, m.main_text, m.main_layout == 0, m.main_background != 0);
  PortText& sub = display_[p].sub;
  if (!m.sub_text.empty()) {
    sub.color = m.sub_color;
    // Up to three characters get the larger font: "99%" is drawn at 25, "100%" at 18.
    sub.font_size = m.sub_text.size() < 4 ? 25 : 18;
    sub.centred = m.sub_layout == 0;
    sub.mark = m.sub_background != 0;
    sub.text = m.sub_text;
  } else {
    sub.text.clear();
  }
  Touch(p);
  return true;
}

// Lists ports in ascending order and clears each flag as it goes, so a port changed several times
// appears once.
std::vector<int> RunBoard::TakeChanged() {
  std::vector<int> out;
  for (int p = 0; p < 32; ++p)
    if (changed_[p]) {
      out.push_back(p);
      changed_[p] = false;
    }
  return out;
}

}  // namespace qv::window
