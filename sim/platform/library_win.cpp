// Loading plug-in libraries on Windows.
#include <windows.h>

#include <cstdint>
#include <vector>

#include "platform/library.h"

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

 private:
  HMODULE m_module;
};

}  // namespace

std::unique_ptr<Library> OpenLibrary(const std::wstring& path, std::wstring& error) {
  error.clear();
  if (path.empty()) {
    error = L"no file name given";
    return nullptr;
  }
  const std::wstring full = FullPath(path);
  QuietErrors quiet;
  // With a full path, the DLLs the plug-in needs are looked for in its own
  // folder first, as for a program started from there.
  HMODULE module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    error = SystemMessage(GetLastError(), full);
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

}  // namespace sim
