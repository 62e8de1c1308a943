#include "first_mp_pieces.h"

#include <fstream>

#include "card_mode_table_fixture.h"
#include "init_code_fixture.h"
#include "unified_bin_builder.h"

namespace sim::station {

using qv::device::testing::Image;
using qv::device::testing::PutName;
using qv::device::testing::SampleTable;
using qv::device::testing::TableBytes;
namespace tools = qv::tools;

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

// The card-mode tokens of the flash's table and CIS options.
std::u16string FlashTokens(const Flash& f) {
  return u"PN_" + f.id_text + u"_0" + std::u16string(1, char16_t(u'0' + f.profile.ce_count)) +
         u"_TG";
}

// The unified bin fitted to `f`, written to `path`; an error text, empty when
// written.
std::string WriteFirstMPContainer(const Flash& f, const std::filesystem::path& path) {
  TableBytes table = SampleTable();
  table.Set(522, {static_cast<std::uint8_t>(f.size_code << 4)});
  table.Set(521, {static_cast<std::uint8_t>(0x98 | f.profile.planes)});
  table.Set(527, {0x00});  // pages per block from bytes 52-53
  table.Le16(11267, static_cast<std::uint16_t>(f.profile.pages_per_block));
  PutName(table, 627, u"FW");
  PutName(table, 1147, u"INITCODE");
  table.Le32(1740, 1).Le32(1744, 2);  // one zone ...
  table.Set(7924, {0});               // ... without gap blocks
  tools::Built card = tools::BuildNamedBin(u"CARDMODE_" + FlashTokens(f), table.Body());
  if (!card.ok()) return card.error;
  std::vector<std::uint8_t> option(64 + 1 + 64, 0);
  option[10] = 2;     // two CIS copies per block
  option[13] = 0x80;  // ... counted by byte 10
  option[18] = 5;
  option[64] = 2;     // voltage not checked
  tools::Built cis = tools::BuildNamedBin(u"CISOPTION_" + FlashTokens(f), option);
  if (!cis.ok()) return cis.error;
  tools::Built code = tools::BuildCodeBin("CODE", {{"I1", 0, kFirstMPInitI},
                                                   {"I2", 1, kFirstMPInitII},
                                                   {"ENTRY", 12, kFirstMPEntry},
                                                   {"INIT0", 11, kFirstMPInit0},
                                                   {"MAIN", 5, kFirstMPInitMain}});
  if (!code.ok()) return code.error;
  tools::Built fw = tools::BuildCodeBin(
      "CODE", {{"SWAP", static_cast<std::uint8_t>(f.card_mode - 1), kFirstMPSwap}});
  if (!fw.ok()) return fw.error;
  tools::Built container = tools::BuildContainer({{u"INIT", tools::BuildTextBin(u"UNIFIEDBIN").bytes},
                                                  {u"CARDMODE_PN", card.bytes},
                                                  {u"CISOPTION_PN", cis.bytes},
                                                  {u"INITCODE", code.bytes},
                                                  {u"FW", fw.bytes}});
  if (!container.ok()) return container.error;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(container.bytes.data()),
            static_cast<std::streamsize>(container.bytes.size()));
  return out ? std::string() : "cannot write " + path.string();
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

// Settings of a first MP from the unified bin `bin_file` (relative to the
// program folder), without the file-system format.
void SetFirstMPSettings(_stDIDeroSetting& s, const std::u16string& bin_file) {
  std::copy(bin_file.begin(), bin_file.end(), s.DIDeroOption.MPBinFileName);
  s.DIDeroOption.MPBinFileName[bin_file.size()] = 0;
  s.OtherSetting.FlashType = 2;  // no flash filter
  s.FlashSetting.InitITimeout = 200;
  s.FlashSetting.InitIITimeout = 300;
  s.PartitionSetting.DisableFSFormat = 1;
  s.ProductInfo.VID = 0x1234;
  s.ProductInfo.PID = 0x5678;
  const std::u16string vendor = u"Acme", product = u"Stick", maker = u"Maker";
  std::copy(vendor.begin(), vendor.end(), s.ProductInfo.SCSIVendor);
  std::copy(product.begin(), product.end(), s.ProductInfo.SCSIProduct);
  std::copy(product.begin(), product.end(), s.ProductInfo.USBProduct);
  std::copy(maker.begin(), maker.end(), s.ProductInfo.USBVendor);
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
