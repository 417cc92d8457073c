// The process as Windows shows it: Toolhelp's threads and modules, the
// process's memory counters and handle count, the C runtime's heap, the
// modules' import tables in memory (binary's PE reader), and a function's
// name (binary's symboliser: dbghelp).
#if !defined(NOMINMAX)
#define NOMINMAX
#endif
#include <malloc.h>
#include <windows.h>
// After windows.h, which they need.
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwctype>

#include "binary/pe_file.h"
#include "binary/symbols.h"
#include "check/probe.h"
#include "xsisim/control.h"

namespace cli {

namespace probe {

namespace {

std::wstring FullPath(const std::string& library) {
  const std::wstring path = xsisim::Wide(library);
  wchar_t buffer[32768];
  const DWORD n = GetFullPathNameW(path.c_str(), 32768, buffer, nullptr);
  return n > 0 && n < 32768 ? std::wstring(buffer, n) : path;
}

std::wstring BaseName(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool SameName(std::wstring a, std::wstring b) {
  for (std::wstring* s : {&a, &b})
    for (wchar_t& c : *s) c = static_cast<wchar_t>(std::towlower(c));
  return a == b;
}

HMODULE ModuleOf(const std::string& library) {
  HMODULE module = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, FullPath(library).c_str(),
                         &module))
    return module;
  return nullptr;
}

std::string ModuleName(HMODULE module) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(module, buffer, MAX_PATH);
  return n > 0 ? xsisim::Utf8(BaseName(std::wstring(buffer, n))) : std::string("?");
}

// The function at an address, as dbghelp names it; empty when it cannot tell.
std::string FunctionAt(std::uintptr_t address) {
  const binary::Symbols symbols(binary::Symbols::Names::FilesOnly);
  const binary::Location at = symbols.At(address);
  return at.named ? xsisim::Utf8(at.function) : std::string();
}

// Where a thread starts, as the system keeps it.
std::uintptr_t StartAddress(unsigned long id) {
  using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const Query query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
  if (!query) return 0;
  const HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);
  if (!thread) return 0;
  void* start = nullptr;
  const int kWin32StartAddress = 9;  // ThreadQuerySetWin32StartAddress
  const LONG status = query(thread, kWin32StartAddress, &start, sizeof start, nullptr);
  CloseHandle(thread);
  return status == 0 ? reinterpret_cast<std::uintptr_t>(start) : 0;
}

// The handles the process holds. Windows counts them; Wine's count is 0, so
// there each handle value up to a bound is asked after (handle values are
// multiples of 4, given out from the lowest free one). The system-wide
// handle table is not read: asking Wine's server for it while processes
// start and end can take the server down. -1 when neither says.
long long HandleCount() {
  DWORD counted = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &counted) && counted > 0) return counted;
  const std::uintptr_t kLastAsked = 0x4000;
  long long open = 0;
  for (std::uintptr_t value = 4; value <= kLastAsked; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++open;
  }
  return open > 0 ? open : -1;
}

}  // namespace

Usage Measure() {
  Usage usage;
  long long heap = 0;
  _HEAPINFO entry{};
  int status;
  while ((status = _heapwalk(&entry)) == _HEAPOK)
    if (entry._useflag == _USEDENTRY) heap += static_cast<long long>(entry._size);
  if (status == _HEAPEND || status == _HEAPEMPTY) usage.heap = heap;
  PROCESS_MEMORY_COUNTERS memory{};
  if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory))
    usage.resident = static_cast<long long>(memory.WorkingSetSize);
  usage.handles = HandleCount();
  return usage;
}

std::vector<unsigned long> Threads() {
  std::vector<unsigned long> out;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return out;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == self) out.push_back(entry.th32ThreadID);
  CloseHandle(snapshot);
  std::sort(out.begin(), out.end());
  return out;
}

Thread Describe(unsigned long id, const std::string& library) {
  Thread thread;
  thread.id = id;
  const std::uintptr_t start = StartAddress(id);
  if (start == 0) return thread;
  HMODULE owner = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<const wchar_t*>(start), &owner))
    return thread;
  char offset[32];
  std::snprintf(offset, sizeof offset, "+0x%lx",
                static_cast<unsigned long>(start - reinterpret_cast<std::uintptr_t>(owner)));
  const std::string where = ModuleName(owner) + offset;
  if (owner != ModuleOf(library)) {
    thread.runsIn = "started at " + where;
    return thread;
  }
  thread.plugins = true;
  const std::string function = FunctionAt(start);
  thread.startedIn = function.empty() ? where : function + " (" + where + ")";
  return thread;
}

Kept WhyKept(const std::string& library) {
  Kept kept;
  const HMODULE self = ModuleOf(library);
  const std::wstring base = BaseName(FullPath(library));
  HMODULE modules[1024];
  DWORD needed = 0;
  if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed)) return kept;
  const size_t count = std::min<size_t>(needed / sizeof(HMODULE), 1024);
  for (size_t i = 0; i < count; ++i) {
    if (modules[i] == self) continue;
    for (const std::string& name : binary::PeImage::OfModule(modules[i]).ImportedDlls())
      if (SameName(xsisim::Wide(name), base)) {
        wchar_t path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(modules[i], path, MAX_PATH);
        kept.dependents.push_back(xsisim::Utf8(std::wstring(path, n)));
      }
  }
  return kept;
}

std::vector<bool> Exported(const std::string& library, const std::vector<std::string>& names) {
  std::vector<bool> found(names.size(), false);
  const HMODULE module = ModuleOf(library);
  if (!module) return found;
  for (size_t i = 0; i < names.size(); ++i)
    found[i] = GetProcAddress(module, names[i].c_str()) != nullptr;
  return found;
}

std::string NeededLike(const std::string&, const std::string&) { return {}; }

}  // namespace probe

}  // namespace cli
