// Shared libraries loaded by name.
//
// The station loads some of its libraries by their Windows file name ("QVEcc.dll")
// each time it needs them. Here such a name maps to "lib" + lower-case base name +
// ".so" ("libqvecc.so") and is looked up only in the program folder, never in the
// current folder or the system search path.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// "QVEcc.dll" -> "libqvecc.so"; a name without ".dll" gets the same treatment.
std::string SharedLibraryFileName(std::u16string_view dll_name);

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
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace platform
