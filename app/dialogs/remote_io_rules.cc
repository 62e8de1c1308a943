/*
 * Supplies the serial list items, turns the radios into a link mode and decides whether the link
 * values may be stored, working from its arguments alone.
 */
#include "dialogs/remote_io_rules.h"

namespace qv::dialogs {

// Blocks store the index, so inserting or reordering items changes what saved settings mean:
// 115200 is stored as 4.
std::vector<std::u16string_view> SerialListItems(SerialList list) {
  switch (list) {
    case SerialList::kComPort:
      return {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9"};
    case SerialList::kDataBit:
      return {u"7", u"8"};
    case SerialList::kStopBit:
      return {u"1", u"1.5", u"2"};
    case SerialList::kBaudRate:
      return {u"4800", u"9600", u"19200", u"38400", u"115200"};
    case SerialList::kParity:
      return {u"No Parity", u"Odd", u"Even", u"Mark", u"Space"};
  }
  return {};
}

int CommModeOf(bool rs232, bool lan) { return rs232 ? 1 : lan ? 2 : 0; }

bool IsDottedIPv4(std::u16string_view address) {
  int parts = 0;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = address.find(u'.', at);
    if (end == std::u16string_view::npos) end = address.size();
    const std::u16string_view part = address.substr(at, end - at);
    // A lone "0" passes, and three digits at most keep value under 1000.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == u'0')) return false;
    int value = 0;
    for (char16_t c : part) {
      if (c < u'0' || c > u'9') return false;
      value = value * 10 + (c - u'0');
    }
    if (value > 255 || ++parts > 4) return false;
    // A trailing dot does not end here: "1.2.3.4." goes round again and fails on the empty part.
    if (end == address.size()) return parts == 4;
    at = end + 1;
  }
}

bool HandlerLinkAcceptable(bool enabled, int comm_mode, std::u16string_view address, int port) {
  if (!enabled || comm_mode != 2) return true;
  return IsDottedIPv4(address) && port >= 1 && port <= 65535;
}

}  // namespace qv::dialogs
