// The rules of the remote handler link page, without a toolkit: the items of
// its five serial lists (a list stores the picked item's index, -1 with none),
// the link mode the radios give, and the address and port a LAN link takes.
#pragma once

#include <array>
#include <string>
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

// A handler address as the LAN link takes it: four decimal numbers 0..255
// joined by dots, without leading zeros ("1.2.3" and "01.2.3.4" are refused).
bool IsDottedIPv4(std::u16string_view address);
// Whether the page's link values can be stored: a link in use over the LAN needs
// a dotted IPv4 address and a port of 1..65535; a link that is off or on a
// serial port stores them as they are.
bool HandlerLinkAcceptable(bool enabled, int comm_mode, std::u16string_view address, int port);

// The characters `ServerIP` holds.
inline constexpr int kServerIpChars = 63;

}  // namespace qv::dialogs
