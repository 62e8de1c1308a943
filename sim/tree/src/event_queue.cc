#include "event_queue.h"

#include <pthread.h>

namespace sim::internal {

EventQueue::EventQueue(platform::Clock& clock) : clock_(clock) {
  thread_ = platform::Thread::Start([this] { Body(); });
}

EventQueue::~EventQueue() { Stop(); }

void EventQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    jobs_.clear();
  }
  cv_.notify_all();
  thread_.reset();  // joins
}

void EventQueue::Post(platform::Millis due, std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_) return;
    jobs_.emplace(std::make_pair(due, next_seq_++), std::move(job));
    changed_ = true;
  }
  cv_.notify_all();
}

void EventQueue::PostBroadcast(platform::WParam event, const platform::DeviceBroadcast& broadcast) {
  Post(clock_.Now(), [this, event, broadcast] { Broadcast(event, broadcast); });
}

void EventQueue::PostBroadcastHeld(platform::WParam event, const platform::DeviceBroadcast& broadcast) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stop_) return;
  jobs_.emplace(std::make_pair(clock_.Now(), next_seq_++),
                [this, event, broadcast] { Broadcast(event, broadcast); });
  changed_ = true;
  held_.store(true);
}

void EventQueue::Broadcast(platform::WParam event, const platform::DeviceBroadcast& broadcast) {
  windows_.Send(event, broadcast);
}

bool EventQueue::DueLocked() const {
  return !jobs_.empty() && jobs_.begin()->first.first <= clock_.Now();
}

void EventQueue::Body() {
  pthread_setname_np(pthread_self(), "qv-tree-events");  // for profiles and benchmarks
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    if (jobs_.empty()) {
      cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      continue;
    }
    if (!DueLocked()) {
      changed_ = false;
      const platform::Millis due = jobs_.begin()->first.first;
      clock_.WaitUntil(lock, cv_, due, [this] { return stop_ || changed_; });
      continue;
    }
    auto node = jobs_.extract(jobs_.begin());
    running_job_ = true;
    running_due_ = node.key().first;
    lock.unlock();
    node.mapped()();
    lock.lock();
    running_job_ = false;
    // A waiter is done only once no job is due by its time: not while the
    // next job is due when this one was.
    if (jobs_.empty() || jobs_.begin()->first.first > running_due_) idle_cv_.notify_all();
  }
}

bool EventQueue::WaitIdle(std::chrono::milliseconds real_limit) {
  std::unique_lock<std::mutex> lock(mu_);
  // What is due by now: a job that becomes due later (the clock moved on
  // meanwhile) is not waited for. The event thread runs a due job and tells
  // idle_cv_.
  const platform::Millis now = clock_.Now();
  // The event thread waits on the clock for the first job's time: told here
  // that it came, it needs no word from the clock's own notifier.
  if (!running_job_ && !jobs_.empty() && jobs_.begin()->first.first <= now) {
    changed_ = true;
    cv_.notify_all();
  }
  return idle_cv_.wait_for(lock, real_limit, [this, now] {
    return !(running_job_ && running_due_ <= now) &&
           (jobs_.empty() || jobs_.begin()->first.first > now);
  });
}

platform::DeviceEvents::Registration EventQueue::RegisterDeviceInterfaces(platform::Hwnd window,
                                                                          const platform::Guid& g) {
  return windows_.RegisterDeviceInterfaces(window, g);
}

platform::DeviceEvents::Registration EventQueue::RegisterVolumes(platform::Hwnd window) {
  return windows_.RegisterVolumes(window);
}

bool EventQueue::Unregister(Registration registration) { return windows_.Unregister(registration); }

}  // namespace sim::internal
