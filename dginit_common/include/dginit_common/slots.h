// The address slots of an engine's sort-information record: 32-bit handles of the
// process-wide registry, each resolved with the kind the generation's record
// gives it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/handles.h"

namespace dginit_common {

// The object behind `handle` as `kind`; null for 0, an unknown handle or another kind.
template <typename T>
T* Resolve(std::uint32_t handle, std::uint32_t kind) {
  return handle == 0 ? nullptr : platform::ResolveHandleAs<T>(handle, kind);
}

// The entries of an array of handles (a BootBuffer array, a flag-byte table): the
// array is `array_kind`, each entry a handle of `entry_kind`, 0 for an absent entry.
// Every entry is null when the array cannot be resolved.
template <typename T, std::size_t N>
void ResolveHandleArray(std::uint32_t handle, std::uint32_t array_kind, std::uint32_t entry_kind,
                        std::array<T*, N>& out) {
  out.fill(nullptr);
  const auto* entries = Resolve<const std::uint32_t>(handle, array_kind);
  if (entries == nullptr) return;
  for (std::size_t e = 0; e < N; ++e) out[e] = Resolve<T>(entries[e], entry_kind);
}

}  // namespace dginit_common
