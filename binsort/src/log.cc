// The run's log, its dumps and the small facts it reports about itself.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "binsort/device.h"
#include "binsort/settings_log.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "utility/file_version.h"

namespace binsort {

namespace {

std::string PortFolderName(const sThrd& t) {
  char buf[16];
  // bPortID counts from zero and the folder from one, so bPortID 0 gives "Port01". The log lines
  // print bPortID without that shift.
  std::snprintf(buf, sizeof buf, "Port%02d", t.bPortID + 1);
  return buf;
}

std::filesystem::path Native(const std::u16string& windows_path) { return platform::NativePath(windows_path); }

void MakeFolder(const std::u16string& windows_path) {
  // The error code overload keeps a failure, or a folder that already exists, from throwing. One
  // call makes one level, which is why S_OpenLog makes the log folder before the port folder.
  std::error_code ec;
  std::filesystem::create_directory(Native(windows_path), ec);
}

std::u16string PortFolder(const sThrd& t) {
  return S_GetHostFolder(t) + u"log\\" + platform::FromUtf8(PortFolderName(t)) + u"\\";
}

// Needs an open log_file. The bytes are taken by value because scrambling changes them in place,
// and scramble_index moves on with each byte, so the file is one continuous stream across calls.
void WriteLogBytes(sThrd& t, std::string bytes) {
  if (!(t.log_att & kLogPlain)) S_ScrambleLog(t.scramble_index, bytes);
  std::fwrite(bytes.data(), 1, bytes.size(), t.log_file);
  std::fflush(t.log_file);
}

// Text longer than 16 KB less one is cut there. Short text is formatted on the
// stack; only longer text is formatted a second time into its own buffer.
std::string VFormat(const char* format, va_list args) {
  constexpr std::size_t kLimit = 16 * 1024;
  char small[512];
  va_list again;
  // The first vsnprintf uses up args, so the second pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  std::string out;
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
    out = small;
  } else if (n > 0) {
    // n leaves out the terminator: 511 characters fit the stack buffer, 512 come here. The size
    // passed below is one more than the string's, which lets the terminator land in the string's
    // own end slot.
    out.resize(std::min<std::size_t>(static_cast<std::size_t>(n), kLimit - 1));
    std::vsnprintf(out.data(), out.size() + 1, format, again);
    out.resize(std::strlen(out.c_str()));
  }
  va_end(again);
  return out;
}

}  // namespace

// An empty host folder stays empty, so the paths built on it are then relative.
std::u16string S_GetHostFolder(const sThrd& t) {
  std::u16string f = t.env.host_folder;
  if (!f.empty() && f.back() != u'\\' && f.back() != u'/') f += u'\\';
  return f;
}

// Returns false before touching a file when logging is off. If the file can't be opened, log_att
// stays set and S_Log and S_LogF send their lines to the debug output instead.
bool S_OpenLog(sThrd& t) {
  t.log_att = static_cast<std::uint16_t>(S_GetSetting(t, Setting::kLogAtt));
  if (t.log_att == 0) return false;
  MakeFolder(S_GetHostFolder(t) + u"log");
  MakeFolder(PortFolder(t));
  if (t.log_file) std::fclose(t.log_file);
  t.log_file = std::fopen(Native(PortFolder(t) + u"slog.txt").c_str(), "w+b");
  // "w+b" empties the file, so the scramble stream has to start again at its first byte.
  t.scramble_index = 0;
  return t.log_file != nullptr;
}

void S_CloseLog(sThrd& t) {
  if (t.log_file) std::fclose(t.log_file);
  // The null handle makes a second close harmless and sends later lines to the debug output.
  t.log_file = nullptr;
}

// XOR undoes itself: running the same bytes again from the same starting index restores them. The
// index must be below kScrambleTableBytes on entry and wraps there.
void S_ScrambleLog(std::uint16_t& index, std::string& bytes) {
  for (char& c : bytes) {
    c = static_cast<char>(static_cast<std::uint8_t>(c) ^ sortlog::kScrambleTable[index]);
    index = static_cast<std::uint16_t>((index + 1) % sortlog::kScrambleTableBytes);
  }
}

std::string S_Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = VFormat(format, args);
  va_end(args);
  return s;
}

