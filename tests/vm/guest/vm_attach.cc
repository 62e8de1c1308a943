// qv_vm_attach PORT BUSID: keeps one drive of qv_usbip_server on high-speed
// port 0 of the guest's virtual host controller. Whenever that port is free
// (at start, and each time the drive re-enumerates and its connection ends) it
// imports the drive over 127.0.0.1:PORT and hands the connection to the kernel
// at once. It takes a few milliseconds where a new usbip process for each
// re-enumeration takes a tenth of a second under the emulator, and the station
// looks for a reset drive one second after the reset.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kStatus = "/sys/devices/platform/vhci_hcd.0/status";
constexpr const char* kAttach = "/sys/devices/platform/vhci_hcd.0/attach";
constexpr std::uint16_t kVersion = 0x0111, kReqImport = 0x8003;
constexpr std::size_t kDeviceRecord = 312;  // path, bus ID, bus, device, speed, IDs, classes
constexpr useconds_t kPoll = 2000;

std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool Exact(int fd, void* p, std::size_t n, bool out) {
  auto* b = static_cast<std::uint8_t*>(p);
  while (n > 0) {
    const ssize_t k = out ? ::send(fd, b, n, MSG_NOSIGNAL) : ::recv(fd, b, n, 0);
    if (k <= 0) return false;
    b += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// High-speed port 0 is free (state 4, VDEV_ST_NULL) in the controller's table.
bool PortFree() {
  FILE* f = std::fopen(kStatus, "r");
  if (f == nullptr) return false;
  char line[256];
  bool free = false;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "hs  0000 004 ", 13) == 0) free = true;
  std::fclose(f);
  return free;
}

// The drive imported on a new connection; -1 while the server still serves
// the last one (it refuses a second import) or cannot be reached.
int Import(std::uint16_t port, const std::string& busid, std::uint32_t* devid, std::uint32_t* speed) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::uint8_t request[40] = {kVersion >> 8, kVersion & 0xFF, kReqImport >> 8, kReqImport & 0xFF};
  std::memcpy(request + 8, busid.data(), std::min<std::size_t>(busid.size(), 31));
  std::uint8_t reply[8 + kDeviceRecord];
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      !Exact(fd, request, sizeof request, true) || !Exact(fd, reply, 8, false) || Be32(reply + 4) != 0 ||
      !Exact(fd, reply + 8, kDeviceRecord, false)) {
    ::close(fd);
    return -1;
  }
  const std::uint8_t* d = reply + 8;
  *devid = Be32(d + 288) << 16 | (Be32(d + 292) & 0xFFFF);
  *speed = Be32(d + 296);
  return fd;
}

bool Attach(int fd, std::uint32_t devid, std::uint32_t speed) {
  const int sysfs = ::open(kAttach, O_WRONLY | O_CLOEXEC);
  if (sysfs < 0) return false;
  const std::string line = "0 " + std::to_string(fd) + " " + std::to_string(devid) + " " + std::to_string(speed);
  const bool ok = ::write(sysfs, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(sysfs);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qv_vm_attach PORT BUSID\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 10));
  const std::string busid = argv[2];
  for (;;) {
    while (!PortFree()) ::usleep(kPoll);
    std::uint32_t devid = 0, speed = 0;
    const int fd = Import(port, busid, &devid, &speed);
    if (fd < 0) {
      ::usleep(kPoll);
      continue;
    }
    if (!Attach(fd, devid, speed)) {
      ::close(fd);
      ::usleep(kPoll);
      continue;
    }
    // The kernel shares the socket; it ends when the drive re-enumerates.
    pollfd p{fd, POLLRDHUP, 0};
    while (::poll(&p, 1, -1) < 0) {
    }
    ::close(fd);
  }
}
