// Section Capacity: the capacity rule, the bin table and the port board's
// display texts and colours.
#include "settings/sections.h"

namespace settings {
namespace {

// One name serves as both key text and field of CapacitySetting, so renaming a field here also
// renames its key in the file.
#define K(name, form, dflt, ...) QV_KEY(CapacitySetting, name, form, dflt, __VA_ARGS__)

// Arrays take one key each: BinName covers all 20 bins, SelectBinSGAP 20 x 4 flags. Rows need not
// follow the record's order; BinColor stands before BinFixCapacity here but after it there. The
// mode colours are int fields in kDecimalText32 form, while the status text colours are BYTE
// fields in kDecimal form.
const KeyDef kKeys[] = {
    K(Type, kDecimal, u"0"),
    K(ExtraReserve, kDecimal, u"0"),
    K(Min, kDecimal, u"0"),
    K(Max, kDecimal, u"0"),
    K(BadBlock, kDecimal, u"0"),
    K(BinName, kNameList, u""),
    K(BinCapacity, kNumberList, u""),
    K(BinColor, kNumberList, u""),
    K(BinFixCapacity, kDecimal, u"1048575"),
    K(SelectBinSGAP, kFlagString, u""),
    K(BinColorSGAP, kNumberList, u""),
    K(BlockModeString, kText, u""),
    K(PageModeString, kText, u""),
    K(SectorModeString, kText, u""),
    K(BlockModeColor, kDecimalText32, u"0"),
    K(PageModeColor, kDecimalText32, u"0"),
    K(SectorModeColor, kDecimalText32, u"0"),
    K(SpeedFirstString, kText, u""),
    K(CapacityFirstString, kText, u""),
    K(SpeedFirstColor, kDecimalText32, u"0"),
    K(CapacityFirstColor, kDecimalText32, u"0"),
    K(ShowSortMode_Detech, kFlag, u"1"),
    K(ShowOptimizeMode_Detech, kFlag, u"1"),
    K(ShowBinLevel_Detech, kFlag, u"1"),
    K(MainStatusTextColor_Detech, kDecimal, u"0"),
    K(SubStatusTextColor_Detech, kDecimal, u"0"),
    K(ShowSortMode_MPed, kFlag, u"1"),
    K(ShowOptimizeMode_MPed, kFlag, u"1"),
    K(ShowBinLevel_MPed, kFlag, u"1"),
    K(ShowSerialNumber_MPed, kFlag, u"1"),
    K(ShowBadBlockNumber_MPed, kFlag, u"1"),
    K(ShowMPTime_MPed, kFlag, u"1"),
    K(ShowToggle_MPed, kFlag, u"1"),
    K(MainStatusTextColor_MPed, kDecimal, u"0"),
    K(SubStatusTextColor_MPed, kDecimal, u"0"),
};
// Adding or dropping a row stops the build until this count is changed too.
static_assert(std::size(kKeys) == 35);

#undef K

}  // namespace

// The empty last member means that this section has no order moves.
const SectionDef& CapacitySection() {
  static const SectionDef section{u"Capacity", kKeys, {}};
  return section;
}

}  // namespace settings
