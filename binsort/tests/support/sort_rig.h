// A sorting run's context on a small simulated flash for the step tests: the drive,
// its test host, a fake clock that moves itself and a temporary host folder.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "binsort/context.h"
#include "binsort/device.h"
#include "binsort/levels.h"
#include "binsort/page_lists.h"
#include "binsort/settings_log.h"
#include "binsort_sim_host.h"
#include "platform/fake_clock.h"
#include "platform/paths.h"
#include "test_util.h"

namespace binsort_test {

// CEs x dies, two planes of `per_plane` blocks per CE, 8 pages.
inline sim::FlashProfile Flash(std::uint8_t ces, std::uint8_t dies, std::uint16_t per_plane) {
  sim::FlashProfile p = binsort_test::SortingProfile();
  p.ce_count = ces;
  p.dies_per_ce = dies;
  p.blocks_per_plane = per_plane;
  return p;
}

// The page list 0, 1, .., n - 1.
inline void IdentityPages(std::uint8_t* list, std::uint16_t n) {
  std::memset(list, 0, binsort::kPageListBytes);
  for (std::uint16_t p = 0; p < n; ++p) binsort::S_PutBE16(list + 2 * p, p);
  binsort::SetListCount(list, n);
}

// A TLC flash read natively: ECC index 3 (40 bits), `word_lines` word lines of 3 pages
// in the identity page lists, the firmware's own retry switched on for the read phase,
// every XLC level 1.
inline void NativeTlcContext(binsort::sThrd& t, std::uint8_t vendor, std::uint16_t word_lines) {
  t.bFlashType = 2;
  t.bEd3Mode = 0x08;
  t.bEd3Flag = 0x08;
  t.bVender = vendor;
  t.bFlashGenCode = 1;
  t.bVxEccIdx = 3;
  t.bAllowEccLvl = 6;
  t.opt.bScanEcc = 1;
  t.bMaxK = 2;
  t.wSlcPages = word_lines;
  t.wSlcGoodPage = word_lines;
  t.bToggle5B = 1;
  binsort::C_BuildThresholds(t);
  std::memset(t.xlc_levels, 0x11, sizeof t.xlc_levels);
  IdentityPages(t.list_section, static_cast<std::uint16_t>(3 * word_lines));
  IdentityPages(t.list_default, static_cast<std::uint16_t>(3 * word_lines));
}

struct Rig {
  Rig(const sim::FlashProfile& flash, const sim::SortFaults& faults = {}, bool with_drive = true) {
    if (with_drive) {
      // The firmware's program time passes on the run's clock while the command runs.
      sim::SortingFirmwareOptions options;
      options.spend = [this](std::chrono::milliseconds ms) { clock.Advance(platform::Millis(ms.count())); };
      drive = binsort_test::StartSortingDrive(flash, faults, options);
    }
    host = std::make_unique<SimHost>(drive.get(), 0);
    host->answer = [](SptiCommand&) { return 1; };
    clock.SetAutoAdvance(true);
    binsort::RunEnv env;
    env.clock = &clock;
    env.seed = 7;
    env.host_folder = platform::WindowsPath(dir.path()) + u"\\";
    t = binsort::NewContext(env, SimHost::ProgressCallback, SimHost::CommandCallback);
    t->handle = host->user();
    t->bVxChip = 6;
    binsort::S_SetControllerAddressMap(*t, false);
    t->bMaxCE = flash.ce_count;
    t->bDiesPerCE = flash.dies_per_ce;
    t->bMaxPlane = flash.planes;
    t->wMaxBlockPerCE = static_cast<std::uint16_t>(flash.planes * flash.blocks_per_plane);
    t->wMaxBlock = static_cast<std::uint16_t>(t->wMaxBlockPerCE * flash.ce_count);
    t->wBlkPerDie = static_cast<std::uint16_t>(t->wMaxBlockPerCE / flash.dies_per_ce);
    t->wValidBlkPerDie = t->wBlkPerDie;
    t->wMaxPage = flash.pages_per_block;
    t->bMaxSector = 4;
    t->opt.bErsCnt = 1;
    t->block_state.assign((t->wMaxBlock + 3) / 4, 0);
  }
  // Settings of [Other], written as the station keeps them (UTF-16 with its mark).
  void Settings(const std::string& lines) {
    WriteOtherSettings(dir.path(), lines);
  }
  void OpenLog() {
    Settings("LogAtt=135\r\n" + extra_settings);
    ASSERT_TRUE(binsort::S_OpenLog(*t));
  }
  std::string Log() {
    binsort::S_CloseLog(*t);
    return platform_test::ReadBytes(dir / "log" / "Port01" / "slog.txt");
  }
  std::vector<LoggedCommand> Ops(std::uint8_t op) const {
    std::vector<LoggedCommand> out;
    for (const LoggedCommand& c : host->Commands())
      if (c.cdb[1] == 0xEE && c.cdb[2] == op) out.push_back(c);
    return out;
  }
  std::vector<std::uint32_t> BadBlocks(const std::uint8_t* bitmap) const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t b = 0; b < t->wMaxBlock; ++b)
      if (binsort::C_TestBit(bitmap, b)) out.push_back(b);
    return out;
  }

  std::string extra_settings;
  platform_test::TempDir dir;
  platform::FakeClock clock;
  std::unique_ptr<sim::Drive> drive;
  std::unique_ptr<SimHost> host;
  std::unique_ptr<binsort::sThrd> t;
};

}  // namespace binsort_test
