// Named shared memory and the named single-instance lock.
//
// Names are the Windows-style ones the station uses. "Global\<name>" is one name
// for the whole machine; "Local\<name>" and a bare "<name>" are per user. They
// map onto POSIX names: characters outside printable ASCII, '/', '\' and '%'
// are written as %XX (UTF-8 bytes); a name too long for the system keeps its
// start and gets a hash of the whole name. Names are case-sensitive.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The POSIX shared-memory name for a Windows-style name ("/qv520-global-X",
// "/qv520-local-<uid>-X"); empty for an empty name.
std::string SharedMemoryName(std::u16string_view name);

// Why OpenOrCreate failed.
enum class SharedMemoryFailure {
  kNone,
  kOpen,  // neither opened nor created: bad name or size, another user's object, no resources
  kMap,   // opened or created but not mapped: an existing object smaller than asked, no memory
};

// A named shared memory object, mapped whole and read-write.
class SharedMemory {
 public:
  // Opens the object named `name`, or creates it when there is none: `size`
  // zero bytes, access for the owner only (mode 0600). Null on failure (the
  // reason goes to the debug output and, when `failure` is given, there too),
  // also when an existing object belongs to another user or is smaller than
  // `size`. Any thread.
  static std::unique_ptr<SharedMemory> OpenOrCreate(std::u16string_view name, std::size_t size,
                                                    SharedMemoryFailure* failure = nullptr);
  // Opens an existing object only; null when there is none.
  static std::unique_ptr<SharedMemory> Open(std::u16string_view name);

  // Unmaps. When this process created the object and no other SharedMemory of
  // this process holds it any more, the name is removed; other processes keep
  // what they have mapped.
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  void* data() const { return data_; }
  std::size_t size() const { return size_; }
  // True when this call created the object (it is then all zero).
  bool created() const { return created_; }

 private:
  static std::unique_ptr<SharedMemory> Map(std::u16string_view name, std::size_t size,
                                           bool may_create, SharedMemoryFailure* failure);
  SharedMemory(std::string name, void* data, std::size_t size, bool created)
      : name_(std::move(name)), data_(data), size_(size), created_(created) {}

  std::string name_;
  void* data_;
  std::size_t size_;
  bool created_;
};

// A named lock that at most one holder has at a time, system-wide for a
// "Global\" name. Released when the object is destroyed or the process ends,
// however it ends. Constructing it never blocks.
class SingleInstanceLock {
 public:
  enum class Result { kCreated, kAlreadyExists, kFailed };

  explicit SingleInstanceLock(std::u16string_view name);
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // kCreated: this object holds the lock. kAlreadyExists: another holder has it
  // (this object holds nothing). kFailed: bad name or no system resource.
  Result result() const { return result_; }

 private:
  int fd_ = -1;
  Result result_ = Result::kFailed;
};

}  // namespace platform
