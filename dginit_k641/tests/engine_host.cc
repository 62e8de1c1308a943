/*
 * Builds the sort-information record a test engine is constructed from. Each buffer is registered
 * first and the record gets only the resulting handle, so the engine has to resolve every slot
 * through the registry. The handles are kept in the same HostRecord as the buffers they name.
 */
#include "engine_host.h"

#include <cstring>

namespace dginit_k641::testing {
namespace {

namespace kind = dginit_k641_handle;

}  // namespace

std::unique_ptr<HostRecord> BuildHostRecord(std::uint8_t port, std::unique_ptr<HostBootBuffers> boot,
                                            std::uint32_t user_data) {
  auto host = std::make_unique<HostRecord>();
  std::memset(host->info.get(), 0, sizeof(_stSort_Info_K641));
  host->boot = std::move(boot);
  _stSort_Info_K641& r = *host->info;
  // The handle object moves into host->handles; its number stays registered until that element is
  // reset or destroyed.
  const auto reg = [&host](void* object, std::uint32_t k) {
    host->handles.emplace_back(object, k);
    return host->handles.back().get();
  };
  r.bPort = port;
  r.dwUserData = user_data;
  r.bVxChip = 6;
  r.n565 = 64;
  r.n569 = 64;
  r.fCapRate = 255.0f;
  r.fSLCModeCapRate = 255.0f;
  r.hHostBitmap = reg(host->bitmap.data(), kind::kHostBitmap);
  r.hEccLevelTbl = reg(host->ecc_levels.data(), kind::kEccLevelTable);
  r.hHostFlag = reg(host->flag_buffer.data(), kind::kHostFlagWord);
  r.hCISImage = reg(host->cis.data(), kind::kCISImage);
  r.hPageTblRecord = reg(&host->page_tables, kind::kPageTableRecord);
  // Without boot buffers both array slots keep the zero from the memset.
  if (host->boot != nullptr) {
    for (std::size_t e = 0; e < qv::kBootBufferEntryCount; ++e) {
      // A null entry becomes handle 0, which keeps the later entries at their index.
      host->group0_handles[e] = host->boot->group0[e] ? reg(host->boot->group0[e], kind::kBootBufferEntry) : 0;
      host->group1_handles[e] = host->boot->group1[e] ? reg(host->boot->group1[e], kind::kBootBufferEntry) : 0;
    }
    r.hBootBufG0 = reg(host->group0_handles.data(), kind::kBootBufferArray);
    r.hBootBufG1 = reg(host->group1_handles.data(), kind::kBootBufferArray);
  }
  r.hCmdCallback = reg(reinterpret_cast<void*>(&TestHost::CommandCallback), kind::kCmdCallback);
  r.hProgressCallback = reg(reinterpret_cast<void*>(&TestHost::ProgressCallback), kind::kProgressCallback);
  return host;
}

}  // namespace dginit_k641::testing
