// The remote handler link on the station's side, free of any toolkit: what a
// received command means, the "@TEST_DONE" result line, the settings file a
// download brings, and the one open link through the link library loaded from
// the program folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/didero_setting.h"

struct _stDevInfo;

namespace qv::window {

// ---- commands ----

inline constexpr std::size_t kHandlerMaxTokens = 10;
inline constexpr std::size_t kHandlerMaxTokenChars = 63;

// The text split at spaces into at most 10 tokens (empty ones skipped); a
// token over 63 characters sets `overlong` and is kept whole.
struct HandlerTokens {
  std::vector<std::u16string> tokens;
  bool overlong = false;
};
HandlerTokens SplitHandlerCommand(std::u16string_view text);

enum class HandlerAction {
  kNothing,       // answered by nothing ("@TIME_OUT", "@MP", ...) or dropped
  kReply,         // `reply` goes back at once
  kStartTest,     // the mask in `argument` to the window
  kCloseAP,       // the station's close
  kAutoDownload,  // the file path in `argument` to the window
  kDownloadIni,   // the file name in `argument` to the window
};

struct HandlerCommand {
  HandlerAction action = HandlerAction::kNothing;
  std::u16string argument;
  std::string reply;     // ANSI bytes without the NUL
  std::u16string trace;  // why a command was dropped or refused (empty: nothing to say)
};

// The received bytes (in the ANSI code page) as the callback acts on them. An
// unknown first token is echoed as the bytes that came; a download whose name
// token is over 63 characters gets "@DOWNLOADFAIL+".
HandlerCommand DecideHandlerCommand(std::string_view received);

// ---- result line ----

// What the result line reads of one passed port's device information.
struct HandlerPortFacts {
  int share_table_flag = 0;  // the stored record's flag
  int bin_type = 0;          // the grade code
  int planes = 0;
  int grade_class = 0;       // the sort mode: 0 'B', 1 'P', 2 'S'
  int bin_number = 0;
  bool operator==(const HandlerPortFacts&) const = default;
};
HandlerPortFacts HandlerFactsOf(const _stDevInfo& info);

struct ResultLineInput {
  std::u16string_view mask;
  int board_ports = 0;
  const int* port_state = nullptr;   // 32 entries
  const int* port_result = nullptr;  // 32 entries
  // A passed port's facts; empty when its information cannot be read (read
  // only for '1' characters of passed ports below the board's count).
  std::function<std::optional<HandlerPortFacts>(int port)> facts;
  int capacity_type = 0;  // [Capacity] Type
  bool qc = false;
};
// "@TEST_DONE", one field per mask character '1' or '0' (port i for character
// i), "+".
std::u16string BuildHandlerResultLine(const ResultLineInput& in);

// ---- downloads ----

// A bare file name: not empty, no separator, drive or "..".
bool IsBareFileName(std::u16string_view name);

enum class DownloadResult { kCopied, kMissing, kNotSettings, kCopyFailed };
// Takes the file at `source` into `settings_file` when it is a regular, readable
// settings file, by the rule of files from outside (settings_file.h): one holding
// every section replaces it whole, one holding some puts those in place. Anything
// else changes nothing.
DownloadResult ReplaceSettingsFile(std::u16string_view source, std::u16string_view settings_file);

// ---- the link ----

// The link library's one link, opened from [RemoteIO]. Received messages go to
// `receiver` on the library's receive thread. Opening while open fails.
class RemoteLinkClient {
 public:
  using Receiver = std::function<void(std::string_view bytes)>;
  // False when the library is missing or the link cannot be opened.
  static bool Open(const _stRemoteIOSetting& remote, Receiver receiver);
  // Ends the library's attempts and joins its receive thread; `Closing()` is
  // true from the start of the close, so a receiver blocked handing a message
  // to the window gives up. False when nothing was open or the close failed.
  static bool Close(bool lan);
  // One message through the open link's transport; false when none is open or
  // the connection is down.
  static bool Send(std::string_view ansi_text);
  static bool Closing();
  static bool IsOpen();
};

// Hands a message to the main window (window::GetMainWindow()) and waits
// until its handler ran; false when there is no main window or the link's
// close began first.
bool HandToMainWindow(const char16_t* message_name, std::uintptr_t wparam);

// The receive callback's work for one message: decoded, traced, answered
// through `send` or handed to the main window.
void AutoHandlerCallback(std::string_view received, const std::function<bool(std::string_view)>& send);

}  // namespace qv::window
