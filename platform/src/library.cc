#include "platform/library.h"

#include <dlfcn.h>

#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform {

std::string SharedLibraryFileName(std::u16string_view dll_name) {
  std::u16string base(dll_name);
  if (base.size() >= 4 && EqualsNoCase(std::u16string_view(base).substr(base.size() - 4), u".dll"))
    base.resize(base.size() - 4);
  for (char16_t& c : base) c = AsciiLower(c);
  return "lib" + ToUtf8(base) + ".so";
}

std::unique_ptr<SharedLibrary> SharedLibrary::Load(std::u16string_view dll_name) {
  std::string path = (ProgramFolderNative() / SharedLibraryFileName(dll_name)).string();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* err = dlerror();
    OutputDebugText(u"[LoadLibrary]." + FromUtf8(err ? err : path) + u"\n");
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

SharedLibrary::~SharedLibrary() { dlclose(handle_); }

void* SharedLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace platform
