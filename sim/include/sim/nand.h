// The NAND array of a simulated drive: physical pages of data plus the metadata bytes
// that the controller keeps from a page's header, erase, factory and grown bad
// blocks, and injected bit errors per 1 KiB ECC frame.
//
// Storage is sparse: only programmed pages take memory, so a board of large drives
// stays small. Programming follows NAND rules: bits only go from 1 to 0 (a second
// program of the same page ANDs into it, which is counted as a reprogram); an erase
// brings a whole block back to 0xFF. Weak pages and pages programmed past the
// profile's repeat-program limit read back uncorrectable, and so does the first
// program of a coupled block's page that follows its partner's same page. Not thread-safe: the owning drive locks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "sim/flash_profile.h"

namespace sim {

// Bytes of a page header that the controller stores with the page (the spare bytes of
// the status sector of a read). The station writes up to 16 meaningful bytes.
inline constexpr std::size_t kStoredHeaderBytes = 16;

enum class NandResult { kOk, kOutOfRange, kBadBlock };

// What a read of one physical page found, for the status sector.
struct PageReadInfo {
  bool erased = true;           // never programmed since the last erase: reads all 0xFF
  bool factory_bad = false;     // reads zeros, uncorrectable
  bool uncorrectable = false;   // some frame has more bit errors than the ECC corrects
  std::uint8_t max_bit_errors = 0;
  std::vector<std::uint8_t> frame_errors;  // one count per 1 KiB frame of the page
  std::array<std::uint8_t, kStoredHeaderBytes> header{};  // stored header bytes
};

struct NandCounters {
  std::uint64_t page_reads = 0;
  std::uint64_t page_programs = 0;
  std::uint64_t reprograms = 0;  // programs of a page that was already programmed
  std::uint64_t block_erases = 0;
  std::uint64_t failed_erases = 0;
  std::uint64_t failed_programs = 0;
};

class Nand {
 public:
  explicit Nand(const FlashProfile& profile);

  const FlashProfile& profile() const { return profile_; }
  bool Contains(const PhysPage& page) const;
  bool Contains(const PhysBlock& block) const;

  // Programs `bytes` at byte `offset` of the page's data area (AND into what is
  // there) and the first kStoredHeaderBytes of `header` (empty: keep). The range must
  // lie inside the data area.
  NandResult Program(const PhysPage& page, std::uint32_t offset, std::span<const std::uint8_t> bytes,
                     std::span<const std::uint8_t> header);
  // Replaces the whole data area of the page with `data` (PageBytes() bytes) and
  // its stored header, as the swap code's in-place update of a user page does
  // (no log block, no wear levelling): counted as a program, not as a
  // reprogram, and the page then holds one program. Fails like Program on a
  // bad block.
  NandResult Rewrite(const PhysPage& page, std::span<const std::uint8_t> data, std::span<const std::uint8_t> header);
  // Copies `out.size()` data bytes from byte `offset`; bytes past the data area come
  // from the spare area (stored header bytes, then 0xFF). Fills `info`.
  NandResult Read(const PhysPage& page, std::uint32_t offset, std::span<std::uint8_t> out,
                  PageReadInfo& info);
  NandResult Erase(const PhysBlock& block);

  bool IsBad(const PhysBlock& block) const;
  bool IsFactoryBad(const PhysBlock& block) const;
  // Makes a block bad from now on (erases and programs fail; data stays readable).
  void MarkGrownBad(const PhysBlock& block);
  std::uint32_t EraseCount(const PhysBlock& block) const;
  bool IsProgrammed(const PhysPage& page) const;
  // Programmed without any stored header byte: written raw, without the
  // controller's frame.
  bool IsUnframed(const PhysPage& page) const;

  // Bit errors the next reads of a page see, one count per 1 KiB frame (missing
  // frames: 0). An erase of the block clears them.
  void SetBitErrors(const PhysPage& page, std::vector<std::uint8_t> per_frame);
  // Bit errors every read of the page sees while it holds data, from wear that
  // an erase does not take away (the higher of these and SetBitErrors' counts).
  void SetWornBitErrors(const PhysPage& page, std::vector<std::uint8_t> per_frame);

  const NandCounters& counters() const { return counters_; }
  void ResetCounters() { counters_ = {}; }
  void RestoreCounters(const NandCounters& saved) { counters_ = saved; }
  // Pages that hold data (the memory the array takes).
  std::size_t StoredPages() const { return pages_.size(); }

  // What the array holds, for a copy of a produced flash: each page that holds
  // data (its data area, stored header and programs since its block's erase),
  // and each block that was erased or went bad in use, in address order.
  struct StoredPage {
    PhysPage page;
    std::span<const std::uint8_t> data;
    const std::array<std::uint8_t, kStoredHeaderBytes>& header;
    std::uint32_t programs;
  };
  void ForEachStoredPage(const std::function<void(const StoredPage&)>& f) const;
  void ForEachBlockState(const std::function<void(const PhysBlock&, std::uint32_t erases, bool grown_bad)>& f) const;
  // Puts a page or a block back as such a copy holds it (data: PageBytes()
  // bytes). Counts nothing; false outside the flash or on a wrong length.
  bool RestorePage(const PhysPage& page, std::span<const std::uint8_t> data,
                   std::span<const std::uint8_t, kStoredHeaderBytes> header, std::uint32_t programs);
  bool RestoreBlock(const PhysBlock& block, std::uint32_t erases, bool grown_bad);

 private:
  struct Page {
    std::vector<std::uint8_t> data;
    std::array<std::uint8_t, kStoredHeaderBytes> header{};
    std::uint32_t programs = 0;  // since the block's last erase
    bool disturbed = false;      // first programmed right after its coupled partner's page
  };
  struct BlockState {
    std::uint32_t erases = 0;
    bool grown_bad = false;
  };

  std::uint64_t Key(const PhysPage& page) const;
  std::uint64_t Key(const PhysBlock& block) const;
  void FillErrors(std::uint64_t key, PageReadInfo& info) const;
  // A programmed page that cannot hold its data: a weak page, or one programmed
  // past the repeat-program limit.
  bool Fails(const PhysPage& page, const Page& stored) const;
  // The latest program went to the same page of a block `page`'s block is coupled to.
  bool FollowsPartner(const PhysPage& page) const;

  FlashProfile profile_;
  std::map<std::uint64_t, Page> pages_;
  std::map<std::uint64_t, BlockState> blocks_;  // only blocks that were erased or marked
  std::map<std::uint64_t, std::vector<std::uint8_t>> bit_errors_;
  std::map<std::uint64_t, std::vector<std::uint8_t>> worn_errors_;
  std::vector<std::uint64_t> factory_bad_;      // sorted block keys
  std::vector<GrownBadBlock> grown_rules_;
  NandCounters counters_;
  std::optional<PhysPage> last_program_;  // the page the latest program went to
};

}  // namespace sim
