#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "platform/handles.h"

namespace {

using dginit_k641::testing::EngineRig;

TEST(DgInitThreadsTest, ThirtyTwoEnginesAtOnce) {
  constexpr int kPorts = 32;
  std::vector<std::unique_ptr<EngineRig>> rigs;
  for (int p = 0; p < kPorts; ++p) rigs.push_back(std::make_unique<EngineRig>(static_cast<std::uint8_t>(p)));
  const auto handles_before = platform::RegisteredHandleCount();
  std::vector<int> ok(kPorts, 0);
  std::vector<std::thread> threads;
  for (int p = 0; p < kPorts; ++p) {
    threads.emplace_back([&rigs, &ok, p] {
      EngineRig& rig = *rigs[p];
      std::vector<std::uint8_t> kept(kSortOutAreaBytes, static_cast<std::uint8_t>(p));
      auto engine = rig.Make();
      engine->SetSortotBuffer(kept.data());
      engine->SetOrgSortout(kept.data());
      engine->SetForceSDR_SectorIndex(3);
      engine->DoLoadINIFile();
      ok[p] = engine->m_bPort == p && engine->m_bSortOutBuf[kSortOutAreaBytes - 1] == p &&
              engine->m_pstBoot == rig.record->boot->image() && engine->Boot().bMPCount() == 1;
    });
  }
  for (auto& t : threads) t.join();
  for (int p = 0; p < kPorts; ++p) {
    EXPECT_EQ(ok[p], 1) << p;
    EXPECT_EQ(rigs[p]->host->CommandCalls(), 0u);
  }
  EXPECT_EQ(platform::RegisteredHandleCount(), handles_before);
}

}  // namespace
