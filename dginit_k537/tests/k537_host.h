// Test support of the K537 engine: a simulated K537 drive's boot data, the host's
// sort-information record filled from it with every host buffer registered in the
// handle registry, and a rig of drive, host and record
// (dginit_common/testing: the test host, the program folder).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "byte_patterns.h"
#include "dginit_k537/dginit_k537.h"
#include "platform/fake_clock.h"
#include "platform/handles.h"
#include "program_folder.h"
#include "shared/dginit_k537_records.h"
#include "shared/k537_boot_info.h"
#include "sim/drive.h"
#include "sim/engine_images.h"
#include "sim/flash_profile.h"
#include "swap_code_reader.h"
#include "test_host.h"

namespace dginit_k537::testing {

using dginit_common::testing::Bytes;
using dginit_common::testing::LoggedCommand;
using dginit_common::testing::Pattern;
using dginit_common::testing::Tagged;
using dginit_common::testing::ProgramFolder;
using dginit_common::testing::TestHost;

// The sections of the boot data in their order, each with its size byte in
// BootInfo (bytes 258-264): the counts in sectors, the flags (zone gaps, page
// tables, retry table) set or not (0 and 0xFF: absent).
enum K537Section : std::size_t {
  kSectionBootInfo,    // count: the BootInfo record (entry 0)
  kSectionZoneGap,     // flag: 256 bytes of zone gaps (entry 1), 256 of reserved blocks (entry 2)
  kSectionPageTables,  // flag: 2,048 bytes of user pages (entry 3), 1,024 of strong pages (entry 4)
  kSectionBadColumns,  // count: the bad-column table (entry 5)
  kSectionRetryCode,   // count: entry 6
  kSectionRetryTable,  // flag: 512 bytes (entry 7)
  kSectionSeed,        // count: the area of entry 8
  kK537SectionCount,
};
inline constexpr std::size_t kSectionSizeByte = 258;
using K537SectionSizes = std::array<std::uint8_t, kK537SectionCount>;
// 2 + 1 + 6 + 5 + 2 + 1 + 1 sectors: the whole 9,216 bytes.
inline constexpr K537SectionSizes kFullSections = {2, 1, 6, 5, 2, 1, 1};

// BootInfo bytes the drive's description sets.
namespace boot_byte {
inline constexpr std::size_t kVXType = 0;
inline constexpr std::size_t kFlashId = 1;  // 6 bytes
inline constexpr std::size_t kCEMap = 16;
inline constexpr std::size_t kPhysicalCE = 24;  // 4 bytes, 0xFF after the last
inline constexpr std::size_t kFSCardMode = 32;
inline constexpr std::size_t kVXCardMode = 38;
inline constexpr std::size_t kPagePerBlock = 52;  // big-endian
inline constexpr std::size_t kVXPlane = 56;
inline constexpr std::size_t kVXSectorPerPage = 57;
inline constexpr std::size_t kSectorPerPage = 58;
inline constexpr std::size_t kVXZonePerCE = 59;
}  // namespace boot_byte

// The page numbers from `from` below `to`, `step` apart.
inline std::vector<std::uint16_t> PageRange(std::uint16_t from, std::uint16_t to, std::uint16_t step = 1) {
  std::vector<std::uint16_t> v;
  for (std::uint32_t p = from; p < to; p += step) v.push_back(static_cast<std::uint16_t>(p));
  return v;
}

// The engine's group-0 BootInfo (the host's buffer) through the record view.
inline qv::K537BootInfo BootOf(const CDgInitK537& engine) {
  return qv::K537BootInfo(std::span<std::uint8_t, qv::kK537BootInfoBytes>(engine.m_pBootInfo, qv::kK537BootInfoBytes));
}

// A status record's three bytes.
inline void ExpectStatus(const _stDll_Status_K537& s, int result, int step, int error) {
  EXPECT_EQ(s.xResult, result);
  EXPECT_EQ(s.bStep, step);
  EXPECT_EQ(s.bErrorCode, error);
}

// The geometry of BootInfo and the engine that blocks per CE follow.
struct K537Geometry {
  bool ed3 = false;         // FS flash mode 4 (else 0)
  bool pseudo = false;      // m_bED3PseudoPlane
  std::uint8_t planes = 2;  // FS planes
  std::uint8_t zones = 1;   // bFS_ZonePerCE
  std::uint8_t zones_1p = 1;
  std::uint8_t gap = 0;     // of the last zone (the others' are not read)
  std::uint8_t ce_map = 0x01;
};
void SetGeometry(CDgInitK537& engine, const K537Geometry& g);

// A small K537 flash: 8 KiB pages, 64 pages a block, 256 blocks a plane.
sim::FlashProfile K537Profile(std::uint8_t planes = 2, std::uint8_t ce_count = 1);
// VX blocks joined per VX type (1, 4, 7 give 1, 2, 4 planes); 0 for another type.
std::uint32_t PlanesOfVXType(std::uint8_t vx_type);

// The 9,216 bytes of boot data a drive of `profile` keeps: a pattern of its own in
// every section, BootInfo describing the flash (VX type, zones of the CE region,
// CE map and table, planes, page sizes) and the section sizes.
std::vector<std::uint8_t> K537BootData(const sim::FlashProfile& profile, std::uint8_t vx_type = 1,
                                       const K537SectionSizes& sections = kFullSections);

// Copy 0 (primary) or 1 (backup) of the swap code as BootInfo names it: S data
// sectors on each of the VX planes (on ED3 flash 1 or 2; outside two-group mode
// with more than one plane a VX block, one plane of bVXSectorPerPage sectors),
// the pages per block of VX card-mode bit 0, and the blocks copy x N .. copy x N
// + N - 1 of the list at byte 340 (N = byte 294), up to one whose first byte is 0xFF.
dginit_common::testing::IspGeometry IspGeometryOf(qv::ConstK537BootInfo boot, int copy);

// The record and every host buffer it names, each registered for the object's life.
struct K537HostRecord {
  std::unique_ptr<_stSort_Info_K537> info = std::make_unique<_stSort_Info_K537>();
  // Boot buffers entries 0-8 of each group: at least qv::kBootBufferEntryBytes[e]
  // bytes, or the section's bytes when more.
  std::array<std::array<std::vector<std::uint8_t>, kK537BootBufferEntries>, 2> boot;
  std::array<std::array<std::uint32_t, kK537BootBufferEntries>, 2> boot_handles{};
  std::array<std::uint8_t, kK537FlagBytes> flag_bytes{};
  std::array<std::uint32_t, kK537FlagBytes> flag_handles{};
  std::vector<std::uint8_t> cis_option = std::vector<std::uint8_t>(kK537CISOptionBytes);
  std::array<std::vector<std::uint8_t>, 2> page_lists{std::vector<std::uint8_t>(2048),
                                                      std::vector<std::uint8_t>(2048)};
  _stPageTblRecord_K537 page_tables{};
  // Host tables 0-7.
  _stPlaneBadTbl_K537 plane_bad{};
  std::vector<std::uint8_t> main_rows = std::vector<std::uint8_t>(8192);
  _stVXBitTbl_K537 vx_bits{};
  std::vector<std::uint8_t> bb_table = std::vector<std::uint8_t>(kK537BBTableBytes);
  std::vector<std::uint8_t> ecc_levels = std::vector<std::uint8_t>(kK537EccLevelTableBytes);
  std::array<std::array<_stVXEccLevelEntry_K537, kK537EccLevels>, 2> vx_ecc_levels{};
  std::vector<std::uint8_t> bad_columns = std::vector<std::uint8_t>(4096);
  std::vector<std::uint8_t> orca = std::vector<std::uint8_t>(kK537SortOutBytes);
  std::vector<platform::ScopedHandle> handles;

