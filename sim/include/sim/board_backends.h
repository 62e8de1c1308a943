// The "sim" set of device backends: a simulated board from a board file,
// installed as the process's USB tree, device nodes, volumes, SCSI transport
// and device events while the set lives.
#pragma once

#include <string>

#include "platform/backend_sets.h"
#include "sim/board.h"

namespace sim {

// The environment variable that names the board file.
inline constexpr char kBoardVariable[] = "QV_SIM_BOARD";

// The board file to load: $QV_SIM_BOARD when set and not empty, else
// `default_board`; a relative name lies in the program folder.
std::u16string ChosenBoardFile(std::u16string_view default_board);

// The set's start: loads the chosen board with `factory` making its drives and
// says "board:          <name>"; a board that does not load fails the start
// with "board file <file>: <problem>" and exit code 1.
platform::BackendSetFactory BoardBackendSet(std::u16string default_board, TargetFactory factory);

}  // namespace sim
