// Loading plug-in libraries on Windows.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "platform/binary.h"
#include "platform/library.h"
#include "platform/text.h"

namespace sim {
namespace {

// The full path Windows itself would use: backslashes, "." and ".." gone.
// Module lookups compare full paths, so loading and looking up agree.
std::wstring FullPath(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::vector<wchar_t> buffer(size);
  DWORD written = GetFullPathNameW(path.c_str(), size, buffer.data(), nullptr);
  if (written == 0 || written >= size) return path;
  return std::wstring(buffer.data(), written);
}

// The system's text for an error code, with the file name in place of "%1".
std::wstring SystemMessage(DWORD code, const std::wstring& path) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message;
  if (length != 0 && text) message.assign(text, length);
  if (text) LocalFree(text);
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
    message.pop_back();
  for (std::wstring::size_type at = message.find(L"%1"); at != std::wstring::npos;
       at = message.find(L"%1", at + path.size()))
    message.replace(at, 2, path);
  if (message.empty()) message = L"system error";
  return message + L" (error " + std::to_wstring(code) + L")";
}

// No "cannot find DLL" or "bad image" box may stop an unattended host.
class QuietErrors {
 public:
  QuietErrors() {
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX,
                       &m_previous);
  }
  ~QuietErrors() { SetThreadErrorMode(m_previous, nullptr); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  DWORD m_previous = 0;
};

class WindowsLibrary : public Library {
 public:
  explicit WindowsLibrary(HMODULE module) : m_module(module) {}
  ~WindowsLibrary() override { FreeLibrary(m_module); }
  WindowsLibrary(const WindowsLibrary&) = delete;
  WindowsLibrary& operator=(const WindowsLibrary&) = delete;

  void* Symbol(const char* name) const override {
    if (!name) return nullptr;
    FARPROC proc = GetProcAddress(m_module, name);
    // A function address carried as a data pointer, as dlsym gives it.
    return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(proc));
  }

  std::vector<std::string> ExportedNames() const override { return ImageExports(m_module); }

 private:
  HMODULE m_module;
};

// ---- Static initializers that throw ----------------------------------------
//
// An exception that leaves a static initializer ends the process: C++ calls
// std::terminate from the search for a handler, before anything unwinds. So
// for the length of a load the host's terminate handler stands in; for an
// exception on the loading thread it raises a Windows exception instead. The
// loader runs a DLL's initialization under an exception handler of its own:
// it takes that as a failed initialization, detaches the DLL (which runs
// the destructors of what was built) and unloads it, and LoadLibrary fails.

// Not a code the system or a compiler raises ("TVN", customer bit set).
constexpr DWORD kInitializerThrew = 0xE054564E;

// An exception the loader's own handler takes as a failed initialization.
struct RaiseToLoader : InitializerWatch {
  void Leave() override { RaiseException(kInitializerThrew, EXCEPTION_NONCONTINUABLE, 0, nullptr); }
};

// LoadLibraryExW with the watch on; thrown is what a static initializer threw.
HMODULE OpenWatched(const std::wstring& full, std::wstring& thrown, DWORD& error) {
  RaiseToLoader watch;
  // With a full path, the DLLs the plug-in needs are looked for in its own
  // folder first, as for a program started from there.
  HMODULE module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  error = module ? 0 : GetLastError();
  thrown = watch.thrown;
  return module;
}

// Files whose DLL the system kept loaded after a static initializer threw:
// the loader would give that one back, half built.
std::vector<std::wstring>& HalfBuiltLibraries() {
  static std::vector<std::wstring> files;
  return files;
}

bool LeftHalfBuilt(const std::wstring& full) {
  for (const std::wstring& file : HalfBuiltLibraries())
    if (EqualNoCase(file, full)) return true;
  return false;
}

}  // namespace

std::unique_ptr<Library> OpenLibrary(const std::wstring& path, std::wstring& failure) {
  failure.clear();
  if (path.empty()) {
    failure = L"no file name given";
    return nullptr;
  }
  const std::wstring full = FullPath(path);
  if (LeftHalfBuilt(full) && IsLibraryMapped(full)) {
    failure = kStayedHalfBuilt;
    return nullptr;
  }
  QuietErrors quiet;
  std::wstring thrown;
  DWORD error = 0;
  HMODULE module = OpenWatched(full, thrown, error);
  if (!thrown.empty()) {
    if (module) FreeLibrary(module);
    failure = L"a static initializer threw " + thrown;
    if (IsLibraryMapped(full)) {
      HalfBuiltLibraries().push_back(full);
      failure += kStaysHalfBuilt;
    }
    return nullptr;
  }
  if (!module) {
    failure = WrongKindOfLibrary(full);
    if (failure.empty() && error == ERROR_MOD_NOT_FOUND)
      failure = MissingNeededLibrary(full, SystemMessage(error, full));
    if (failure.empty()) failure = L"not a loadable library (" + SystemMessage(error, full) + L")";
    return nullptr;
  }
  return std::make_unique<WindowsLibrary>(module);
}

bool IsLibraryMapped(const std::wstring& path) {
  if (path.empty()) return false;
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, FullPath(path).c_str(),
                            &module) != 0 &&
         module != nullptr;
}

// GetModuleHandleEx reads the module list already.
bool IsOpenedLibraryMapped(const std::wstring& path, std::uintptr_t) {
  return IsLibraryMapped(path);
}

}  // namespace sim
