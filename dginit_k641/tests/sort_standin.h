// A stand-in for the block sorting library in the engine's tests: the three
// exports of the real one with its signatures, plus control exports that the test
// calls on a handle of its own (which also keeps the library loaded across the
// engine's per-call loads). Built twice, as "BinSort_K537.dll" and
// "BinSort_K537_B.dll", so each file keeps its own scenario and counts.
//
// __SortMain refuses a wrong token (returns 0, touches nothing); otherwise it
// resolves the sort-out handle, records the input record, the options block and
// the BootInfo copy, calls the progress callback once, reads the flash ID through
// the command callback, fills the sort-out from the scenario (all but
// 0x0C00-0x0EFF, which the real library leaves too) and returns the scenario's
// result. __GetBinSortVersion writes the scenario's 100 version bytes when it has
// them, else nothing; __DieSortMain returns 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dginit_k641::testing {

inline constexpr std::size_t kStandInSortOutBytes = 0xC000;
inline constexpr std::size_t kStandInOptionBytes = 0x124;  // sort-out 0x1400-0x1523

struct StandInScenario {
  std::uint8_t result = 1;                 // what an accepted sort returns
  const std::uint8_t* sort_out = nullptr;  // kStandInSortOutBytes bytes, copied when set; null: none
  bool foreign_token = false;              // the library holds another caller token than the engine
  bool writes_version = false;             // __GetBinSortVersion copies `version` whole
  std::array<char, 100> version{};
};

struct StandInRecord {
  std::uint32_t sort_calls = 0;     // every call of __SortMain
  std::uint32_t refused = 0;        // of those, refused for the token
  std::uint32_t version_calls = 0;
  std::uint32_t die_calls = 0;
  std::uint8_t input[47] = {};      // the input record of the last accepted call
  bool resolved = false;            // its sort-out handle named a registered buffer
  const std::uint8_t* sort_out = nullptr;  // what it resolved to
  std::uint8_t options[kStandInOptionBytes] = {};  // sort-out 0x1400.. as the call found it
  std::uint8_t boot_copy[1024] = {};               // sort-out 0x0C00.. as the call found it
  std::uint8_t bin_levels[80] = {};                // sort-out 0x1000.. as the call found it
  int flash_id_result = -1;         // the command callback's answer to the flash ID read
  std::uint8_t flash_id[6] = {};
  std::uint32_t progress_calls = 0;
};

// Control exports, C names.
using StandInSetScenarioFn = void (*)(const StandInScenario*);
using StandInGetRecordFn = void (*)(StandInRecord*);
using StandInResetFn = void (*)();
inline constexpr const char* kStandInSetScenario = "StandInSortSetScenario";
inline constexpr const char* kStandInGetRecord = "StandInSortGetRecord";
inline constexpr const char* kStandInReset = "StandInSortReset";

}  // namespace dginit_k641::testing
