#include "dialogs/remote_io_rules.h"

namespace qv::dialogs {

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

int SerialListStored(int current_index, int filled_value) {
  return current_index >= 0 ? current_index : filled_value;
}

}  // namespace qv::dialogs
