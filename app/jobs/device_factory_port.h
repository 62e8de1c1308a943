// The per-port state of the worker pool (private to its sources).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "jobs/device_factory.h"

namespace qv::jobs {

struct CDeviceFactory::Port {
  platform::Event work{platform::Event::Mode::kAutoReset};  // the port has work
  platform::Event stop{platform::Event::Mode::kAutoReset};  // the worker is to end
  std::unique_ptr<platform::Thread> thread;
  mutable std::mutex mu;  // guards the fields below and the device's serial text
  DevicePtr device;       // the slot
  int status_code = 0;
  int status_param = 0;
  bool busy = false;    // from taking a job until the worker waits again
  bool queued = false;  // work handed to the worker that it has not taken yet
  bool failed = false;  // the last job ended in a reported failure
  std::atomic<bool> stop_requested{false};  // a stop since the work item was added
};

}  // namespace qv::jobs
