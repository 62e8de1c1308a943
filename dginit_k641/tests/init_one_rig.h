// Init-1 on a simulated drive: the drive's boot information describes its flash
// as the controller reports it (2 FS planes of one native plane, 8 zones per CE
// counted per plane, 256 pages of 32 sectors), the drive runs the engine's test
// images, the program folder holds the container with the main, entry and
// compare codes, and the sort-out is one worked out from the flash's bad blocks.
#pragma once

#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firmware_fixture.h"
#include "platform/debug_output.h"
#include "shared/byte_order.h"
#include "sim/engine_images.h"

namespace dginit_k641::testing {

// An engine whose sorting run is a script: it brings the controller back to the
// main init code, as a run through the sorting library does, and puts the
// scenario's sort-out in place. Without a script the real run goes through the
// sorting library.
class ScriptedSortEngine : public CDgInitK641 {
 public:
  using CDgInitK641::CDgInitK641;
  std::function<std::uint8_t(ScriptedSortEngine&)> sort;
  std::uint32_t sort_calls = 0;
  std::uint8_t DoBinSorting() override {
    ++sort_calls;
    return sort ? sort(*this) : CDgInitK641::DoBinSorting();
  }
};

// A 2-plane MLC flash of 1,024 blocks per plane, 64 pages of 16 sectors; two
// blocks bad from the factory.
inline sim::FlashProfile InitOneProfile() {
  sim::FlashProfile p = sim::StandardProfile(8, 1);
  p.pages_per_block = 64;
  p.page_sectors = 16;
  p.defects.factory_bad = {{0, 1, 5}, {0, 0, 100}};
  return p;
}

struct InitOneRig : FirmwareRig {
  explicit InitOneRig(sim::FlashProfile profile = InitOneProfile(), std::string bin = "MP.bin")
      : FirmwareRig(profile), mp_bin(platform::FromUtf8(bin)) {
    folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    splices = sim::RegisterEngineImages(drive->Behaviours());
    // The swap code under every entry type a layout may ask for.
    Bytes image = Pattern(8192, 0x60);
    image[3056] = 'U', image[3057] = 'F';  // the firmware's mark
    std::vector<qv::tools::CodeEntrySpec> swap;
    for (std::uint8_t type = 0; type < 28; ++type) swap.push_back({"SWAP", type, image});
    WriteFile(bin, Container({CodeBin(u"MCODE.BIN", {{"main", 5, Tagged(sim::kEngineMainCodeTag, 16384, 0x10)},
                                                     {"entry", 12, Tagged(sim::kEngineEntryCodeTag, 3072, 0x40)},
                                                     {"compare", 3, Pattern(8192, 0x50)}}),
                              CodeBin(u"SCODE.BIN", swap)}));
    Describe(profile);
  }

  // What the controller's boot information says of the flash.
  void Describe(const sim::FlashProfile& p) {
    const qv::BootInfo b = Info();
    b.bFS_Card_Mode()[0] = 0x12;  // flash type 1, maker 2
    b.bFS_Card_Mode()[1] = 0;
    b.bFS_Card_Mode()[2] = 0;
    b.bFS_Card_Mode()[3] = 0;
    b.FSPlane(p.planes);
    b.bmECCMode(5);
    b.bOpt_Card_Mode()[0] = 0;
    b.bOpt_Card_Mode()[1] = 0;
    b.bVX_Card_Mode()[0] = 0;
    b.bVX_Card_Mode()[1] = 0;
    b.VXPlane(1);
    b.bVX_Plane(1);
    b.bBadColumnSectPerCE(p.planes);
    b.bFS_SectorPerPlane(p.page_sectors);
    b.bFS_ZonePerCE(static_cast<std::uint8_t>(p.blocks_per_plane / 256));
    b.bFS_ZonePerCE_1P(static_cast<std::uint8_t>(p.blocks_per_plane * p.planes / 256));
    b.bZonePerDie(static_cast<std::uint8_t>(p.blocks_per_plane / 256));
    b.bPageBitNumber(static_cast<std::uint8_t>(std::bit_width(p.pages_per_block - 1u)));
    b.wStrongPageNum(p.pages_per_block);
    b.bSpecialCaseFlag(0);
    b.bFlashFlags(0);
    b.ED3_TYPE(0);
    b.bSwapRetryStage(0);
    std::copy_n("VXK641", 6, b.BootString().begin());
    std::fill_n(record->boot->group0[qv::kBootEntryZoneGap], 256, 0);
    std::uint8_t* strong = record->boot->group0[qv::kBootEntryStrongPage];
    for (std::uint16_t i = 0; i < 1024; ++i) qv::PutBe16(strong + 2 * i, i < p.pages_per_block ? i : 0xFFFF);
  }
  qv::BootInfo Info() { return record->boot->Group0Info(); }

