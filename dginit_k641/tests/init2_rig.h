// A whole engine job on a simulated drive as the host runs it: Init-1 (with a
// scripted sorting run), the configuration records, Init-2. Tests of Init-2
// make its commands fail by the phase the driver's trace says it is in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "init_one_rig.h"
#include "shared/dginit_k641_config_setting.h"
#include "sorting_run_fixture.h"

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

// How the drive's boot information and the sort describe its flash: planar MLC,
// 3D flash sorted in 8LC mode (the sort-out carries the SLC-mode bitmap, its
// ECC levels and the SLC page list), or planar MLC sorted as two flash groups,
// one a plane (the boot data carries group 1 and the sort-out's upper half its
// own page list).
enum class JobFlash { kMlc, k3D8LC, kTwoGroup };

// A 3D flash of the tiny drive's size for whole jobs in 8LC mode: one CE of two
// planes of 256 blocks, 48 pages (16 word lines of three pages each; in SLC mode
// one page a word line) of 16 sectors, two blocks bad from the factory.
inline sim::FlashProfile Tiny3DJobProfile() {
  sim::FlashProfile p = TinyJobProfile();
  p.name = "tiny-3d-8lc";
  p.pages_per_block = 48;
  p.model.slc_pages = 16;
  return p;
}

// A flash of the tiny drive's size sorted as two groups: 32 pages a block, so
// that group 1 keeps the firmware's least page count without its last two.
inline sim::FlashProfile TinyTwoGroupJobProfile() {
  sim::FlashProfile p = TinyJobProfile();
  p.name = "tiny-two-groups";
  p.pages_per_block = 32;
  return p;
}

struct Init2Rig : InitOneRig {
  // `bin`: the MP image's name, which names the flash family for the engine.
  explicit Init2Rig(sim::FlashProfile p = TinyJobProfile(), JobFlash kind = JobFlash::kMlc,
                    const std::string& bin = "MP.bin")
      : InitOneRig(p, bin), profile(p), flash(kind) {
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
    WriteFile(bin, container);
    // The same under the name of an N28 flash, for tests that switch the family after Init-1.
    WriteFile("MP_58201DE1H.bin", container);
    // The ROM boots from the root block with the extra code beside it: the root
    // search looks for extra-code pages (FS card-mode byte 3 bit 1).
    Info().bFS_Card_Mode()[3] = 0x02;
    DescribeKind();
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
    DescribeKind();
  }

  // The host's records of a ReMP (state 3) of the drive the engine produced: the
  // boot data read back from the drive, laid out as the engine wrote it.
  void ReMPFromDrive() {
    record = BuildHostRecord(port, BuildBootBuffers(*drive, qv::device::BootDataForm::kEngine), 0xC0FFEE00u + port);
    record->info->nMPInitialState = 3;
  }

