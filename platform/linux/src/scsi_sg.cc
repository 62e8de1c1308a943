#include "platform/linux/scsi_sg.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/system_error.h"

namespace platform::linuxdev {
namespace {

// Host statuses of the SCSI midlayer (include/scsi/scsi_status.h), and the
// driver's own timeout.
constexpr std::uint16_t kDidOk = 0x00;
constexpr std::uint16_t kDidNoConnect = 0x01;
constexpr std::uint16_t kDidTimeOut = 0x03;
constexpr std::uint16_t kDriverSense = 0x08;
constexpr std::uint16_t kDriverTimeout = 0x06;

ScsiResult Failed(std::uint32_t error) {
  ScsiResult r;
  r.outcome = ScsiOutcome::kRequestFailed;
  r.error = error;
  return r;
}

ScsiResult Mapped(int error_number, const sg_io_hdr_t& h, const ScsiRequest& request,
                  std::size_t length) {
  if (error_number != 0)
    return Failed(error_number == EPERM || error_number == EACCES ? kErrorAccessDenied
                  : error_number == ENODEV || error_number == ENXIO ? kErrorDeviceNotConnected
                                                                    : kErrorIoDevice);
  const std::uint16_t driver = h.driver_status & 0x0F;
  if (h.host_status == kDidTimeOut || driver == kDriverTimeout) return Failed(kErrorSemTimeout);
  if (h.host_status == kDidNoConnect) return Failed(kErrorDeviceNotConnected);
  if (h.host_status != kDidOk || (driver != 0 && driver != kDriverSense))
    return Failed(kErrorIoDevice);
  ScsiResult r;
  r.status = h.status;
  r.outcome = ClassifyScsi(true, h.status);
  const long long resid = std::clamp<long long>(h.resid, 0, static_cast<long long>(length));
  r.transferred = static_cast<std::uint32_t>(length - static_cast<std::size_t>(resid));
  if (r.outcome == ScsiOutcome::kStatus) {
    r.sense_length = static_cast<std::uint8_t>(
        std::min<std::size_t>({h.sb_len_wr, request.sense.size(), 255}));
  }
  return r;
}

class SgDevice : public ScsiDevice {
 public:
  SgDevice(int fd, SgIoFn io) : fd_(fd), io_(std::move(io)) {}
  ~SgDevice() override { ::close(fd_); }
  SgDevice(const SgDevice&) = delete;
  SgDevice& operator=(const SgDevice&) = delete;

  ScsiResult Execute(const ScsiRequest& request) override { return ExecuteSg(fd_, request, io_); }

 private:
  const int fd_;
  const SgIoFn io_;
};

class SgTransport : public ScsiTransport {
 public:
  SgTransport(VolumeLetters& letters, const MakerUnitCheck& check, SgIoFn io)
      : letters_(letters), check_(check), io_(std::move(io)) {}

  std::unique_ptr<ScsiDevice> Open(std::u16string_view path, std::uint32_t* error) override {
    const std::optional<StorageTarget> target = ResolveStoragePath(path, letters_, error);
    if (!target) return nullptr;
    const int fd = OpenUnitSg(target->unit, check_, error);
    if (fd < 0) return nullptr;
    return std::make_unique<SgDevice>(fd, io_);
  }

 private:
  VolumeLetters& letters_;
  const MakerUnitCheck& check_;
  const SgIoFn io_;
};

}  // namespace

int SystemSgIo(int fd, sg_io_hdr_t& header) {
  for (;;) {
    if (::ioctl(fd, SG_IO, &header) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

ScsiResult ExecuteSg(int fd, const ScsiRequest& request, const SgIoFn& io) {
  if (request.cdb.empty() || request.cdb.size() > kMaxCdbBytes)
    return Failed(kErrorInvalidParameter);
  const bool moves = request.direction != ScsiDirection::kNone;
  const std::size_t length = moves ? request.data.size() : 0;
  if (length > std::numeric_limits<unsigned int>::max()) return Failed(kErrorInvalidParameter);
  std::uint8_t cdb[kMaxCdbBytes];
  std::memcpy(cdb, request.cdb.data(), request.cdb.size());
  sg_io_hdr_t h{};
  h.interface_id = 'S';
  h.dxfer_direction = !moves || length == 0                     ? SG_DXFER_NONE
                      : request.direction == ScsiDirection::kIn ? SG_DXFER_FROM_DEV
                                                                : SG_DXFER_TO_DEV;
  h.cmd_len = static_cast<unsigned char>(request.cdb.size());
  h.cmdp = cdb;
  h.dxfer_len = static_cast<unsigned int>(length);
  h.dxferp = length != 0 ? request.data.data() : nullptr;
  h.mx_sb_len = static_cast<unsigned char>(std::min<std::size_t>(request.sense.size(), 255));
  h.sbp = request.sense.empty() ? nullptr : request.sense.data();
  // Milliseconds; 0 leaves the device's default.
  h.timeout = static_cast<unsigned int>(
      std::min<std::uint64_t>(std::uint64_t{request.timeout_seconds} * 1000,
                              std::numeric_limits<unsigned int>::max()));
  const int error_number = io ? io(fd, h) : ENOSYS;
  return Mapped(error_number, h, request, length);
}

int OpenUnitSg(const Unit& unit, const MakerUnitCheck& check, std::uint32_t* error) {
  const std::optional<std::filesystem::path> node = NodeUnder(check.roots().dev, unit.sg_name);
  if (!node) {
    if (error != nullptr) *error = kErrorFileNotFound;
    return -1;
  }
  // O_NONBLOCK: the open does not wait for another holder; SG_IO still blocks.
  return check.Open(*node, O_RDWR | O_NONBLOCK, error, unit.sg_number);
}

std::unique_ptr<ScsiTransport> MakeSgScsiTransport(VolumeLetters& letters,
                                                   const MakerUnitCheck& check, SgIoFn io) {
  return std::make_unique<SgTransport>(letters, check, std::move(io));
}

}  // namespace platform::linuxdev
