// The remote handler's messages as the station decides on them: whatever the
// link brings (one NUL-framed message of at most 255 bytes), the command
// splits into at most ten tokens without spaces, a download or a test start
// carries one token of at most 63 characters, and the reply is the known
// answer or the message echoed, never more than one message.
//
// Input: the received bytes.
#include <algorithm>
#include <string>

#include "fuzz_target.h"
#include "platform/text.h"
#include "window/remote_link.h"

QV_FUZZ_TARGET(remote_messages) {
  constexpr std::size_t kMessageBytes = 255;
  std::string_view received(reinterpret_cast<const char*>(data), std::min(size, kMessageBytes));
  received = received.substr(0, received.find('\0'));
  const qv::window::HandlerTokens split =
      qv::window::SplitHandlerCommand(platform::FromCodePage(received, platform::kAnsiCodePage));
  QV_FUZZ_CHECK(split.tokens.size() <= qv::window::kHandlerMaxTokens);
  for (const std::u16string& token : split.tokens) {
    QV_FUZZ_CHECK(!token.empty());
    QV_FUZZ_CHECK(token.find(u' ') == std::u16string::npos);
  }
  const qv::window::HandlerCommand c = qv::window::DecideHandlerCommand(received);
  using qv::window::HandlerAction;
  switch (c.action) {
    case HandlerAction::kDownloadIni:
    case HandlerAction::kAutoDownload:
      QV_FUZZ_CHECK(!c.argument.empty());
      [[fallthrough]];
    case HandlerAction::kStartTest:
      QV_FUZZ_CHECK(c.argument.size() <= qv::window::kHandlerMaxTokenChars);
      QV_FUZZ_CHECK(c.argument.find(u' ') == std::u16string::npos);
      QV_FUZZ_CHECK(c.reply.empty());
      break;
    case HandlerAction::kReply:
      QV_FUZZ_CHECK(c.reply == "@LANTestOK+" || c.reply == "@DOWNLOADFAIL+" || c.reply == received);
      break;
    case HandlerAction::kNothing:
    case HandlerAction::kCloseAP:
      QV_FUZZ_CHECK(c.reply.empty());
      break;
  }
  QV_FUZZ_CHECK(c.reply.find('\0') == std::string::npos);
  return 0;
}
