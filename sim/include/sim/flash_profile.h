// The NAND flash behind a simulated QV520 controller: geometry, identity and defects.
// A profile describes one kind of flash; every CE of a drive holds the same chip,
// though a CE may answer the ID read with an ID of its own (a second die).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One physical block: chip enable, plane and the block number within that plane.
struct PhysBlock {
  std::uint8_t ce = 0;
  std::uint8_t plane = 0;
  std::uint16_t block = 0;
  bool operator==(const PhysBlock&) const = default;
};

// One physical page.
struct PhysPage {
  PhysBlock block;
  std::uint16_t page = 0;
  bool operator==(const PhysPage&) const = default;
};

// A block that goes bad in use: erases and programs of it fail once it has been
// erased `after_erases` times (0: bad from the first erase on, but readable).
struct GrownBadBlock {
  PhysBlock block;
  std::uint32_t after_erases = 0;
};

// Pages of a block whose cells cannot hold data: once programmed they read back
// uncorrectable, and an erase does not mend them (injected bit errors go with it).
struct WeakPages {
  PhysBlock block;
  std::vector<std::uint16_t> pages;  // physical page numbers
};

// Two blocks whose cells disturb each other: a page of `block` programmed right
// after the same page of `partner` (no other program between) reads back
// uncorrectable until it is programmed once more; programmed without the
// partner's program just before, it holds.
struct CoupledBlocks {
  PhysBlock block;
  PhysBlock partner;
};

struct FlashDefects {
  // Bad from the factory: every erase and program fails; reads return zeros with an
  // uncorrectable status (the bad-block marker is 0x00).
  std::vector<PhysBlock> factory_bad;
  std::vector<GrownBadBlock> grown_bad;
  // ID page byte 138: one bit per CE whose ready/busy line the controller found open
  // or shorted.
  std::uint8_t open_short_ce_mask = 0;
  // Blocks whose erase reports success but leaves every page as it was.
  std::vector<PhysBlock> erase_keeps_data;
  std::vector<WeakPages> weak_pages;
  // A page programmed more than this many times since its erase reads back
  // uncorrectable (programs of identical data up to this many hold); 0: no limit.
  std::uint8_t repeat_program_limit = 0;
  std::vector<CoupledBlocks> coupled;
};

// What picks the word-line layout of a multi-level flash (sim/word_lines.h): the
// maker is byte 0 of the flash ID, the pages per block come from the profile.
struct FlashModelKey {
  std::uint8_t micron_model = 0;     // Micron model code, 0 = none
  std::uint8_t model_subtype = 0;    // the ED3 model byte of the boot information
  bool samsung_256_wl = false;       // Samsung flash of 256 word lines
  std::uint8_t generation_code = 0;  // Hynix and Toshiba generation code
  std::uint16_t slc_pages = 0;       // SLC pages per block: the number of word lines
};

struct FlashProfile {
  std::string name;
  // Bytes 0-7 of each CE entry of the ID page; bytes 0-5 are the flash ID, byte 0 the
  // maker code.
  std::array<std::uint8_t, 8> flash_id{};
  // The entries of the second ID page (flash ID read with CDB byte 4 = 0x30). Unset:
  // the second page equals the first.
  std::optional<std::array<std::uint8_t, 8>> second_read_id;
  // CEs that answer another ID than `flash_id` on both ID pages, by CE index
  // (1..ce_count-1): the die behind them reports itself differently.
  std::map<std::uint8_t, std::array<std::uint8_t, 8>> ce_flash_ids;
  std::uint8_t ce_count = 1;             // populated chip enables, 1..8
  std::uint8_t planes = 2;               // 1, 2 or 4
  std::uint16_t blocks_per_plane = 1024;  // physical blocks per plane of one CE
  std::uint8_t dies_per_ce = 1;          // dies behind one CE (the sorting firmware's block runs)
  std::uint16_t pages_per_block = 256;
  std::uint8_t page_sectors = 32;        // data sectors (512 bytes) per physical page, even
  std::uint16_t spare_bytes = 2048;      // spare area per physical page
  std::uint8_t ecc_limit_bits = 72;      // correctable bit errors per 1 KiB frame
  std::uint8_t unhealthy_bits = 54;      // above this a frame counts as unhealthy
  FlashDefects defects;
  FlashModelKey model;
  // Bit errors every plane shows in a write-read test of data pattern i (mode
  // 0x10 + i, vendor operation 0x7B); a pattern without an entry adds none.
  std::vector<std::uint8_t> pattern_bit_errors;
  // The maker whose set-features lines switch the flash interface between SDR and
  // DDR (the low three bits of FS card-mode byte 0: 0 Samsung, 1 Hynix, 2 Micron/
  // Intel, 4 and 5 Toshiba/SanDisk; any other value has no line). Other
  // set-features are recorded and change nothing. Unset: any set-features
  // switches by the DDR bit of its mode argument.
  std::optional<std::uint8_t> interface_maker;

  std::uint32_t PageBytes() const { return page_sectors * 512u; }
  std::uint32_t FramesPerPage() const { return page_sectors / 2u; }
  std::uint64_t TotalDataBytes() const {
    return std::uint64_t{ce_count} * planes * blocks_per_plane * pages_per_block * PageBytes();
  }
};

// Empty when the profile is usable, else what is wrong with it.
std::string ValidateProfile(const FlashProfile& profile);

// A profile of `gib` GiB (1..64) of 16 KiB pages, 256 pages per block, 2 planes,
// spread over `ce_count` CEs; flash ID 98 3A 98 A3 76 51 08 1C.
FlashProfile StandardProfile(std::uint32_t gib = 8, std::uint8_t ce_count = 1);

}  // namespace sim