  std::uint8_t* BootInfo(int group = 0) { return boot[group][0].data(); }
};

// Fills the record for `port` from `boot_data` (laid out by its section sizes into
// both groups' boot buffers), registers every buffer and both callbacks; the
// capacity rate is "not set", `user_data` goes to offset 2.
std::unique_ptr<K537HostRecord> BuildK537HostRecord(std::uint8_t port, std::span<const std::uint8_t> boot_data,
                                                    std::uint32_t user_data);

// A K537 drive with the engine's test images registered (sim/engine_images.h),
// its host and a record built from the drive's boot data.
struct K537Rig {
  explicit K537Rig(std::uint8_t port = 5, sim::FlashProfile profile = K537Profile(), std::uint8_t vx_type = 1);

  // Engines take `bin_folder` as their firmware sub-folder.
  std::unique_ptr<CDgInitK537> Make(int remp = 0);
  std::unique_ptr<CDgInitK537_B002> MakeB002(int remp = 0);
  Environment Env();

  // A code at 0x9000 that makes the flash reachable, as a loaded init code does.
  static constexpr std::array<std::uint8_t, 8> kTestCode = {'K', '5', '3', '7', 'C', 'O', 'D', 'E'};
  // Runs it through `engine`; true when the drive took it.
  bool RunTestCode(CDgInitK537& engine);
  // The drive's controller memory of `kind` 2.
  std::vector<std::uint8_t> Memory(std::uint16_t address, std::size_t bytes, std::uint8_t kind = 2);
  void SetMemory(std::uint16_t address, std::span<const std::uint8_t> bytes, std::uint8_t kind = 2);
  // A firmware file "<program folder>Fw\B002\<name>" (engines with bin_folder "\Fw\").
  void WriteFirmware(const std::string& name, const Bytes& bytes) const;
  // The logged commands of vendor operation `op` (CDB byte 1) from command `from` on.
  std::vector<LoggedCommand> CommandsOf(std::uint8_t op, std::size_t from = 0) const;

  std::uint8_t port;
  platform::FakeClock clock;  // sleeps advance it at once
  ProgramFolder folder;
  std::unique_ptr<sim::Drive> drive;
  std::unique_ptr<TestHost> host;
  std::unique_ptr<K537HostRecord> record;
  std::shared_ptr<sim::SpliceLog> splice;  // of the USB init code runs
  const char16_t* bin_folder = u"\\Fw\\";
};

}  // namespace dginit_k537::testing
