/*
 * Builds the simulated drive, the host record and the engine environment that the engine tests run
 * on. K537BootData makes a raw boot image from a flash profile, the simulated drive keeps it, and
 * the rig reads it back to have BuildK537HostRecord cut it into the host's boot buffers. The
 * record holds handles instead of pointers, so each buffer is registered after it has its final
 * size, and the handles live as long as the record. Engines built by one rig share its record,
 * clock and program folder, so the rig has to outlive them.
 */
#include "k537_host.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "shared/boot_info.h"

namespace dginit_k537::testing {
namespace {

namespace kind = dginit_k537_handle;

// An absent section takes no room in the boot data: the parts after it move up.
bool Present(std::uint8_t size) { return size != 0 && size != 0xFF; }

// One part of the boot data: `bytes` of it go into the entries listed, in order,
// `bytes_each` into each.
struct Part {
  K537Section section;
  bool counted;  // the size byte is a sector count, else a flag
  std::size_t flag_bytes;
  // -1 marks an unused second slot and ends the loop over the entries.
  std::array<int, 2> entries;
  std::array<std::size_t, 2> bytes_each;  // 0: all the part's bytes
};

// The order is the layout, as offsets are summed from part to part. With kFullSections the parts
// start at bytes 0, 1024, 1536, 4608, 7168, 8192 and 8704, and the last one ends at 9216.
constexpr Part kParts[] = {
    {kSectionBootInfo, true, 0, {0, -1}, {0, 0}},
    {kSectionZoneGap, false, 512, {1, 2}, {256, 256}},
    {kSectionPageTables, false, 3072, {3, 4}, {2048, 1024}},
    {kSectionBadColumns, true, 0, {5, -1}, {0, 0}},
    {kSectionRetryCode, true, 0, {6, -1}, {0, 0}},
    {kSectionRetryTable, false, 512, {7, -1}, {0, 0}},
    {kSectionSeed, true, 0, {8, -1}, {0, 0}},
};

}  // namespace

sim::FlashProfile K537Profile(std::uint8_t planes, std::uint8_t ce_count) {
  sim::FlashProfile p;
  p.name = "k537-" + std::to_string(planes) + "p-" + std::to_string(ce_count) + "ce";
  p.flash_id = {0x98, 0xDE, 0x94, 0x93, 0x76, 0x50, 0x08, 0x1C};
  p.ce_count = ce_count;
  p.planes = planes;
  p.blocks_per_plane = 256;
  p.pages_per_block = 64;
  p.page_sectors = 16;
  p.spare_bytes = 1024;
  return p;
}

void SetGeometry(CDgInitK537& e, const K537Geometry& g) {
  const qv::K537BootInfo b = BootOf(e);
  b.FSFlashMode(g.ed3 ? 4 : 0);
  b.FSPlanes(g.planes);
  b.bFS_ZonePerCE(g.zones);
  b.bFS_ZonePerCE_1P(g.zones_1p);
  b.bCEMap(g.ce_map);
  e.m_bED3PseudoPlane = g.pseudo ? 1 : 0;
  // Fills the gaps of all zones with a marker first, so a gap read from a wrong zone changes the
  // result. With 2 zones and a gap of 5, index 0 keeps 0x77 and index 1 gets 5.
  std::fill_n(e.m_ppBootBuf[qv::kBootEntryZoneGap], 256, 0x77);
  // Without the test, zero zones would write one byte before the table.
  if (g.zones > 0) e.m_ppBootBuf[qv::kBootEntryZoneGap][g.zones - 1] = g.gap;
}

std::uint32_t PlanesOfVXType(std::uint8_t vx_type) {
  switch (vx_type) {
    case 1: return 1;
    case 4: return 2;
    case 7: return 4;
    default: return 0;
  }
}

dginit_common::testing::IspGeometry IspGeometryOf(qv::ConstK537BootInfo b, int copy) {
  dginit_common::testing::IspGeometry g;
  const bool ed3 = b.IsED3();
  const bool one_plane = ed3 && b.bmTwoGroup() == 0 && b.bVXType() != 1;
  g.sectors = one_plane ? b.bVXSectorPerPage() : b.bSectorPerPage();
  g.column = b.bSectorPerPage();
  // ED3 flash outside the one-plane case counts 2 or 4 VX planes as 2; other flash takes VXPlanes
  // as it is.
  g.planes = one_plane ? 1 : ed3 ? (b.VXPlanes() == 1 ? 1 : 2) : b.VXPlanes();
  g.pages_per_block = (b.bVX_Card_Mode()[0] & 0x01) != 0 ? b.wSLCPagePerBlock() : b.wPagePerBlock();
  const std::uint32_t n = b.bISPBlkNum();
  // With 2 blocks a copy, copy 0 reads list entries 0 and 1, copy 1 entries 2 and 3. The second
  // bound keeps a large count inside the list.
  for (std::uint32_t i = copy * n; i < copy * n + n && i < qv::ConstK537BootInfo::wSwapCodeBlkCount; ++i) {
    const std::uint16_t entry = b.wSwapCodeBlk(i);
    // The first unused entry ends the copy, so the result can hold fewer than n blocks, or none.
    if ((entry >> 8) == 0xFF) break;
    g.blocks.push_back(entry);
  }
  return g;
}

std::vector<std::uint8_t> K537BootData(const sim::FlashProfile& p, std::uint8_t vx_type,
                                       const K537SectionSizes& sections) {
  std::vector<std::uint8_t> raw(kK537BootDataBytes);
  // i * 7 alone repeats every 256 bytes, which would make all sectors alike; i / 512 shifts each
  // sector by its number, so sector 3 starts with 3. BootInfo bytes not set below keep this
  // pattern and are not zero.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + i / 512);
  namespace b = boot_byte;
  // An unknown VX type gives 0 planes; raising it to 1 avoids a division by zero below.
  const std::uint32_t vx_planes = std::max<std::uint32_t>(PlanesOfVXType(vx_type), 1);
  raw[b::kVXType] = vx_type;
  std::copy_n(p.flash_id.begin(), 6, raw.begin() + b::kFlashId);
  // One bit a CE from bit 0 up: 2 CEs give 0x03.
  raw[b::kCEMap] = static_cast<std::uint8_t>((1u << p.ce_count) - 1);
  for (std::size_t c = 0; c < 4; ++c) raw[b::kPhysicalCE + c] = c < p.ce_count ? static_cast<std::uint8_t>(c) : 0xFF;
  raw[b::kFSCardMode] = static_cast<std::uint8_t>(p.planes << 5);
  raw[b::kVXCardMode + 1] = static_cast<std::uint8_t>(vx_planes << 2);
  raw[b::kPagePerBlock] = static_cast<std::uint8_t>(p.pages_per_block >> 8);
  raw[b::kPagePerBlock + 1] = static_cast<std::uint8_t>(p.pages_per_block);
  raw[b::kVXPlane] = static_cast<std::uint8_t>(vx_planes);
  raw[b::kVXSectorPerPage] = static_cast<std::uint8_t>(p.page_sectors * vx_planes);
  raw[b::kSectorPerPage] = p.page_sectors;
  const std::uint32_t vx_per_ce = std::uint32_t{p.blocks_per_plane} * (p.planes / vx_planes);
  // Rounds up to whole zones of 256 VX blocks: 256 blocks on each of 2 planes with one-plane VX
  // blocks are 512, so 2 zones; 128 blocks still take 1.
  raw[b::kVXZonePerCE] = static_cast<std::uint8_t>((vx_per_ce + 255) / 256);
  // Replaces the pattern at the size bytes, which would otherwise be read as section sizes.
  std::copy(sections.begin(), sections.end(), raw.begin() + kSectionSizeByte);
  return raw;
}

std::unique_ptr<K537HostRecord> BuildK537HostRecord(std::uint8_t port, std::span<const std::uint8_t> boot_data,
                                                    std::uint32_t user_data) {
  auto host = std::make_unique<K537HostRecord>();
  std::memset(host->info.get(), 0, sizeof(_stSort_Info_K537));
  _stSort_Info_K537& r = *host->info;
  // The record owns the handles. They are its last member, so they are destroyed before the
  // buffers they name.
  const auto reg = [&host](void* object, std::uint32_t k) {
    host->handles.emplace_back(object, k);
    return host->handles.back().get();
  };

  // The boot buffers: each part of the boot data, by the section sizes its BootInfo gives.
  K537SectionSizes sizes{};
  // Boot data too short to hold the size bytes leaves all sizes 0: every part is skipped and the
  // buffers stay zero.
  if (boot_data.size() >= kSectionSizeByte + sizes.size())
    std::copy_n(boot_data.begin() + kSectionSizeByte, sizes.size(), sizes.begin());
  for (auto& group : host->boot)
    for (std::size_t e = 0; e < kK537BootBufferEntries; ++e) group[e].assign(qv::kBootBufferEntryBytes[e], 0);
  std::size_t at = 0;
  for (const Part& part : kParts) {
    const std::uint8_t size = sizes[part.section];
    if (!Present(size)) continue;
    const std::size_t bytes = part.counted ? std::size_t{size} * 512 : part.flag_bytes;
    for (std::size_t i = 0; i < part.entries.size() && part.entries[i] >= 0; ++i) {
      const std::size_t n = part.bytes_each[i] == 0 ? bytes : part.bytes_each[i];
      // Clamping lets truncated boot data fill what it can; the rest of the entry stays zero.
      const std::size_t from = std::min(at, boot_data.size());
      const std::size_t take = std::min(n, boot_data.size() - from);
      for (auto& group : host->boot) {
        std::vector<std::uint8_t>& area = group[static_cast<std::size_t>(part.entries[i])];
        // Growing may move the vector's storage, so this has to happen before its address is
        // registered below.
        if (area.size() < n) area.resize(n, 0);
        std::copy_n(boot_data.begin() + static_cast<std::ptrdiff_t>(from), take, area.begin());
      }
      // Advances by the full size even when less was copied, which keeps later parts at their
      // layout offsets.
      at += n;
    }
  }
  for (std::size_t g = 0; g < 2; ++g)
    for (std::size_t e = 0; e < kK537BootBufferEntries; ++e)
      host->boot_handles[g][e] = reg(host->boot[g][e].data(), kind::kBootBufferEntry);
  // Two steps lead to a buffer: this handle names an array of handles, and each of those names one
  // entry.
  r.hBootBufG0 = reg(host->boot_handles[0].data(), kind::kBootBufferArray);
  r.hBootBufG1 = reg(host->boot_handles[1].data(), kind::kBootBufferArray);

  for (std::size_t i = 0; i < kK537FlagBytes; ++i) host->flag_handles[i] = reg(&host->flag_bytes[i], kind::kFlagByte);
  r.hFlagByteTable = reg(host->flag_handles.data(), kind::kFlagByteTable);
  r.hCISOption = reg(host->cis_option.data(), kind::kCISOption);
  host->page_tables.hTable0 = reg(host->page_lists[0].data(), kind::kPageList);
  host->page_tables.hTable1 = reg(host->page_lists[1].data(), kind::kPageList);
  r.hPageTblRecord = reg(&host->page_tables, kind::kPageTableRecord);

  host->plane_bad.hMainRows = reg(host->main_rows.data(), kind::kHostRowArray);
  host->plane_bad.wSectors = static_cast<std::uint16_t>(host->main_rows.size() / 512);
  // The position in this list is the host table's index, so the two VX level tables are 4 and 5.
  std::uint32_t tables[kK537HostTables] = {
      reg(&host->plane_bad, kind::kPlaneBadTable),
      reg(&host->vx_bits, kind::kVXBitTable),
      reg(host->bb_table.data(), kind::kBBTable),
      reg(host->ecc_levels.data(), kind::kEccLevelTable),
      reg(host->vx_ecc_levels[0].data(), kind::kVXEccLevelTable),
      reg(host->vx_ecc_levels[1].data(), kind::kVXEccLevelTable),
      reg(host->bad_columns.data(), kind::kBadColumnRecord),
      reg(host->orca.data(), kind::kOrcaSortTable),
  };
  std::memcpy(r.hHostTables, tables, sizeof(tables));

  r.bPort = port;
  r.dwUserData = user_data;
  r.bTarget = static_cast<std::uint8_t>(port + 0x40);
  r.fCapRate = 255.0f;
  r.hCmdCallback = reg(reinterpret_cast<void*>(&TestHost::CommandCallback), kind::kCmdCallback);
  r.hProgressCallback = reg(reinterpret_cast<void*>(&TestHost::ProgressCallback), kind::kProgressCallback);
  return host;
}

K537Rig::K537Rig(std::uint8_t p, sim::FlashProfile profile, std::uint8_t vx_type) : port(p) {
  clock.SetAutoAdvance(true);
  sim::DriveConfig config;
  config.generation = sim::ControllerGeneration::kK537;
  config.profile = profile;
  config.boot_data = K537BootData(profile, vx_type);
  drive = sim::Drive::Create(std::move(config));
  // Has to be registered before RunTestCode: the drive then accepts a run at 0x9000 of code that
  // matches kTestCode.
  drive->RegisterInitBehaviour(sim::InitCodeKind::kInitEntry,
                               sim::ExecMatch{{}, 0x9000, {}, {kTestCode.begin(), kTestCode.end()}},
                               sim::behaviour::Succeed());
  splice = sim::RegisterK537EngineImages(drive->Behaviours());
  host = std::make_unique<TestHost>(port, drive.get());
  // Taken from the drive because config was moved into it, so record and drive start from the same
  // bytes.
  const std::vector<std::uint8_t> boot = drive->WithState([](sim::DriveState& s) { return s.boot_data; });
  record = BuildK537HostRecord(port, boot, 0xB0A70000u + port);
}

Environment K537Rig::Env() {
  Environment env;
  env.program_folder = folder.windows();
  env.clock = &clock;
  // Seeding from the port makes runs on the same port repeatable.
  env.random_seed = port;
  return env;
}

std::unique_ptr<CDgInitK537> K537Rig::Make(int remp) {
  return std::make_unique<CDgInitK537>(record->info.get(), bin_folder, u"D:\\second\\", remp, Env());
}

std::unique_ptr<CDgInitK537_B002> K537Rig::MakeB002(int remp) {
  return std::make_unique<CDgInitK537_B002>(record->info.get(), bin_folder, u"D:\\second\\", remp, Env());
}

bool K537Rig::RunTestCode(CDgInitK537& engine) {
  // Pads the 8 code bytes with zeros to a full sector.
  std::vector<std::uint8_t> code(512, 0);
  std::copy(kTestCode.begin(), kTestCode.end(), code.begin());
  return engine.DoExcuteInitCode(code.data(), 0x9000, 1) != 0;
}

std::vector<std::uint8_t> K537Rig::Memory(std::uint16_t address, std::size_t bytes, std::uint8_t kind) {
  return drive->WithState([&](sim::DriveState& s) { return s.memory.Bytes(kind, address, bytes); });
}

void K537Rig::SetMemory(std::uint16_t address, std::span<const std::uint8_t> bytes, std::uint8_t kind) {
  drive->WithState([&](sim::DriveState& s) { s.memory.Write(kind, address, bytes); });
}

void K537Rig::WriteFirmware(const std::string& name, const Bytes& bytes) const {
  const std::filesystem::path dir = folder.native() / "Fw" / "B002";
  // An output stream does not create missing folders, so opening the file would fail without this.
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<LoggedCommand> K537Rig::CommandsOf(std::uint8_t op, std::size_t from) const {
  std::vector<LoggedCommand> out;
  const std::vector<LoggedCommand> log = host->Commands();
  // The start index counts all logged commands, not only those of this operation, so a log size
  // noted earlier selects what came after it. An index past the end gives an empty list.
  for (std::size_t i = from; i < log.size(); ++i)
    if (log[i].cdb.size() > 1 && log[i].cdb[1] == op) out.push_back(log[i]);
  return out;
}

}  // namespace dginit_k537::testing
