// An engine over a hand-set BootInfo with the host's configuration records: the
// MP settings block and its serial-number text, as the host hands them over
// before Init-2.
#pragma once

#include <string>

#include "shared/dginit_k641_config_setting.h"
#include "sort_out_fixture.h"

namespace dginit_k641::testing {

struct CisRig : SortOutRig {
  explicit CisRig(std::uint8_t card_mode0 = 0x10, const char16_t* mp_bin = u"MP_58201XYZ.bin",
                  sim::FlashProfile profile = sim::StandardProfile(8, 1))
      : SortOutRig(3, std::move(profile)) {
    engine = MakeFor(card_mode0, 2, 2, mp_bin);
  }
  // Hands the records to the engine; the serial text is registered first.
  void Configure(std::u16string serial_text = {}) {
    serial = std::move(serial_text);
    serial.push_back(u'\0');
    serial_handle = platform::ScopedHandle(serial.data(), dginit_k641_handle::kSerialNumberText);
    setting.hSerialNumber = serial_handle.get();
    engine->DoSetConfigParam(&config);
  }
  std::uint8_t* cis() { return record->cis.data(); }

  _stConfigTbl_K641 tbl{};
  _stConfigSetting_K641 setting{};
  _stConfig_Info_K641 config{&tbl, &setting, 0};
  std::u16string serial;
  platform::ScopedHandle serial_handle;
  std::unique_ptr<CDgInitK641> engine;
};

}  // namespace dginit_k641::testing
