// A handler's end of a link for tests: a TCP server on 127.0.0.1 (port chosen
// by the system) with one accepted connection, or a pseudo-terminal pair in
// raw mode. Reads wait in real time, bounded by their limit (by default only
// against a hang).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

#include "hang_limit.h"

namespace platform::testing {

class LoopbackPeer {
 public:
  LoopbackPeer() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 4);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackPeer() {
    if (peer_ >= 0) close(peer_);
    if (slave_ >= 0) close(slave_);
    close(listen_);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  int port() const { return port_; }
  int fd() const { return peer_; }
  // The next connection (the previous one closed); false when none came.
  bool Accept(std::chrono::milliseconds limit = kHangLimit) {
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    if (peer_ >= 0) close(peer_);
    peer_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    buffer_.clear();
    return peer_ >= 0;
  }
  // A pseudo-terminal pair in raw mode instead of the server; the name of
  // the end the other side opens.
  std::string UsePty() {
    char name[256] = {};
    if (openpty(&peer_, &slave_, name, nullptr, nullptr) != 0) return {};
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    return name;
  }
  void Drop() {
    if (peer_ >= 0) close(peer_);
    peer_ = -1;
  }
  // Raw bytes; false when not all were written.
  bool Write(std::string_view bytes) {
    return peer_ >= 0 && write(peer_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // One message with its NUL.
  bool Send(std::string_view text) {
    std::string bytes(text);
    bytes.push_back('\0');
    return Write(bytes);
  }
  // Up to `n` bytes, fewer when the limit passed or the connection ended.
  std::string Read(std::size_t n, std::chrono::milliseconds limit = kHangLimit) {
    std::string got = buffer_.substr(0, n);
    buffer_.erase(0, got.size());
    auto end = std::chrono::steady_clock::now() + limit;
    while (got.size() < n && Fill(end)) {
      std::size_t take = std::min(n - got.size(), buffer_.size());
      got += buffer_.substr(0, take);
      buffer_.erase(0, take);
    }
    return got;
  }
  // The next message with its NUL, or empty when none came within the limit.
  std::string Next(std::chrono::milliseconds limit = kHangLimit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::size_t nul = buffer_.find('\0');
      if (nul != std::string::npos) {
        std::string m = buffer_.substr(0, nul + 1);
        buffer_.erase(0, nul + 1);
        return m;
      }
      if (!Fill(end)) return {};
    }
  }

 private:
  // More bytes into the buffer before `end`; false when none came.
  bool Fill(std::chrono::steady_clock::time_point end) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || peer_ < 0) return false;
      pollfd p{peer_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[512];
      ssize_t r = read(peer_, buf, sizeof buf);
      if (r <= 0) return false;
      buffer_.append(buf, static_cast<std::size_t>(r));
      return true;
    }
  }

  int listen_ = -1, peer_ = -1, slave_ = -1, port_ = 0;
  std::string buffer_;
};

}  // namespace platform::testing
