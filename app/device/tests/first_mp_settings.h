// The settings of a first MP on a simulated drive, for the station's tests.
#pragma once

#include <algorithm>
#include <string>

#include "settings/didero_setting.h"

namespace qv::device::testing {

// Settings of a first MP from the unified bin `bin_file` (relative to the
// program folder), without the file-system format.
inline void SetFirstMPSettings(_stDIDeroSetting& s, const std::u16string& bin_file) {
  std::copy(bin_file.begin(), bin_file.end(), s.DIDeroOption.MPBinFileName);
  s.DIDeroOption.MPBinFileName[bin_file.size()] = 0;
  s.OtherSetting.FlashType = 2;  // no flash filter
  s.FlashSetting.InitITimeout = 200;
  s.FlashSetting.InitIITimeout = 300;
  s.PartitionSetting.DisableFSFormat = 1;
  s.ProductInfo.VID = 0x1234;
  s.ProductInfo.PID = 0x5678;
  const std::u16string vendor = u"Acme", product = u"Stick", maker = u"Maker";
  std::copy(vendor.begin(), vendor.end(), s.ProductInfo.SCSIVendor);
  std::copy(product.begin(), product.end(), s.ProductInfo.SCSIProduct);
  std::copy(product.begin(), product.end(), s.ProductInfo.USBProduct);
  std::copy(maker.begin(), maker.end(), s.ProductInfo.USBVendor);
}

}  // namespace qv::device::testing
