#include "platform/handles.h"

#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

struct Entry {
  void* object;
  HandleKind kind;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<Handle32, Entry> entries;
  Handle32 last = 0;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();  // never destroyed: handles may be released at exit
  return *registry;
}

}  // namespace

Handle32 RegisterHandle(void* object, HandleKind kind) {
  if (object == nullptr || kind == 0) return 0;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  if (r.entries.size() >= 0xFFFFFFFEu) return 0;
  // The next free value after the last one handed out: a released handle comes back only
  // after the counter wraps, and 0 is never used.
  do {
    ++r.last;
  } while (r.last == 0 || r.entries.count(r.last) != 0);
  r.entries.emplace(r.last, Entry{object, kind});
  return r.last;
}

void* ResolveHandle(Handle32 handle, HandleKind kind) {
  if (handle == 0) return nullptr;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(handle);
  if (it == r.entries.end() || it->second.kind != kind) return nullptr;
  return it->second.object;
}

bool ReleaseHandle(Handle32 handle) {
  if (handle == 0) return false;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return r.entries.erase(handle) != 0;
}

std::uint32_t RegisteredHandleCount() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return static_cast<std::uint32_t>(r.entries.size());
}

}  // namespace platform