void S_Log(sThrd& t, std::string_view text, std::uint8_t log_class) {
  // Every bit of log_class must be set in log_att, not just one of them.
  if (t.log_att == 0 || (t.log_att & log_class) != log_class) return;
  // Elapsed time in whole seconds: 3725 prints as 01:02:05.
  const std::int64_t elapsed = NowMillis(t).count() / 1000 - t.start_seconds;
  std::string line = S_Format("[%02d] [%02d:%02d:%02d]: ", t.bPortID, static_cast<int>(elapsed / 3600),
                              static_cast<int>(elapsed % 3600 / 60), static_cast<int>(elapsed % 60));
  line.append(text);
  if (!t.log_file) {
    platform::OutputDebugText(platform::FromUtf8(line));
    return;
  }
  // The line is cut at its last newline and then ended with CRLF, so text with and without a
  // newline ends alike.
  const std::size_t nl = line.rfind('\n');
  if (nl != std::string::npos) line.resize(nl);
  line += "\r\n";
  WriteLogBytes(t, std::move(line));
}

void S_LogF(sThrd& t, const char* format, ...) {
  if (!(t.log_att & kLogDetails)) return;
  va_list args;
  va_start(args, format);
  const std::string message = VFormat(format, args);
  va_end(args);
  std::string line = S_Format("Port%d: %s", t.bPortID, message.c_str());
  if (!t.log_file) {
    platform::OutputDebugText(platform::FromUtf8(line));
    return;
  }
  const std::size_t nl = line.rfind('\n');
  // Unlike S_Log, a message without a newline gets none, and the next entry continues on the same
  // line of the file.
  if (nl != std::string::npos) line.replace(nl, 1, "\r\n");
  WriteLogBytes(t, std::move(line));
}

// Not a pure lookup: with ecc set it also creates the XECC folder. The port folder itself comes
// from S_OpenLog.
std::u16string S_DumpPath(const sThrd& t, std::string_view name, bool ecc) {
  std::u16string folder = PortFolder(t);
  if (ecc) {
    folder += u"XECC\\";
    MakeFolder(folder);
  }
  return folder + platform::FromUtf8(name);
}

bool S_WriteLogFolderFile(const sThrd& t, std::string_view name, std::string_view bytes, bool ecc) {
  std::FILE* f = std::fopen(Native(S_DumpPath(t, name, ecc)).c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so the file is closed even after a short write, and a failure while
  // closing also counts.
  return std::fclose(f) == 0 && ok;
}

void S_WriteDump(sThrd& t, std::string_view name, const void* data, std::size_t length, bool ecc) {
  if (!(t.log_att & kLogDetails)) return;
  S_WriteLogFolderFile(t, name, std::string_view(static_cast<const char*>(data), length), ecc);
}

void S_WriteDumpParts(sThrd& t, std::string_view name, const std::uint8_t* const* parts, std::size_t length,
                      std::size_t count) {
  if (!(t.log_att & kLogDetails)) return;
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes.append(reinterpret_cast<const char*>(parts[i]), length);
  S_WriteLogFolderFile(t, name, bytes, false);
}

// Holds only if the setting equals step on entry, but then waits until it becomes 0; a change to
// another step does not end the hold.
void S_HoldWhileOnlyLC(sThrd& t, int step) {
  if (S_GetSetting(t, Setting::kOnlyLC) != step) return;
  // Reports each second as the pause does, so a stop of the caller ends the hold.
  do {
    t.env.clock->Sleep(platform::Millis(1000));
    if (t.progress_cb) t.progress_cb(t.bPortID, t.bIndex, &t.st.status, t.st.fraction);
    if (IsSortStopped(t)) return;
  } while (S_GetSetting(t, Setting::kOnlyLC) != 0);
}

std::string S_VersionTextOf(std::string_view dotted) {
  int v[4] = {};
  const std::string s(dotted);
  if (std::sscanf(s.c_str(), "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]) != 4) return {};
  return S_Format("%02d.%02d.%02d.%02d", v[0], v[1], v[2], v[3]);
}

std::string S_GetVersionText() { return S_VersionTextOf(QV_FILE_VERSION); }

void GetFMCBCData(sThrd& t, std::uint8_t pair[2]) {
  std::uint8_t fmc[512] = {};
  D_ReadCtrlMem(t, t.addr.fmc_block ? t.addr.fmc_block : 0xC800, fmc, sizeof fmc);
  pair[0] = fmc[0xA2];
  pair[1] = fmc[0xA3];
  S_Log(t, S_Format("GetFMCBCData:%x %x", pair[0], pair[1]), kLogDetails);
  // Both entries leave with the second byte's value; the log line above shows the two as they were
  // read.
  if (pair[0] != pair[1]) pair[0] = pair[1];
}

}  // namespace binsort
