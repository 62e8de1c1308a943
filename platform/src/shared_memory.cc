/*
 * Maps named shared memory that several processes can use, and counts this process's mappings per
 * name. Mapping first creates the object or opens an existing one, then enters it in a
 * process-wide table; destruction takes it out, and the last one to go unlinks the name if this
 * process created it. The helpers report failure through errno, which has to survive until it is
 * traced.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "object_names.h"
#include "platform/debug_output.h"
#include "platform/shm.h"
#include "platform/text.h"

namespace platform {
namespace {

// The objects this process has mapped, by POSIX name. Opening and closing run
// under its lock, so two threads of one process never race on one name.
struct Holders {
  struct Entry {
    // Live SharedMemory objects of this process under the name; the entry goes when this reaches
    // zero.
    int count = 0;
    bool created_here = false;
  };
  std::mutex mu;
  std::map<std::string, Entry> entries;
};

Holders& TheHolders() {
  static Holders* holders = new Holders;  // never destroyed: usable during exit
  return *holders;
}

void Trace(std::u16string_view what, const std::string& name) {
  OutputDebugText(u"[SharedMemory]." + std::u16string(what) + u" " + FromUtf8(name) + u": " +
                  FromUtf8(std::strerror(errno)) + u"\n");
}

// Opens an existing object and checks that it is ours; its size in `size`.
int OpenExisting(const std::string& name, std::size_t* size) {
  int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat st;
  // Names are shared by all users of the system, so an object under this name may belong to
  // someone else; it is refused with EACCES.
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    errno = EACCES;
    close(fd);
    return -1;
  }
  *size = static_cast<std::size_t>(st.st_size);
  return fd;
}

int CreateNew(const std::string& name, std::size_t size) {
  // O_EXCL makes creation fail with EEXIST if the name is taken, which is how Map knows to open
  // instead.
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    // The cleanup calls may overwrite errno, and the caller needs the ftruncate error.
    int e = errno;
    close(fd);
    shm_unlink(name.c_str());
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

std::string SharedMemoryName(std::u16string_view name) {
  const std::string prefix = "/qv520-";
  // The limit leaves room for the prefix: with a NAME_MAX of 255, its 7 characters leave 248.
  std::string posix = internal::PosixObjectName(name, NAME_MAX - prefix.size());
  return posix.empty() ? posix : prefix + posix;
}

std::unique_ptr<SharedMemory> SharedMemory::Map(std::u16string_view name, std::size_t size,
                                                bool may_create, SharedMemoryFailure* failure) {
  auto fail = [failure](SharedMemoryFailure why) {
    if (failure != nullptr) *failure = why;
    return nullptr;
  };
  if (failure != nullptr) *failure = SharedMemoryFailure::kNone;
  std::string posix = SharedMemoryName(name);
  if (posix.empty() || (may_create && size == 0)) {
    OutputDebugText(u"[SharedMemory].Bad name or size: " + std::u16string(name) + u"\n");
    return fail(SharedMemoryFailure::kOpen);
  }
  Holders& h = TheHolders();
  std::lock_guard<std::mutex> lock(h.mu);
  bool created = false;
  std::size_t mapped = size;
  int fd = may_create ? CreateNew(posix, size) : -1;
  if (fd >= 0) {
    // Without may_create no creation was tried and errno is stale, so the next test looks at it
    // only after a failed CreateNew.
    created = true;
  } else if (!may_create || errno == EEXIST) {
    fd = OpenExisting(posix, &mapped);
  }
  if (fd < 0) {
    Trace(u"Cannot open", posix);
    return fail(SharedMemoryFailure::kOpen);
  }
  // Only an opened object can fail here. Asking for 4096 bytes refuses one of 1024 but maps one of
  // 8192 whole. Open asks for 0, so it takes any size except zero, which mmap rejects.
  if (mapped < size || mapped == 0) {
    close(fd);
    errno = EINVAL;
    Trace(u"Smaller than asked", posix);
    return fail(SharedMemoryFailure::kMap);
  }
  void* data = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping stays valid without the descriptor.
  close(fd);
  if (data == MAP_FAILED) {
    Trace(u"Cannot map", posix);
    // Only a name made by this call is removed; an opened object may be in use elsewhere.
    if (created) shm_unlink(posix.c_str());
    return fail(SharedMemoryFailure::kMap);
  }
  Holders::Entry& e = h.entries[posix];
  ++e.count;
  // Once true it stays true, so a later mapping that merely opened the object still unlinks it if
  // it closes last.
  e.created_here = e.created_here || created;
  return std::unique_ptr<SharedMemory>(new SharedMemory(posix, data, mapped, created));
}

std::unique_ptr<SharedMemory> SharedMemory::OpenOrCreate(std::u16string_view name,
                                                         std::size_t size,
                                                         SharedMemoryFailure* failure) {
  return Map(name, size, true, failure);
}

std::unique_ptr<SharedMemory> SharedMemory::Open(std::u16string_view name) {
  return Map(name, 0, false, nullptr);
}

SharedMemory::~SharedMemory() {
  munmap(data_, size_);
  Holders& h = TheHolders();
  std::lock_guard<std::mutex> lock(h.mu);
  auto it = h.entries.find(name_);
  // Other mappings in this process still use the name, so it stays linked.
  if (it == h.entries.end() || --it->second.count > 0) return;
  // Unlinking removes just the name; processes that still map the object keep their memory.
  if (it->second.created_here) shm_unlink(name_.c_str());
  h.entries.erase(it);
}

}  // namespace platform
