/*
 * Converts the bin grade table between its packed form in the settings block and plain arrays, and
 * decides whether the operator's rows may stand. BinTableOf unpacks the block, ApplyBinRows writes
 * the rows into such a table with RaisedFixedCapacity and CheckBinOrder as its checks, and
 * StoreBinTable packs the table again. No control is touched here: a refusal goes back as a text
 * id.
 */
#include "dialogs/capacity_rules.h"

#include "dialogs/chip_setting_rules.h"
#include "platform/text.h"
#include "settings/settings_lists.h"

namespace qv::dialogs {

std::optional<CapacityEdits> CapacityTypeEdits(int type) {
  switch (type) {
    case 0: return CapacityEdits{};
    case 1: return CapacityEdits{true, false, false, false};
    case 2: return CapacityEdits{};
    case 3: return CapacityEdits{false, true, true, false};
    case 4: return CapacityEdits{false, false, false, true};
    default: return std::nullopt;
  }
}

BinTable EmptyBinTable() {
  BinTable t;
  t.colour.fill(kGreen);
  t.sgap_colour.fill(kGreen);
  return t;
}

BinTable BinTableOf(const _stCapacitySetting& block) {
  BinTable t;
  const auto fix_bits = static_cast<std::uint32_t>(block.BinFixCapacity);
  for (int k = 0; k < kBinCount; ++k) {
    t.name[k] = std::u16string(platform::FieldText(block.BinName[k]));
    t.capacity[k] = block.BinCapacity[k];
    // Bit k belongs to bin k: a BinFixCapacity of 5 (binary 101) flags bins 0 and 2.
    t.fix[k] = (fix_bits >> k) & 1u;
    for (int j = 0; j < 4; ++j) t.sgap[k][j] = block.SelectBinSGAP[k][j];
    t.colour[k] = static_cast<std::uint32_t>(block.BinColor[k]);
  }
  for (int j = 0; j < 4; ++j) t.sgap_colour[j] = static_cast<std::uint32_t>(block.BinColorSGAP[j]);
  return t;
}

void StoreBinTable(const BinTable& t, _stCapacitySetting& block) {
  std::uint32_t fix_bits = 0;
  for (int k = 0; k < kBinCount; ++k) {
    platform::CopyToField(block.BinName[k], std::size(block.BinName[k]), t.name[k]);
    block.BinCapacity[k] = t.capacity[k];
    if (t.fix[k] == 1) fix_bits |= 1u << k;
    for (int j = 0; j < 4; ++j) block.SelectBinSGAP[k][j] = t.sgap[k][j];
    block.BinColor[k] = static_cast<int>(t.colour[k]);
  }
  block.BinFixCapacity = static_cast<int>(fix_bits);
  for (int j = 0; j < 4; ++j) block.BinColorSGAP[j] = static_cast<int>(t.sgap_colour[j]);
}

std::optional<int> RaisedFixedCapacity(int capacity) {
  if (capacity >= 1 && capacity < kMinFixedBinCapacity) return kMinFixedBinCapacity;
  return std::nullopt;
}

int CheckBinOrder(const std::array<int, kBinCount>& capacity) {
  for (int k = 0; k + 1 < kBinCount; ++k) {
    // Equal neighbours are refused too, and a 0 may not precede a bin in use: 16, 8, 0 passes,
    // while 16, 0, 8 stops at k = 1 because 0 <= 8.
    if (capacity[k + 1] > 0 && capacity[k] <= capacity[k + 1]) return kBinValueErrorText;
  }
  return 0;
}

BinOkResult ApplyBinRows(const std::array<BinRow, kBinCount>& rows, BinTable& t) {
  for (int k = 0; k < kBinCount; ++k) {
    const BinRow& r = rows[k];
    t.name[k] = r.name.substr(0, 259);
    t.capacity[k] = static_cast<int>(ReadDecimal(r.capacity));
    if (r.fix) {
      if (std::optional<int> raised = RaisedFixedCapacity(t.capacity[k])) {
        // The raised value stays in the table although OK is refused, while fix[k] and this row's
        // sgap flags keep their former values. A typed 3 becomes 5; a 0 is not raised.
        t.capacity[k] = *raised;
        return {kBinMinimumText, k};
      }
      t.fix[k] = 1;
    } else {
      t.fix[k] = 0;
    }
    for (int j = 0; j < 4; ++j) t.sgap[k][j] = r.sgap[j] ? 1 : 0;
  }
  if (int order = CheckBinOrder(t.capacity); order != 0) return {order, -1};
  // NameListFits takes the names as one flat run of equally wide fields, so they are copied out of
  // their strings first.
  char16_t names[kBinCount][260] = {};
  for (int k = 0; k < kBinCount; ++k) platform::CopyToField(names[k], std::size(names[k]), t.name[k]);
  if (!settings::NameListFits(&names[0][0], std::size(names[0]), kBinCount)) {
    return {kBinValueErrorText, -1};
  }
  return {};
}

}  // namespace qv::dialogs
