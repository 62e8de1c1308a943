/*
 * Builds a simulated drive with its clock, host and boot record, and makes engines that work on
 * that record. The rig can also prepare the simulator for a small test program, send it through an
 * engine, and rewrite the boot information for a different plane layout.
 */
#include "engine_fixture.h"

namespace dginit_k641::testing {

// Bytes that DescribeDrive leaves alone keep the 0x5A fill, so they do not read as zero.
std::vector<std::uint8_t> LayoutBootData(const sim::FlashProfile& p) {
  std::vector<std::uint8_t> raw(23552, 0x5A);
  DescribeDrive(raw, p, kLargestSections);
  return raw;
}

EngineRig::EngineRig(std::uint8_t p, sim::FlashProfile profile) : port(p) {
  clock.SetAutoAdvance(true);
  sim::DriveConfig config;
  config.init_main_start = std::chrono::milliseconds(0);
  config.profile = profile;
  config.boot_data = LayoutBootData(profile);
  drive = sim::Drive::Create(std::move(config));
  // The drive must exist before this point: the host takes its raw pointer and the boot buffers
  // are built from it. The last record argument differs by port, so port 3 gives 0xC0FFEE03.
  host = std::make_unique<TestHost>(port, drive.get());
  record = BuildHostRecord(port, BuildBootBuffers(*drive), 0xC0FFEE00u + port);
}

std::unique_ptr<CDgInitK641> EngineRig::Make(const char16_t* mp_bin, int remp, const char16_t* tool_version) {
  Environment env;
  env.program_folder = folder.windows();
  env.clock = &clock;
  env.random_seed = port;
  // Static storage keeps the array valid after Make returns.
  static const int kNoFailures[2] = {0, 0};
  return std::make_unique<CDgInitK641>(record->info.get(), u"C:\\FW\\", u"SCode.bin", u"MCode.bin", mp_bin, remp,
                                       kNoFailures, tool_version, env);
}

void EngineRig::RegisterTestCode() {
  drive->RegisterInitBehaviour(sim::InitCodeKind::kInitEntry,
                               sim::ExecMatch{{}, 0x9000, {}, {kTestCode.begin(), kTestCode.end()}},
                               sim::behaviour::Succeed());
}

void EngineRig::RunTestCode(CDgInitK641& engine) {
  // The program is padded with zeros to one 512-byte sector, and the address matches the 0x9000
  // given at registration.
  std::vector<std::uint8_t> code(512, 0);
  std::copy(kTestCode.begin(), kTestCode.end(), code.begin());
  engine.DoExcuteInitCode(code.data(), 0x9000, 1);
}

// The zone counts have to agree: 4 zones on each of two planes equal the 8 counted for one plane.
void EngineRig::DescribeTwoFsPlanesOverOne() {
  const qv::BootInfo b = record->boot->Group0Info();
  b.bFS_Card_Mode()[0] = 0x10;
  b.FSPlane(2);
  b.VXPlane(1);
  b.bFS_ZonePerCE(4);
  b.bFS_ZonePerCE_1P(8);
  b.bVX_ZonePerCEGrp(8);
  b.bZonePerDie(1);
  b.bSectorPerPage(static_cast<std::uint8_t>(NativePageSectors()));
  b.bHalfSectorPerPage(static_cast<std::uint8_t>(NativePageSectors() / 2));
  b.bBadColumnSectPerCE(2);
  b.bSpecialCaseFlag(0);
  b.bSortOutAttr(0);
  b.bVX_Card_Mode()[0] = 0;
}

std::uint32_t EngineRig::NativePageSectors() {
  return drive->WithState([](sim::DriveState& s) { return sim::CurrentMap(s).NativePageSectors(); });
}

}  // namespace dginit_k641::testing
