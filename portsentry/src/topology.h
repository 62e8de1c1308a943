// The USB topology walk (shared with the notifier).
#pragma once

#include "portsentry/common/topology.h"
