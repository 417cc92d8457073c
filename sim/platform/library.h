// Loading plug-in libraries: the one place that knows dlopen or LoadLibrary.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// An open library; closing happens when it is destroyed.
class Library {
 public:
  virtual ~Library() = default;
  // The address of an exported name, null when it has none.
  virtual void* Symbol(const char* name) const = 0;
  // Every name the library exports, as its export table spells them; empty
  // when they cannot be read.
  virtual std::vector<std::string> ExportedNames() const = 0;
  // Where the system mapped the library (the address its offsets count
  // from), 0 where it does not say.
  virtual std::uintptr_t MappedAt() const { return 0; }

  // Calls visit for every name the library exports, in the export table's
  // order, with the name's address where the table gives it as the system's
  // lookup would (null: ask Symbol). No name is copied. False, and nothing
  // visited, when the names cannot be read.
  using ExportVisitor = void (*)(std::string_view name, void* address, void* context);
  virtual bool VisitExports(ExportVisitor visit, void* context) const;
};

// Opens a library file. Null when the file cannot be opened as a library,
// with the reason in failure: the sentence that follows "Cannot load plug-in
// FILE: ", without its final period. The reason tells the cause where the
// host can find it (a static initializer that threw, a library it needs that
// is missing, the wrong kind of file), else gives the system's words.
//
// A static initializer that throws fails the load instead of ending the
// process. Where the system then keeps the library loaded, half built (Linux:
// the loader stays locked for the process's other threads too), every later
// open of that file in this process is refused.
std::unique_ptr<Library> OpenLibrary(const std::wstring& path, std::wstring& failure);

// True while the library of that file is mapped in the process, found by
// name or by file as the loader finds it (tests use it to see that an unload
// really unloaded). It asks the loader, which may open the file.
bool IsLibraryMapped(const std::wstring& path);

// The same for a file the host opened with OpenLibrary, from the loader's
// list of loaded objects alone: no file is opened. Where the library was
// mapped (Library::MappedAt, 0 for unknown) tells most others apart without
// a look at their names.
bool IsOpenedLibraryMapped(const std::wstring& path, std::uintptr_t mappedAt = 0);

// ---- What the loaders share (library.cpp) ----------------------------------

// What an exception says: a std::exception's text, else its type.
std::wstring DescribedException(const std::exception_ptr& exception);

// An exception that leaves a static initializer ends the process: C++ calls
// std::terminate from the search for a handler, before anything unwinds.
// While a watch lives (the length of a load), the host's terminate handler
// stands in on its thread: it writes what was thrown into thrown and calls
// Leave, which takes the thread out of the load (each loader its own way)
// and does not return. Watches nest; another thread's fatal exception still
// goes to the handler there was before.
class InitializerWatch {
 public:
  InitializerWatch();
  virtual ~InitializerWatch();
  InitializerWatch(const InitializerWatch&) = delete;
  InitializerWatch& operator=(const InitializerWatch&) = delete;

  std::wstring thrown;
  // Leaves the load; must not return.
  virtual void Leave() = 0;

 private:
  InitializerWatch* outer_;
};

inline constexpr wchar_t kStaysHalfBuilt[] =
    L"; its library stays loaded, half built, since the system cannot unload it: restart the "
    L"host to load it";
inline constexpr wchar_t kStayedHalfBuilt[] =
    L"its library stayed loaded, half built, after its static initializers failed: restart the "
    L"host to load it";

}  // namespace sim
