/*
 * Turns bytes from the link library into station actions and builds the text that goes back. A
 * message arrives on the library's receive thread, passes OnReceive and reaches the stored
 * receiver; AutoHandlerCallback does the work for one message, letting DecideHandlerCommand choose
 * between a reply and a hand-over to the main window. The link lives in one process-wide
 * LinkState. Its mutex orders Open and Close, while Send, Closing and IsOpen read atomics without
 * it.
 */
#include "window/remote_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/window.h"
#include "settings/settings_file.h"
#include "shared/dev_info.h"
#include "shared/window_messages.h"
#include "ulinkio/functions.h"
#include "window/host_window.h"

namespace qv::window {
namespace {

// Strips any mix of trailing spaces and plus signs, so "a.ini++" becomes "a.ini". A name made only
// of them becomes empty, which DecideHandlerCommand refuses.
std::u16string TrimDownloadName(std::u16string s) {
  while (!s.empty() && (s.back() == u' ' || s.back() == u'+')) s.pop_back();
  return s;
}

}  // namespace

HandlerTokens SplitHandlerCommand(std::u16string_view text) {
  HandlerTokens out;
  std::size_t i = 0;
  while (i < text.size() && out.tokens.size() < kHandlerMaxTokens) {
    while (i < text.size() && text[i] == u' ') ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != u' ') ++i;
    // Trailing spaces leave start at the end of the text with nothing read; stopping here keeps an
    // empty token out.
    if (i == start) break;
    if (i - start > kHandlerMaxTokenChars) out.overlong = true;
    out.tokens.emplace_back(text.substr(start, i - start));
  }
  return out;
}

HandlerCommand DecideHandlerCommand(std::string_view received) {
  HandlerCommand c;
  const std::u16string text = platform::FromCodePage(received, platform::kAnsiCodePage);
  const HandlerTokens t = SplitHandlerCommand(text);
  const std::u16string first = t.tokens.empty() ? std::u16string() : t.tokens[0];
  const std::u16string second = t.tokens.size() > 1 ? t.tokens[1] : std::u16string();
  // Measured on the second token alone, because the split's overlong flag would also be set by a
  // long first or third token.
  const bool second_overlong = second.size() > kHandlerMaxTokenChars;
  if (first == u"@START_TEST") {
    std::u16string mask = second;
    // Only one closing plus is removed, so "0110+" becomes "0110". A plus set apart by a space is
    // a third token and is ignored.
    if (!mask.empty() && mask.back() == u'+') mask.pop_back();
    if (second_overlong) {
      c.trace = u"[AutoHandlerCallback].@START_TEST mask over 63 characters: dropped\n";
      return c;
    }
    c.action = HandlerAction::kStartTest;
    c.argument = mask;
  } else if (first == u"@TIME_OUT" || first == u"@OPEN_AP_OK+" || first == u"@MP" || first == u"@QC") {
    // Answered by nothing.
  } else if (first == u"@LANTest+") {
    // Tokens are compared whole, closing plus included, so "@LANTest" without it goes to the echo
    // branch instead.
    c.action = HandlerAction::kReply;
    c.reply = "@LANTestOK+";
  } else if (first == u"@CLOSE_AP+") {
    c.action = HandlerAction::kCloseAP;
  } else if (first == u"@AUTO_DOWNLOAD" || first == u"DOWNLOADINI") {
    const std::u16string name = TrimDownloadName(second);
    // Tested after trimming, so a lone "+" counts as no name.
    if (second_overlong || name.empty()) {
      c.action = HandlerAction::kReply;
      c.reply = "@DOWNLOADFAIL+";
      c.trace = second_overlong ? u"[AutoHandlerCallback].File name over 63 characters: refused\n"
                                : u"[AutoHandlerCallback].No file name: refused\n";
      return c;
    }
    c.action = first == u"DOWNLOADINI" ? HandlerAction::kDownloadIni : HandlerAction::kAutoDownload;
    c.argument = name;
  } else {
    c.action = HandlerAction::kReply;
    // Uses the bytes as they came, not the decoded text, so the code page conversion cannot alter
    // the echo. An empty message also ends here, because its first token is empty.
    c.reply = std::string(received);
  }
  return c;
}

HandlerPortFacts HandlerFactsOf(const _stDevInfo& info) {
  HandlerPortFacts f;
  f.share_table_flag = info.nShareTableFlag;
  f.bin_type = info.bGradeCode;
  f.planes = info.bPlanesInUse;
  f.grade_class = info.bSortMode;
  f.bin_number = info.bBinLevel;
  return f;
}

