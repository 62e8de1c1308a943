// The seam between the engine-driven device class and the flash
// initialisation engine: the calls the class makes of one engine object, and
// the factory that makes one per attempt. The program's factory wraps the
// engine library (dg_engine_k641.h); tests hand the class a fake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/clock.h"
#include "shared/dginit_k641_records.h"

namespace qv::jobs {

// What the engine is constructed with, for one attempt.
struct DgEngineArgs {
  _stSort_Info_K641* record = nullptr;
  const char16_t* bin_folder = nullptr;
  const char16_t* scode_name = nullptr;
  const char16_t* mcode_name = nullptr;
  const char16_t* mp_bin_name = nullptr;
  int remp = 0;
  const int* sector_test_fail = nullptr;  // two ints, both 0
  const char16_t* tool_tag = nullptr;
  // The port's clock: the engine's pauses and waits go through it (null: the
  // system clock).
  platform::Clock* clock = nullptr;
};

// One engine object: deleted at the end of its attempt.
class DgEngine {
 public:
  virtual ~DgEngine() = default;
  virtual void SetSortotBuffer(std::uint8_t* buffer) = 0;
  virtual void SetOrgSortout(const std::uint8_t* sort_out) = 0;
  virtual void SetForceSDR_SectorIndex(std::uint8_t stage) = 0;
  virtual _stDll_Status_K641 fnDgInitScan() = 0;
  virtual void DoSetConfigParam(_stConfig_Info_K641* config) = 0;
  virtual _stDll_Status_K641 fnDgInitConfigure() = 0;
};

// Makes the engine of one attempt; null when it cannot be made.
using DgEngineFactory = std::function<std::unique_ptr<DgEngine>(const DgEngineArgs&)>;

// The tag the station hands every engine.
inline constexpr char16_t kDgToolTag[] = u"QV520DIDero_201012D";

}  // namespace qv::jobs
