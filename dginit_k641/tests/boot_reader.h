// Reads the boot block and the stored tables back from a simulated drive's flash:
// the boot pages of each copy with the boot data put back together from their
// slices, the stored sort-out pages through the page-address lists, and the share
// table. Only the drive's raw page access is used, never an engine; the stored
// tables are deciphered and decoded with this reader's own loads of the codec and
// the cipher library.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "encryption/encryption.h"
#include "platform/library.h"
#include "qvecc/qvecc.h"
#include "shared/boot_info.h"
#include "sim/drive.h"

namespace dginit_k641::testing {

// Entry k (0-11) of the chain of boot copy `copy` as the boot information lists it.
std::uint16_t BootChainEntry(qv::ConstBootInfo boot, int copy, int k);
// The physical page of FS page `page` of block address `entry`: the plane from
// its low bits, the block from the rest (the FS plane shift of the boot information).
sim::PhysPage BootFsPage(qv::ConstBootInfo boot, std::uint16_t entry, std::uint16_t page);

// One page as the flash holds it.
struct StoredPage {
  bool programmed = false;
  std::array<std::uint8_t, 16> header{};  // the stored header bytes (0xFF when none was sent)
  std::vector<std::uint8_t> data;
};
StoredPage ReadStoredPage(sim::Drive& drive, const sim::PhysPage& page, std::uint32_t column, std::uint32_t bytes);

// One boot page the layout names.
struct BootPageSeen {
  std::uint32_t block = 0;  // chain position
  std::uint16_t page = 0;   // wFirstStrongPage [j]
  StoredPage stored;        // bSectorPerPage sectors of data
};

struct BootCopyRead {
  // TotalECCSectorNum KB: the first min(remaining, bHalfSectorPerPage) KB of each
  // boot page in order, each no more than its page's bSectorPerPage sectors.
  std::vector<std::uint8_t> data;
  // Every boot page the layout visits, in order: the pages that carry data and
  // the first page of each boot block behind them.
  std::vector<BootPageSeen> pages;
};
// Walks boot blocks 0 to bBootDataBlkNum - 1 of the copy at the pages
// wFirstStrongPage [j], j < bFirstStrongPageNum.
BootCopyRead ReadBootCopy(sim::Drive& drive, qv::ConstBootInfo boot, int copy);

// The codec and the cipher, loaded by name from the program folder.
class StoredTableDecoder {
 public:
  // Null when a library or a function is missing.
  static std::unique_ptr<StoredTableDecoder> Load();
  std::uint32_t CodeLength(std::uint32_t n) const;
  // Deciphers the first CodeLength(n) bytes of `raw` (missing bytes read as
  // zero) and decodes them: the first n payload bytes, whether or not the
  // decoder reported every codeword good.
  std::vector<std::uint8_t> Decode(std::span<const std::uint8_t> raw, std::uint32_t n) const;
  // The same, but nothing when the decoder found a codeword it could not correct.
  std::optional<std::vector<std::uint8_t>> DecodeIfGood(std::span<const std::uint8_t> raw, std::uint32_t n) const;
  // Encodes and enciphers n bytes as the writers store them (CodeLength(n) bytes).
  std::vector<std::uint8_t> Encode(std::span<const std::uint8_t> payload) const;

 private:
  StoredTableDecoder() = default;
  // Deciphers and decodes into `out` (n bytes); the decoder's result.
  std::int32_t Run(std::span<const std::uint8_t> raw, std::uint32_t n, std::vector<std::uint8_t>& out) const;
  std::unique_ptr<platform::SharedLibrary> ecc_, cipher_;
  qvecc::LengthFn code_length_ = nullptr, data_length_ = nullptr;
  qvecc::EncodeFn encode_ = nullptr;
  qvecc::DecodeFn decode_ = nullptr;
  encryption::EncryptionFn encipher_ = nullptr;
};

// One decoded page of a stored sort-out copy and where its list entry sent it.
struct StoredSortOutPage {
  sim::PhysPage at;
  std::vector<std::uint8_t> payload;  // n decoded bytes
};
// The pages of a stored sort-out copy through `list` (5-byte entries: zone,
// plane, block, page high, page low), from entry `first` on: each page read raw
// (`sectors` sectors from column 0) and decoded as n payload bytes; none past
// the list's last entry.
std::vector<StoredSortOutPage> ReadStoredSortOut(sim::Drive& drive, const StoredTableDecoder& decoder,
                                                 std::span<const std::uint8_t> list, std::uint32_t first,
                                                 std::uint32_t pages, std::uint32_t n, std::uint32_t sectors);

// The raw bytes a 5-cycle read of `bytes` bytes gets at `row` and `column` of CE 0.
std::vector<std::uint8_t> ReadPhysicalBytes(sim::Drive& drive, std::uint32_t row, std::uint32_t column,
                                            std::uint32_t bytes);

}  // namespace dginit_k641::testing
