// Owned threads: started by an owner, always joined, never detached.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "platform/clock.h"
#include "platform/sync.h"

namespace platform {

class Thread {
 public:
  // Runs `body` on a new thread. Null when the system gives no thread (the
  // reason goes to the debug output). An exception that leaves `body` is traced
  // and ends the body, not the process.
  static std::unique_ptr<Thread> Start(std::function<void()> body);

  // Joins: waits without limit for the body to return.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Waits at most `timeout` on `clock` for the body to return. True when it has;
  // the thread is then joined. Call from the owner only.
  bool Join(Millis timeout = kInfinite, Clock& clock = SystemClock());
  bool Finished() const { return done_.IsSet(); }
  std::thread::id Id() const { return thread_.get_id(); }

 private:
  Thread() = default;

  Event done_{Event::Mode::kManualReset};
  std::thread thread_;
};

}  // namespace platform
