// A device that comes back from a re-enumeration answers with the identity its
// firmware reports (its target's ReportedIdentity), or with the descriptors it
// was plugged with when it reports none. The instance ID stays the one given
// at plug time.
#pragma once

#include "tree_state.h"

namespace sim::internal {

// Called with the tree locked, before the device is announced again.
void TakeReportedIdentity(Node& node);

}  // namespace sim::internal
