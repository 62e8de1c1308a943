// What the main window's port status texts and the device information report
// read of one drive: the device information record's fields by their role,
// through one mapping. Fields the record does not carry stay 0 or empty.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct _stDevInfo;

namespace qv::jobs {

struct DeviceFacts {
  bool toggle = false;         // DDR (toggle) flash interface
  bool extended = false;       // the record carries the extended flash information
  bool swap_code = false;      // a produced drive: the controller runs its swap code
  int ce_count = 0;
  int bin = 0;                 // 1-based; 0 none
  int sort_mode = 0;           // 0 block, 1 page, 2 sector
  int planes = 0;              // planes in use
  int plane_limit = 0;         // planes the flash offers
  int flash_interface = 0;     // boot byte 36
  std::uint64_t capacity_sectors = 0;
  std::uint16_t total_blocks = 0;
  std::array<std::array<std::uint8_t, 6>, 8> flash_id{};  // first 6 ID bytes of CE 0-7
  std::u16string flash_name;   // empty: no card mode was found
  std::int32_t bin_color = 0;
  std::u16string grade_text;
  bool slc = false;
  std::int32_t main_background = 0;
  std::int32_t sub_background = 0;
  // The report's texts and values.
  std::u16string isp_version;
  std::u16string controller_model;
  std::u16string serial;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::u16string vendor;
  std::u16string product;
  bool self_test = false;
  std::u16string mp_version;
  std::u16string mp_program_version;
  std::u16string mp_date;
  std::u16string firmware;
  std::u16string sort_library_version;
  bool llf = false;
  int llf_first = 0;
  int llf_second = 0;
};

DeviceFacts DeviceFactsOf(const _stDevInfo& info);

}  // namespace qv::jobs
