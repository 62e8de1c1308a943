// CK641A: the copy test of the LUN regions through logical sector commands.
#include <memory>
#include <vector>

#include "device/device_exception.h"
#include "device/device_trace.h"
#include "device/k641a.h"
#include "device/mp_status_code.h"
#include "jobs/copy_test_plan.h"
#include "jobs/port_globals.h"
#include "settings/didero_setting.h"

namespace qv::device {
namespace {

// Tests the LUN regions of a drive by writing a pattern to logical sectors, reading it back and
// comparing. The burn-in or speed-test settings become a number of cycles and a percentage, and
// each region with a size in m_CISInfo is planned and tested in turn. Failures and user stops
// leave as exceptions that carry their code, so a normal return means no error was met. m_CISInfo
// and m_BootData must be filled first, and former contents of the tested sectors are not restored.
constexpr std::uint32_t kCopyTestDone = 12475;
constexpr std::uint32_t kCopyWriteError = 62521;
constexpr std::uint32_t kCopyReadError = 62522;
constexpr std::uint32_t kCopyCompareError = 62523;
constexpr std::uint32_t kDriveDataError = 61101;  // data of the drive that cannot be used
constexpr int kMPTypeSkipsCopyTestA = 1;
constexpr int kMPTypeSkipsCopyTestB = 3;
constexpr std::uint32_t kChunkBytes = jobs::kCopyChunkSectors * jobs::kPatternSectorBytes;

std::uint32_t CisBe32(const std::array<std::uint8_t, kCisInfoCopyBytes>& cis, std::size_t at) {
  return (std::uint32_t{cis[at]} << 24) | (std::uint32_t{cis[at + 1]} << 16) |
         (std::uint32_t{cis[at + 2]} << 8) | cis[at + 3];
}

// Loads the medium again when the region test ends, however it ends: the
// system must get its view of the volume back after a failure or a stop too.
class MediumReload {
 public:
  // Holds its own copy of the DeviceIo, so the reload does not depend on the caller's object.
  explicit MediumReload(const DeviceIo& io) : io_(io) {}
  ~MediumReload() { LoadMedia(io_); }
  MediumReload(const MediumReload&) = delete;
  MediumReload& operator=(const MediumReload&) = delete;

 private:
  DeviceIo io_;
};

}  // namespace

void CK641A::CopyTest() {
  const auto stopped = [this] { return m_nStopFlag.load() != 0 || jobs::IsPortAborted(m_nPort); };
  if (m_nMPType == kMPTypeSkipsCopyTestA || m_nMPType == kMPTypeSkipsCopyTestB) return;
  if (!m_pSettings) return;
  const _stOtherSetting& other = m_pSettings->OtherSetting;
  std::uint32_t cycles = 0, percent = 0;
  // Type 1 covers the whole region for the set number of cycles, and type 2 covers a set share
  // once. Any other type tests 2 percent once if the speed test is on, and nothing if it is off.
  if (other.BurnInType == 1) {
    percent = 100;
    cycles = other.BurnInCycle;
  } else if (other.BurnInType == 2) {
    percent = other.BurnInPercent;
    cycles = 1;
  } else {
    cycles = other.SpeedTest ? 1 : 0;
    percent = 2 * cycles;
  }
  // With type 1 and zero cycles, neither the start nor the done notice is sent.
  if (cycles != 0 || other.BurnInType == 2) {
    NotifyMPProgress(kMPCopyTestStart, 0);
    struct Region {
      std::size_t size_at, start_at;
    };
    std::vector<Region> regions = {{516, 536}, {520, 540}, {524, 544}};
    if (m_pSettings->PartitionSetting.EnableHiddenArea) regions.push_back({532, 552});
    for (const Region& r : regions) {
      const std::uint32_t size = CisBe32(m_CISInfo, r.size_at);
      // A size of 0 marks a region the drive does not have.
      if (size != 0) CopyTestRegion(size, percent, cycles, CisBe32(m_CISInfo, r.start_at));
    }
    NotifyMPProgress(kCopyTestDone, 0);
  }
  // Catches a stop that came after the last check inside a region, or while no region was tested.
  if (stopped()) throw CTQDeviceException(true, kUserStopsCode);
}

void CK641A::CopyTestRegion(std::uint32_t size, std::uint32_t percent, std::uint32_t cycles,
                            std::uint32_t start) {
  const std::optional<jobs::RegionPlan> plan =
      jobs::PlanRegion(size, percent, start, jobs::CopyTestBlockSectors(m_BootData));
  // The plan is checked before the medium is ejected, so unusable sizes end the test with the
  // volume untouched.
  if (!plan) {
    TraceDeviceMessage(u"[%d][ERROR][CopyTestRegion] block size or region out of range\n",
                       m_nPort);
    throw CTQDeviceException(true, kDriveDataError);
  }
  const auto stopped = [this] { return m_nStopFlag.load() != 0 || jobs::IsPortAborted(m_nPort); };
  const DeviceIo io = Io();
  const std::vector<std::uint32_t> chunks = plan->ChunkLbas();
  std::vector<std::uint8_t> expected(kChunkBytes), read(kChunkBytes);
  const auto timeout = static_cast<std::uint32_t>(m_nScsiTimeout);
  // The guard is created right after the eject; from there on, each exit, exceptions included,
  // loads the medium again.
  EjectMedia(io);
  MediumReload reload(io);
  for (std::uint32_t cycle = 0; cycle < cycles; ++cycle) {
    // All chunks are written before the first is read back, so a write that damages an earlier
    // chunk is noticed too.
    for (std::uint32_t lba : chunks) {
      jobs::FillRegionSectors(lba, jobs::kCopyChunkSectors, expected);
      // Checked before each command, so a stop waits for one transfer at most.
      if (stopped()) throw CTQDeviceException(true, kUserStopsCode);
      if (!UstorWriteLBA(m_clock, m_nPort, lba, jobs::kCopyChunkSectors, expected, timeout))
        throw CTQDeviceException(true, kCopyWriteError);
    }
    for (std::uint32_t lba : chunks) {
      // The expected data is rebuilt from the chunk's LBA, so one chunk of memory is enough for a
      // region of any size.
      jobs::FillRegionSectors(lba, jobs::kCopyChunkSectors, expected);
      if (stopped()) throw CTQDeviceException(true, kUserStopsCode);
      if (!UstorReadAbsoluteLBA(m_clock, m_nPort, lba, jobs::kCopyChunkSectors, read, timeout))
        throw CTQDeviceException(true, kCopyReadError);
      if (read != expected) throw CTQDeviceException(true, kCopyCompareError);
    }
  }
}

}  // namespace qv::device
