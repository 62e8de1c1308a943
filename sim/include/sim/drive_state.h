// The configuration and the whole state of one simulated QV520 drive: controller
// (mode, memory spaces, ID pages, boot data, last upload) and flash (NAND array and
// the user LBA space). Tests and behaviours reach the state through Drive::WithState
// and InitContext, always with the drive locked.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/controller_memory.h"
#include "sim/flash_layout.h"
#include "sim/flash_profile.h"
#include "sim/init_behaviour.h"
#include "sim/nand.h"
#include "sim/page_io.h"
#include "sim/secure_lun.h"
#include "sim/sort_flash.h"
#include "sim/sorting_firmware.h"
#include "sim/user_space.h"

namespace sim {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::size_t kBootDataBytes = 23552;
inline constexpr std::size_t kK537BootDataBytes = 9216;
// The K537 controller's bank-code area (memory kind 6), from this address to the top.
inline constexpr std::uint32_t kK537BankCodeStart = 0x8000;
inline constexpr std::size_t kIdPageBytes = 512;
// The DMA area (vendor operations 0x26 and 0x27, the code that 0xEE starts) is a
// store of its own: its addresses overlap the registers of memory space 2.
inline constexpr std::size_t kDmaAreaBytes = 0x10000;

// The controller generation behind the drive: the QV520 (K641) or the older K537,
// which answers its own command forms (sim/src/k537_ops.cc).
enum class ControllerGeneration : std::uint8_t { kK641, kK537 };

struct DriveConfig {
  ControllerGeneration generation = ControllerGeneration::kK641;
  FlashProfile profile;
  // INQUIRY while no CIS is in use (space-padded to 8 and 16 bytes).
  std::string inquiry_vendor = "Generic";
  std::string inquiry_product = "Flash Disk";
  // The maker tag of that INQUIRY data, bytes 40-44.
  std::array<std::uint8_t, 5> inquiry_maker_tag{'V', 'X', 'N', 'T', '1'};
  // The maker tag the swap code answers in INQUIRY bytes 40-44 in place of its
  // CIS's (a firmware that names its own line); unset: the CIS's bytes.
  std::optional<std::array<std::uint8_t, 5>> swap_code_maker_tag;
  std::string rom_firmware_text = "K641 ROM 1.00";   // ID page from byte 145 in ROM
  std::string swap_firmware_version = "641-2.01";    // ID page from 145 after 0x55 at 144
  std::uint8_t model = 16;                           // space 0 at 0x8FF0 and ID byte 136
  bool force_rom = false;                            // ID byte 143 = 1; the swap code never boots
  std::optional<std::uint8_t> ce_map;                // ID byte 139; unset: the same-maker bitmap
  std::array<std::uint8_t, 3> cell_flags{};          // ID bytes 192-194
  std::uint8_t flash_voltage_bit = 0;                // space 2 0xC015 bit 3
  std::array<std::uint8_t, 4> phy_clock{0x00, 0x00, 0x00, 0x30};  // space 3 bytes 0-3
  std::uint8_t dqs_delay = 0x10;                                    // space 2 0xC831 at power on
  std::vector<std::uint8_t> dqs_candidates{0x08, 0x0A, 0x0C, 0x0E, 0x10};  // 0xF90 after a DDR switch
  std::vector<std::uint8_t> bad_column_table;       // reply of 0x29, padded with 0xFF
  std::array<std::uint8_t, 48> status48{};          // reply of 0x32
  std::array<std::uint8_t, 512> volume_status{};    // reply of 0x30
  std::array<std::uint8_t, 2> cmd43_reply{};
  std::array<std::uint8_t, 4> hard_reset_reply{0xE0, 0x00, 0x00, 0x00};
  // A fixed user LBA space beside the flash, for fixtures of the host's volume
  // code that need no produced drive; 0 (every board drive): the swap code
  // serves the LUNs from the flash through the tables on it (sim/user_space.h).
  std::uint32_t user_sectors = 0;
  std::chrono::milliseconds init_main_start{5000};  // not ready for this long after 0x09
  std::uint32_t program_ticks_per_page = 20000;     // 50 ns ticks the multi-plane commands report
  std::uint32_t read_ticks_per_page = 2000;
  std::uint32_t compare_ticks = 0x00100000;  // the merge time of the compare command
  // Native blocks whose merge (the compare command) fails with status 0x02.
  std::vector<std::uint32_t> failing_merge_blocks;
  std::uint8_t min_dummy_cycle = 0;   // in DDR mode multi-plane reads fail with 0xFE while 0xC841 is below it
  bool clobber_port_tag = false;      // runs and resets overwrite 0x7E0..0x7FF with 0xCC
  // The ROM drives the flash once the host has given it boot information (a
  // self-test drive: its ROM erases and writes blocks in native addressing).
  bool rom_flash_with_boot_info = false;
  // Boot data at first power on (empty: all 0xFF); kBootDataBytes, or
  // kK537BootDataBytes on a K537 drive.
  std::vector<std::uint8_t> boot_data;
  std::shared_ptr<BehaviourRegistry> behaviours;  // null: the drive makes its own
  SteadyClock clock;                               // null: std::chrono::steady_clock::now
  SortFaults sort_faults;  // the faults the sorting firmware's flash answers with
  SecureLunConfig secure;  // the security firmware (E0 30, 32, 33); off by default
  // K537: native (VX) blocks, numbered over the CE regions, whose page reads the
  // firmware status reports as failed (byte 19 = 0x02).
  std::vector<std::uint32_t> k537_failing_blocks;
};

enum class ControllerMode { kRom, kInitCode, kSwapCode };

// The forms of the flash ID read: the plain 10-byte read (first page) and the
// three parameter sets of the 12-byte read, each with CDB byte 5 bit 0 clear
// (k1..k3) or set (k1Alt..k3Alt).
enum class IdReadForm : std::uint8_t { kPlain, k1, k2, k3, k1Alt, k2Alt, k3Alt };

// A fixed user LBA space beside the flash (DriveConfig::user_sectors): sparse
// 512-byte sectors; unwritten sectors read as zeros.
class LbaStore {
 public:
  explicit LbaStore(std::uint32_t sectors) : sectors_(sectors) {}
  std::uint32_t sectors() const { return sectors_; }
  bool Read(std::uint32_t lba, std::span<std::uint8_t> out) const;
  bool Write(std::uint32_t lba, std::span<const std::uint8_t> in);
  std::size_t StoredSectors() const { return data_.size(); }
  // A new size; sectors from it on are dropped.
  void Resize(std::uint32_t sectors);

