/*
 * Wraps dlopen, dlsym and dlclose; the opaque handle is dlopen's own, and a null one makes
 * FindSymbol and CloseSharedLibrary do nothing.
 */
#include "host/system/shared_library.h"

#include <dlfcn.h>

namespace Zorv::Host {

void* OpenSharedLibrary(const std::string& path, std::string& error) {
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    error = why ? why : "unknown error";
  }
  return library;
}

void* FindSymbol(void* library, const char* name) {
  return library ? ::dlsym(library, name) : nullptr;
}

void CloseSharedLibrary(void* library) {
  if (library) ::dlclose(library);
}

bool IsSharedLibraryLoaded(const std::string& path) {
  // RTLD_NOLOAD never loads; the handle it answers counts as one more open, hence the dlclose.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library) ::dlclose(library);
  return library != nullptr;
}

}  // namespace Zorv::Host
