// The flash as the sorting firmware sees it: blocks numbered across the whole drive,
// their erase and program state, and the faults that decide what a read returns.
//
// Block numbers of the sorting firmware: block b is on CE b / (blocks per CE); within
// the CE, block k is plane k mod planes and physical block k / planes. A die is a run
// of (blocks per CE) / (dies per CE) blocks inside a CE; a fault profile addresses a
// block by CE, die, plane and the physical block counted within its die.
//
// No page data is kept: per page one program count since the last erase, per block
// its erase count, the access it was programmed with, its pattern byte and whether an
// erase of another block disturbed it. A drive of tens of thousands of blocks takes a
// few bytes per page. The page store of sim::Nand is not touched.
//
// What a page reads is a function of the block, the page, the frame, the access (SLC
// or native) and the program count, so results are the same on every run:
//   frame bits = base errors of the block for its access + extra bits of a weak page
//                + reprogram bits x (programs - 1) + jitter(block, page, frame)
//                + the bits of its word line when the block was programmed natively
// where jitter is 0..frame_spread from a fixed hash; a page with read-retry counts reads
// instead with the count of the reading (normal or one item) in every frame. The result byte of a page is the
// worst frame, 0xCC above the correction strength or for an uncorrectable or disturbed
// page, 0xFE for a page not programmed since the erase, 0xFF for a factory-bad block.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sim/flash_profile.h"
#include "sim/sort_columns.h"

