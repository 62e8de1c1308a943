// Word lines (paired pages): which pages of a block share one word line.
//
// A word-line table has one row per word line (3 pages; 4 on the four-level models
// N18 and N28); column 0 is the page that stands for the row. Every page of the block
// is in exactly one row; an edge row may repeat a page. Micron models use a table per
// model code (three of them built into the context at set-up), Samsung a table per
// kind, Toshiba, SanDisk, Hynix and maker 0x9B a rule; other makers have no mapping.
#pragma once

#include <cstddef>
#include <cstdint>

#include "binsort/context.h"

namespace binsort {

// Micron model codes.
namespace micron {
inline constexpr std::uint8_t kM1 = 0x01, kM2 = 0x02, kB05A = 0x04, kB16 = 0x08, kN18 = 0x10, kB27A = 0x20,
                              kB27B = 0x40, kN28 = 0x80, kM26 = 0x81, kB37R = 0xA0;
}  // namespace micron

// A read-only view of a table: rows x cols page numbers, row-major.
struct WlRows {
  const std::uint16_t* data = nullptr;
  std::uint16_t rows = 0;
  std::uint8_t cols = 0;
  std::uint16_t At(std::size_t row, std::size_t col) const { return data[row * cols + col]; }
};

// The constant tables, by name (for the tests and the simulator cross-check).
enum class WlFixed { kMicron1, kMicron2, kB05A, kB16, kB27A, kB27B, kH64, kH86, kH128, kH192,
                     kSamsungPlain, kSamsungKind34, kSamsung256 };
WlRows S_FixedWLTable(WlFixed which);

// The tables of N18, N28 and B37R, built into the context at set-up.
void S_BuildWLTableN18(sThrd& t);
void S_BuildWLTableN28(sThrd& t);
void S_BuildWLTableB37R(sThrd& t);
WlRows S_BuiltWLTable(const sThrd& t, std::uint8_t model);

// The number of word lines (rows) of the flash.
std::uint16_t S_GetWLRowCount(const sThrd& t);
// The pages of word line w (up to 4, repeats removed, ascending); 0 when none.
int S_WLPages(const sThrd& t, std::uint32_t w, std::uint16_t out[4]);
// The page list (cleared, ascending, count in entry 6143) of every page of the
// `count` word lines listed big-endian in `wl_list`.
void S_WLListToPages(const sThrd& t, const std::uint8_t* wl_list, std::size_t count, std::uint8_t* page_list);
// Sets bit i of `wl_bitmap` ((row count + 7) / 8 bytes) for every row whose
// standing page is set in the 768-byte page bitmap; returns the set bits of the
// word-line bitmap below the row count (bits set before the call count too).
std::uint32_t S_PageMapToWLMap(const sThrd& t, const std::uint8_t* page_bitmap, std::uint8_t* wl_bitmap);
// The word line of page p (the row count for a Micron page that no row holds).
std::uint16_t S_PageToWL(const sThrd& t, std::uint16_t p);
// Each of the `count` per-page result arrays (`bytes` long) gets, on every page of a
// row, the row's largest result when that is above the read threshold.
void S_SpreadWLEcc(sThrd& t, std::size_t count, std::uint8_t* const* arrays, std::size_t bytes);

// Page list type 23: every page of the word lines of the CE section's list.
void S_MakePairedPageList(sThrd& t);

}  // namespace binsort
