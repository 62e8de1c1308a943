// A run context for the sorting engine's tests and benchmarks: controller 6 with its
// address map, the commands going to a test host, every wait on a fake clock that
// moves by itself, and `folder` as the host program's folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "binsort/context.h"
#include "binsort_sim_host.h"
#include "platform/fake_clock.h"

namespace binsort_test {

std::unique_ptr<binsort::sThrd> NewSimContext(SimHost& host, platform::FakeClock& clock,
                                              const std::filesystem::path& folder, std::uint32_t seed = 1);

}  // namespace binsort_test
