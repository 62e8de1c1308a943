/*
 * Runs a function on its own thread and lets the owner wait for it with a time limit. The body's
 * end is signalled through done_, which Join waits on before the real join.
 */
#include "platform/thread.h"

#include <exception>
#include <system_error>

#include "platform/debug_output.h"
#include "platform/text.h"

namespace platform {

std::unique_ptr<Thread> Thread::Start(std::function<void()> body) {
  std::unique_ptr<Thread> t(new Thread);
  Thread* self = t.get();
  try {
    // The raw self pointer stays valid because the destructor joins before the members go.
    t->thread_ = std::thread([self, body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& e) {
        OutputDebugText(u"[Thread].Body ended by exception: " + FromUtf8(e.what()) + u"\n");
      } catch (...) {
        OutputDebugText(u"[Thread].Body ended by exception\n");
      }
      self->done_.Set();
    });
  } catch (const std::system_error& e) {
    OutputDebugText(u"[Thread].Cannot start a thread: " + FromUtf8(e.what()) + u"\n");
    return nullptr;
  }
  return t;
}

Thread::~Thread() {
  if (thread_.joinable()) thread_.join();
}

bool Thread::Join(Millis timeout, Clock& clock) {
  if (!thread_.joinable()) return true;
  // std::thread has no timed join, so the limit applies to done_. After a timeout the thread is
  // still owned and Join may be called again.
  if (!done_.Wait(timeout, clock)) return false;
  thread_.join();
  return true;
}

}  // namespace platform
