// CDGK641A: the 0xC000-byte sort-out files (a dump for analysis, a table taken
// instead of sorting) and the comparison of a stored sort-out with a new one.
// Nothing here throws; a failure is a 0 result or a skipped dump.
#include <fstream>
#include <string>

#include "device/device_io.h"
#include "jobs/dg_stored_table.h"
#include "jobs/dgk641a.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/didero_setting.h"

namespace qv::jobs {
namespace {

constexpr char16_t kSortOutStem[] = u"SortData_Out_K641";
constexpr char16_t kHighMixStem[] = u"SortData_Out_K641_HighMix";
constexpr std::uint16_t kCENibbleAddress = 0xC848;
constexpr std::uint16_t kChannelAddress = 0xC890;
constexpr int kSkipDGDumpOnly = 0x02;

std::u16string SortFileName(std::u16string_view stem, int port) {
  return std::u16string(stem) + u"_" + platform::FromUtf8(std::to_string(port)) + u".hex";
}

}  // namespace

void CDGK641A::WriteSortDataHex(std::u16string_view stem, const std::uint8_t* table) {
  if (table == nullptr) return;
  const std::u16string name = m_strProgramFolder + BinFolder() + SortFileName(stem, m_nPort);
  std::ofstream file(platform::NativePath(name), std::ios::binary | std::ios::trunc);
  if (!file) return;
  file.write(reinterpret_cast<const char*>(table), static_cast<std::streamsize>(kSortOutBytes));
}

int CDGK641A::ReadSortDataHex() {
  const std::u16string name = m_strProgramFolder + SortFileName(kSortOutStem, m_nPort);
  std::ifstream file(platform::NativePath(name), std::ios::binary);
  if (!file) return 0;
  file.read(reinterpret_cast<char*>(SortOut()), static_cast<std::streamsize>(kSortOutBytes));
  return file.gcount() == static_cast<std::streamsize>(kSortOutBytes) ? 1 : 0;
}

int CDGK641A::CompareStoredSortOut() {
  const device::DeviceIo io = Io();
  const auto& image = *m_pBootWorkArea;
  device::WriteMemory(std::span(image).subspan(28, 4), 4, io, kCENibbleAddress);
  device::WriteMemory(std::span(image).subspan(40, 2), 2, io, kChannelAddress);
  // The table read with the CE layout goes beside the one the ReMP read
  // before (the first 0xC000 bytes), which it is compared with.
  if (ReadStoredSortTable(1, SortOut() + kSortOutBytes, 1) == 0) return 0;
  if (m_pSettings->DIDeroOption.SkipDGFlag & kSkipDGDumpOnly) {
    WriteSortDataHex(kHighMixStem, SortOut() + kSortOutBytes);
    return 0;
  }
  return CompareSortOutTables(std::span<const std::uint8_t, kSortOutBytes>(SortOut(), kSortOutBytes),
                              std::span<const std::uint8_t, kSortOutBytes>(SortOut() + kSortOutBytes,
                                                                           kSortOutBytes),
                              m_nFlashMix);
}

}  // namespace qv::jobs
