// A shared library (a .so, or a DLL on Windows) opened by path, and the
// addresses of its exported functions.
//
//   std::string error;
//   void* library = OpenSharedLibrary("/path/libplugin.so", error);
//   auto entry = FindSymbol(library, "load_plugin");
//   CloseSharedLibrary(library);
#pragma once

#include <string>

namespace Zorv::Host {

// Opens the library at `path` (UTF-8), resolving every reference now. Null on
// failure, with the system's reason in `error`.
void* OpenSharedLibrary(const std::string& path, std::string& error);

// The address of the exported function `name`, or null. REQUIRES: `library`
// came from OpenSharedLibrary and is not closed.
void* FindSymbol(void* library, const char* name);

// Closes a library opened by OpenSharedLibrary; null does nothing.
void CloseSharedLibrary(void* library);

// True when the library at `path` is loaded in this process, by anyone; asking
// never loads it.
bool IsSharedLibraryLoaded(const std::string& path);

}  // namespace Zorv::Host
