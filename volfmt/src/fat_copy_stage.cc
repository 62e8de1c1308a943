#include "fat_copy_stage.h"

namespace volfmt {

int PlanFatCopy(const FormatEnv&, const FatFmtParam&, const FatLayout&, FatCopyPlan* plan) {
  plan->active = false;
  return 0;
}

int RunFatCopy(const FormatEnv&, const RawDevice&, std::uint64_t, const FatFmtParam&,
               const FatCopyPlan&) {
  return 0;
}

}  // namespace volfmt