// Character i of the mask stands for port i. With board_ports 2, mask "011" and port 1 failed with
// 60012, the line is "@TEST_DONE FFFF 0012 002F+": port 0 is masked out, port 1 shows its code and
// port 2 lies past the board.
std::u16string BuildHandlerResultLine(const ResultLineInput& in) {
  std::u16string line = u"@TEST_DONE";
  auto letter = [](int grade_class) -> std::u16string {
    switch (grade_class) {
      case 0: return u"B";
      case 1: return u"P";
      case 2: return u"S";
      default: return u"";
    }
  };
  // Packs the bin into one character when the capacity type is 2: 0 to 9 stay digits, 10 becomes
  // A, 11 becomes B, and a negative bin becomes 0. Other capacity types give 0.
  auto bin_char = [&in](int bin) -> char16_t {
    if (in.capacity_type != 2) return u'0';
    if (bin < 10) return static_cast<char16_t>(u'0' + (bin < 0 ? 0 : bin));
    return static_cast<char16_t>(u'A' + (bin - 10));
  };
  for (std::size_t i = 0; i < in.mask.size(); ++i) {
    const int port = static_cast<int>(i);
    const char16_t m = in.mask[i];
    if (m == u'0') {
      line += u" FFFF";
      continue;
    }
    // Other characters add no field but still use up a port number, so in "1x1" the last character
    // is port 2.
    if (m != u'1') continue;
    // Past the board (and past the 32-entry tables) a port is idle.
    if (port >= in.board_ports || port >= 32) {
      line += u" 002F";
      continue;
    }
    const int state = in.port_state[port];
    if (state == 2) {  // failed
      int code = in.port_result[port];
      // Codes above 60000 lose that base to fit the four-digit field: 62625 prints as 2625, and
      // 60007 as 0007.
      if (code > 60000) code -= 60000;
      line += platform::Format(u" %04d", code);
    } else if (state == 1) {  // passed
      // A port whose device information cannot be read has no field.
      const std::optional<HandlerPortFacts> read = in.facts ? in.facts(port) : std::nullopt;
      if (!read) continue;
      const HandlerPortFacts& f = *read;
      if (f.share_table_flag == 1) {
        // Grade code 10, 2 planes, class 1 and bin 11 with capacity type 2 give " A2PB"; the
        // branch without the flag and without QC gives " 02PB".
        line += platform::Format(u" %1X%1d", f.bin_type, f.planes) + letter(f.grade_class) + bin_char(f.bin_number);
      } else if (in.qc) {
        line += u" 0000";
      } else {
        line += platform::Format(u" 0%1d", f.planes) + letter(f.grade_class) + bin_char(f.bin_number);
      }
    } else {
      line += u" 002F";
    }
  }
  line += u"+";
  return line;
}

// Two dots in a row are refused anywhere, so "a..ini" fails although it holds no separator.
bool IsBareFileName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t ch : name)
    if (ch == u'\\' || ch == u'/' || ch == u':' || ch == 0) return false;
  return name.find(u"..") == std::u16string_view::npos;
}

// Reads the whole file into memory before TakeSettingsFile sees it, so a read that fails halfway
// leaves the settings file untouched. A file that cannot be opened or read, or is too large,
// reports kMissing.
DownloadResult ReplaceSettingsFile(std::u16string_view source, std::u16string_view settings_file) {
  const std::filesystem::path native = platform::NativePath(source);
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) return DownloadResult::kMissing;
  if (!S_ISREG(st.st_mode)) return DownloadResult::kNotSettings;
  // Non-blocking and checked again on the open file: a FIFO swapped in never hangs the read.
  int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return DownloadResult::kMissing;
  std::string bytes;
  // The limit, 16 << 20 or 16777216 bytes, is checked on the open descriptor, so it applies to the
  // file being read and not to what the path named earlier.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (16 << 20);
  if (ok) {
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!ok) return DownloadResult::kMissing;
  // Written to a temporary file beside the settings file and renamed over it,
  // under the profile lock.
  switch (settings::TakeSettingsFile(bytes, settings_file)) {
    case settings::TakeResult::kTaken: return DownloadResult::kCopied;
    case settings::TakeResult::kNotSettings: return DownloadResult::kNotSettings;
    case settings::TakeResult::kWriteFailed: break;
  }
  return DownloadResult::kCopyFailed;
}

// ---- the link ----

namespace {

// Shared by the calling threads and the receive thread. transport and closing are atomics because
// the receive thread reads them while Close holds mu and waits for that thread; taking mu there
// would deadlock.
struct LinkState {
  std::mutex mu;  // open and close
  ulinkio::Functions fn;  // the library kept to the process's end
  std::atomic<int> transport{0};  // 1 serial, 2 LAN, 0 none
  std::atomic<bool> closing{false};
  RemoteLinkClient::Receiver receiver;  // set before the receive thread starts, cleared after it ended
};

LinkState& State() {
  static LinkState* s = new LinkState();  // outlives every thread of the process
  return *s;
}

// The view ends at the first NUL and points into the library's text, so a receiver must copy
// whatever it keeps.
bool OnReceive(void*, const char* text) {
  LinkState& s = State();
  if (s.receiver && text != nullptr) s.receiver(std::string_view(text));
  return true;
}

// Fills s.fn, so the caller must hold mu.
bool LoadLibrary(LinkState& s) {
  if (s.fn.lib) return true;
  if (s.fn.Load()) return true;
  platform::OutputDebugText(u"[OpenRemoteIO].uLinkIO is missing or lacks a function\n");
  return false;
}

}  // namespace

