/*
 * Runs 32 engines at once, one per port, and checks that they do not disturb each other. Each
 * thread uses its own rig and its own element of `ok`, and the main thread reads the results only
 * after the joins. The first test covers construction and preparation without a device command,
 * the second a mix of commands to separate drives.
 */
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
  // Counted after the rigs have registered their buffers, so an equal count at the end shows that
  // the engines leave no handle behind.
  const auto handles_before = platform::RegisteredHandleCount();
  // The elements are ints because vector<bool> packs its bits, and neighbouring threads would then
  // write to the same byte.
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
      // The last byte of the area holds p only if the whole buffer was copied.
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

namespace {

// Each engine drives its own simulated drive with a mix of commands; every drive
// ends with its own engine's bytes and counts only.
TEST(DgInitThreadsTest, ThirtyTwoEnginesDriveThirtyTwoDrives) {
  constexpr int kPorts = 32;
  std::vector<std::unique_ptr<EngineRig>> rigs;
  for (int p = 0; p < kPorts; ++p) {
    rigs.push_back(std::make_unique<EngineRig>(static_cast<std::uint8_t>(p)));
    rigs.back()->RegisterTestCode();
  }
  std::vector<int> ok(kPorts, 0);
  std::vector<std::thread> threads;
  for (int p = 0; p < kPorts; ++p) {
    threads.emplace_back([&rigs, &ok, p] {
      EngineRig& rig = *rigs[p];
      auto engine = rig.Make();
      std::vector<std::uint8_t> mine(200, static_cast<std::uint8_t>(p));
      std::vector<std::uint8_t> id(512), back(200), code(512);
      std::copy(EngineRig::kTestCode.begin(), EngineRig::kTestCode.end(), code.begin());
      const _VX_MODE_ADDRESS_K641 vx{0, static_cast<std::uint8_t>(p), 0, 0, 0};
      // `&=` does not short-circuit, so all five calls run and the command count stays fixed even
      // after a failure.
      int good = 1;
      good &= engine->WriteMemory(0x0500, 2, mine.data(), 200);
      good &= engine->DoGetFlashID(id.data(), 0);
      // The code has to run before the erase, as it makes the flash reachable.
      good &= engine->DoExcuteInitCode(code.data(), 0x9000, 1);
      good &= engine->EraseVXBlock(&vx, 0);
      good &= engine->ReadMemory(0x0500, 2, back.data(), 200);
      ok[p] = good && back == mine;
    });
  }
  for (auto& t : threads) t.join();
  for (int p = 0; p < kPorts; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(ok[p], 1);
    // 4 + 4 memory pieces, the flash ID, the code and the erase.
    EXPECT_EQ(rigs[p]->host->CommandCalls(), 11u);
    const auto counters = rigs[p]->drive->Counters();
    EXPECT_EQ(counters.vendor_ops[0x01], 4u);
    EXPECT_EQ(counters.vendor_ops[0x00], 4u);
    EXPECT_EQ(counters.vendor_ops[0x11], 1u);
    EXPECT_EQ(counters.vendor_ops[0x10], 1u);
  }
}

}  // namespace
