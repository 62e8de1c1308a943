// Section ProductInfo: the identity of a finished drive and the serial-number
// scheme with its counters.
#include "settings/sections.h"
#include "settings/serial_state.h"

namespace settings {
namespace {

#define K(name, form, dflt, ...) QV_KEY(ProductInfo, name, form, dflt, __VA_ARGS__)

const KeyDef kKeys[] = {
    K(VID, kHex4, u"6E2B"),
    K(PID, kHex4, u"537A"),
    K(SCSIVendor, kText, u""),
    K(SCSIProduct, kText, u""),
    K(USBVendor, kText, u""),
    K(USBProduct, kText, u""),
    K(SNType, kDecimal, u"0"),
    K(SN, kText, u""),
    K(SNPrefix, kText, u""),
    K(SNStart, kU64, u""),
    K(SNCount, kU64, u""),
    K(SNDigit, kDecimal, u"0"),
    K(SNZeroStuffing, kDecimal, u"0"),
    K(AddPrefixYYMMDD, kDecimal, u"1"),
    K(SNUserDefine, kDecimal, u"14"),
    K(Power, kDecimal, u"200"),
    K(Power_U3, kDecimal, u"304"),
    K(ModelIncRUK, kText, u""),
    K(OptionIncRUK, kText, u""),
    K(IdentificationIncRUK, kText, u""),
    K(ReservedIncRUK, kText, u""),
    K(SerialIncRUK, kText, u""),
    K(SerialFixRUK, kText, u""),
    K(DisplayFullSerialRUK, kText, u""),
    K(Serial18DigitalRUK, kFlag, u"0"),
};
static_assert(std::size(kKeys) == 25);

#undef K

}  // namespace

const SectionDef& ProductInfoSection() {
  // The serial-number counters of this block change on worker threads.
  static const SectionDef section{u"ProductInfo", kKeys, {}, &SerialStateMutex};
  return section;
}

}  // namespace settings
