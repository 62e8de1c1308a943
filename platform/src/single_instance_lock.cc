// The lock is a Unix socket bound to an abstract name: the kernel frees the name
// when the socket closes, also when the process dies, and binding is atomic, so
// exactly one holder wins and no stale file is ever left behind.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "object_names.h"
#include "platform/debug_output.h"
#include "platform/shm.h"
#include "platform/text.h"

namespace platform {

SingleInstanceLock::SingleInstanceLock(std::u16string_view name) {
  sockaddr_un addr{};
  const std::string prefix = "qv520-lock-";
  std::string posix = internal::PosixObjectName(name, sizeof addr.sun_path - 1 - prefix.size());
  std::string abstract = prefix + posix;
  if (posix.empty()) {
    OutputDebugText(u"[SingleInstanceLock].Bad name: " + std::u16string(name) + u"\n");
    return;
  }
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, abstract.data(), abstract.size());  // sun_path[0] = 0: abstract
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract.size());
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
    result_ = Result::kCreated;
    return;
  }
  result_ = errno == EADDRINUSE ? Result::kAlreadyExists : Result::kFailed;
  if (result_ == Result::kFailed)
    OutputDebugText(u"[SingleInstanceLock].Cannot bind: " + FromUtf8(std::strerror(errno)) + u"\n");
  close(fd_);
  fd_ = -1;
}

SingleInstanceLock::~SingleInstanceLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace platform
