/*
 * Writes station log lines to one file that stays open between calls. OpenLogFile settles the
 * encoding and the start position, and WriteLogLine then converts, writes and flushes each line.
 * The methods share the file handle and the switches under one mutex, so threads can log through
 * the same object. Logging must be enabled before OpenLogFile, which otherwise returns without a
 * file, and lines written with no file open are dropped silently.
 */
#include "settings/station_log.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <new>

#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "utility/utility.h"

namespace settings {

LocalTime SystemLocalTime() {
  using namespace std::chrono;
  // Seconds and milliseconds come from this one reading; a second call could fall in the next
  // second and make times run backwards.
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
          static_cast<int>(ms)};
}

std::u16string StationLogPath(const LocalTime& now, std::u16string_view computer_name) {
  std::u16string name(computer_name);
  // A separator in the name would point into another folder, so "PC/1" becomes "PC_1".
  for (char16_t& c : name)
    if (c == u'\\' || c == u'/' || c == u':' || c < 0x20) c = u'_';
  return platform::Format(u"C:\\QVLOG\\[%04d%02d%02d].MP_%s.txt", now.year, now.month, now.day, name);
}

// The clock is called while the mutex is held, so it must not call back into this object.
CLog::CLog(LocalClock clock) : clock_(std::move(clock)) {}

CLog::~CLog() { CloseLogFile(); }

void CLog::set_enabled(int on) {
  std::lock_guard<std::mutex> lock(mu_);
  enabled_ = on;
}
void CLog::set_time_prefix(int on) {
  std::lock_guard<std::mutex> lock(mu_);
  time_prefix_ = on;
}
void CLog::set_debug_copy(int on) {
  std::lock_guard<std::mutex> lock(mu_);
  debug_copy_ = on;
}
// Read by OpenLogFile alone, so a change takes effect at the next open.
void CLog::set_overwrite(int on) {
  std::lock_guard<std::mutex> lock(mu_);
  overwrite_ = on;
}

bool CLog::is_open() const {
  std::lock_guard<std::mutex> lock(mu_);
  return file_ != nullptr;
}

int CLog::encoding() const {
  std::lock_guard<std::mutex> lock(mu_);
  return encoding_;
}

void CLog::OpenLogFile(std::u16string_view path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!enabled_) return;
  if (file_ != nullptr) std::fclose(file_);
  std::string native = platform::NativePath(path).string();
  bool created = false;
  file_ = std::fopen(native.c_str(), "r+b");
  if (file_ == nullptr && errno == ENOENT) {
    // Reached just when the file does not exist; "x" makes the call fail, not truncate, if another
    // process has created it meanwhile.
    file_ = std::fopen(native.c_str(), "w+bx");
    created = file_ != nullptr;
  }
  if (file_ == nullptr) {
    platform::OutputDebugText(u"[OpenLogFile].Open Log File(" + std::u16string(path) +
                              u") Fail, nothing will be logged !!\n");
    return;
  }
  if (created) {
    std::fwrite("\xFF\xFE", 1, 2, file_);
    std::fflush(file_);
  }
  // The seeks below set the position whatever this call did to it, and C requires one between
  // reading and writing the same stream.
  encoding_ = utility::GetFileEncodingType(file_);
  // Overwriting starts at the first line: the byte-order mark stays.
  if (overwrite_) std::fseek(file_, encoding_ != 0 ? 2 : 0, SEEK_SET);
  else std::fseek(file_, 0, SEEK_END);
}

void CLog::WriteLogLine(std::u16string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!enabled_ || file_ == nullptr) return;
  try {
    std::u16string line;
    if (time_prefix_) {
      LocalTime now = clock_();
      line = platform::Format(u"[%02d:%02d:%02d:%03d].", now.hour, now.minute, now.second,
                              now.millisecond);
    }
    line += text;
    if (debug_copy_) platform::OutputDebugText(line);
    // Follows the encoding found at opening, so an existing file is not mixed. No line end is
    // added; the text must bring its own.
    std::string bytes = encoding_ != 0 ? platform::ToUtf16LeBytes(line)
                                       : platform::ToCodePage(line, platform::kAnsiCodePage);
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    std::fflush(file_);
  } catch (const std::bad_alloc&) {
    // A line that cannot be held in memory is dropped.
  }
}

void CLog::CloseLogFile() {
  std::lock_guard<std::mutex> lock(mu_);
  if (file_ != nullptr) std::fclose(file_);
  // Makes a second close, or the destructor after a close, do nothing.
  file_ = nullptr;
}

}  // namespace settings