namespace sim {

struct SortBlockAddress {
  std::uint8_t ce = 0;
  std::uint8_t die = 0;
  std::uint8_t plane = 0;
  std::uint16_t block = 0;  // physical block within the die
  bool operator==(const SortBlockAddress&) const = default;
};

// Blocks per CE and per die of a profile in the firmware's numbering.
std::uint32_t SortBlocksPerCe(const FlashProfile& p);
std::uint32_t SortBlocksPerDie(const FlashProfile& p);
std::uint32_t SortBlockCount(const FlashProfile& p);
// The firmware's block number of an address; false when it lies outside the flash.
bool SortBlockNumber(const FlashProfile& p, const SortBlockAddress& a, std::uint32_t& out);
SortBlockAddress SortAddressOf(const FlashProfile& p, std::uint32_t block);

// Result bytes of the sorting firmware.
namespace sortresult {
inline constexpr std::uint8_t kUncorrectable = 0xCC;
inline constexpr std::uint8_t kBlank = 0xFE;
inline constexpr std::uint8_t kAllFF = 0xFF;
}  // namespace sortresult

// Ready/busy codes an erase leaves per block.
namespace readybusy {
inline constexpr std::uint8_t kGood = 0;
inline constexpr std::uint8_t kHigh = 1;
inline constexpr std::uint8_t kBad = 2;
inline constexpr std::uint8_t kLong = 3;
}  // namespace readybusy

// The read-retry counts of a weak page: the bits of every frame when it is read
// normally, and when it is read with item i (items beyond the list read as normally).
struct SortRetryPage {
  std::uint8_t no_retry = 0;
  std::vector<std::uint8_t> items;
};

inline constexpr std::uint8_t kNormalReading = 0xFF;  // the item of a read without an item

// The faults of one scenario, by firmware block number (see SortBlockNumber).
struct SortFaults {
  std::set<std::uint32_t> factory_bad;             // erase and program fail; reads 0xFF
  std::map<std::uint32_t, std::uint8_t> ready_busy;  // the code an erase of the block leaves
  std::set<std::pair<std::uint8_t, std::uint8_t>> high_dies;  // (CE, die): every block answers "high"
  std::uint8_t slc_base = 1;     // base bits per frame of every block, SLC access
  std::uint8_t native_base = 4;  // the same, native access
  std::map<std::uint32_t, std::pair<std::uint8_t, std::uint8_t>> base_errors;  // per block: SLC, native
  std::uint8_t frame_spread = 0;    // jitter 0..spread bits per frame
  std::uint8_t reprogram_bits = 4;  // more bits per program beyond the first
  std::map<std::pair<std::uint32_t, std::uint16_t>, std::uint8_t> weak_pages;  // (block, page) -> extra bits
  std::set<std::pair<std::uint32_t, std::uint16_t>> uncorrectable_pages;
  std::set<std::uint32_t> no_erase;               // every page reads 0xCC, erased or not
  std::set<std::uint32_t> first_page_not_blank;   // page 0 reads data bits after an erase
  std::map<std::uint32_t, std::vector<std::uint32_t>> disturb;  // erasing the key leaves the victims reading 0xCC
  // Ready/busy codes an SLC erase leaves instead (a block not listed answers as natively).
  std::map<std::uint32_t, std::uint8_t> slc_ready_busy;
  // Blocks whose erase or program reports a status failure (a factory-bad block does both).
  std::set<std::uint32_t> erase_status_fail;
  std::set<std::uint32_t> program_status_fail;
  // Pages that need several programs: the bits of every frame after the first, second,
  // ... program; more programs than listed keep the last value.
  std::map<std::pair<std::uint32_t, std::uint16_t>, std::vector<std::uint8_t>> multi_program_pages;
  // Even blocks j whose pair (j, j + 1) fails a two-plane list program.
  std::set<std::uint32_t> two_plane_fail;
  // Blocks the controller's SLC cache absorbs: while a list program carries the cache-test
  // flag (list byte 510 bit 2) their pages are not programmed and read blank.
  std::set<std::uint32_t> slc_cache_blocks;
  // Pages that read uncorrectable while bit 5 of controller byte 0xC8A8 (sector-index
  // mode) is set.
  std::set<std::pair<std::uint32_t, std::uint16_t>> sector_index_pages;
  // The firmware's check of its SLC block table fails: it refuses the write of 1 to
  // control byte 380 and every retry-set load (the DMA write of a set to 0xD000).
  bool slc_table_check_fails = false;
  // Native-access faults of one block parity (1: even blocks, 2: odd blocks, 0: none):
  // every frame of such a block reads `bits` more; pages of `page_parity` (1: even
  // pages, 2: odd pages, 0: none) in those blocks read uncorrectable.
  struct ParityFault {
    std::uint8_t block_parity = 0;
    std::uint8_t bits = 0;
    std::uint8_t page_parity = 0;
  };
  ParityFault native_parity;
  std::uint8_t retry_items = 0;  // read-retry items of the sorting firmware (its byte 0x6A)
  std::map<std::pair<std::uint32_t, std::uint16_t>, SortRetryPage> retry_pages;  // (block, page) -> counts
  SortColumnFaults columns;  // bad byte columns per CE and plane (sim/sort_columns.h)
  // The flash's read parameter (see sim/sorting_read_param.h): its address, its value at
  // power-on and the value it reads best at. Every frame of an SLC page gains
  // |value - optimum| x (1 + page weight 0..3) bits. Unset: the flash has none.
  struct ReadParam {
    std::uint8_t address = 0x87;
    std::uint8_t start = 0x80;
    std::uint8_t optimum = 0x80;
  };
  std::optional<ReadParam> read_param;
  // Word-line faults of native access, by (block, word line of sim/word_lines.h); the
  // pages of a word line are coupled, so its fault reaches each of them. A weak word line
  // adds bits to every frame of its pages, the higher pages more: the page at position k
  // of the word line (its pages ascending) gains bits x (2 + k) / 2.
  std::map<std::pair<std::uint32_t, std::uint16_t>, std::uint8_t> weak_word_lines;
  // Every page of a failing word line reads 0xCC, whatever item is tried.
  std::set<std::pair<std::uint32_t, std::uint16_t>> failing_word_lines;
  // The pages of such a word line read with read-retry counts (as `retry_pages`), each
  // count weighted by the page's position as for a weak word line.
  std::map<std::pair<std::uint32_t, std::uint16_t>, SortRetryPage> retry_word_lines;
  // Milliseconds a list program (0x32, 0x34) takes per block and program, handed to the
  // host's clock (SortingFirmwareOptions::spend); 0: programs take no time.
  std::uint16_t program_ms = 0;
  // One read that fails: after `skip` reads of it have passed, the next ends with CHECK
  // CONDITION and no data; the firmware stays running and its error flag clear (the
  // drive is present). A page read (op 0x23, 0x24 or 0x33) is a command of that
  // operation that reads page `page` of `block`; a controller-memory read (op 0x10) a
  // chunk that covers `address`.
  struct FailedRead {
    std::uint8_t op = 0x23;
    std::uint32_t block = 0;
    std::uint16_t page = 0;
    std::uint16_t address = 0;  // op 0x10 only
    std::uint32_t skip = 0;
  };
  std::vector<FailedRead> failed_reads;
};

// Empty when every block of the faults lies on the flash, else what is wrong.
std::string ValidateSortFaults(const FlashProfile& p, const SortFaults& f);

enum class SortAccess : std::uint8_t { kSlc, kNative };

// Work done on the flash, by access.
struct SortFlashCounts {
  std::uint64_t slc_page_reads = 0, native_page_reads = 0;
  std::uint64_t slc_page_programs = 0, native_page_programs = 0;
  std::uint64_t slc_erases = 0, native_erases = 0;
};

class SortFlash {
 public:
  SortFlash(const FlashProfile& profile, SortFaults faults);

