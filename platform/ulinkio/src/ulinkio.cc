// One link per process: the open parameters, the current connection (a socket
// or a terminal, -1 while down), the receive thread and its wake pipe.
#include "ulinkio/ulinkio.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/text.h"
#include "ulinkio/serial_params.h"

#define ULINK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using platform::Millis;

constexpr Millis kConnectLimit{3000};
constexpr Millis kRetryPause{2000};

void Trace(const std::string& line) { platform::OutputDebugText(platform::FromUtf8("[uLinkIO] " + line + "\n")); }

enum class Mode { kNone, kCom, kLan };

struct Link {
  std::mutex mu;
  std::condition_variable cv;
  Mode mode = Mode::kNone;          // guarded by mu
  int fd = -1;                      // guarded by mu; -1 while down
  bool closing = false;             // guarded by mu
  ulinkio::RecvCallback callback = nullptr;
  std::thread receiver;
  int wake[2] = {-1, -1};           // the close writes a byte to wake the receiver
  // The parameters the link was opened with, for reconnects.
  std::string host;
  int port = 0;
  ulinkio::SerialParams serial;
};

Link g_link;
std::atomic<platform::Clock*> g_clock{nullptr};

platform::Clock& LinkClock() {
  platform::Clock* c = g_clock.load();
  return c != nullptr ? *c : platform::SystemClock();
}

bool Closing() {
  std::lock_guard<std::mutex> lock(g_link.mu);
  return g_link.closing;
}

// A TCP connection to host:port within the connect limit on the link's clock;
// -1 when refused, unresolved, past the limit or the link is closing.
int ConnectTcp(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (port <= 0 || port > 65535 || getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    Trace("cannot resolve " + host + ":" + std::to_string(port));
    return -1;
  }
  platform::Clock& clock = LinkClock();
  const Millis deadline = clock.Now() + kConnectLimit;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      bool ok = false;
      if (errno == EINPROGRESS) {
        while (clock.Now() < deadline && !Closing()) {
          pollfd p{fd, POLLOUT, 0};
          int r = poll(&p, 1, 20);
          if (r < 0 && errno != EINTR) break;
          if (r > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            ok = err == 0;
            break;
          }
        }
      }
      if (!ok) {
        close(fd);
        fd = -1;
      }
    }
  }
  freeaddrinfo(found);
  if (fd >= 0) {
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

int OpenSerial(const ulinkio::SerialParams& params) {
  // Without waiting for a carrier; reads block again once it is open.
  int fd = open(params.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!ApplySerialParams(fd, params)) {
    Trace("cannot set " + params.device + " to the asked settings");
    close(fd);
    return -1;
  }
  return fd;
}

int Reconnect() {
  Mode mode;
  {
    std::lock_guard<std::mutex> lock(g_link.mu);
    mode = g_link.mode;
  }
  return mode == Mode::kLan ? ConnectTcp(g_link.host, g_link.port) : OpenSerial(g_link.serial);
}

void Deliver(const std::string& message) {
  if (g_link.callback != nullptr) g_link.callback(nullptr, message.c_str());
}

void ReceiveLoop() {
  std::string message;
  bool cut = false;
  char buf[512];
  for (;;) {
    int fd;
    {
      std::lock_guard<std::mutex> lock(g_link.mu);
      if (g_link.closing) return;
      fd = g_link.fd;
    }
    if (fd < 0) {
      // Down: the pause, then one attempt with the same parameters.
      {
        std::unique_lock<std::mutex> lock(g_link.mu);
        platform::Clock& clock = LinkClock();
        clock.WaitUntil(lock, g_link.cv, platform::DeadlineAfter(clock, kRetryPause),
                        [] { return g_link.closing; });
        if (g_link.closing) return;
      }
      int back = Reconnect();
      std::lock_guard<std::mutex> lock(g_link.mu);
      if (back >= 0 && g_link.closing) {
        close(back);
        return;
      }
      if (back >= 0) {
        g_link.fd = back;
        Trace("connection is back");
      }
      continue;
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {g_link.wake[0], POLLIN, 0}};
    int r = poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      Trace(std::string("poll failed: ") + std::strerror(errno));
    }
    if (p[1].revents != 0) continue;  // the close: seen at the top
    ssize_t n = -1;
    if (r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      n = read(fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    }
    if (n <= 0) {
      Trace(n == 0 ? "the peer closed the connection; trying again every 2 s"
                   : std::string("read failed (") + std::strerror(errno) + "); trying again every 2 s");
      if (!message.empty()) Trace("dropped a partly received message of " + std::to_string(message.size()) + " bytes");
      message.clear();
      cut = false;
      std::lock_guard<std::mutex> lock(g_link.mu);
      close(g_link.fd);
      g_link.fd = -1;
      continue;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\0') {
        Deliver(message);
        message.clear();
        cut = false;
        if (Closing()) return;
      } else if (message.size() < static_cast<std::size_t>(ulinkio::kMaxMessageBytes)) {
        message.push_back(buf[i]);
      } else if (!cut) {
        cut = true;
        Trace("a received message over 255 bytes is cut to 255");
      }
    }
  }
}

