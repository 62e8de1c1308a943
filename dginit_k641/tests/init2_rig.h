// A whole engine job on a simulated drive as the host runs it: Init-1 (with a
// scripted sorting run), the configuration records, Init-2. Tests of Init-2
// make its commands fail by the phase the driver's trace says it is in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "init_one_rig.h"
#include "shared/dginit_k641_config_setting.h"

namespace dginit_k641::testing {

// A small drive for whole jobs: one CE of two planes of 256 blocks, 16 pages of
// 16 sectors, two blocks bad from the factory.
inline sim::FlashProfile TinyJobProfile() {
  sim::FlashProfile p = sim::StandardProfile(8, 1);
  p.blocks_per_plane = 256;
  p.pages_per_block = 16;
  p.page_sectors = 16;
  p.defects.factory_bad = {{0, 1, 5}, {0, 0, 100}};
  return p;
}

struct Init2Rig : InitOneRig {
  explicit Init2Rig(sim::FlashProfile p = TinyJobProfile()) : InitOneRig(p), profile(p) {
    // The container of Init-1 with the root block's extra code (entry type 2) besides.
    Bytes image = Pattern(8192, 0x60);
    image[3056] = 'U', image[3057] = 'F';
    std::vector<qv::tools::CodeEntrySpec> swap;
    for (std::uint8_t type = 0; type < 28; ++type) swap.push_back({"SWAP", type, image});
    const Bytes container = Container({CodeBin(u"MCODE.BIN", {{"main", 5, Tagged(sim::kEngineMainCodeTag, 16384, 0x10)},
                                                              {"entry", 12, Tagged(sim::kEngineEntryCodeTag, 3072, 0x40)},
                                                              {"compare", 3, Pattern(8192, 0x50)},
                                                              {"extra", 2, ExtraCode()}}),
                                       CodeBin(u"SCODE.BIN", swap)});
    WriteFile("MP.bin", container);
    // The same under the name of an N28 flash, for tests that switch the family after Init-1.
    WriteFile("MP_58201DE1H.bin", container);
    // The ROM boots from the root block with the extra code beside it: the root
    // search looks for extra-code pages (FS card-mode byte 3 bit 1).
    Info().bFS_Card_Mode()[3] = 0x02;
    setting.VID = 0x1B3A;
    setting.PID = 0x520A;
    std::u16string_view vendor = u"Station Vendor", product = u"Station Disk";
    std::copy(vendor.begin(), vendor.end(), setting.USBVendor);
    std::copy(product.begin(), product.end(), setting.USBProduct);
    std::copy_n(u"VENDOR", 6, setting.SCSIVendor);
    std::copy_n(u"DISK", 4, setting.SCSIProduct);
    setting.Power = 200;
    setting.Power_U3 = 400;
  }

  static Bytes ExtraCode() { return Pattern(3072, 0x30); }

  // Moves the rig to port `p`: a host and a record of that port over the same
  // drive. The base rig registers port 3, so rigs that move are built one after
  // another, each moved before the next is built.
  void OnPort(std::uint8_t p) {
    host.reset();
    port = p;
    host = std::make_unique<TestHost>(p, drive.get());
    record = BuildHostRecord(p, BuildBootBuffers(*drive), 0xC0FFEE00u + p);
    Describe(profile);
    Info().bFS_Card_Mode()[3] = 0x02;
  }

  // Init-1 of a new engine; the host's records are handed over when it passed.
  _stDll_Status_K641 Scan() {
    engine = Engine();
    SortGives(*engine, 0, ScenarioSortOut(profile));
    const _stDll_Status_K641 s = engine->fnDgInitScan();
    if (s.xResult == 1) Configure();
    return s;
  }
  // The host's records of one job, built anew as the host does before each Init-2
  // (the reservation rewrites the counts).
  void Configure() {
    tbl = _stConfigTbl_K641{0, 64, 64, 8, 0, 0, 0, 0, 0};
    config.xStop = 0;
    serial = u"0123456789AB";
    serial.push_back(u'\0');
    serial_handle = platform::ScopedHandle(serial.data(), dginit_k641_handle::kSerialNumberText);
    setting.hSerialNumber = serial_handle.get();
    engine->DoSetConfigParam(&config);
  }
  _stDll_Status_K641 Init2() { return engine->fnDgInitConfigure(); }
  // Both calls: Init-1's status when it failed, else Init-2's.
  _stDll_Status_K641 Job() {
    const _stDll_Status_K641 s = Scan();
    return s.xResult == 1 ? Init2() : s;
  }

  // From the first command after the trace line `start` until one of `ends`,
  // every page write fails (the writers' read-back then finds the page
  // unwritten), in the first `runs` times the line is traced; the lines are
  // counted in `capture`.
  void FailPhase(const platform::DebugCapture& capture, std::u16string start, std::vector<std::u16string> ends,
                 std::size_t runs) {
    sim::Drive* d = drive.get();
    host->BeforeCommand([&capture, d, start, ends, runs](const std::vector<std::uint8_t>& cdb) {
      if (cdb.size() < 2 || cdb[0] != 0xE0) return;
      const std::uint8_t op = cdb[1];
      if (op != 0x19 && op != 0x1B && op != 0x79) return;
      const std::size_t started = capture.Count(start);
      std::size_t ended = 0;
      for (const std::u16string& end : ends) ended += capture.Count(end);
      if (started == 0 || started > runs || ended >= started) return;
      sim::FaultRule rule;
      rule.op = op;
      rule.times = 1;
      d->AddFault(rule);
    });
  }

  sim::FlashProfile profile;
  _stConfigTbl_K641 tbl{0, 64, 64, 8, 0, 0, 0, 0, 0};
  _stConfigSetting_K641 setting{};
  _stConfig_Info_K641 config{&tbl, &setting, 0};
  std::u16string serial;
  platform::ScopedHandle serial_handle;
  std::unique_ptr<ScriptedSortEngine> engine;
};

// `n` rigs on ports 0 .. n - 1, each with its own drive of `profile` and trace
// off. Every rig is built on port 3 and then moved, so the one that stays on
// port 3 is built last.
inline std::vector<std::unique_ptr<Init2Rig>> JobRigs(int n, const sim::FlashProfile& profile) {
  std::vector<std::unique_ptr<Init2Rig>> rigs(static_cast<std::size_t>(n));
  std::vector<int> order;
  for (int p = 0; p < n; ++p)
    if (p != 3) order.push_back(p);
  if (n > 3) order.push_back(3);
  for (const int p : order) {
    auto rig = std::make_unique<Init2Rig>(profile);
    if (p != 3) rig->OnPort(static_cast<std::uint8_t>(p));
    rig->folder.WriteSettings(u"[Other]\r\nEnableLog=0\r\n");
    rigs[static_cast<std::size_t>(p)] = std::move(rig);
  }
  return rigs;
}

}  // namespace dginit_k641::testing
