// The set-up of a run: the input record and the caller's sort-out buffer become the
// run context (identity, geometry, options, flash model decisions, page lists), the
// flash quirk flags, and the start of init-4 with its handshake and read-retry set.
//
// The set-up writes nothing past any buffer on any input: lists are cut at their
// capacity and tables at their size. Refusing impossible input is left to the input
// check that follows it.
#pragma once

#include <cstdint>

#include "binsort/context.h"

namespace binsort {

// ECC tables by index 0..9.
inline constexpr std::uint8_t kEccIndexCount = 10;
inline constexpr std::uint8_t kEccRank[kEccIndexCount] = {0, 1, 2, 4, 5, 6, 7, 8, 3, 9};
inline constexpr std::uint8_t kEccParity[kEccIndexCount] = {28, 42, 50, 70, 84, 98, 112, 124, 64, 126};
inline constexpr std::size_t kFrameStarts = 16;
inline constexpr std::size_t kFrameRowBytes = 64;  // bytes per CE/plane row of frame starts
inline constexpr std::uint16_t kFmcBlockBytes = 128;
inline constexpr std::uint16_t kCeCountAddress = 0xCA;

// Frame-start column k of an ECC index: 0, then k x (1024 + parity) + 8 (0 for an
// index beyond the table).
std::uint16_t S_FrameStart(std::uint8_t ecc_index, std::size_t k);
// The 16 big-endian frame starts of an index.
void S_FrameStartTable(std::uint8_t ecc_index, std::uint8_t out[2 * kFrameStarts]);
// The index whose strength rank is one lower; 0xFF when none.
std::uint8_t S_NextWeakerEcc(const sThrd& t, std::uint8_t ecc_index);
// Spare bytes of a page behind the ECC frames (0 when negative).
std::uint16_t S_SpareBytes(const sThrd& t, std::uint8_t ecc_index);
// With SPGA set: stores the SPGA form of the spare bytes in `result`; else leaves it.
void S_SpareBytesSPGA(const sThrd& t, std::uint16_t& result, std::uint8_t ecc_index);

// Fills the context from the input record and the sort-out buffer (t.sort_out),
// reading the controller's variable area and FMC block and writing the model
// decisions to the controller. Never fails.
void S_InitializeInput1(sThrd& t, const _stSortInput& input);
// The flash quirk flags; true when zones, CEs and planes are all nonzero.
bool S_CheckFlashModel(sThrd& t);
// The model tables of the set-up (ED3 on controller 6), in order: Samsung, Micron,
// Hynix and maker 0x9B, Toshiba/SanDisk.
void S_ApplyFlashModels(sThrd& t);
// Starts init-4: the handshake, the read-retry set, the timing block and the control
// bytes; false with status 0x90 or 0x97.
bool S_StartInit4(sThrd& t);

}  // namespace binsort
