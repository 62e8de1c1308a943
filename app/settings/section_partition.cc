// Section Partition: the logical units of a finished drive, the secure LUN, the
// hidden area, the LED and the write protection.
#include "settings/sections.h"

namespace settings {
namespace {

// The block is PartitionSetting although the section is called Partition in the file. Code that
// looks the section up by name, such as WriteSettingKey, has to pass "Partition".
#define K(name, form, dflt, ...) QV_KEY(PartitionSetting, name, form, dflt, __VA_ARGS__)

// Every key absent from a section that is read falls back to the default in its row. PwdRetryTimes
// is held as text like the strings around it, so its default is empty text and not "0".
const KeyDef kKeys[] = {
    K(PartitionType, kDecimal, u"0"),
    K(DefAllocSize, kDecimal, u"0"),
    K(Bootable, kDecimal, u"0"),
    K(SecurityMode, kDecimal, u"0"),
    K(Password, kText, u""),
    K(PwdHint, kText, u""),
    K(Username, kText, u""),
    K(PwdRetryTimes, kText, u""),
    K(EnableHiddenArea, kDecimal, u"0"),
    K(HiddenAreaSize, kDecimal, u"0"),
    K(Lun0SizeRatio, kDecimal, u"0"),
    K(Lun1SizeRatio, kDecimal, u"0"),
    K(Lun2SizeRatio, kDecimal, u"0"),
    K(Lun0Label, kText, u""),
    K(Lun1Label, kText, u""),
    K(Lun2Label, kText, u""),
    K(Lun0CDROMPath, kText, u""),
    K(Lun0FilePath, kText, u""),
    K(Lun1FilePath, kText, u""),
    K(Lun2FilePath, kText, u""),
    K(HiddenFilePath, kText, u""),
    K(Lun0FileSystem, kDecimal, u"0"),
    K(Lun1FileSystem, kDecimal, u"0"),
    K(Lun2FileSystem, kDecimal, u"0"),
    K(Lun0HDDType, kDecimal, u"0"),
    K(Lun1HDDType, kDecimal, u"0"),
    K(Lun2HDDType, kDecimal, u"0"),
    K(Lun0ReadOnly, kDecimal, u"0"),
    K(Lun1ReadOnly, kDecimal, u"0"),
    K(Lun2ReadOnly, kDecimal, u"0"),
    K(WriteMBR, kDecimal, u"0"),
    K(LEDIdle, kDecimal, u"0"),
    K(LEDFrequency, kDecimal, u"0"),
    K(EnableLEDFrequency, kDecimal, u"0"),
    K(EnableHWWriteProtect, kFlagNormalised, u"0"),
};
static_assert(std::size(kKeys) == 35);

#undef K

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference and compare sections by address.
const SectionDef& PartitionSection() {
  static const SectionDef section{u"Partition", kKeys, {}};
  return section;
}

}  // namespace settings
