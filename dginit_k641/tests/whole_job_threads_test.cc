// Thirty-two whole engine jobs at once, one per port, each on its own simulated
// drive: every drive is produced and boots the swap code with its CIS.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "init2_rig.h"

namespace {

using dginit_k641::testing::Init2Rig;

TEST(DgInitWholeJobThreadsTest, ThirtyTwoJobsAtOnce) {
  constexpr int kPorts = 32;
  std::vector<std::unique_ptr<Init2Rig>> rigs = dginit_k641::testing::JobRigs(kPorts, dginit_k641::testing::TinyJobProfile());
  for (int p = 0; p < kPorts; ++p) rigs[p]->setting.PID = static_cast<std::uint16_t>(0x5200 + p);
  std::vector<_stDll_Status_K641> results(kPorts);
  std::vector<std::thread> threads;
  for (int p = 0; p < kPorts; ++p)
    threads.emplace_back([&rigs, &results, p] { results[p] = rigs[p]->Job(); });
  for (auto& t : threads) t.join();
  for (int p = 0; p < kPorts; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(results[p].xResult, 1) << int{results[p].bStep} << " " << int{results[p].bErrorCode};
    rigs[p]->drive->PowerCycle();
    EXPECT_EQ(rigs[p]->drive->Mode(), sim::ControllerMode::kSwapCode);
    const auto identity = rigs[p]->drive->Identity();
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->pid, 0x5200 + p);  // its own CIS, not another port's
  }
}

}  // namespace
