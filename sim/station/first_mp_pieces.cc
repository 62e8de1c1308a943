#include "first_mp_pieces.h"

namespace sim::station {
namespace {

// `size` bytes starting with eight `marker` bytes, then a pattern: the station
// tests' init-code images.
std::vector<std::uint8_t> Image(std::size_t size, std::uint8_t marker) {
  std::vector<std::uint8_t> b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = i < 8 ? marker : static_cast<std::uint8_t>(marker + i * 13);
  return b;
}

}  // namespace

const std::vector<std::uint8_t> kFirstMPInitI = Image(8192, 0x11);  // init code I is 8 KiB
const std::vector<std::uint8_t> kFirstMPInitII = Image(4096, 0x22);
const std::vector<std::uint8_t> kFirstMPEntry = Image(1024, 0xE1);
const std::vector<std::uint8_t> kFirstMPInit0 = Image(1024, 0x70);
const std::vector<std::uint8_t> kFirstMPInitMain = Image(1024, 0x4D);
const std::vector<std::uint8_t> kFirstMPSwap = Image(6 * 1024, 0x5A);

Flash OneCeTwoPlanes() {
  sim::FlashProfile f;
  f.name = "one_ce";
  f.flash_id = {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51, 0x08, 0x1C};
  f.ce_count = 1;
  f.planes = 2;
  f.page_sectors = 4;
  f.spare_bytes = 64;
  f.ecc_limit_bits = 40;
  f.unhealthy_bits = 30;
  f.blocks_per_plane = 16;
  f.pages_per_block = 16;
  return {"one_ce_two_planes", f, 4, u"983A98A37651081C", 0};
}

Flash TwoCeOnePlane() {
  sim::FlashProfile f;
  f.name = "two_ces";
  f.flash_id = {0xAD, 0xDE, 0x14, 0xA7, 0x42, 0x4A, 0x10, 0x20};
  f.ce_count = 2;
  f.planes = 1;
  f.blocks_per_plane = 16;
  f.pages_per_block = 8;
  f.page_sectors = 8;
  f.spare_bytes = 64;
  f.ecc_limit_bits = 40;
  f.unhealthy_bits = 30;
  f.defects.factory_bad = {{1, 0, 9}};  // native block 9 has a bad part
  return {"two_ces_one_plane", f, 2, u"ADDE14A7424A1020", 1};
}

Flash StationBoardFlash() {
  Flash f = OneCeTwoPlanes();
  f.name = "station_board";
  f.profile.blocks_per_plane = 1024;
  f.profile.pages_per_block = 64;
  return f;
}

Flash EngineBoardFlash() {
  Flash f = StationBoardFlash();
  f.name = "engine_board";
  f.profile.page_sectors = 16;
  f.profile.spare_bytes = 1024;
  f.profile.blocks_per_plane = 256;
  f.profile.pages_per_block = 64;
  return f;
}

// An engine-board flash of another kind: its name, ID bytes and pages a block.
static Flash EngineFlashOfKind(const char* name, const std::array<std::uint8_t, 8>& id, std::uint16_t pages) {
  Flash f = EngineBoardFlash();
  f.name = name;
  f.profile.name = name;
  f.profile.flash_id = id;
  f.profile.pages_per_block = pages;
  f.id_text.clear();
  for (const std::uint8_t byte : id)
    for (const int shift : {4, 0}) f.id_text += u"0123456789ABCDEF"[(byte >> shift) & 0x0F];
  return f;
}

Flash EngineMlcFlash() { return EngineFlashOfKind("engine_mlc", {0x98, 0xDE, 0x84, 0x93, 0x72, 0x57, 0x08, 0x04}, 128); }

Flash EngineTlcFlash() {
  Flash f = EngineFlashOfKind("engine_3d_tlc", {0x98, 0xDE, 0x98, 0x92, 0x72, 0x56, 0x08, 0x04}, 192);
  f.profile.model = {0, 0, false, 2, 64};  // 64 word lines of three pages
  return f;
}

// A blank drive with flash `f`.
sim::DriveConfig BlankDriveConfig(const Flash& f) {
  sim::DriveConfig config;
  config.profile = f.profile;
  config.bad_column_table = std::vector<std::uint8_t>(2560, 0x00);
  return config;
}

// The simulated init codes I and II, the init entry and init main of the container, in
// the drive's behaviours; the log of the init-code runs.
std::shared_ptr<sim::InitFlowLog> RegisterFirstMPInitCodes(sim::Drive& drive) {
  auto log = sim::RegisterInitFlows(
      drive.Behaviours(), {{kFirstMPInitI.begin(), kFirstMPInitI.begin() + 8},
                           {kFirstMPInitII.begin(), kFirstMPInitII.begin() + 8}});
  drive.RegisterInitBehaviour(
      sim::InitCodeKind::kInitEntry,
      sim::ExecMatch{{}, 0x9000, {}, {kFirstMPEntry.begin(), kFirstMPEntry.begin() + 8}},
      sim::behaviour::Succeed());
  drive.RegisterInitBehaviour(
      sim::InitCodeKind::kInitMain,
      sim::ExecMatch{{}, 0x9000, {}, {kFirstMPInitMain.begin(), kFirstMPInitMain.begin() + 8}},
      sim::behaviour::Succeed());
  return log;
}

bool FlashByName(const std::string& name, Flash* out) {
  for (Flash f : {OneCeTwoPlanes(), TwoCeOnePlane(), StationBoardFlash(), EngineBoardFlash(),
                  EngineMlcFlash(), EngineTlcFlash()}) {
    if (name == f.name) {
      *out = f;
      return true;
    }
  }
  return false;
}

}  // namespace sim::station
