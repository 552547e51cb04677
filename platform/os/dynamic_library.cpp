/*
 * Passes loading, lookup and release to the dynamic linker, turning down a path that is not
 * absolute and an empty handle or name before they get there.
 */
#include "platform/os/dynamic_library.h"

#include <dlfcn.h>

namespace z5::platform {

LibraryHandle load_library(const std::string& path, std::string* error) {
  if (path.empty() || path.front() != '/') {
    if (error) *error = "not a whole path";
    return nullptr;
  }
  // RTLD_LOCAL: two libraries exporting the same routine name each keep their own.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // dlerror describes the latest failure and clears it, so it is read once, straight after dlopen.
  if (library == nullptr && error) {
    const char* why = ::dlerror();
    *error = why ? why : "cannot be loaded";
  }
  return library;
}

void* library_symbol(LibraryHandle library, const std::string& name) {
  if (library == nullptr || name.empty()) return nullptr;
  return ::dlsym(library, name.c_str());
}

void free_library(LibraryHandle library) {
  if (library != nullptr) ::dlclose(library);
}

}  // namespace z5::platform
