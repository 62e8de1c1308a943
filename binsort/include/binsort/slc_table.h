// The controller's SLC working blocks and the even/odd page check of TLC flash.
//
// Between the SLC pass and the XLC scan the best SLC blocks of every CE, die and
// plane are chosen (lowest level first, then lowest number), proven by an erase, an
// SLC program and read and the controller's own table check, and kept out of the XLC
// scan. The even/odd check then test-scans a sample of blocks natively to decide
// whether the whole drive, or only its even or odd blocks, is scanned, and whether a
// ranked read-retry order pays off.
#pragma once

#include <cstdint>

#include "binsort/context.h"

namespace binsort {

inline constexpr std::size_t kSavedSectionBytes = 24192;
inline constexpr std::uint8_t kSlcTableCes = 4;     // CE slots of wSlcBlk and the controller table
inline constexpr std::uint8_t kSlcTableSlots = 3;   // slots per plane at most
inline constexpr std::uint8_t kWeakSlcLevel = 12;   // a plane's best block above it is weak

// Planes per die of the table: ED3 flash other than ED3_1P counts its planes in pairs;
// the choice, the marks and the controller image use the same number (1..4).
std::uint8_t S_SlcTablePlanes(const sThrd& t);

// Chooses, programs and proves the SLC working blocks. `missing` gets bit
// (plane + 4 x CE) of every plane that did not get all its blocks (one die per CE
// only). `saved_section` (kSavedSectionBytes, may be null) is cleared in one weak-plane
// case. 1 = the table is built and proven; 0 leaves the table invalid and sets the
// no-table flag, without touching the status byte.
int C_BuildSlcBlkTable(sThrd& t, std::uint16_t& missing, std::uint8_t* saved_section);

// The table blocks, and every block of a missing plane, into the known-bad bitmap.
void C_MarkSlcBlkTable(sThrd& t, std::uint16_t missing);

// The even/odd page check with the CE selector of the test scans (Toshiba and SanDisk
// flash without many dies only). Sets the scan-block mode; may leave a ranked
// read-retry order in the controller.
void C_CheckEvenOddPage(sThrd& t, std::uint8_t ce);

// The rules of the check, pure:
// the sample count H: wMaxBlock / 50 rounded down to even, within 30..100;
std::uint16_t S_EvenOddTestCount(std::uint16_t max_block);
// the compare value of a scan: GP x GB, x 1.2 rounded down when every page is good;
std::uint64_t S_EvenOddCompare(std::uint32_t gp, std::uint32_t gb, std::uint16_t max_page);
// the scan-block mode after the half trials (mode 1 wins ties): the better trial's
// mode when its GP x GB times `ratio` exceeds `p1`, else 0.
std::uint8_t S_PickHalfMode(std::uint64_t even_product, std::uint64_t odd_product, std::uint64_t p1, double ratio);

}  // namespace binsort
