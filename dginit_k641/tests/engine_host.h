// A test host for the engine: the sort-information record with every host buffer
// registered in the handle registry, as the production job engine fills it, and
// the two callbacks over a simulated drive with switches for stops and unplugs
// (dginit_common/testing/test_host.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "boot_buffer_builder.h"
#include "platform/handles.h"
#include "shared/dginit_k641_records.h"
#include "sim/drive.h"
#include "test_host.h"

namespace dginit_k641::testing {

// The callbacks of one port over a simulated drive (both engines' tests use them).
using dginit_common::testing::LoggedCommand;
using dginit_common::testing::TestHost;

// The record and the host buffers it names, each registered for the object's life.
struct HostRecord {
  std::unique_ptr<_stSort_Info_K641> info = std::make_unique<_stSort_Info_K641>();
  std::unique_ptr<HostBootBuffers> boot;
  std::vector<std::uint8_t> bitmap = std::vector<std::uint8_t>(kHostBitmapBytes);
  std::vector<std::uint8_t> ecc_levels = std::vector<std::uint8_t>(kEccLevelTableBytes);
  std::vector<std::uint8_t> flag_buffer = std::vector<std::uint8_t>(kHostFlagBufferBytes);
  std::vector<std::uint8_t> cis = std::vector<std::uint8_t>(kCISImageBytes);
  _stPageTblRecord_K641 page_tables{};
  std::array<std::uint32_t, qv::kBootBufferEntryCount> group0_handles{};
  std::array<std::uint32_t, qv::kBootBufferEntryCount> group1_handles{};
  std::vector<platform::ScopedHandle> handles;
};

// Fills the record for `port` from the laid-out boot buffers as the host does and
// registers every buffer and both callbacks; `user_data` goes to offset 2.
std::unique_ptr<HostRecord> BuildHostRecord(std::uint8_t port, std::unique_ptr<HostBootBuffers> boot,
                                            std::uint32_t user_data);

}  // namespace dginit_k641::testing
