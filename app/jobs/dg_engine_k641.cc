/*
 * Adapts CDgInitK641 to the DgEngine interface. The adapter holds the engine by value and forwards
 * each call unchanged, so both live and die together, and each call of the factory's function
 * builds a fresh pair.
 */
#include "jobs/dg_engine_k641.h"

#include <new>

#include "dginit_k641/dginit_k641.h"

namespace qv::jobs {
namespace {

class K641Engine final : public DgEngine {
 public:
  explicit K641Engine(const DgEngineArgs& a)
      : engine_(a.record, a.bin_folder, a.scode_name, a.mcode_name, a.mp_bin_name, a.remp,
                a.sector_test_fail, a.tool_tag, Environment(a)) {}
  void SetSortotBuffer(std::uint8_t* buffer) override { engine_.SetSortotBuffer(buffer); }
  void SetOrgSortout(const std::uint8_t* sort_out) override { engine_.SetOrgSortout(sort_out); }
  void SetForceSDR_SectorIndex(std::uint8_t stage) override { engine_.SetForceSDR_SectorIndex(stage); }
  _stDll_Status_K641 fnDgInitScan() override { return engine_.fnDgInitScan(); }
  void DoSetConfigParam(_stConfig_Info_K641* config) override { engine_.DoSetConfigParam(config); }
  _stDll_Status_K641 fnDgInitConfigure() override { return engine_.fnDgInitConfigure(); }

 private:
  // Static because it runs in the constructor's initialiser list, before engine_ exists. A null
  // clock is passed on as null.
  static dginit_k641::Environment Environment(const DgEngineArgs& a) {
    dginit_k641::Environment env;
    env.clock = a.clock;
    return env;
  }
  CDgInitK641 engine_;
};

}  // namespace

DgEngineFactory K641EngineFactory() {
  return [](const DgEngineArgs& args) -> std::unique_ptr<DgEngine> {
    // Only a failed allocation becomes the null that the factory type promises; another exception
    // from the engine's constructor reaches the caller.
    try {
      return std::make_unique<K641Engine>(args);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  };
}

}  // namespace qv::jobs
