// Reads the root block back from a simulated drive's flash at the locations of
// the root location table: the root pages, the extra-code pages the boot
// information names and the share table, each as the flash holds it. Only the
// drive's raw page access is used, never an engine.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "boot_reader.h"
#include "dginit_k641/root_location.h"
#include "shared/boot_info.h"
#include "sim/drive.h"

namespace dginit_k641::testing {

// A 5-cycle address of CE 0: the row and the byte column in the page.
struct RootAddress {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
};
// The address of a root location record: row bytes 16-18 (lowest first),
// column bytes 14-15 (big-endian).
RootAddress AddressOf(const _RootBlkStatus_K641& location);
// Extra-code address `which` of the boot information (0: bytes 406-410, 1:
// 411-415; the highest row byte first, then the column high and low bytes).
RootAddress ExtraCodeAddress(qv::ConstBootInfo boot, int which);

// `bytes` data bytes of one page from the address's column, with the page's
// stored header bytes; `programmed` false for an erased page or an address
// that names no page (its data then reads 0xFF).
using RootBlockPage = StoredPage;
RootBlockPage ReadRootBlockPage(sim::Drive& drive, RootAddress at, std::uint32_t bytes);

inline constexpr std::uint32_t kRootPageDataBytes = 1024;
inline constexpr std::uint32_t kExtraCodeDataBytes = 3072;
inline constexpr std::uint32_t kShareTableStoredBytes = 5120;  // 10 sectors, raw

// The share table at a location: its stored bytes, read raw from the
// location's column, deciphered and decoded to the table's 2,048 bytes, or to
// the 1,024 bytes of its short form when only that decodes (when neither does:
// the 2,048 bytes as decoded).
inline constexpr std::uint32_t kShareTableBytes = 2048;
inline constexpr std::uint32_t kShareTableShortBytes = 1024;
std::vector<std::uint8_t> ReadRootShareTable(sim::Drive& drive, const StoredTableDecoder& decoder,
                                             const _RootBlkStatus_K641& location);

// The header a root page carries: 0xF0 "VXK641", then zeros.
std::array<std::uint8_t, 16> RootPageHeader();

// The physical block a record's row lies in (every page of the location's block).
sim::PhysBlock BlockOf(sim::Drive& drive, const _RootBlkStatus_K641& location);
// Pages of that block that hold data.
std::uint32_t ProgrammedPages(sim::Drive& drive, const sim::PhysBlock& block);

}  // namespace dginit_k641::testing
