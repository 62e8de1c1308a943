/*
 * Keeps the process-wide QC record and the check table derived from it, both guarded by one mutex.
 * An update replaces the two under a single lock, and readers take copies, so no reference to the
 * shared data leaves this code.
 */
#include "settings/qc_globals.h"

#include <mutex>

namespace settings {
namespace {

std::mutex& QCGlobalsMutex() {
  static std::mutex mu;
  return mu;
}

int On(int value) { return value != 0 ? 1 : 0; }

}  // namespace

constinit QCGlobalSetting g_QCSetting;
constinit QCGlobalCheckFlags g_QCCheckFlags;

QCCheckTable DeriveQCCheckFlags(const _stQCSetting& qc) {
  const int switches[14] = {qc.Check_VID,       qc.Check_PID,        qc.Check_SCSIVendor,
                            qc.Check_SCSIProduct, qc.Check_USBVendor, qc.Check_USBProduct,
                            qc.Check_Power,     qc.Check_MPVersion,  qc.Check_SN,
                            qc.Check_MPDate,    qc.Check_FlashType,  qc.Check_FlashID,
                            qc.Check_ChannelA,  qc.Check_ChannelB};
  QCCheckTable flags{};
  for (std::size_t i = 0; i < 14; ++i) flags[i] = On(switches[i]);
  // Not On(): a stored 2 gives 0 here, but 1 for the other switches.
  flags[14] = qc.Check_FWBinName == 1 ? 1 : 0;
  flags[15] = On(qc.Check_Capacity);
  flags[16] = On(qc.Check_Partition);
  flags[17] = On(qc.Check_HiddenArea);
  flags[18] = On(qc.Check_CopyTest);
  flags[19] = On(qc.Check_EmptyLun);
  // Reads entry 16, so it must follow that assignment.
  flags[20] = flags[21] = flags[22] = flags[16];
  return flags;
}

_stQCSetting QCGlobalSetting::Get() const {
  std::lock_guard<std::mutex> lock(QCGlobalsMutex());
  return value_;
}

int QCGlobalCheckFlags::operator[](std::size_t i) const {
  if (i >= kQCCheckCount) return 0;
  std::lock_guard<std::mutex> lock(QCGlobalsMutex());
  return value_[i];
}

QCCheckTable QCGlobalCheckFlags::Get() const {
  std::lock_guard<std::mutex> lock(QCGlobalsMutex());
  return value_;
}

void UpdateQCGlobals(const _stQCSetting& qc) {
  // Derived outside the lock, which then covers just the two copies.
  QCCheckTable flags = DeriveQCCheckFlags(qc);
  std::lock_guard<std::mutex> lock(QCGlobalsMutex());
  g_QCSetting.value_ = qc;
  g_QCCheckFlags.value_ = flags;
}

// Use this when record and table must match; two separate Get calls can straddle an update.
QCGlobals GetQCGlobals() {
  std::lock_guard<std::mutex> lock(QCGlobalsMutex());
  return {g_QCSetting.value_, g_QCCheckFlags.value_};
}

}  // namespace settings
