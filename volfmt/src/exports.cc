// The two exports of VolFmtLib. Nothing thrown inside reaches the caller.
#include <new>

#include "env.h"
#include "exfat_format.h"
#include "fat_format.h"
#include "trace.h"
#include "volfmt/volfmt.h"

// C linkage keeps the exported names unmangled, and default visibility keeps them exported even in
// a build that hides symbols.
#define VOLFMT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// Join(0x10, 1) gives 0x100000010.
std::uint64_t Join(std::uint32_t lo, std::uint32_t hi) { return (std::uint64_t{hi} << 32) | lo; }

}  // namespace

VOLFMT_EXPORT int TQFDLL_FormatToFAT(void* user, RAW_CB* cb, std::uint32_t startLo,
                                     std::uint32_t startHi, std::uint32_t hiddenLo,
                                     std::uint32_t hiddenHi, FatFmtParam* p) {
  try {
    const volfmt::FormatEnv env = volfmt::DefaultFormatEnv();
    return volfmt::FormatFat(env, user, cb, Join(startLo, startHi), Join(hiddenLo, hiddenHi), p);
  } catch (const std::bad_alloc&) {
    // Running out of memory has its own code, while whatever else is thrown ends as -1 with a
    // trace.
    return -2;
  } catch (...) {
    volfmt::Trace(u"Unexpected failure\n");
    return -1;
  }
}

// Follows the same pattern as the FAT export: the split 64-bit sector numbers are joined, and
// exceptions become return codes.
VOLFMT_EXPORT int TQFDLL_FormatToEXFAT(void* user, RAW_CB* cb, std::uint32_t startLo,
                                       std::uint32_t startHi, std::uint32_t hiddenLo,
                                       std::uint32_t hiddenHi, ExFatFmtParam* p) {
  try {
    const volfmt::FormatEnv env = volfmt::DefaultFormatEnv();
    return volfmt::FormatExFat(env, user, cb, Join(startLo, startHi), Join(hiddenLo, hiddenHi), p);
  } catch (const std::bad_alloc&) {
    return -2;
  } catch (...) {
    volfmt::Trace(u"Unexpected failure\n");
    return -1;
  }
}
