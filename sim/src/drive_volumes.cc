// The drive's answer to the volume queries and file requests: the LUNs of the
// PIA the swap code serves (ops_lun.cc), the units of its CIS and the file
// system found there.
#include <algorithm>

#include "command.h"
#include "sim/drive.h"
#include "sim/lun_files.h"

namespace sim {
namespace {

using detail::LunExtent;

constexpr int kPiaLuns = 3;
constexpr std::size_t kLunCountByte = 32;
constexpr std::size_t kLunAttributes = 33;
constexpr std::uint8_t kFixedDiskBit = 0x01;
constexpr std::uint8_t kCdromBit = 0x02;

// Only a read error becomes a CRC error; the other failures share the general I/O code.
std::uint32_t IoError(UserIo r) {
  return r == UserIo::kReadError ? platform::kErrorCrc : platform::kErrorIoDevice;
}

}  // namespace

// One LUN's sectors through the drive: each transfer takes the drive's lock,
// is refused while the firmware does not serve the LUN and, when `counted`,
// counts as the LBA commands count.
class Drive::LunSectors : public SectorDevice {
 public:
  // The extent is taken as it was at opening and is not looked up again, whereas the mode, medium
  // and lock state are checked on each transfer.
  LunSectors(Drive& drive, int lun, LunExtent extent, bool counted)
      : drive_(drive), lun_(lun), extent_(extent), counted_(counted) {}
  std::uint64_t Sectors() const override { return extent_.size; }
  bool Read(std::uint64_t lba, std::span<std::uint8_t> out, std::uint32_t& error) override {
    std::lock_guard<std::mutex> lock(drive_.mu_);
    if (!Serving(lba, out.size(), false, error)) return false;
    // The caller's lba counts from the start of the LUN and becomes a drive address by adding
    // extent_.start; Serving has already kept it inside the extent.
    if (const UserIo r = ReadUserSpace(drive_.state_, static_cast<std::uint32_t>(extent_.start + lba), out);
        r != UserIo::kOk)
      return Refuse(error, IoError(r));
    if (counted_) drive_.counters_.lba_sectors_read += out.size() / 512;
    return true;
  }
  bool Write(std::uint64_t lba, std::span<const std::uint8_t> in, std::uint32_t& error) override {
    std::lock_guard<std::mutex> lock(drive_.mu_);
    if (!Serving(lba, in.size(), true, error)) return false;
    if (const UserIo r = WriteUserSpace(drive_.state_, static_cast<std::uint32_t>(extent_.start + lba), in);
        r != UserIo::kOk)
      return Refuse(error, IoError(r));
    if (counted_) drive_.counters_.lba_sectors_written += in.size() / 512;
    return true;
  }

 private:
  static bool Refuse(std::uint32_t& error, std::uint32_t code) {
    error = code;
    return false;
  }
  // mu_ held.
  bool Serving(std::uint64_t lba, std::size_t bytes, bool write, std::uint32_t& error) const {
    // The order decides which error is reported: an absent drive first, then missing medium or
    // firmware, then a locked unit, and the range last.
    if (!drive_.present_) return Refuse(error, platform::kErrorDevNotExist);
    if (!drive_.state_.medium_present || drive_.state_.mode != ControllerMode::kSwapCode)
      return Refuse(error, platform::kErrorNotReady);
    if (detail::SecureUnitLocked(drive_.state_, lun_))
      return Refuse(error, write ? platform::kErrorWriteProtect : platform::kErrorNotReady);
    if (bytes % 512 != 0 || lba + bytes / 512 > extent_.size) return Refuse(error, platform::kErrorIoDevice);
    return true;
  }

  // Held by reference, so the drive must outlive the device.
  Drive& drive_;
  const int lun_;
  const LunExtent extent_;
  const bool counted_;
};

// Reads the whole LUN without the presence, medium and lock checks of LunSectors. After a failed
// read out still has the LUN's full size.
bool Drive::ReadLunSectors(int lun, std::vector<std::uint8_t>& out) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::optional<LunExtent> e = detail::LunExtentOf(state_, lun);
  if (!e) return false;
  out.assign(std::size_t{e->size} * 512, 0);
  return ReadUserSpace(state_, e->start, out) == UserIo::kOk;
}

bool Drive::WriteLunSectors(int lun, std::span<const std::uint8_t> in) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::optional<LunExtent> e = detail::LunExtentOf(state_, lun);
  // The data must cover the LUN exactly; a shorter or longer buffer is refused before anything is
  // written.
  if (!e || in.size() != std::size_t{e->size} * 512) return false;
  return WriteUserSpace(state_, e->start, in) == UserIo::kOk;
}

// The extent is looked up last, inside the condition, so e is set only when the other checks have
// passed. An empty e therefore means that why holds an error; on success error is not written.
std::unique_ptr<Drive::LunSectors> Drive::OpenLun(int lun, bool counted, std::uint32_t* error) {
  std::uint32_t why = platform::kErrorSuccess;
  std::optional<LunExtent> e;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!present_)
      why = platform::kErrorDevNotExist;
    else if (!state_.medium_present || state_.mode != ControllerMode::kSwapCode ||
             detail::SecureUnitLocked(state_, lun) || !(e = detail::LunExtentOf(state_, lun)))
      why = platform::kErrorNotReady;
  }
  if (!e) {
    if (error) *error = why;
    return nullptr;
  }
  return std::make_unique<LunSectors>(*this, lun, *e, counted);
}
std::unique_ptr<SectorDevice> Drive::LunDevice(int lun, std::uint32_t* error) {
  return OpenLun(lun, true, error);
}

// Does not take mu_ itself, since OpenLun and each transfer of the device lock it. The device
// stays in scope while files reads through it. Without facts, error receives the reason from
// whichever step stopped.
std::optional<VolumeFacts> Drive::VolumeOnLun(int lun, std::uint32_t* error) {
  std::uint32_t why = platform::kErrorSuccess;
  std::optional<VolumeFacts> facts;
  // The system's look at its volumes is not the host's traffic: not counted.
  if (std::unique_ptr<LunSectors> device = OpenLun(lun, false, &why))
    if (std::unique_ptr<LunFiles> files = LunFiles::Open(*device, why)) facts = files->Facts(why);
  if (!facts && error) *error = why;
  return facts;
}

std::optional<std::vector<ReportedUnit>> Drive::ReportedUnits() {
  std::lock_guard<std::mutex> lock(mu_);
  if (state_.mode != ControllerMode::kSwapCode) return std::nullopt;
  const auto cis = FindCurrentCis(state_);
  if (!cis) return std::nullopt;
  // The byte holds the number of units less one: 1 gives two units, and 0xFF gives 256, cut to
  // three. The sum is made in size_t so that it cannot wrap to 0.
  std::vector<ReportedUnit> units(std::min<std::size_t>(std::size_t{(*cis)[kLunCountByte]} + 1, kPiaLuns));
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint8_t a = (*cis)[kLunAttributes + i];
    // The two bits are independent: 0x01 is a fixed disk, 0x02 a removable CD-ROM and 0x00 a
    // removable disk.
    units[i].kind = (a & kCdromBit) != 0 ? LunKind::kCdrom : LunKind::kDisk;
    units[i].removable = (a & kFixedDiskBit) == 0;
  }
  return units;
}

// Takes effect on devices already open as well, since Serving reads the flag at the next transfer.
void Drive::SetMedium(bool present) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.medium_present = present;
}

}  // namespace sim
