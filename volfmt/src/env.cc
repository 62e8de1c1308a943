#include "env.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <new>

#include "platform/paths.h"
#include "trace.h"

namespace volfmt {
namespace {

LocalTime SystemLocalTime() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  localtime_r(&tv.tv_sec, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     static_cast<int>(tv.tv_usec / 1000)};
}

// The question is a message like any other (debug output); the answer is one key
// from standard input. No input at all counts as "no".
bool ConsoleConfirm(std::u16string_view question) {
  TraceText(question);
  int c = std::getchar();
  return c == 'Y' || c == 'y';
}

}  // namespace

FormatEnv DefaultFormatEnv() {
  FormatEnv env;
  env.fmt_folder = platform::ProgramFolderNative() / "FMT";
  env.now = SystemLocalTime;
  env.confirm = ConsoleConfirm;
  return env;
}

bool AllocateBuffer(const FormatEnv& env, std::vector<std::uint8_t>& out, std::size_t bytes) {
  if (bytes > env.buffer_limit) return false;
  try {
    out.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

}  // namespace volfmt
