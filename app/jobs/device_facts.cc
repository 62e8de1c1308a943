/*
 * Fills one plain DeviceFacts value from a device information record in a single pass, with no
 * state kept between calls. Packed text fields go through ReadPackedText with their length in
 * 16-bit characters, and numbers are copied as they are.
 */
#include "jobs/device_facts.h"

#include <cstring>

#include "jobs/packed_text.h"
#include "shared/dev_info.h"

namespace qv::jobs {
// A text field of the packed record, read byte-wise.
#define QV_FIELD_TEXT(field) ReadPackedText(field, sizeof(field) / sizeof(char16_t))

DeviceFacts DeviceFactsOf(const _stDevInfo& info) {
  // Members not assigned below, such as extended, the two backgrounds and the llf group, keep the
  // defaults of the struct.
  DeviceFacts f;
  // Only the exact value 1 counts as set; a flag field holding 2 reads as false.
  f.toggle = info.nToggleFlag == 1;
  f.swap_code = info.bSwapCode == 1;
  f.ce_count = info.bCECount;
  f.bin = info.bBinLevel;
  f.sort_mode = info.bSortMode;
  f.planes = info.bPlanesInUse;
  f.plane_limit = info.bFlashPlanes;
  f.flash_interface = info.bFlashTypeCode;
  f.capacity_sectors = info.qwTotalCapacity;
  f.total_blocks = info.wBlocks;
  // The loop bound 8 and the length 6 must match the dimensions of flash_id, since memcpy checks
  // neither.
  for (int ce = 0; ce < 8; ++ce) std::memcpy(f.flash_id[ce].data(), info.bCEID[ce], 6);
  f.flash_name = QV_FIELD_TEXT(info.szPartNumber);
  f.bin_color = info.nBinColor;
  f.grade_text = QV_FIELD_TEXT(info.szGradeText);
  f.slc = info.bSLCFlag == 1;
  f.isp_version = QV_FIELD_TEXT(info.szStoredBinFile);
  f.controller_model = QV_FIELD_TEXT(info.szControllerModel);
  f.serial = QV_FIELD_TEXT(info.szSerialNumber);
  f.vid = info.wVID;
  f.pid = info.wPID;
  f.vendor = QV_FIELD_TEXT(info.szScsiVendor);
  f.product = QV_FIELD_TEXT(info.szScsiProduct);
  f.self_test = info.nSelfTestFlag == 1;
  f.mp_version = QV_FIELD_TEXT(info.szStoredToolTag);
  f.mp_program_version = QV_FIELD_TEXT(info.szStoredVersion);
  f.mp_date = QV_FIELD_TEXT(info.szStoredMPTime);
  f.firmware = QV_FIELD_TEXT(info.szFirmware);
  return f;
}

#undef QV_FIELD_TEXT

}  // namespace qv::jobs
