// Shared libraries opened at run time by their SONAME: the heavy ones that
// only some features use. The program starts without them, and a library
// that is missing fails only the feature that asks for it. An opened library
// stays loaded for the life of the process.
#pragma once

#include <string>

#include "platform/result.h"

namespace lumenhold::platform {

class SharedLibrary {
 public:
  // Error: "无法加载共享库 <soname>: <the loader's text>".
  static Result<SharedLibrary> open(const char* soname);

  // Points `fn` at the function `name` of the library or of the libraries it
  // brings in. Once one is missing, later binds leave their pointers alone.
  template <class Fn>
  void bind(Fn& fn, const char* name) {
    if (!bound_) return;
    void* address = symbol(name);
    if (address == nullptr)
      bound_ = Err("共享库 " + soname_ + " 缺少 " + name);
    else
      fn = reinterpret_cast<Fn>(address);
  }

  // Ok, or the first missing function: "共享库 <soname> 缺少 <name>".
  const Status& bound() const { return bound_; }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* symbol(const char* name) const;

  void* handle_;
  std::string soname_;
  Status bound_;
};

}  // namespace lumenhold::platform
