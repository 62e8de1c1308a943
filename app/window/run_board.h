// The run bookkeeping of the port board, free of any toolkit: which ports run,
// passed or failed, the counters, whether the run controls are enabled, and
// what each port's two texts show. The window calls these on its UI thread and
// paints the result.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "resources/ui_text_table.h"
#include "shared/show_msg_to_port.h"

namespace qv::window {

inline constexpr std::uint32_t kIdleBkColor = 0xFFFFE0;  // RGB 224,255,255
inline constexpr std::uint32_t kMarkBkColor = 0x00FFFF;  // RGB 255,255,0
inline constexpr std::uint32_t kIdleTextColor = 0x808000;  // RGB 0,128,128
inline constexpr int kResultPass = 9999;

enum PortStateValue { kPortIdle = 0, kPortPassed = 1, kPortFailed = 2, kPortRunning = 3 };

struct PortText {
  std::u16string text;
  std::uint32_t color = kIdleTextColor;
  bool centred = true;  // SS_CENTERIMAGE
  bool mark = false;    // painted with the mark colour
  int font_size = 0;    // sub text: the "Courier New" height (25 or 18); 0 = unchanged
  bool operator==(const PortText&) const = default;
};

struct PortDisplay {
  PortText main;
  PortText sub;
};

// The port display record as the handler reads it, field by field, while the
// sender waits.
struct PortMessage {
  int port = 0;
  std::uint32_t main_color = 0;
  std::u16string main_text;
  int main_layout = 0;
  std::u16string sub_text;
  std::uint32_t sub_color = 0;
  int sub_layout = 0;
  int sub_background = 0;
  int main_background = 0;
  int status_code = 0;
};
PortMessage ReadPortMessage(const _stShowMsgToPort* record);

class RunBoard {
 public:
  using Trace = std::function<void(const std::u16string&)>;
  explicit RunBoard(const resources::UiTextTable& texts, Trace trace = {});

  void SetBoardPorts(int n) { n_ = n; }
  int board_ports() const { return n_; }
  void SetActionItem(int action) { action_item_ = action; }

  // Start MP: every port below n is cleared; each that holds a device and is
  // selected is queued through `add`; true when any port was queued (the run
  // controls are then disabled).
  bool StartMP(const std::function<bool(int)>& holds_device, const std::function<bool(int)>& selected,
               const std::function<bool(int)>& add);
  // The port menu's Start for one port; true when queued.
  bool StartPort(int port, bool holds_device, bool selected, const std::function<bool(int)>& add);
  // Stop MP; with Auto MP ticked the controls come back at once.
  void StopMP(bool auto_mp);
  // Refresh: every port idle, both texts cleared (the sub background only of
  // the ports `clear_sub_mark` names).
  void Refresh(const std::function<bool(int)>& clear_sub_mark = {});
  // A removal that resets the port's display (unless results are reserved).
  // When `device` leaves the port whose job ended, that job's texts, colours
  // and state are kept for its return.
  void PortRemoved(int port, bool reserve_results, std::u16string_view device = {});
  // `device` arrives on `port`: when it is the drive that left the port after
  // its job ended (a rollback re-enumerates it), the job's texts, colours and
  // state come back and the result is true; the arrival then shows nothing of
  // its own. Kept until a new job starts on the port or the board is
  // refreshed.
  bool PortReturned(int port, std::u16string_view device);

  // Count messages: true when this was the last running port (RunningCount 0).
  bool AddSuccess(int port, std::intptr_t value, bool holds_device, bool auto_mp);
  bool AddFail(int port, std::intptr_t code, bool holds_device, bool auto_mp);
  // The port display record; false when it was dropped.
  bool ShowMessage(const PortMessage& m, bool holds_device, bool locating);

  void SetMainText(int port, std::uint32_t color, std::u16string text, bool centred, bool mark);
  void ClearTexts(int port);

  int port_state(int p) const { return state_[p]; }
  int port_result(int p) const { return result_[p]; }
  void set_port_state(int p, int s) { state_[p] = s; }
  int running() const { return running_; }
  int started() const { return started_; }
  int passed() const { return pass_; }
  int failed() const { return fail_; }
  void ResetCounters() { started_ = pass_ = fail_ = 0; }
  bool controls_enabled() const { return controls_enabled_; }
  void EnableRunControls(bool on) { controls_enabled_ = on; }
  const PortDisplay& display(int p) const { return display_[p]; }
  // Ports whose display changed since the last call (the window repaints them).
  std::vector<int> TakeChanged();

 private:
  bool ValidPort(int port, const char16_t* what);
  bool FinishPortRun(bool auto_mp);
  void Touch(int p) { changed_[p] = true; }
  void ForgetEnd(int p);
  std::u16string StartText() const;

  const resources::UiTextTable* texts_;
  Trace trace_;
  int n_ = 16;
  int action_item_ = 0;
  std::array<int, 32> state_{};
  std::array<int, 32> result_{};
  std::uint8_t running_ = 0;
  int started_ = 0, pass_ = 0, fail_ = 0;
  bool controls_enabled_ = true;
  std::array<PortDisplay, 32> display_{};
  std::array<bool, 32> changed_{};
  // A port whose job ended with its drive on it, and what the job left there
  // once that drive went away.
  struct Ended {
    bool ended = false;
    std::u16string device;  // empty while the drive is on the port
    PortDisplay display;
    int state = kPortIdle;
  };
  std::array<Ended, 32> ended_{};
};

}  // namespace qv::window
