// The key tables of the settings file's sections.
#pragma once

#include "settings/settings_table.h"

namespace settings {

const SectionDef& DIDeroSection();

}  // namespace settings
