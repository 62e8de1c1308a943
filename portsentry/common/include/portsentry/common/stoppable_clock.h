// A clock whose sleeps end early once a stop flag is set, for the detection
// threads of both programs: no thread keeps its owner's stop waiting through
// its retry waits.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/clock.h"

namespace portsentry {

class StoppableClock : public platform::Clock {
 public:
  StoppableClock(platform::Clock& base, const std::atomic<bool>& stopping)
      : base_(base), stopping_(stopping) {}
  platform::Millis Now() const override { return base_.Now(); }
  void Sleep(platform::Millis duration) override {
    const platform::Millis slice(10);
    for (platform::Millis left = duration; left > platform::Millis(0) && !stopping_.load();
         left -= slice)
      base_.Sleep(std::min(left, slice));
  }
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 platform::Millis deadline, const std::function<bool()>& ready) override {
    return base_.WaitUntil(lock, cv, deadline, ready);
  }

 private:
  platform::Clock& base_;
  const std::atomic<bool>& stopping_;
};

}  // namespace portsentry
