// The drive's answer to the volume queries: the LUN layout of the PIA in its
// CIS (big-endian sizes from byte 516, start sectors from byte 536) and the
// file system found there in the user LBA space.
#include "sim/drive.h"

namespace sim {
namespace {

constexpr std::size_t kPiaLunSizes = 516;
constexpr std::size_t kPiaLunStarts = 536;
constexpr int kPiaLuns = 3;

std::uint32_t Be32(const std::array<std::uint8_t, kCisBytes>& cis, std::size_t at) {
  return (std::uint32_t{cis[at]} << 24) | (std::uint32_t{cis[at + 1]} << 16) |
         (std::uint32_t{cis[at + 2]} << 8) | cis[at + 3];
}

struct LunExtent {
  std::uint32_t start = 0;
  std::uint32_t size = 0;
};

// LUN `lun` of the current CIS's PIA when it lies in the user LBA space.
std::optional<LunExtent> ExtentOf(DriveState& state, int lun) {
  if (lun < 0 || lun >= kPiaLuns) return std::nullopt;
  const auto cis = FindCurrentCis(state);
  if (!cis) return std::nullopt;
  const LunExtent e{Be32(*cis, kPiaLunStarts + 4 * lun), Be32(*cis, kPiaLunSizes + 4 * lun)};
  if (e.size == 0 || std::uint64_t{e.start} + e.size > state.lba.sectors()) return std::nullopt;
  return e;
}

}  // namespace

bool Drive::ReadLunSectors(int lun, std::vector<std::uint8_t>& out) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::optional<LunExtent> e = ExtentOf(state_, lun);
  if (!e) return false;
  out.assign(std::size_t{e->size} * 512, 0);
  return state_.lba.Read(e->start, out);
}

bool Drive::WriteLunSectors(int lun, std::span<const std::uint8_t> in) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::optional<LunExtent> e = ExtentOf(state_, lun);
  if (!e || in.size() != std::size_t{e->size} * 512) return false;
  return state_.lba.Write(e->start, in);
}

std::optional<VolumeFacts> Drive::VolumeOnLun(int lun) {
  std::lock_guard<std::mutex> lock(mu_);
  if (lun < 0 || lun >= kPiaLuns || !present_ || !state_.medium_present ||
      state_.mode != ControllerMode::kSwapCode)
    return std::nullopt;
  const auto cis = FindCurrentCis(state_);
  if (!cis) return std::nullopt;
  const std::uint32_t size = Be32(*cis, kPiaLunSizes + 4 * lun);
  const std::uint32_t start = Be32(*cis, kPiaLunStarts + 4 * lun);
  if (size == 0) return std::nullopt;
  const SectorReader read = [this, start, size](std::uint32_t lba, std::span<std::uint8_t> out) {
    const std::uint64_t n = out.size() / 512;
    return lba >= start && lba + n <= std::uint64_t{start} + size && state_.lba.Read(lba, out);
  };
  return ReadVolumeFacts(read, start, size);
}

void Drive::SetMedium(bool present) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.medium_present = present;
}

}  // namespace sim
