// The rules behind the capacity and display page and its bin grade table, free
// of any toolkit: which edits a capacity type enables, the bin table the page
// keeps between its fill and its collect, and the checks of the table's OK.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "settings/didero_setting.h"

namespace qv::dialogs {

inline constexpr std::uint32_t kGreen = 0x00FF00;  // 0x00BBGGRR
inline constexpr int kMaxExtraReserve = 60;
inline constexpr int kBinValueErrorText = 51110;  // "Bin Value Input Error, Please Check Again!"
inline constexpr int kBinMinimumText = 51157;     // "Bin Capacity MUST Larger than"
inline constexpr int kMinFixedBinCapacity = 5;

// The enable state of edits 6007, 6014, 6015 and 6010 (extra reserve, min, max,
// bad block) with capacity type `type` checked; none for no radio (-1 or above 4).
struct CapacityEdits {
  bool extra_reserve = false, min = false, max = false, bad_block = false;
  bool operator==(const CapacityEdits&) const = default;
};
std::optional<CapacityEdits> CapacityTypeEdits(int type);

// `ExtraReserve` as the page shows it.
inline int ClampExtraReserve(int v) { return v < 0 ? 0 : v > kMaxExtraReserve ? kMaxExtraReserve : v; }

// The bin grade table as the page and its dialog keep it.
struct BinTable {
  std::array<std::u16string, kBinCount> name;
  std::array<int, kBinCount> capacity{};
  std::array<int, kBinCount> fix{};                  // 1 = fixed capacity
  std::array<std::array<int, 4>, kBinCount> sgap{};  // S, G, A, P flags
  std::array<std::uint32_t, kBinCount> colour{};
  std::array<std::uint32_t, 4> sgap_colour{};
  bool operator==(const BinTable&) const = default;
};
// Names empty, numbers and flags 0, every colour green.
BinTable EmptyBinTable();
// The block's table: the 20 low bits of `BinFixCapacity` as 20 flags.
BinTable BinTableOf(const _stCapacitySetting& block);
// Into the block: names cut to 259 characters; bit k of `BinFixCapacity` set
// exactly when flag k is 1, higher bits cleared.
void StoreBinTable(const BinTable& table, _stCapacitySetting& block);

// What the operator left in one row of the dialog.
struct BinRow {
  std::u16string name;
  std::u16string capacity;  // the edit's text
  bool fix = false;
  std::array<bool, 4> sgap{};
};
// The fixed capacity a bin of `capacity` MB must have instead: 5 for 1..4.
std::optional<int> RaisedFixedCapacity(int capacity);
// 0 when the capacities in use fall strictly from bin 0 on and none follows a
// bin of 0, else kBinValueErrorText.
int CheckBinOrder(const std::array<int, kBinCount>& capacity);

// OK of the dialog on the rows into `table`, row by row; rows before a stop keep
// what they wrote. `message` 0: the dialog may end.
struct BinOkResult {
  int message = 0;  // 0, kBinMinimumText or kBinValueErrorText
  int row = -1;     // the raised row for kBinMinimumText
};
// The names must also come back from the settings file as typed: one holding a
// comma would split on the next load, so it is refused like a wrong order.
BinOkResult ApplyBinRows(const std::array<BinRow, kBinCount>& rows, BinTable& table);

}  // namespace qv::dialogs
