/*
 * Makes a backend set whose USB tree comes from a board file. The function returned by
 * BoardBackendSet does its work only when called: it picks the file, fills a fresh tree and
 * creates the scoped backends only after the load succeeded, so a failed load ends with an error
 * and exit code 1 before any backend exists.
 */
#include "sim/board_backends.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/paths.h"
#include "platform/text.h"
#include "sim/usb_tree.h"

namespace sim {
namespace {

class BoardSet : public platform::BackendSet {
 public:
  UsbTree tree;
  std::unique_ptr<ScopedBackends> backends;  // ends before the tree
};

// A leading slash of either kind or a colon in second place, as in C:\b.ini, counts as absolute;
// ChosenBoardFile puts the program folder before anything else.
bool Absolute(std::u16string_view path) {
  return !path.empty() &&
         (path[0] == u'/' || path[0] == u'\\' || (path.size() > 1 && path[1] == u':'));
}

// The board as named: by the variable, else the default.
std::u16string NamedBoard(std::u16string_view default_board) {
  // A variable set to an empty string counts as unset.
  const char* env = std::getenv(kBoardVariable);
  return env != nullptr && *env != '\0' ? platform::FromUtf8(env) : std::u16string(default_board);
}

}  // namespace

std::u16string ChosenBoardFile(std::u16string_view default_board) {
  const std::u16string board = NamedBoard(default_board);
  return Absolute(board) ? board : platform::ProgramFolder() + board;
}

platform::BackendSetFactory BoardBackendSet(std::u16string default_board, TargetFactory factory) {
  return [default_board = std::move(default_board),
          factory = std::move(factory)](const platform::BackendSetOptions&) {
    platform::BackendSetStart start;
    auto set = std::make_unique<BoardSet>();
    const BoardLoad load = LoadBoardFile(set->tree, ChosenBoardFile(default_board), factory);
    if (!load.ok) {
      // Names the board as it was given, not the resolved path.
      start.error = "board file " + platform::ToUtf8(NamedBoard(default_board)) + ": " +
                    platform::ToUtf8(load.error);
      start.exit_code = 1;
      return start;
    }
    start.lines.push_back("board:          " + platform::ToUtf8(load.name));
    set->backends = std::make_unique<ScopedBackends>(set->tree);
    start.set = std::move(set);
    start.exit_code = 0;
    return start;
  };
}

}  // namespace sim
