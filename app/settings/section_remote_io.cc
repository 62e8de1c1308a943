// Section RemoteIO: the link to the remote test handler.
#include "settings/sections.h"

namespace settings {
namespace {

// With no extra arguments the braces end in a comma, which C++ accepts in an initialiser list.
#define K(name, form, dflt, ...) QV_KEY(RemoteIOSetting, name, form, dflt, __VA_ARGS__)

// Without any keys in the file, the link is off and set to port 1 at 9600 baud, 7 data bits and 1
// stop bit.
const KeyDef kKeys[] = {
    K(EnableAutoHandler, kFlag, u"0"),
    K(CommMode, kDecimal, u"1"),
    K(ComPort, kDecimal, u"1"),
    K(BaudRate, kDecimal, u"9600"),
    K(DataBit, kDecimal, u"7"),
    K(StopBit, kDecimal, u"1"),
    K(Parity, kDecimal, u"0"),
    K(ServerIP, kText, u""),
    K(ServerPort, kDecimal, u"7000"),
};
static_assert(std::size(kKeys) == 9);

#undef K

}  // namespace

const SectionDef& RemoteIOSection() {
  static const SectionDef section{u"RemoteIO", kKeys, {}};
  return section;
}

}  // namespace settings
