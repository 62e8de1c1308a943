// A drive for the cache and DDR tests: its 1,024 blocks per plane as 2 FS planes
// of one native plane (native block n on FS plane n mod 2), all good at ECC level
// 2, in block mode (16 pages per block in both modes, 8 strong pages), the main
// init code running; the container holds the main, entry and compare codes the
// drive knows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firmware_fixture.h"
#include "sim/engine_images.h"

namespace dginit_k641::testing {

struct BlockModeRig : FirmwareRig {
  // `fs_card_mode` is FS card-mode byte 0; `more` edits BootInfo before the engine
  // builds its tables; `bin` names the container (and so the flash family).
  BlockModeRig(sim::FlashProfile profile, std::uint8_t fs_card_mode, const char* bin,
               const std::function<void(const qv::BootInfo&)>& more = {})
      : FirmwareRig(std::move(profile)) {
    folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    const qv::BootInfo b = Info();
    b.bFS_Card_Mode()[0] = fs_card_mode;
    b.FSPlane(2);
    b.VXPlane(1);
    b.bFS_ZonePerCE(4);
    b.bFS_ZonePerCE_1P(8);
    b.bVX_ZonePerCEGrp(8);
    b.bZonePerDie(4);
    const auto spp = static_cast<std::uint8_t>(NativePageSectors());
    b.bSectorPerPage(spp);
    b.bFS_SectorPerPlane(spp);
    b.bHalfSectorPerPage(static_cast<std::uint8_t>(spp / 2));
    b.bSpecialCaseFlag(0);
    b.bSortOutAttr(0);
    b.bVX_Card_Mode()[0] = 0;
    b.wUserPageNum(16);
    b.wPagePerBlock(16);
    b.wStrongPageNum(8);
    if (more) more(b);
    std::fill_n(record->boot->group0[qv::kBootEntryZoneGap], 256, 0);
    std::fill(record->bitmap.begin(), record->bitmap.end(), 0);
    std::fill(record->ecc_levels.begin(), record->ecc_levels.end(), 0x22);
    sim::RegisterEngineImages(drive->Behaviours());
    WriteFile(bin, Container({CodeBin(u"MCODE.BIN", {{"main", 5, Tagged(sim::kEngineMainCodeTag, 16384, 0x10)},
                                                     {"entry", 12, Tagged(sim::kEngineEntryCodeTag, 3072, 0x40)},
                                                     {"compare", 3, Pattern(8192, 0x50)}})}));
    mp_bin = platform::FromUtf8(std::string(bin));
    engine = MakeEngine(mp_bin.c_str());
    EXPECT_EQ(engine->Load_InitMain(), 1);
    engine->DoInitializeBitMapTbl();
    engine->DoInitializeVXBitMapAndEccLevelTbl();
    engine->DoScanBuildVXBitmap();
    engine->DoBuildVxECCLevelTable();
    engine->m_bValidDieNum = 1;
    mark = host->Commands().size();
  }
  qv::BootInfo Info() { return record->boot->Group0Info(); }
  // The commands since the rig was ready with operation `op` (0: all).
  std::vector<LoggedCommand> Sent(std::uint8_t op = 0) const {
    std::vector<LoggedCommand> out;
    const auto all = host->Commands();
    for (std::size_t i = mark; i < all.size(); ++i)
      if (op == 0 || all[i].cdb[1] == op) out.push_back(all[i]);
    return out;
  }
  void Fail(std::uint8_t op, std::uint32_t times, std::optional<std::uint32_t> address = {}) {
    sim::FaultRule rule;
    rule.op = op;
    rule.times = times;
    rule.address = address;
    rule.sense = sim::sense::kUnrecoveredRead;
    drive->AddFault(rule);
  }

  std::u16string mp_bin;
  std::unique_ptr<CDgInitK641> engine;
  std::size_t mark = 0;
};

}  // namespace dginit_k641::testing
