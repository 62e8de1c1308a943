// The station log: one text file per day and computer ("C:\QVLOG\..."), to which
// the main window appends its summary block at exit.
//
// A file that CLog creates starts with the UTF-16 byte-order mark FF FE; an
// existing file keeps its encoding (UTF-16LE when it starts with FF FE, else the
// ANSI code page). Lines are written as given (callers end them with "\r\n"),
// optionally behind the local time as "[hh:mm:ss:mmm].". The time comes from the
// clock CLog is given. Each method takes the object's lock, so CLog may be used
// from any thread.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace settings {

struct LocalTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};
using LocalClock = std::function<LocalTime()>;
// This machine's local time.
LocalTime SystemLocalTime();

// "C:\QVLOG\" + "[%04d%02d%02d].MP_%s.txt" of the date and the computer name; path
// separators, ':' and control characters of the name become '_'.
std::u16string StationLogPath(const LocalTime& now, std::u16string_view computer_name);

class CLog {
 public:
  explicit CLog(LocalClock clock = SystemLocalTime);
  virtual ~CLog();  // closes a file still open
  CLog(const CLog&) = delete;
  CLog& operator=(const CLog&) = delete;

  // The flags, as the owner sets them before OpenLogFile. Initially: enabled 0,
  // time prefix 1, debug copy 0, overwrite 0.
  void set_enabled(int on);
  void set_time_prefix(int on);
  void set_debug_copy(int on);    // each line also goes to the debug output
  void set_overwrite(int on);     // write from the first line of an existing file

  // Not enabled: does nothing. Opens the file at `path` (Windows-style or native)
  // for reading and writing, creating it with FF FE when it is missing, takes its
  // encoding and goes to its end (with overwrite: to its first line, behind a
  // byte-order mark). A file that cannot
  // be opened (a missing folder, which is not created) leaves the log closed, so
  // every later write does nothing, and is reported once on the debug output.
  void OpenLogFile(std::u16string_view path);
  // Not enabled or not open: does nothing. Appends `text`, behind the time prefix
  // when that is on. A failed write is ignored.
  void WriteLogLine(std::u16string_view text);
  // Closes the file; the log is then closed (writes do nothing).
  void CloseLogFile();

  bool is_open() const;
  // 0: the open file holds ANSI text; otherwise UTF-16LE.
  int encoding() const;

 private:
  mutable std::mutex mu_;
  LocalClock clock_;
  int encoding_ = 0;
  int time_prefix_ = 1;
  int enabled_ = 0;
  int debug_copy_ = 0;
  int overwrite_ = 0;
  std::FILE* file_ = nullptr;
};

}  // namespace settings
