// The K641 engine's constants: buffer sizes, init-code kinds, the dump seed and
// scrambler taps, the tables behind the boot pages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dginit_common/environment.h"

namespace dginit_k641 {

// What an engine takes from its creator instead of process-wide state.
using Environment = dginit_common::Environment;

inline constexpr std::size_t kPathChars = 260;
inline constexpr std::size_t kInitMainBytes = 16384;
inline constexpr std::size_t kInitCompareBytes = 8192;
inline constexpr std::size_t kInitEntryBytes = 3072;
// Init codes carry the boot data's retry code here.
inline constexpr std::size_t kInitCodeBootDataOffset = 3072;
inline constexpr std::size_t kInitCodeBootDataBytes = 1024;

// Which init code a loader asks the container for.
enum enINIT_CODE_TYPE : int {
  INIT_CODE_4 = 0,
  INIT_CODE_4_MAIN = 1,
  INIT_CODE_MAIN = 2,
  INIT_CODE_SEARCH_ROOT = 3,
  INIT_CODE_SEARCH_CE1 = 4,
  INIT_CODE_ROOT_BLOCK = 5,
  INIT_CODE_COMPARE = 6,
  INIT_CODE_ENTRY = 7,
};
inline constexpr std::uint16_t kDumpSeed = 0x2D5B;   // seed of the whitened sort-out dumps
inline constexpr std::uint16_t kScrambleTaps = 0x6000;  // x^15 + x^14 + 1 over the 15-bit register

// The engine tables stored behind the boot pages, in their order on flash.
enum enBootTable : int {
  BOOT_TABLE_BITMAP = 0,
  BOOT_TABLE_BB = 1,
  BOOT_TABLE_ECC_LEVEL = 2,
  BOOT_TABLE_RANDOM_DUMMY = 3,
};
inline constexpr std::size_t kBootTables = 4;

}  // namespace dginit_k641
