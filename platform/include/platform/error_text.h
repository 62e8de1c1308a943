// Message texts of system error codes, for failure traces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The system's message text of an error code (ending with "\r\n"), looked up in
// the system message table and then in the network message table; an empty
// optional when neither holds the code. Thread-safe.
std::optional<std::u16string> GetWin32ErrorText(std::uint32_t code);

}  // namespace platform
