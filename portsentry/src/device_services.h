// The platform services behind the library's calls (shared with the notifier).
#pragma once

#include "portsentry/common/device_services.h"