 private:
  std::uint32_t sectors_;
  std::map<std::uint32_t, std::array<std::uint8_t, 512>> data_;
};

struct DriveState {
  explicit DriveState(DriveConfig cfg);

  DriveConfig config;
  ControllerMemory memory;
  std::vector<std::uint8_t> dma_area = std::vector<std::uint8_t>(kDmaAreaBytes, 0);
  Nand nand;
  LbaStore lba;  // the fixed user space; no sectors on a drive that serves its flash
  // What the swap code serves, built at its boot from the tables on the flash.
  std::optional<UserSpaceMap> user_map;
  std::vector<std::uint8_t> boot_data;  // BootDataBytesOf(generation), answered by GetBootInfo
  // The boot data came from the host (an init main took the upload) and lives
  // in working memory only: a reset leaves the ROM with what the flash holds.
  bool boot_data_from_host = false;
  std::vector<std::uint8_t> upload;     // the last SetBootInfo data (input of the next run)
  std::array<std::uint8_t, kIdPageBytes> id_page{};
  std::array<std::uint8_t, kIdPageBytes> second_id_page{};
  // CE entries (ID bytes 0-7 of CE 0, 1, ...) that one read form answers in
  // place of the page's: what the flash shows under that form's parameters.
  // A read-ID run may set them; the rest of the reply is the ID page's.
  std::map<IdReadForm, std::vector<std::array<std::uint8_t, 8>>> id_by_form;
  ControllerMode mode = ControllerMode::kRom;
  std::optional<InitCodeKind> running_code;  // set in kInitCode
  std::vector<std::uint8_t> running_image;   // code of the last successful run
  bool flash_ready = false;
  bool ddr = false;
  bool medium_present = true;
  bool high_speed_only = false;       // after the super-speed to high-speed switch
  std::uint8_t switch_mode = 0;       // 0 or 2 (0xEF / 0xF1)
  std::vector<std::vector<std::uint8_t>> set_features;  // CDBs of 0x39 and 0x42/0x45 (K537: 0x39, E0 EE 12), in order
  std::chrono::steady_clock::time_point busy_until{};
  SortingFirmwareState sorting;  // the sorting firmware started by 0xEE
  SecureLunState secure;         // the security firmware's tries, lock and last login
  // The flash as the sorting firmware keeps it; made at its first flash operation and
  // kept over firmware restarts and power cycles (it is the flash).
  std::shared_ptr<SortFlash> sort_flash;
  // K537: the bank-code area (memory kind 6, kK537BankCodeStart on; cleared at
  // power on) and the device-control commands (jumps) in the order they came.
  std::vector<std::uint8_t> bank_code;
  std::vector<std::vector<std::uint8_t>> jumps;
  bool bank_main = false;  // K537: bank-main mode, switched by the jumps to 0xC003 and 0xC006
};

// Bytes of the boot data a controller of `generation` keeps and answers.
std::size_t BootDataBytesOf(ControllerGeneration generation);

// The sorting firmware's flash of a drive (made from the profile and the configured
// faults when it does not exist yet).
SortFlash& SortFlashOf(DriveState& state);

// The native layout in use: the card mode of the boot data (byte 0) when it fits the
// flash, else one way over all planes.
FlashMap CurrentMap(const DriveState& state);

// The page of a native block that a native page command's page number names. On
// 3D flash in hidden page mode (bit 0 of the command's option byte) the number
// counts the strong (SLC-mode) pages: entry `page` of the strong page table of
// the boot data the controller works with (the last upload while the init code
// runs, else the boot data it booted with). The table is the section after the
// boot information, zone-gap and user page tables (section sizes at boot bytes
// 258-260), big-endian entries whose low 10 bits are the page, the count at boot
// bytes 54-55; 3D flash is flash type 4, 5 or 8 (boot byte 32 bits 4-7) or the
// 3D MLC flash of ID AD 5A 14 F3 00 70. Otherwise, and without such a table (no
// upload yet, no section, a count of 0), the number is the page itself; unset
// when the count has no entry `page`.
std::optional<std::uint32_t> NativePageFor(const DriveState& state, std::uint32_t page, std::uint8_t option);

// Writes one native page in the controller's write form (header sector + data) as a
// host write would, without counting a command. For fixtures and the handlers.
NandResult ProgramNativePage(DriveState& state, std::uint32_t native_block, std::uint32_t native_page,
                             std::uint32_t first_sector, std::span<const std::uint8_t> header,
                             std::span<const std::uint8_t> data);
// Reads `sectors` data sectors of a native page; `status` gets the status sector.
NandResult ReadNativePage(DriveState& state, std::uint32_t native_block, std::uint32_t native_page,
                          std::uint32_t first_sector, std::span<std::uint8_t> data, StatusSector& status);
NandResult EraseNativeBlock(DriveState& state, std::uint32_t native_block);
// A K537 drive's native (VX) page as its page read finds it: VX block `vx_block`
// numbered over the CE regions, data.size() / 512 data sectors from `first_sector` of
// the VX page (its planes one after another). For fixtures.
NandResult ReadK537VxPage(DriveState& state, std::uint32_t vx_block, std::uint32_t page, std::uint32_t first_sector,
                          std::span<std::uint8_t> data, StatusSector& status);

// True when a swap-code copy that the boot data names starts with a good page whose
// header is 0xD2 "SWAP" (either case).
bool HasValidSwapCode(DriveState& state);
// The CIS in use: data bytes 0-1023 of the last good CIS page (header 0x97, bytes
// 2-4 "CIS") of CIS block 1, else of CIS block 2 (boot data bytes 336-339).
std::optional<std::array<std::uint8_t, kCisBytes>> FindCurrentCis(DriveState& state);
// The user LBA space after a boot: the map the swap code builds from the
// flash (sim/user_space.h); none in ROM or init code.
void LoadUserSpace(DriveState& state);

// Rewrites ID bytes 144-159 for the mode and byte 143 (both ID pages).
void UpdateIdPagesForMode(DriveState& state);

}  // namespace sim
