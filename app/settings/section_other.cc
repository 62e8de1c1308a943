// Section Other: copy test, automatic MP delay, finished product, the engine's
// trace switch and the settings comment.
#include "settings/sections.h"

namespace settings {
namespace {

#define K(name, form, dflt, ...) QV_KEY(OtherSetting, name, form, dflt, __VA_ARGS__)

const KeyDef kKeys[] = {
    K(SRE, kDecimal, u"20"),
    K(FlashType, kDecimal, u"2"),
    K(FlashName, kText, u""),
    K(FlashID, kText, u""),
    K(AutoMPDelayTime, kDecimal, u"3"),
    K(SpeedTest, kDecimal, u"0"),
    K(BurnInType, kDecimal, u"0"),
    K(BurnInCycle, kDecimal, u"0"),
    K(BurnInPercent, kDecimal, u"100"),
    K(FinishedProduct, kFlag, u"1"),
    K(DoNotShowNextTime, kFlag, u"0"),
    K(IniComment, kScrambledComment, u""),
    K(OPSBinRule, kDecimalText, u"0"),
    K(GCToACBin, kDecimalText, u"0"),
    K(Show4PlaneInfo, kDecimalText, u"0"),
    K(HubCyclerWhenExit, kFlag, u"0"),
    QV_KEY(DIDeroOption, EnableLog, kFlag, u"0"),  // its field lives in the DIDero block
};
static_assert(std::size(kKeys) == 17);

#undef K

}  // namespace

const SectionDef& OtherSection() {
  static const SectionDef section{u"Other", kKeys, {}};
  return section;
}

}  // namespace settings
