// Message texts of Windows error codes, for failure traces (a platform service).
#pragma once

#include "platform/error_text.h"

namespace settings {

using platform::GetWin32ErrorText;

}  // namespace settings
