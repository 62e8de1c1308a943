// The parts of the program's string table, each sorted by id; ids are unique
// across the parts. Internal to the resources module.
#pragma once

#include <span>

#include "resources/string_table.h"

namespace qv::resources {

std::span<const StringEntry> FailureStrings();
std::span<const StringEntry> StatusStrings();
std::span<const StringEntry> UiStrings();

}  // namespace qv::resources