  std::uint32_t Blocks() const { return static_cast<std::uint32_t>(blocks_.size()); }
  std::uint16_t PagesPerBlock() const { return pages_; }
  std::uint32_t FramesPerPage() const { return frames_; }
  // Bytes of a whole page, spare area included (what a raw read returns).
  std::uint32_t RawPageBytes() const { return page_bytes_; }
  const SortFaults& faults() const { return faults_; }

  // Erases a block `repeat` times (at least once); returns its ready/busy code.
  std::uint8_t Erase(std::uint32_t block, std::uint8_t repeat, SortAccess access, SortFlashCounts& counts);
  // Programs a page `times` times; false when the program fails (factory-bad block).
  bool Program(std::uint32_t block, std::uint16_t page, SortAccess access, std::uint8_t pattern,
               std::uint8_t times, SortFlashCounts& counts);
  // The result byte of a page and, when `frames` is not empty, one byte per frame
  // (as many as it holds). Counts one page read.
  std::uint8_t Read(std::uint32_t block, std::uint16_t page, std::uint8_t strength, SortAccess access,
                    SortFlashCounts& counts, std::span<std::uint8_t> frames = {});
  // The same read with a read-retry item (kNormalReading: as Read). Only the pages of
  // `retry_pages` read differently per item; their counts replace every other bit.
  std::uint8_t ReadItem(std::uint32_t block, std::uint16_t page, std::uint8_t item, std::uint8_t strength,
                        SortAccess access, SortFlashCounts& counts, std::span<std::uint8_t> frames = {});
  bool HasRetryCounts(std::uint32_t block, std::uint16_t page) const;

  // Raw access: a program stores `data` for the page (repeated over the whole page);
  // a raw read gives the page bytes as stored (0xFF when not programmed since the
  // erase) with the bad columns' flips. Each counts one page program or read.
  void ProgramRaw(std::uint32_t block, std::uint16_t page, SortAccess access, std::span<const std::uint8_t> data,
                  SortFlashCounts& counts);
  void ReadRaw(std::uint32_t block, std::uint16_t page, SortAccess access, SortFlashCounts& counts,
               std::span<std::uint8_t> out);
  // The columns the host's bad-column information names, per CE/plane slot (plane + 4 x
  // CE; one bit per column): ordinary reads leave their flips out. Empty: none named.
  void SetNamedColumns(std::vector<std::vector<std::uint8_t>> per_slot);
  // The parity bytes per frame of the ECC index in use: frame k >= 1 of an ordinary
  // read starts at column 8 + k x (1024 + parity).
  void SetFrameParity(std::uint8_t parity) { parity_ = parity; }
  const SortColumnModel& Columns() const { return columns_; }

