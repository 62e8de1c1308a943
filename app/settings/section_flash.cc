// Section FlashSetting: the forced flash, the scan and sorting options, the
// init-code time-outs.
#include "settings/sections.h"

namespace settings {
namespace {

#define K(name, form, dflt, ...) QV_KEY(FlashSetting, name, form, dflt, __VA_ARGS__)

// The two init time-outs pass two more initialisers after the default; the 0 only holds its place
// so that u"200" reaches the one behind it.
const KeyDef kKeys[] = {
    K(ForceFlashName, kText, u""),
    K(ForceFlash, kFlag, u"0"),
    K(FlashID, kText, u""),
    K(CENum, kDecimal, u"1"),
    K(FlashNum, kDecimal, u"0"),
    K(FlashChannel, kDecimal, u"0"),
    K(FlashInterface, kDecimal, u"0"),
    K(FlashReadCycleTime, kDecimal, u"0"),
    K(FlashWriteCycleTime, kDecimal, u"0"),
    K(OptimizeType, kDecimal, u"0"),
    K(ChangeOptimize, kDecimal, u"0"),
    K(ChangeTypePercentage, kText, u""),
    K(ChangeSLCModePercentage, kText, u""),
    K(ScanMode, kDecimal, u"0"),
    K(LLFCheck, kDecimal, u"0"),
    K(ScanLevel, kDecimal, u"0"),
    K(ECC, kDecimal, u"0"),
    K(FastScan, kDecimalText, u"0"),
    K(Pattern, kDecimal, u"0"),
    K(ScanBlockMode, kDecimal, u"0"),
    K(LLFRevise, kDecimal, u"0"),
    K(LLFScanTimes, kDecimal, u"0"),
    K(MultiPlane, kDecimal, u"0"),
    K(CacheProgram, kDecimal, u"0"),
    K(SortingCapacityType, kDecimal, u"0"),
    K(InitITimeout, kDecimal, u"600", 0, u"200"),
    K(InitIITimeout, kDecimal, u"600", 0, u"200"),
    K(CompareOptimization, kFlag, u"0"),
    K(PartialSorting, kFlagNormalised, u"0"),
    K(EnableMixedFunction, kFlagNormalised, u"0"),
    K(MixedFuncAtBinNum, kDecimal, u"1"),
    K(MixedFuncVXType, kDecimal, u"1"),
};
// Adding or dropping a row must be matched by this count, or the build stops.
static_assert(std::size(kKeys) == 32);

#undef K

// The station's own save writes FastScan last.
const OrderMove kStationMoves[] = {{u"FastScan", u"FastScan", nullptr}};

}  // namespace

const SectionDef& FlashSection() {
  // No guard is given, so Guard() takes no lock for this section.
  static const SectionDef section{u"FlashSetting", kKeys, kStationMoves};
  return section;
}

}  // namespace settings
