// Shared libraries loaded by name.
//
// The station loads some of its libraries by their Windows file name ("QVEcc.dll")
// each time it needs them. Here such a name maps to "lib" + lower-case base name +
// ".so" ("libqvecc.so") and is looked up only in the program folder, never in the
// current folder or the system search path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// "QVEcc.dll" -> "libqvecc.so"; a name without ".dll" gets the same treatment.
std::string SharedLibraryFileName(std::u16string_view dll_name);

// How often a library file was mapped and released in this process, by its file
// name; tests read it to see that every load has its release.
struct SharedLibraryUse {
  std::uint64_t loads = 0;     // successful loads
  std::uint64_t releases = 0;  // objects of those loads destroyed
};
// The counts of the file that `dll_name` maps to (zero for a file never loaded).
SharedLibraryUse SharedLibraryUseOf(std::u16string_view dll_name);

class SharedLibrary {
 public:
  // Loads the library from the program folder; null when it is missing or fails to load
  // (the reason goes to the debug output).
  static std::unique_ptr<SharedLibrary> Load(std::u16string_view dll_name);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Address of an exported symbol, or null.
  void* Symbol(const char* name) const;
  template <typename Fn>
  Fn Function(const char* name) const { return reinterpret_cast<Fn>(Symbol(name)); }

 private:
  SharedLibrary(void* handle, std::string file) : handle_(handle), file_(std::move(file)) {}
  void* handle_;
  std::string file_;  // the file name its counts go to
};

}  // namespace platform