  // The sort-out of the flash: every page of a block a user page, ECC mode 5,
  // the size of the good blocks, no bad columns, every block at ECC level 2 (SLC level 1) and
  // the factory-bad blocks marked (1-plane block b of plane p is block 2b + p).
  std::vector<std::uint8_t> ScenarioSortOut(const sim::FlashProfile& p = InitOneProfile()) const {
    std::vector<std::uint8_t> t(kSortOutBytes, 0);
    std::fill(t.begin(), t.begin() + 0x800, 0xFF);
    for (std::uint16_t i = 0; i < p.pages_per_block; ++i) qv::PutBe16(t.data() + 2 * i, i);
    qv::PutBe16(t.data() + 0x800, p.pages_per_block);
    t[0x810] = p.page_sectors;
    t[0x814] = 5;
    std::fill(t.begin() + 0x1700, t.begin() + 0x1F00, 0xFF);  // no bad columns
    const std::uint32_t blocks = std::uint32_t{p.ce_count} * p.planes * p.blocks_per_plane;
    const auto good = static_cast<std::uint32_t>(blocks - p.defects.factory_bad.size());
    qv::PutBe32(t.data() + 0x900, good * p.pages_per_block * p.page_sectors / 2048);
    for (const sim::PhysBlock& bad : p.defects.factory_bad) {
      const std::uint32_t k = bad.ce * p.blocks_per_plane * p.planes + bad.block * p.planes + bad.plane;
      t[0x2000 + k / 8] = static_cast<std::uint8_t>(t[0x2000 + k / 8] | (1u << (k % 8)));
    }
    std::fill(t.begin() + 0x4000, t.begin() + 0x6000, 0x22);
    std::fill(t.begin() + 0x6000, t.begin() + 0x8000, 0x11);
    return t;
  }

  // An engine of the rig whose sorting run gives 0 with the scenario sort-out.
  std::unique_ptr<ScriptedSortEngine> Engine(const char16_t* bin_folder = u"Bin\\") {
    Environment env;
    env.program_folder = folder.windows();
    env.clock = &clock;
    env.random_seed = port;
    auto engine = std::make_unique<ScriptedSortEngine>(record->info.get(), bin_folder, u"SCode.bin", u"MCode.bin",
                                                       mp_bin.c_str(), 0, sector_test_fail, u"QV520 MP 1.0.0", env);
    SortGives(*engine, 0);
    return engine;
  }
  // The sorting run of `engine` gives `result`; a successful one places
  // `sort_out` (the scenario's when empty) unless the constructor or the host's
  // kept copy supplied the sort-out, and returns to the main init code.
  void SortGives(ScriptedSortEngine& engine, std::uint8_t result, Bytes sort_out = {}) const {
    if (sort_out.empty()) sort_out = ScenarioSortOut();
    engine.sort = [result, sort_out](ScriptedSortEngine& e) -> std::uint8_t {
      if (result != 0) return result;
      if (e.m_enMPInitialState == 0 && e.m_bRetryStage == 0)
        std::copy(sort_out.begin(), sort_out.end(), e.m_bSortOutBuf);
      if (e.Load_InitMain() == 0) return 5;
      e.DoAddInfoInSortOut(static_cast<std::uint16_t>(e.GetPhysicalBlkCntPerCE() * e.m_bCENum), 1);
      return 0;
    };
  }
  // A ReMP of a drive whose kept sort-out the host found: state 1 with the
  // scenario sort-out in sort-out area 1 (before the engine is made).
  void ReMPWithSortOut() {
    record->info->nMPInitialState = 1;
    const Bytes t = ScenarioSortOut();
    std::copy(t.begin(), t.end(), record->info->bSortOutArea1);
  }
  // The settings file with [DIDero] `lines` besides the trace switch.
  void Settings(std::u16string_view lines) const {
    folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n[DIDero]\r\n" + std::u16string(lines));
  }
  // The random dummy table of the port in the page-map file.
  void WritePageMap(const CDgInitK641& engine) const {
    std::filesystem::create_directories(folder.native() / "FMT");
    WriteBytes(folder.native() / "FMT" / "_PageMap____03.bin", Pattern(engine.GetRandomDummyTblSize(), 0x70));
  }
  static void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Every DDR read fails for its dummy cycle: both detections fail.
  void FailDdr() {
    drive->WithState([](sim::DriveState& s) { s.config.min_dummy_cycle = 0xFF; });
  }
  // The first page of the DDR detection's first test block (native block 2)
  // reads back damaged once: the sector check counts a mismatch.
  void SpoilFirstDdrPage() {
    sim::FaultRule rule;
    rule.op = 0x14;
    rule.address = 2;
    rule.action = sim::FaultAction::kCorruptData;
    drive->AddFault(rule);
  }

  std::u16string mp_bin;
  int sector_test_fail[2] = {0, 0};
  std::shared_ptr<sim::SpliceLog> splices;
};

// The captured trace as one text, for failure messages.
inline std::string Trace(const platform::DebugCapture& capture) {
  std::u16string all;
  for (const std::u16string& line : capture.Lines()) all += line;
  return platform::ToUtf8(all);
}

}  // namespace dginit_k641::testing
