#include "exfat_copy_stage.h"

namespace volfmt {

int PlanExFatCopy(const FormatEnv&, const ExFatFmtParam&, const ExFatLayout&, ExFatCopyPlan* plan) {
  plan->active = false;
  return 0;
}

int RunExFatCopy(const FormatEnv&, const RawDevice&, std::uint64_t, const ExFatFmtParam&,
                 const ExFatCopyPlan&) {
  return 0;
}

}  // namespace volfmt
