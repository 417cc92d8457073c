// Loading plug-in libraries: the one place that knows dlopen or LoadLibrary.
#pragma once

#include <memory>
#include <string>

namespace sim {

// An open library; closing happens when it is destroyed.
class Library {
 public:
  virtual ~Library() = default;
  // The address of an exported name, null when it has none.
  virtual void* Symbol(const char* name) const = 0;
};

// Opens a library file. Null, with the system's reason in error, when the
// file cannot be opened as a library.
std::unique_ptr<Library> OpenLibrary(const std::wstring& path, std::wstring& error);

// True while the library of that file is mapped in the process (tests use it
// to see that an unload really unloaded).
bool IsLibraryMapped(const std::wstring& path);

}  // namespace sim