// The receiver and transport are both set before the receive call starts delivery, so a message
// that arrives at once finds a receiver and a way to reply. A failed connect clears the receiver
// again and leaves transport at 0, so Open can be tried anew.
bool RemoteLinkClient::Open(const _stRemoteIOSetting& remote, Receiver receiver) {
  LinkState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.transport.load() != 0 || !LoadLibrary(s)) return false;
  s.receiver = std::move(receiver);
  // 2 selects LAN; every other value opens the serial port.
  if (remote.CommMode == 2) {
    std::string address = platform::ToCodePage(platform::FieldText(remote.ServerIP), platform::kAnsiCodePage);
    // Cut after the conversion, so the limit counts bytes and not UTF-16 units.
    if (address.size() > 127) address.resize(127);
    if (!s.fn.initial_client(address.c_str(), remote.ServerPort)) {
      s.receiver = nullptr;
      return false;
    }
    s.transport = 2;
    s.fn.recv_server(nullptr, OnReceive);
    return true;
  }
  if (!s.fn.initial_com(remote.ComPort, remote.BaudRate, remote.DataBit, remote.StopBit, remote.Parity)) {
    s.receiver = nullptr;
    return false;
  }
  s.transport = 1;
  // Static, so its address stays valid for the library after Open has returned.
  static std::uint8_t holder = 0;
  s.fn.recv_com(&holder, OnReceive);
  return true;
}

bool RemoteLinkClient::Close(bool lan) {
  LinkState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.fn.lib) return false;
  s.closing = true;
  const bool ok = lan ? s.fn.close_lan() : s.fn.close_com();
  // A failed close aimed at the other transport changes nothing: with LAN open, Close(false) that
  // fails leaves transport at 2 and the receiver in place.
  if (ok || s.transport.load() == (lan ? 2 : 1)) {
    s.transport = 0;
    s.receiver = nullptr;
  }
  s.closing = false;
  return ok;
}

// Takes no lock, so a receiver can still reply while Close holds mu and waits for its thread. The
// copy supplies the closing NUL, which a string_view need not have.
bool RemoteLinkClient::Send(std::string_view ansi_text) {
  LinkState& s = State();
  const int transport = s.transport.load();
  if (transport == 0) return false;
  std::string text(ansi_text);
  return transport == 2 ? s.fn.send_lan(text.c_str()) : s.fn.send_com(text.c_str());
}

bool RemoteLinkClient::Closing() { return State().closing.load(); }
bool RemoteLinkClient::IsOpen() { return State().transport.load() != 0; }

bool HandToMainWindow(const char16_t* message_name, std::uintptr_t wparam) {
  const std::uint32_t message = platform::RegisterWindowMessage(message_name);
  // The window is looked up again on each round, so one destroyed during the wait ends it with
  // false.
  while (!RemoteLinkClient::Closing()) {
    const platform::Hwnd main = GetMainWindow();
    if (main == 0 || !platform::IsWindow(main)) return false;
    // In slices, so that a close that waits for this thread is never waited on.
    if (platform::SendMessageTimeout(main, message, static_cast<platform::WParam>(wparam), 0, platform::Millis(100)))
      return true;
  }
  return false;
}

void AutoHandlerCallback(std::string_view received, const std::function<bool(std::string_view)>& send) {
  const std::u16string text = platform::FromCodePage(received, platform::kAnsiCodePage);
  // The text decoded here serves the trace only; DecideHandlerCommand gets the raw bytes, which it
  // needs for an exact echo.
  platform::OutputDebugText(platform::Format(u"[AutoHandlerCallback].Receive : \"%s\"\n", text));
  HandlerCommand c = DecideHandlerCommand(received);
  if (!c.trace.empty()) platform::OutputDebugText(c.trace);
  switch (c.action) {
    case HandlerAction::kNothing: break;
    case HandlerAction::kReply: send(c.reply); break;
    case HandlerAction::kStartTest:
      // The copy lives until the window's handler has run.
      HandToMainWindow(UWM_HANDLER_START_MP_MSG_NAME, reinterpret_cast<std::uintptr_t>(&c.argument));
      break;
    case HandlerAction::kCloseAP: HandToMainWindow(UWM_CLOSE_AP_FROMM_HANDLER_MSG_NAME, 0); break;
    case HandlerAction::kAutoDownload:
      // wparam carries the address of a std::u16string on this thread's stack, so the window's
      // handler must copy what it needs before it returns.
      HandToMainWindow(UWM_HANDLER_AUTO_DOWNLOAD_MSG_NAME, reinterpret_cast<std::uintptr_t>(&c.argument));
      break;
    case HandlerAction::kDownloadIni:
      HandToMainWindow(UWM_HANDLER_DOWNLOAD_INI_MSG_NAME, reinterpret_cast<std::uintptr_t>(&c.argument));
      break;
  }
}

}  // namespace qv::window
