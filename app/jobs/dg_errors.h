// What the station makes of the flash initialisation engine's status: the
// string-table id of an error byte and the text of a step byte.
#pragma once

#include <cstdint>
#include <string>

namespace qv::jobs {

// The string-table id of an engine error; codes without an id of their own
// are returned as they are.
std::uint32_t DGErrorToStringID(std::uint8_t error);

// "Step: <name>, " of the engine's step byte ("Step: , " for a step without a
// name), for the failure's trace line.
std::u16string DGStepText(std::uint8_t step);

}  // namespace qv::jobs
