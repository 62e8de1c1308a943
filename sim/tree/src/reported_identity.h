// A device that comes back from a re-enumeration answers with the identity and
// the units its firmware reports (its target's ReportedIdentity and
// ReportedUnits), or with the descriptors and units it was plugged with when it
// reports none. The instance ID stays the one given at plug time. A device
// plugged with a firmware that already serves units (a drive produced before)
// arrives with those units.
#pragma once

#include "tree_state.h"

namespace sim::internal {

// Called with the tree locked, while the device is away (detached), before it
// is announced again.
void TakeReportedIdentity(Node& node);
// The units alone, the same way; called with the tree locked before the device
// is first announced.
void TakeReportedUnits(Node& node);

}  // namespace sim::internal
