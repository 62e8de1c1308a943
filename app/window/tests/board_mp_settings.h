// The settings a window test or benchmark gives a simulated board's first MP:
// the image file's unified bin, no copy test, no scan, and the capacity range
// of the boards' files (253 to 256 MB).
#pragma once

#include <string>

#include "first_mp_settings.h"
#include "settings/settings_file.h"

namespace qv::window::testing {

inline _stDIDeroSetting BoardFirstMPSettings(const std::u16string& bin) {
  _stDIDeroSetting record = settings::DefaultSettings();
  qv::device::testing::SetFirstMPSettings(record, bin);
  record.DIDeroOption.DoCopyTestByVXMode = 0;
  record.FlashSetting.ScanLevel = 0;
  record.CapacitySetting.Type = 3;
  record.CapacitySetting.Min = 253;
  record.CapacitySetting.Max = 256;
  return record;
}

}  // namespace qv::window::testing
