// The station's own services for a window on a simulated board: settings
// files are never written, the "do not show next time" prompt is taken as
// answered, and the station log and window-present trigger are left out.
#pragma once

#include <string_view>

#include "window/station_services.h"

namespace qv::window::testing {

class QuietServices : public SystemServices {
 public:
  using SystemServices::SystemServices;
  int ReadProfileInt(std::u16string_view, std::u16string_view key, int def, std::u16string_view) override {
    return key == u"DoNotShowNextTime" ? 1 : def;
  }
  bool WriteProfileString(std::u16string_view, std::u16string_view, std::u16string_view,
                          std::u16string_view) override {
    return true;
  }
  // The program folder's settings file is the station's own: left alone.
  bool WriteSettingKey(const _stDIDeroSetting&, std::u16string_view, std::u16string_view,
                       std::u16string_view) override {
    return true;
  }
  bool WriteVendorIndexKey(const _stDIDeroSetting&, std::u16string_view) override { return true; }
  bool SaveMPSettingIni(const _stDIDeroSetting&) override { return true; }
  bool SaveQCSettingIni(const _stDIDeroSetting&) override { return true; }
  void LoadQCSettingIni(_stDIDeroSetting&) override {}
  void OpenStationLog(std::u16string_view) override {}
  bool TriggerWindowPresent() override { return true; }
  // The clock of the window's own threads; null: real time.
  platform::Clock* window_clock = nullptr;
  platform::Clock& WindowClock() override { return window_clock ? *window_clock : SystemServices::WindowClock(); }
};

}  // namespace qv::window::testing
