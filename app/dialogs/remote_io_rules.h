// The rules of the remote handler link page, without a toolkit: the items of
// its five serial lists, the link mode the radios give, and what a list stores.
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace qv::dialogs {

// The lists in control order 6520..6524: COM port, data bit, stop bit, baud
// rate, parity; the stored value is the item's index.
enum class SerialList { kComPort, kDataBit, kStopBit, kBaudRate, kParity };
inline constexpr int kSerialListCount = 5;
std::vector<std::u16string_view> SerialListItems(SerialList list);

// `CommMode` of the radios: 1 serial port, 2 LAN, 0 neither.
int CommModeOf(bool rs232, bool lan);

// What a list stores: the picked item's index; with no selection (a stored
// value the list cannot show) the value it was filled with, unchanged.
int SerialListStored(int current_index, int filled_value);

// The characters `ServerIP` holds.
inline constexpr int kServerIpChars = 63;

}  // namespace qv::dialogs
