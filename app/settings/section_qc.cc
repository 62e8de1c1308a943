// Section QCSetting: the QC checks that are on and the values they expect.
#include "settings/sections.h"

namespace settings {
namespace {

// Names such as VID, Power or Lun0Label also occur in other sections' tables. The block argument
// keeps them apart: K(VID, ...) here binds QCSetting.VID, so changing its default leaves the one
// of ProductInfo.VID as it is.
#define K(name, form, dflt, ...) QV_KEY(QCSetting, name, form, dflt, __VA_ARGS__)

// The first 25 rows are the Check_ switches, all off by default, and the other 40 are values. They
// don't pair one to one: there is one Check_SN but SN, SN0 and SN1. Forms can differ from those of
// the same name elsewhere; Lun0HDDType is a flag here and a decimal in section Partition.
const KeyDef kKeys[] = {
    K(Check_VID, kFlag, u"0"),
    K(Check_PID, kFlag, u"0"),
    K(Check_SCSIVendor, kFlag, u"0"),
    K(Check_SCSIProduct, kFlag, u"0"),
    K(Check_USBVendor, kFlag, u"0"),
    K(Check_USBProduct, kFlag, u"0"),
    K(Check_Power, kFlag, u"0"),
    K(Check_MPVersion, kFlag, u"0"),
    K(Check_SN, kFlag, u"0"),
    K(Check_MPDate, kFlag, u"0"),
    K(Check_FlashType, kFlag, u"0"),
    K(Check_FlashID, kFlag, u"0"),
    K(Check_ChannelA, kFlag, u"0"),
    K(Check_ChannelB, kFlag, u"0"),
    K(Check_FWBinName, kFlag, u"0"),
    K(Check_Capacity, kFlag, u"0"),
    K(Check_Partition, kFlag, u"0"),
    K(Check_HiddenArea, kFlag, u"0"),
    K(Check_H2Data, kFlag, u"0"),
    K(Check_Format, kFlag, u"0"),
    K(Check_Lun0, kFlag, u"0"),
    K(Check_Lun1, kFlag, u"0"),
    K(Check_Lun2, kFlag, u"0"),
    K(Check_EmptyLun, kFlag, u"0"),
    K(Check_CopyTest, kFlag, u"0"),
    K(VID, kHex4, u"6E2B"),
    K(PID, kHex4, u"537A"),
    K(SCSIVendor, kText, u""),
    K(SCSIProduct, kText, u""),
    K(USBVendor, kText, u""),
    K(USBProduct, kText, u""),
    K(Power, kDecimalText32, u"200"),
    K(MPVersion, kText, u""),
    K(SNType, kDecimalText32, u"0"),
    K(SN, kText, u""),
    K(SN0, kText, u""),
    K(SN1, kText, u""),
    K(MPDate, kText, u""),
    K(FlashName, kText, u""),
    K(FlashID0, kText, u""),
    K(FlashID1, kText, u""),
    K(FlashID2, kText, u""),
    K(ChannelA, kDecimalText32, u"0"),
    K(ChannelB, kDecimalText32, u"0"),
    K(FWBinName, kQuotedText, u""),
    K(CapacityMin, kDecimalText32, u"0"),
    K(CapacityMax, kDecimalText32, u"0"),
    K(Partition, kDecimalText32, u"0"),
    K(Lun0Label, kText, u""),
    K(Lun1Label, kText, u""),
    K(Lun2Label, kText, u""),
    K(Lun0CDROMPath, kText, u""),
    K(Lun0FilePath, kText, u""),
    K(Lun1FilePath, kText, u""),
    K(Lun2FilePath, kText, u""),
    K(HiddenFilePath, kText, u""),
    K(Lun0FileSystem, kDecimalText32, u"0"),
    K(Lun1FileSystem, kDecimalText32, u"0"),
    K(Lun2FileSystem, kDecimalText32, u"0"),
    K(Lun0HDDType, kFlag, u"0"),
    K(Lun1HDDType, kFlag, u"0"),
    K(Lun2HDDType, kFlag, u"0"),
    K(Lun0ReadOnly, kFlag, u"0"),
    K(Lun1ReadOnly, kFlag, u"0"),
    K(Lun2ReadOnly, kFlag, u"0"),
};
static_assert(std::size(kKeys) == 65);

#undef K

}  // namespace

// The station's load and save skip this section by comparing its name with "QCSetting". If the
// name changes here, those comparisons must change too, or the QC block would be moved along with
// the other sections.
const SectionDef& QCSection() {
  static const SectionDef section{u"QCSetting", kKeys, {}};
  return section;
}

}  // namespace settings
