// An engine on a simulated drive's own geometry for the block reservation:
// its test code running and native tables with every block good and block n of
// ECC level 1 + n mod 3 (block 0 bad).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "capacity_fixture.h"
#include "sim/system_area.h"

namespace dginit_k641::testing {

// The drive's physical blocks behind native block `native`.
inline std::vector<sim::PhysBlock> PartsOf(std::uint32_t native) {
  EngineRig probe;
  return probe.drive->WithState([&](sim::DriveState& s) { return sim::CurrentMap(s).NativeBlockParts(native); });
}

// An engine of the capacity rig made ready for a reservation: native tables with
// `good` good blocks in both counts, bins from 7,800 MB, the configuration
// records with the host's counts, the status of a failed step `step`.
inline void ReadyForReservation(FixedIspEngine& e, std::uint16_t good, _stConfigTbl_K641& config,
                                _stConfig_Info_K641& info, std::uint8_t step) {
  e.DoInitializeVXBitMapAndEccLevelTbl();
  ASSERT_NE(e.m_pstVxBitTbl, nullptr);
  e.DoScanSetBinLevel(7800);
  e.m_pstVxBitTbl->wGoodVxBlkCnt = good;
  e.m_pstVxBitTbl->wAllGoodVxBlkCnt = good;
  config = {};
  config.nHiddenFreeQBlkNum = 64;
  config.nDataFreeQBlkNum = 64;
  config.MaxLogCnt = 3;
  info = {&config, nullptr, 0};
  e.m_pstConfigTbl = &config;
  e.m_pstConfigInfo = &info;
  e.m_stStatus = {1, step, 0};
}

// One CE of 2,048 1P blocks on two planes, one native plane, one die; a swap
// code of 2 blocks.
struct DriveRig : EngineRig {
  explicit DriveRig(sim::FlashProfile profile = sim::StandardProfile(8, 1), const char16_t* mp_bin = u"MP_58201XYZ.bin")
      : EngineRig(3, profile) {
    const qv::BootInfo b = record->boot->Group0Info();
    b.bSectorPerPage(static_cast<std::uint8_t>(NativePageSectors()));
    b.bmHiddenPageMode(0);
    b.bmDummyWritePage(0);
    b.bLinkPagePerBlk(1);
    b.bFS_Card_Mode()[0] = 0x10;
    b.bVX_Card_Mode()[0] = 0;
    b.bVX_Card_Mode()[1] = 0x04;
    b.bFS_ZonePerCE(4);
    b.bFS_ZonePerCE_1P(8);
    b.bZonePerDie(4);
    b.bVX_ZonePerCEGrp(8);
    b.bSpecialCaseFlag(0);
    b.bFlashFlags(0);
    std::fill_n(record->boot->group0[qv::kBootEntryZoneGap], 256, 0);
    RegisterTestCode();
    Environment env;
    env.program_folder = folder.windows();
    env.clock = &clock;
    env.random_seed = port;
    static const int kNoFailures[2] = {0, 0};
    e = std::make_unique<FixedIspEngine>(record->info.get(), u"C:\\FW\\", u"SCode.bin", u"MCode.bin",
                                         mp_bin, 0, kNoFailures, u"QV520 MP 1.0.0", env);
    e->isp = 2;
    std::vector<std::uint8_t> code(512, 0);
    std::copy(kTestCode.begin(), kTestCode.end(), code.begin());
    e->DoExcuteInitCode(code.data(), 0x9000, 1);
    e->m_bValidDieNum = 1;
    e->DoInitializeVXBitMapAndEccLevelTbl();
    blocks = static_cast<std::uint32_t>(e->m_nVxTblBytes * 8);
    for (std::uint32_t n = 1; n < blocks; ++n) {
      const std::uint8_t level = static_cast<std::uint8_t>(1 + n % 3);
      levels.push_back(level);
      std::uint8_t* bits = e->m_stVxEccLevelTbl[0][level].pbLevel;
      bits[n / 8] = static_cast<std::uint8_t>(bits[n / 8] & ~(1u << (n % 8)));
    }
    levels.insert(levels.begin(), 0);
    e->m_pstVxBitTbl->pbTbl[0] |= 1;
    e->m_pstVxBitTbl->wGoodVxBlkCnt = static_cast<std::uint16_t>(blocks - 1);
    config.MaxLogCnt = 3;
    info = {&config, nullptr, 0};
    e->m_pstConfigTbl = &config;
    e->m_pstConfigInfo = &info;
    e->m_stStatus = {1, 9, 0};
  }
  bool Marked(std::uint32_t n) const { return (e->m_pstVxBitTbl->pbTbl[n / 8] >> (n % 8)) & 1; }
  std::uint16_t Entry(std::size_t j) const {
    const std::uint8_t* t = record->boot->group0[qv::kBootEntryFreeQueue];
    return static_cast<std::uint16_t>((t[2 * j] << 8) | t[2 * j + 1]);
  }
  std::unique_ptr<FixedIspEngine> e;
  _stConfigTbl_K641 config{};
  _stConfig_Info_K641 info{};
  std::uint32_t blocks = 0;
  std::vector<std::uint8_t> levels;
};

}  // namespace dginit_k641::testing
