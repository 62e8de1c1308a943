// The record that a host program and ProbeHook share through the named mapping
// "Global\\H2TESTMappingObject": what the host asks for (the title of the
// capacity-test tool's main window, the target folder, the whole free space or
// a size in MB) and the handles of the tool's windows and controls that the
// hook finds.
//
// Window handles are 32-bit ids, texts UTF-16 fields of 260 units, the flag a
// 32-bit BOOL; natural alignment gives the record's byte offsets. The host
// fills its fields before it installs the hook. The hook stores the handles
// with std::atomic_ref, and a host that polls them while the tool runs loads
// them so (LoadHandle).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace probehook {

inline constexpr char16_t kH2TestMappingName[] = u"Global\\H2TESTMappingObject";
inline constexpr std::size_t kTextUnits = 260;

// The main window's controls in the order of hMainControls.
inline constexpr int kMainControlIds[11] = {1002, 1000, 1001, 1004, 1008, 1006,
                                            1007, 1009, 1019, 1022, 1023};
// The progress window's controls in the order of hProgressControls.
inline constexpr int kProgressControlIds[9] = {2, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1028};

struct H2TestShare {
  std::uint32_t hMainWnd;               // hook: the tool's main window, 0 until found
  std::uint32_t hProgressWnd;           // hook: its progress window
  char16_t szMainTitle[kTextUnits];     // host: title of the main window to look for
  char16_t szTargetFolder[kTextUnits];  // host: folder typed into the folder dialog
  std::int32_t bTestAllSpace;           // host: 1 = all free space, 0 = szTestSize
  char16_t szTestSize[kTextUnits];      // host: test size in MB, as text
  std::uint32_t hMainControls[11];      // hook: kMainControlIds
  std::uint32_t hProgressControls[9];   // hook: kProgressControlIds
};

static_assert(sizeof(H2TestShare) == 1652);
static_assert(offsetof(H2TestShare, hMainWnd) == 0);
static_assert(offsetof(H2TestShare, hProgressWnd) == 4);
static_assert(offsetof(H2TestShare, szMainTitle) == 8);
static_assert(offsetof(H2TestShare, szTargetFolder) == 528);
static_assert(offsetof(H2TestShare, bTestAllSpace) == 1048);
static_assert(offsetof(H2TestShare, szTestSize) == 1052);
static_assert(offsetof(H2TestShare, hMainControls) == 1572);
static_assert(offsetof(H2TestShare, hProgressControls) == 1616);
static_assert(std::atomic_ref<std::uint32_t>::required_alignment <= alignof(std::uint32_t));

// A handle slot of the record, read or written whole while the other side may
// be at it.
inline std::uint32_t LoadHandle(std::uint32_t& slot) {
  return std::atomic_ref<std::uint32_t>(slot).load();
}
inline void StoreHandle(std::uint32_t& slot, std::uint32_t handle) {
  std::atomic_ref<std::uint32_t>(slot).store(handle);
}

}  // namespace probehook
