// What an engine takes from its creator instead of process-wide state: up to 32
// engines live at once, one per thread, each with its own clock, random seed and
// program folder.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace dginit_common {

struct Environment {
  platform::Clock* clock = nullptr;  // null: the system clock
  std::uint32_t random_seed = 0;
  // The program folder in Windows form with its trailing backslash; empty: the
  // folder of the running program.
  std::u16string program_folder;
};

}  // namespace dginit_common
