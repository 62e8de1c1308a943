/*
 * Carries the steps around a format: PlaceVolume turns the record's sector numbers into checked
 * bounds, Confirmed asks before data is lost, and WithOpenDevice runs the actual work between open
 * and close. Failures are explained through the trace, while the caller gets a code or a bool.
 */
#include "format_common.h"

#include <new>

#include "trace.h"

namespace volfmt {

bool ResolveVolumeBounds(std::uint64_t start, std::uint64_t hidden, std::uint32_t total_lo,
                         std::uint32_t total_hi, std::uint32_t device_sectors, VolumeBounds* out) {
  const std::uint64_t device = DeviceSectorsOf(device_sectors);
  // Comparing against what is left of the device avoids a sum that could overflow 64 bits.
  if (start > device || hidden > device - start) return false;
  const std::uint64_t first = start + hidden;
  std::uint64_t total;
  if (total_lo == 0xFFFFFFFFu && total_hi == 0xFFFFFFFFu) {
    total = device - first;
  } else {
    total = (static_cast<std::uint64_t>(total_hi) << 32) | total_lo;
    if (total > device - first) return false;
  }
  out->first = first;
  out->sectors = total;
  return true;
}

int PlaceVolume(std::uint64_t start, std::uint64_t hidden, std::uint32_t total_lo,
                std::uint32_t total_hi, std::uint32_t device_sectors, bool create_mbr,
                std::u16string_view bounds_message, VolumeBounds* out) {
  if (!ResolveVolumeBounds(start, hidden, total_lo, total_hi, device_sectors, out)) {
    TraceText(bounds_message);
    return -3;
  }
  // With no hidden sectors the volume would begin at `start` itself, leaving no sector in front of
  // it for the MBR.
  if (create_mbr && hidden == 0) {
    Trace(u"User provided hidden sectors is zero while creating MBR.\n");
    return -3;
  }
  return 0;
}

bool Confirmed(const FormatEnv& env, bool ask) {
  if (!ask || env.confirm(u"Data in the drive will be lost after format, confirm(Y)?\n")) return true;
  Trace(u"Cancel format operations...\n");
  return false;
}

int WithOpenDevice(const RAW_CB& cb, void* user, void* open_arg, const std::function<int()>& body) {
  if (!cb.raw_open(open_arg)) {
    Trace(u"Failed to open device\n");
    return -4;
  }
  int rc;
  // No exception leaves this block, so raw_close follows every successful open; a failed open
  // returned earlier and is not closed.
  try {
    rc = body();
  } catch (const std::bad_alloc&) {
    rc = -2;
  } catch (...) {
    Trace(u"Unexpected failure\n");
    rc = -1;
  }
  cb.raw_close(user);
  return rc;
}

}  // namespace volfmt
