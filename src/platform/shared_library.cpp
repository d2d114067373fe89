/*
 * Wraps the dynamic loader: open turns a dlopen failure into an error text, and its handle serves
 * the dlsym lookups that bind makes through symbol.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace lumenhold::platform {

Result<SharedLibrary> SharedLibrary::open(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return Err(std::string("无法加载共享库 ") + soname + ": " + (why ? why : "unknown error"));
  }
  return SharedLibrary(handle, soname);
}

void* SharedLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace lumenhold::platform
