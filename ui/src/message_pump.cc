#include "ui/message_pump.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace qv::ui {

MessagePump::MessagePump(platform::MessageLoop& loop, platform::Clock& clock)
    : loop_(loop), clock_(clock) {
  fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                   [this] { OnNotifier(); });
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { PumpNow(); });
  int fd = fd_;
  loop_.SetWakeCallback([fd] {
    std::uint64_t one = 1;
    // A full counter still leaves the descriptor readable: the wake is not lost.
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  });
  // Whatever arrived before the notifier existed.
  QTimer::singleShot(0, notifier_.get(), [this] { PumpNow(); });
}

MessagePump::~MessagePump() {
  loop_.SetWakeCallback({});
  timer_.stop();
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void MessagePump::OnNotifier() {
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
  ++wakes_;
  PumpNow();
}

std::size_t MessagePump::PumpNow() {
  // A handler that opens a modal dialog comes back here through the nested
  // loop; the platform loop handles the nesting itself.
  std::size_t handled = loop_.Pump();
  ArmTimer();
  return handled;
}

void MessagePump::ArmTimer() {
  platform::Millis due = loop_.NextTimerDue();
  if (due == platform::kInfinite) {
    timer_.stop();
    return;
  }
  auto wait = std::max<std::int64_t>(0, (due - clock_.Now()).count());
  timer_.start(static_cast<int>(std::min<std::int64_t>(wait, 24 * 3600 * 1000)));
}

}  // namespace qv::ui
