// The key tables of the settings file's sections.
#pragma once

#include "settings/settings_table.h"

// One key of a table: the key name is the field's name in `block`.
#define QV_KEY(block, name, form, dflt, ...)                                                    \
  ::settings::KeyDef {                                                                       \
    u"" #name, ::settings::Form::form, QV_SETTING_FIELD(block, name), dflt, __VA_ARGS__      \
  }

namespace settings {

const SectionDef& DIDeroSection();
const SectionDef& PasswordSection();
const SectionDef& FlashSection();
const SectionDef& PartitionSection();
const SectionDef& ProductInfoSection();
const SectionDef& CapacitySection();
const SectionDef& OtherSection();
const SectionDef& RemoteIOSection();
const SectionDef& QCSection();

}  // namespace settings
