// A sorting run on a simulated drive: the drive runs the engine's test images,
// the program folder holds the fourth-stage files and the container with the
// main init code, BootInfo describes a small flash of one die per CE, and the
// stand-in sorting library (sort_standin.h) is held open by the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "firmware_fixture.h"
#include "platform/debug_output.h"
#include "platform/fake_clock.h"
#include "platform/library.h"
#include "sim/engine_images.h"
#include "sort_standin.h"

namespace dginit_k641::testing {

// One of the two library files, opened on the test's own handle.
class StandIn {
 public:
  explicit StandIn(std::u16string name) : name_(std::move(name)), library_(platform::SharedLibrary::Load(name_)) {
    if (library_ == nullptr) return;
    set_ = library_->Function<StandInSetScenarioFn>(kStandInSetScenario);
    get_ = library_->Function<StandInGetRecordFn>(kStandInGetRecord);
    reset_ = library_->Function<StandInResetFn>(kStandInReset);
    if (reset_ != nullptr) reset_();
  }
  bool ok() const { return set_ != nullptr && get_ != nullptr && reset_ != nullptr; }
  void Set(const StandInScenario& scenario) const { set_(&scenario); }
  StandInRecord Record() const {
    StandInRecord r;
    get_(&r);
    return r;
  }
  platform::SharedLibraryUse Use() const { return platform::SharedLibraryUseOf(name_); }

 private:
  std::u16string name_;
  std::unique_ptr<platform::SharedLibrary> library_;
  StandInSetScenarioFn set_ = nullptr;
  StandInGetRecordFn get_ = nullptr;
  StandInResetFn reset_ = nullptr;
};

inline const Bytes& MainCode() {
  static const Bytes code = Tagged(sim::kEngineMainCodeTag, 16384, 0x10);
  return code;
}
inline const Bytes& Init4Code() {
  static const Bytes code = Pattern(16384, 0x20);
  return code;
}
inline const Bytes& Init4Main() {
  static const Bytes code = Tagged(sim::kEngineFourthStageTag, 4096, 0x30);
  return code;
}

// The drive's flash: 2 planes of 1,024 blocks on one CE, two blocks bad from the
// factory.
inline sim::FlashProfile SortProfile() {
  sim::FlashProfile p = sim::StandardProfile(8, 1);
  p.defects.factory_bad = {{0, 0, 5}, {0, 1, 9}};
  return p;
}

struct SortRunRig : FirmwareRig {
  explicit SortRunRig(std::uint8_t p = 3) : FirmwareRig(SortProfile()) {
    port = p;
    host.reset();  // before the new one: a host leaving clears its port's entry
    host = std::make_unique<TestHost>(port, drive.get());
    record = BuildHostRecord(port, BuildBootBuffers(*drive), 0xC0FFEE00u + port);
    folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    splices = sim::RegisterEngineImages(drive->Behaviours());
    WriteFile("InitCode4.bin", Init4Code());
    WriteFile("InitCode4Main.bin", Init4Main());
    WriteContainer("MP.bin");
    Describe();
  }

  // The container with the main init code, under the MP bin file name.
  void WriteContainer(const std::string& name) const {
    WriteFile(name, Container({CodeBin(u"MCODE.BIN", {{"main", 5, MainCode()}})}));
  }

  // 2 FS planes, 8 zones per CE counted per plane (2,048 blocks), one die of
  // 4 zones, no zone gaps, SLC flash of maker 4, 256 pages of 32 sectors.
  void Describe() {
    const qv::BootInfo b = Info();
    b.bFS_Card_Mode()[0] = 0x04;
    b.bFS_Card_Mode()[1] = 0x02;  // FSPlane 2, ECC index 0
    b.bFS_Card_Mode()[3] = 0x00;
    b.bFS_ZonePerCE(4);
    b.bFS_ZonePerCE_1P(8);
    b.bZonePerDie(4);
    b.bFS_SectorPerPlane(32);
    b.bBadColumnSectPerCE(2);
    b.bmQuickSortHardReset(0);
    b.bytes()[0xBA] = 0x48;  // 18,432 bytes per page with the spare area
    b.bytes()[0xBB] = 0x00;
    std::fill_n(record->boot->group0[qv::kBootEntryZoneGap], 256, 0);
  }
  qv::BootInfo Info() { return record->boot->Group0Info(); }

  // An engine of this rig with its CE count set (the initialisation's part).
  std::unique_ptr<CDgInitK641> Engine(const char16_t* mp_bin = u"MP.bin") {
    auto engine = MakeEngine(mp_bin);
    engine->m_bCENum = 1;
    return engine;
  }

  // A sort-out such as the library makes of this drive: its factory-bad blocks
  // set in the block bitmap (block b of plane p at bit 2b + p), the page and
  // sector counts, and a mark the engine writes nowhere.
  Bytes ScenarioSortOut() const {
    Bytes t(kStandInSortOutBytes, 0);
    for (const sim::PhysBlock& bad : SortProfile().defects.factory_bad) {
      const std::uint32_t bit = bad.block * 2u + bad.plane;
      t[0x2000 + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    t[0x800] = 0x01;  // 256 pages per block
    t[0x801] = 0x00;
    t[0x810] = 32;
    t[0x8000] = 0xA5;
    return t;
  }

  // Commands sent since the log held `from` entries.
  std::vector<LoggedCommand> CommandsSince(std::size_t from) const {
    const auto all = host->Commands();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }

  std::shared_ptr<sim::SpliceLog> splices;
};

// The captured trace as one text, for failure messages.
inline std::string TraceText(const platform::DebugCapture& capture) {
  std::u16string all;
  for (const std::u16string& line : capture.Lines()) all += line;
  return platform::ToUtf8(all);
}

// The index of the first command of operation `op` at or after `from`, or the size.
inline std::size_t FindOp(const std::vector<LoggedCommand>& log, std::uint8_t op, std::size_t from = 0) {
  for (std::size_t i = from; i < log.size(); ++i)
    if (log[i].cdb.size() > 1 && log[i].cdb[0] == 0xE0 && log[i].cdb[1] == op) return i;
  return log.size();
}

}  // namespace dginit_k641::testing