  // The read parameter's value now (the faults' start value until it is set).
  std::uint8_t ReadParam() const { return read_param_; }
  void SetReadParam(std::uint8_t v) { read_param_ = v; }

  // A program that failed leaves the block reading uncorrectable until its next erase.
  void FailProgram(std::uint32_t block);
  // Whether an erase (program false) or a program of the block reports a failed status.
  bool StatusFails(std::uint32_t block, bool program) const;
  // Whether a read command of `op` (0x23, 0x24, 0x33) over these blocks and pages
  // fails by the faults' failed reads; counts it as one read of each of them.
  bool ReadFails(std::uint8_t op, std::span<const std::uint32_t> blocks, std::span<const std::uint16_t> pages);
  // The same for a controller-memory read (op 0x10) of `length` bytes at `address`.
  bool MemoryReadFails(std::uint16_t address, std::uint16_t length);

  std::uint32_t EraseCount(std::uint32_t block) const;
  std::uint8_t ProgramCount(std::uint32_t block, std::uint16_t page) const;
  std::uint8_t Pattern(std::uint32_t block) const;
  // Bytes the state takes (block records and page counts).
  std::size_t StateBytes() const;

 private:
  struct Block {
    std::uint32_t erases = 0;
    std::uint8_t pattern = 0xFF;
    bool slc = false;        // the access of its last program
    bool erased_once = false;
    bool disturbed = false;  // an erase of another block destroyed its data
    bool failed = false;     // a program failed since the last erase
  };

  // (block, word line) of a page when word-line faults can reach it: one is planted, the
  // block was programmed natively and a word line holds the page.
  std::optional<std::pair<std::uint32_t, std::uint16_t>> CoupledWordLine(std::uint32_t block,
                                                                         std::uint16_t page) const;
  std::uint8_t FrameBits(std::uint32_t block, std::uint16_t page, std::uint32_t frame, std::uint8_t programs,
                         std::uint8_t item) const;
  bool ParityBlock(std::uint32_t block) const;
  bool ParityPageFails(std::uint32_t block, std::uint16_t page) const;

  SortFaults faults_;
  std::uint32_t per_die_ = 1;
  std::uint32_t per_ce_ = 1;
  std::uint16_t pages_ = 1;
  std::uint32_t frames_ = 1;
  std::vector<Block> blocks_;
  std::vector<std::uint8_t> programs_;  // blocks x pages, programs since the last erase
  std::uint8_t planes_ = 1;
  std::uint32_t page_bytes_ = 0;
  std::uint8_t parity_ = 28;
  SortColumnModel columns_;
  // Raw page data by block, shared between blocks programmed with the same bytes.
  std::map<std::uint32_t, std::shared_ptr<const std::vector<std::uint8_t>>> raw_;
  std::shared_ptr<const std::vector<std::uint8_t>> last_raw_;
  std::vector<std::vector<std::uint8_t>> named_;
  std::uint8_t read_param_ = 0;
  // Per page of a block: its word line by the flash's own layout (-1: none) and its
  // position in it (0 lower, 1 upper, 2 top, ..).
  std::vector<std::int32_t> page_wl_;
  std::vector<std::uint8_t> page_pos_;
  bool wl_faults_ = false;  // any word-line fault planted
  std::vector<std::uint32_t> failed_read_seen_;  // per failed read: the reads of it so far
};

// Combines page results into the result of a block: 0xFF when a page read all 0xFF,
// else 0xCC when one was uncorrectable, else the largest bit count, else 0xFE.
std::uint8_t CombineSortResults(std::span<const std::uint8_t> pages);

}  // namespace sim
