// Page transfers as the controller frames them, over one or more physical pages.
//
// Write form: one 512-byte header sector (its first kStoredHeaderBytes are kept with
// every physical page written), then the data sectors.
// Read form: the data sectors, then one 512-byte status sector built by the
// controller:
//   0-15   the stored header bytes of the first page read
//   28     bit 1: ECC failure
//   29     low nibble: bit p = plane p read all ones (erased); high nibble: bit 4+p =
//          plane p failed to decode
//   30     low nibble: bit p = plane p unhealthy (correctable, many bit errors)
//   31     the highest bit-error count of a frame
//   32+k   (physical reads) bit errors of frame k of the page (k < 8)
//   56, 64 (physical reads) bit k = frame k failed
//   108-127 frame-exclusion bitmap (none excluded: 0)
//   128+i  bit errors of frame i of the transfer (i < 32)
//   160    bit 0: uncorrectable; 161 bit 0: all 0xFF
// A read of erased pages only is 0xFF throughout, status sector included.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/flash_layout.h"
#include "sim/nand.h"

namespace sim {

inline constexpr std::size_t kSectorBytes = 512;
using StatusSector = std::array<std::uint8_t, kSectorBytes>;

// True when the status sector of a read tells of a written page whose frames all
// decoded (byte 29 bit 0: the first plane's page blank; byte 160 bit 0: a frame
// uncorrectable).
inline bool CleanWrittenPage(const StatusSector& h) { return (h[29] & 0x01) == 0 && (h[160] & 0x01) == 0; }

struct PageReadOutcome {
  NandResult result = NandResult::kOk;
  std::uint8_t failed_planes = 0;  // bit plane_index: uncorrectable (the read status byte)
  StatusSector status{};
};

// Reads the spans into `data` (which holds their bytes, in order) and builds the
// status sector. `physical_first_frame` >= 0 adds the frame bytes of physical reads.
PageReadOutcome ReadSpans(Nand& nand, std::span<const PageSpan> spans, std::span<std::uint8_t> data,
                          int physical_first_frame = -1);

// Programs `data` over the spans (in order) with `header` kept on every page. Checks
// every block first: a bad block fails the whole transfer before anything is written.
NandResult ProgramSpans(Nand& nand, std::span<const PageSpan> spans, std::span<const std::uint8_t> header,
                        std::span<const std::uint8_t> data);

}  // namespace sim
