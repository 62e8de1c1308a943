// Process-wide 32-bit handles for objects named in byte-exact records.
//
// A record with byte offsets keeps 4-byte slots where the station's records hold an
// address. On a 64-bit host an address does not fit, so the slot holds a handle from
// this registry instead: the owner registers the object with its kind, hands the handle
// on in the record, and whoever reads the slot resolves it back.
//
// All calls are thread-safe. A handle is never 0 and is not handed out again while it
// is registered; a released handle resolves to nothing until the 32-bit counter has
// gone all the way round. Resolving with another kind than the one registered also
// gives nothing, so a slot filled with the wrong object is refused, not misread.
#pragma once

#include <cstdint>

namespace platform {

using Handle32 = std::uint32_t;

// The kind of object behind a handle: any nonzero value the owner chooses, best a
// four-character code (HandleKindCode("BTBF")), so two modules do not clash by chance.
using HandleKind = std::uint32_t;

constexpr HandleKind HandleKindCode(const char (&code)[5]) {
  return static_cast<HandleKind>(static_cast<unsigned char>(code[0])) << 24 |
         static_cast<HandleKind>(static_cast<unsigned char>(code[1])) << 16 |
         static_cast<HandleKind>(static_cast<unsigned char>(code[2])) << 8 |
         static_cast<HandleKind>(static_cast<unsigned char>(code[3]));
}

// Registers `object` as `kind`. Returns the new handle, or 0 when `object` is null or
// `kind` is 0. The caller keeps ownership of the object and must release the handle
// before the object goes away.
Handle32 RegisterHandle(void* object, HandleKind kind);

// The object registered under `handle` as `kind`, or null when the handle is 0, was
// never handed out, has been released, or was registered as another kind.
void* ResolveHandle(Handle32 handle, HandleKind kind);

// Forgets `handle`. Returns false when it was not registered (0, unknown, or released
// before): a second release is harmless.
bool ReleaseHandle(Handle32 handle);

// Number of handles registered now (for tests and leak checks).
std::uint32_t RegisteredHandleCount();

template <typename T>
T* ResolveHandleAs(Handle32 handle, HandleKind kind) {
  return static_cast<T*>(ResolveHandle(handle, kind));
}

// Registers an object for the lifetime of this guard and releases its handle at the end.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  ScopedHandle(void* object, HandleKind kind) : handle_(RegisterHandle(object, kind)) {}
  ~ScopedHandle() { Reset(); }
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = 0; }
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = other.handle_;
      other.handle_ = 0;
    }
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  Handle32 get() const { return handle_; }
  void Reset() {
    if (handle_ != 0) ReleaseHandle(handle_);
    handle_ = 0;
  }

 private:
  Handle32 handle_ = 0;
};

}  // namespace platform
