/*
 * Loads shared libraries by their Windows DLL name and counts, per file name, how often each was
 * loaded and released. SharedLibrary owns the dlopen handle from Load to its destructor, so
 * pointers from Symbol must not be used after the object is gone. The counts sit behind one mutex.
 */
#include "platform/library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform {
namespace {

// Loads and releases by file name, for the whole process.
std::mutex& UseMutex() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, SharedLibraryUse>& Uses() {
  static std::map<std::string, SharedLibraryUse> uses;
  return uses;
}

}  // namespace

std::string SharedLibraryFileName(std::u16string_view dll_name) {
  std::u16string base(dll_name);
  // "Foo.DLL" and "foo" both become "libfoo.so", so they share one count.
  if (base.size() >= 4 && EqualsNoCase(std::u16string_view(base).substr(base.size() - 4), u".dll"))
    base.resize(base.size() - 4);
  for (char16_t& c : base) c = AsciiLower(c);
  return "lib" + ToUtf8(base) + ".so";
}

std::unique_ptr<SharedLibrary> SharedLibrary::Load(std::u16string_view dll_name) {
  std::string file = SharedLibraryFileName(dll_name);
  const std::string path = (ProgramFolderNative() / file).string();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror may return null, in which case the path is traced instead.
    const char* err = dlerror();
    OutputDebugText(u"[LoadLibrary]." + FromUtf8(err ? err : path) + u"\n");
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(UseMutex());
    ++Uses()[file].loads;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle, std::move(file)));
}

SharedLibrary::~SharedLibrary() {
  dlclose(handle_);
  std::lock_guard<std::mutex> lock(UseMutex());
  ++Uses()[file_].releases;
}

SharedLibraryUse SharedLibraryUseOf(std::u16string_view dll_name) {
  const std::string file = SharedLibraryFileName(dll_name);
  std::lock_guard<std::mutex> lock(UseMutex());
  // find rather than operator[], so that asking about a library adds no entry.
  const auto it = Uses().find(file);
  return it == Uses().end() ? SharedLibraryUse{} : it->second;
}

void* SharedLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace platform