// Takes the link for `mode` with the connection `fd`; false (fd closed) when a
// link is open already.
bool TakeLink(Mode mode, int fd) {
  std::lock_guard<std::mutex> lock(g_link.mu);
  if (g_link.mode != Mode::kNone || pipe2(g_link.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(fd);
    return false;
  }
  g_link.mode = mode;
  g_link.fd = fd;
  g_link.closing = false;
  g_link.callback = nullptr;
  return true;
}

void StartReceiving(Mode mode, ulinkio::RecvCallback callback) {
  std::lock_guard<std::mutex> lock(g_link.mu);
  if (g_link.mode != mode || g_link.receiver.joinable() || callback == nullptr) return;
  g_link.callback = callback;
  g_link.receiver = std::thread(ReceiveLoop);
}

bool Send(Mode mode, const char* text) {
  if (text == nullptr) return false;
  std::size_t len = std::strlen(text);
  if (len > static_cast<std::size_t>(ulinkio::kMaxMessageBytes)) {
    Trace("a message over 255 bytes is cut to 255 before it is sent");
    len = ulinkio::kMaxMessageBytes;
  }
  std::string bytes(text, len);
  bytes.push_back('\0');
  std::lock_guard<std::mutex> lock(g_link.mu);
  if (g_link.mode != mode || g_link.fd < 0 || g_link.closing) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = mode == Mode::kLan ? send(g_link.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                   : write(g_link.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the receive thread sees the drop and reconnects
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool CloseLink(Mode mode) {
  std::thread receiver;
  {
    std::lock_guard<std::mutex> lock(g_link.mu);
    if (g_link.mode != mode || g_link.closing) return false;
    g_link.closing = true;
    receiver = std::move(g_link.receiver);
    char b = 1;
    (void)!write(g_link.wake[1], &b, 1);
  }
  g_link.cv.notify_all();
  if (receiver.joinable()) {
    if (receiver.get_id() == std::this_thread::get_id()) receiver.detach();
    else receiver.join();
  }
  std::lock_guard<std::mutex> lock(g_link.mu);
  if (g_link.fd >= 0) close(g_link.fd);
  close(g_link.wake[0]);
  close(g_link.wake[1]);
  g_link.fd = -1;
  g_link.wake[0] = g_link.wake[1] = -1;
  g_link.mode = Mode::kNone;
  g_link.closing = false;
  g_link.callback = nullptr;
  return true;
}

}  // namespace

ULINK_EXPORT bool uInitialCom(std::uint8_t port, int baud_rate, std::uint8_t data_bit, std::uint8_t stop_bit,
                              std::uint8_t parity) {
  std::string why;
  std::optional<ulinkio::SerialParams> params = ulinkio::SerialParamsOf(port, baud_rate, data_bit, stop_bit, parity, &why);
  if (!params) {
    Trace("uInitialCom: " + why);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(g_link.mu);
    if (g_link.mode != Mode::kNone) return false;
  }
  int fd = OpenSerial(*params);
  if (fd < 0) {
    Trace("uInitialCom: cannot open " + params->device);
    return false;
  }
  g_link.serial = *params;
  return TakeLink(Mode::kCom, fd);
}

ULINK_EXPORT void uRecvFromCom(std::uint8_t*, ulinkio::RecvCallback callback) { StartReceiving(Mode::kCom, callback); }

ULINK_EXPORT bool uInitialClient(const char* address, int port) {
  if (address == nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(g_link.mu);
    if (g_link.mode != Mode::kNone) return false;
  }
  int fd = ConnectTcp(address, port);
  if (fd < 0) {
    Trace(std::string("uInitialClient: cannot connect to ") + address + ":" + std::to_string(port));
    return false;
  }
  g_link.host = address;
  g_link.port = port;
  return TakeLink(Mode::kLan, fd);
}

ULINK_EXPORT void uRecvFromServer(char*, ulinkio::RecvCallback callback) { StartReceiving(Mode::kLan, callback); }

ULINK_EXPORT bool uSendViaCom(const char* text) { return Send(Mode::kCom, text); }
ULINK_EXPORT bool uSendViaLan(const char* text) { return Send(Mode::kLan, text); }
ULINK_EXPORT bool uCloseCom() { return CloseLink(Mode::kCom); }
ULINK_EXPORT bool uCloseConnection() { return CloseLink(Mode::kLan); }
ULINK_EXPORT void uLinkIOUseClock(platform::Clock* clock) { g_clock.store(clock); }
