// Qt drives the UI thread's platform message loop: a wake from any thread only
// writes an eventfd; a socket notifier on the UI thread sees it, pumps the loop
// (sent messages first, then what is posted, then due timers) and re-arms one
// single-shot timer for the loop's next due timer. Because the notifier is an
// ordinary Qt event source, sends are handled inside modal dialogs and menus too.
// Nothing but the UI thread touches Qt: other threads only write the eventfd.
#pragma once

#include <QSocketNotifier>
#include <QTimer>
#include <cstddef>
#include <memory>

#include "platform/clock.h"
#include "platform/window.h"

namespace qv::ui {

class MessagePump {
 public:
  // Construct on the UI thread, after the QApplication and the loop; destroy
  // before either. The loop's timers are due on `clock`.
  explicit MessagePump(platform::MessageLoop& loop, platform::Clock& clock = platform::SystemClock());
  ~MessagePump();
  MessagePump(const MessagePump&) = delete;
  MessagePump& operator=(const MessagePump&) = delete;

  // Pumps now, on the UI thread, and re-arms the timer. How many messages were
  // handled. Fake-clock tests call it after moving the time.
  std::size_t PumpNow();
  // How many wakes the notifier has seen.
  std::size_t Wakes() const { return wakes_; }

 private:
  void OnNotifier();
  void ArmTimer();

  platform::MessageLoop& loop_;
  platform::Clock& clock_;
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer timer_;
  std::size_t wakes_ = 0;
};

}  // namespace qv::ui
