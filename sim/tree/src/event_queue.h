// The tree's event thread: changes due later on the tree's clock and the device
// notifications, delivered in order, and the window registrations.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/device_events.h"
#include "platform/thread.h"

namespace sim::internal {

class EventQueue : public platform::DeviceEvents {
 public:
  explicit EventQueue(platform::Clock& clock);
  ~EventQueue() override;
  // Ends the thread; what is still queued is dropped and later posts are too.
  // Not from a job.
  void Stop();

  // Runs `job` on the event thread once the clock reaches `due`; jobs run one at a
  // time, by due time, then in the order posted. Any thread, also from a job.
  void Post(platform::Millis due, std::function<void()> job);
  // Queues one notification for the windows registered for it now.
  void PostBroadcast(platform::WParam event, const platform::DeviceBroadcast& broadcast);
  // The same without waking the event thread, for a caller that holds the
  // tree's lock: the thread is woken by WakeHeld() once the lock is let go, so
  // that a change does not hold the tree while it wakes the thread for each
  // of its notifications.
  void PostBroadcastHeld(platform::WParam event, const platform::DeviceBroadcast& broadcast);
  void WakeHeld() {
    if (held_.load(std::memory_order_relaxed) && held_.exchange(false)) cv_.notify_all();
  }
  // Sends a notification to the matching registered windows, waiting for each.
  // A send that has begun when its registration ends is still delivered.
  void Broadcast(platform::WParam event, const platform::DeviceBroadcast& broadcast);
  // See UsbTree::WaitIdle.
  bool WaitIdle(std::chrono::milliseconds real_limit);

  Registration RegisterDeviceInterfaces(platform::Hwnd window, const platform::Guid& g) override;
  Registration RegisterVolumes(platform::Hwnd window) override;
  bool Unregister(Registration registration) override;

 private:
  void Body();
  bool DueLocked() const;

  platform::Clock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;       // new job, stop
  std::condition_variable idle_cv_;  // a job finished
  std::multimap<std::pair<platform::Millis, std::uint64_t>, std::function<void()>> jobs_;
  std::uint64_t next_seq_ = 0;  // guarded by mu_
  bool running_job_ = false;    // guarded by mu_
  platform::Millis running_due_{0};  // guarded by mu_: the running job's due time
  bool stop_ = false;           // guarded by mu_
  bool changed_ = false;        // guarded by mu_: a job came while waiting
  std::atomic<bool> held_{false};  // a job came whose wake-up was held back

  platform::DeviceBroadcastTable windows_;

  std::unique_ptr<platform::Thread> thread_;  // last: started after the rest
};

}  // namespace sim::internal