  // Init-1 of a new engine; the host's records are handed over when it passed.
  _stDll_Status_K641 Scan() {
    engine = Engine();
    Bytes sort_out = JobSortOut();
    if (edit_sort_out) edit_sort_out(sort_out);
    if (library != nullptr) {
      // The real run: the stand-in library hands out the sort-out.
      engine->sort = nullptr;
      StandInScenario scenario;
      scenario.result = 1;
      scenario.sort_out = sort_out.data();
      library->Set(scenario);
    } else {
      SortGives(*engine, 0, sort_out);
    }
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

  // --- The flash kind and the sorting library ---
  // 3D flash: flash type 8 of maker 2 in the FS card mode. Two groups: group
  // 1's entries a copy of group 0's.
  void DescribeKind() {
    if (flash == JobFlash::k3D8LC) Info().bFS_Card_Mode()[0] = 0x82;
    if (flash != JobFlash::kTwoGroup) return;
    HostBootBuffers& boot = *record->boot;
    std::copy(boot.image(), boot.image() + boot.copy.size(), boot.copy.begin());
  }
  // The sort-out the sort gives: the scenario's. For 3D flash in 8LC mode, with
  // the SLC-mode bitmap (the same bad blocks) after the first and the SLC page
  // list of the first page of each word line; for planar flash sorted by the
  // library, with its page tables as page bitmaps (the engine takes them so
  // after a run): every page good and strong.
  Bytes JobSortOut() const {
    Bytes t = ScenarioSortOut(profile);
    if (flash == JobFlash::kTwoGroup) return WithGroupOne(t);
    if (flash != JobFlash::k3D8LC) {
      if (library == nullptr) return t;
      std::fill(t.begin(), t.begin() + 0x800, 0);
      std::fill(t.begin() + 0xF00, t.begin() + 0x1700, 0);
      for (std::uint16_t i = 0; i < profile.pages_per_block; ++i) {
        t[i / 8] = static_cast<std::uint8_t>(t[i / 8] | 1u << (i % 8));
        t[0xF00 + i / 8] = static_cast<std::uint8_t>(t[0xF00 + i / 8] | 1u << (i % 8));
      }
      return t;
    }
    const std::uint32_t blocks = std::uint32_t{profile.ce_count} * profile.planes * profile.blocks_per_plane;
    const std::size_t bitmap_bytes = (blocks + 255) / 256 * 32;
    t[0x811] = 0x18;  // 8LC mode, without pseudo plane
    std::copy_n(t.begin() + 0x2000, bitmap_bytes, t.begin() + 0x2000 + bitmap_bytes);
    const std::uint16_t slc_pages = profile.model.slc_pages;
    qv::PutBe16(t.data() + 0x812, slc_pages);
    std::fill(t.begin() + 0xF00, t.begin() + 0x1000, 0xFF);
    for (std::uint16_t i = 0; i < slc_pages; ++i)
      qv::PutBe16(t.data() + 0xF00 + 2 * i, static_cast<std::uint16_t>(profile.pages_per_block / slc_pages * i));
    return t;
  }
  // Two groups (sort-out special-case bit 2), group 1 in the sort-out's upper
  // half: the sizes, ECC mode and (no) bad columns of group 0, but its plane
  // keeps the last two pages of a block out.
  Bytes WithGroupOne(Bytes t) const {
    constexpr std::size_t g1 = 0x8000;
    t[0x81C] = static_cast<std::uint8_t>(t[0x81C] | 0x04);
    std::fill(t.begin() + g1, t.begin() + g1 + 0x800, 0xFF);
    const std::uint16_t pages = static_cast<std::uint16_t>(profile.pages_per_block - 2);
    for (std::uint16_t i = 0; i < pages; ++i) qv::PutBe16(t.data() + g1 + 2 * i, i);
    qv::PutBe16(t.data() + g1 + 0x800, pages);
    t[g1 + 0x810] = t[0x810];
    t[g1 + 0x814] = t[0x814];
    std::copy(t.begin() + 0xF00, t.begin() + 0x1000, t.begin() + g1 + 0xF00);
    std::fill(t.begin() + g1 + 0x1700, t.begin() + g1 + 0x1F00, 0xFF);
    return t;
  }

  // Init-1 sorts through the stand-in sorting library (opened by the test and
  // kept open while the rig runs), with the fourth-stage codes it runs on and
  // the host's weak page list (every other page of a block), which the run
  // turns into the library's page bitmap.
  void SortThroughLibrary(const StandIn& l) {
    library = &l;
    WriteFile("InitCode4.bin", Init4Code());
    WriteFile("InitCode4Main.bin", Init4Main());
    weak_pages.assign(profile.pages_per_block, 0);
    for (std::uint16_t i = 0; i < profile.pages_per_block / 2; ++i)
      qv::PutBe16(weak_pages.data() + 2 * i, static_cast<std::uint16_t>(2 * i + 1));
    weak_handle = platform::ScopedHandle(weak_pages.data(), dginit_k641_handle::kPageList);
    record->page_tables.wCount0 = static_cast<std::uint16_t>(profile.pages_per_block / 2);
    record->page_tables.hTable0 = weak_handle.get();
  }

  sim::FlashProfile profile;
  JobFlash flash = JobFlash::kMlc;
  const StandIn* library = nullptr;
  std::function<void(Bytes&)> edit_sort_out;  // a test's changes to what the sort gives
  Bytes weak_pages;
  platform::ScopedHandle weak_handle;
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
