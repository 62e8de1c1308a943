/*
 * Sends debug text to the newest live DebugCapture, or without one to a stream picked by
 * QV_DEBUG_OUTPUT. A capture takes the text of the whole process, not just its own thread, and
 * captures must end in reverse order of creation.
 */
#include "platform/debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace platform {
namespace {

std::mutex g_sink_mu;
DebugCapture* g_capture = nullptr;  // guarded by g_sink_mu

// The variable is read once, at first use. Unset, empty or "-" means stderr, "off" means no
// output, and other values name a file to append to, with stderr if it cannot be opened.
std::FILE* SinkFile() {
  static std::FILE* file = [] () -> std::FILE* {
    const char* env = std::getenv("QV_DEBUG_OUTPUT");
    if (env == nullptr || *env == 0 || std::strcmp(env, "-") == 0) return stderr;
    if (std::strcmp(env, "off") == 0) return nullptr;
    std::FILE* f = std::fopen(env, "a");
    return f ? f : stderr;
  }();
  return file;
}

}  // namespace

void OutputDebugText(std::u16string_view text) {
  std::lock_guard<std::mutex> lock(g_sink_mu);
  if (g_capture != nullptr) {
    g_capture->Add(text);
    return;
  }
  if (std::FILE* f = SinkFile()) {
    std::string bytes = ToUtf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Flushed per call, so the text is not lost in the buffer if the process then crashes.
    std::fflush(f);
  }
}

DebugCapture::DebugCapture() {
  std::lock_guard<std::mutex> lock(g_sink_mu);
  previous_ = g_capture;
  g_capture = this;
}

DebugCapture::~DebugCapture() {
  std::lock_guard<std::mutex> lock(g_sink_mu);
  g_capture = previous_;
}

void DebugCapture::Add(std::u16string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.emplace_back(text);
}

std::vector<std::u16string> DebugCapture::Lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

bool DebugCapture::Contains(std::u16string_view part) const { return Count(part) > 0; }

// Counts lines, not occurrences: a line holding the part twice adds one.
std::size_t DebugCapture::Count(std::u16string_view part) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::size_t n = 0;
  for (const auto& l : lines_)
    if (l.find(part) != std::u16string::npos) ++n;
  return n;
}

}  // namespace platform
