// Section PASSWORD: the two operator passwords, scrambled as the file holds them.
#include "settings/sections.h"

namespace settings {
namespace {

#define K(name, form, dflt, ...) QV_KEY(PasswordSetting, name, form, dflt, __VA_ARGS__)

const KeyDef kKeys[] = {
    K(PWD, kText, u""),
    K(QC_PWD, kText, u""),
    K(REMEMBER_PWD, kFlag, u"0"),
    K(REMEMBER_QC_PWD, kFlag, u"0"),
};
static_assert(std::size(kKeys) == 4);

#undef K

}  // namespace

const SectionDef& PasswordSection() {
  static const SectionDef section{u"PASSWORD", kKeys, {}};
  return section;
}

}  // namespace settings
