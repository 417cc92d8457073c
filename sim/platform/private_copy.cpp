// Private copies of plug-in files, and the sweep of those a dead process left.
#include "platform/private_copy.h"

#include <atomic>
#include <cwctype>
#include <filesystem>
#include <system_error>

#include "platform/text.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace sim {

namespace {

namespace fs = std::filesystem;

fs::path SystemPath(const std::wstring& name) {
#if defined(_WIN32)
  return fs::path(name);
#else
  return fs::path(NameToSystem(name));
#endif
}

std::wstring WideName(const fs::path& path) {
#if defined(_WIN32)
  return path.wstring();
#else
  return FromUtf8(path.string());
#endif
}

unsigned long ThisProcess() {
#if defined(_WIN32)
  return static_cast<unsigned long>(_getpid());
#else
  return static_cast<unsigned long>(getpid());
#endif
}

bool ProcessRuns(unsigned long pid) {
  if (pid == ThisProcess()) return true;
#if defined(_WIN32)
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool runs = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return runs;
#else
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

// The stem and extension of a file name, as the copy's name is made of.
void Split(const std::wstring& name, std::wstring& stem, std::wstring& extension) {
  const size_t dot = name.find_last_of(L'.');
  if (dot == std::wstring::npos || dot == 0) {
    stem = name;
    extension.clear();
  } else {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
}

// The process that made a copy of that original, from the copy's name; 0
// when the name is not a copy of it.
unsigned long MakerOf(const std::wstring& copy, const std::wstring& stem,
                      const std::wstring& extension) {
  const std::wstring head = L".~" + stem + L".";
  if (copy.size() <= head.size() + extension.size() || copy.compare(0, head.size(), head) != 0 ||
      copy.compare(copy.size() - extension.size(), extension.size(), extension) != 0)
    return 0;
  const std::wstring middle =
      copy.substr(head.size(), copy.size() - head.size() - extension.size());
  const size_t dash = middle.find(L'-');
  if (dash == 0 || dash == std::wstring::npos || dash + 1 == middle.size()) return 0;
  unsigned long pid = 0;
  for (size_t i = 0; i < middle.size(); ++i) {
    if (i == dash) continue;
    if (!std::iswdigit(static_cast<wint_t>(middle[i]))) return 0;
    if (i < dash) pid = pid * 10 + static_cast<unsigned long>(middle[i] - L'0');
    if (pid > 0xFFFFFFFFul) return 0;
  }
  return pid;
}

// What a dead process left of that original's copies (a host that crashed
// with the plug-in loaded): at each copy, since such a process may have died
// since the last.
void Sweep(const fs::path& original) {
  std::wstring stem, extension;
  Split(WideName(original.filename()), stem, extension);
  std::error_code error;
  fs::directory_iterator it(original.parent_path(), error), end;
  for (; !error && it != end; it.increment(error)) {
    const unsigned long pid = MakerOf(WideName(it->path().filename()), stem, extension);
    if (pid == 0 || ProcessRuns(pid)) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

std::atomic<unsigned long> g_copies{0};

}  // namespace

bool IsPrivateCopyName(const std::wstring& fileName) {
  if (fileName.compare(0, 2, L".~") != 0) return false;
  // The copy of "NAME.EXT" is ".~NAME.PID-N.EXT": find a PID-N part that fits.
  std::wstring stem, extension;
  Split(fileName, stem, extension);
  const size_t dot = stem.find_last_of(L'.');
  if (dot == std::wstring::npos || dot < 3) return false;
  return MakerOf(fileName, stem.substr(2, dot - 2), extension) != 0;
}

bool PrivateCopy::Make(const std::wstring& original, std::wstring& failure) {
  Remove();
  const fs::path from = SystemPath(original);
  Sweep(from);
  std::wstring stem, extension;
  Split(WideName(from.filename()), stem, extension);
  const std::wstring name = L".~" + stem + L"." + std::to_wstring(ThisProcess()) + L"-" +
                            std::to_wstring(++g_copies) + extension;
  const fs::path to = from.parent_path() / SystemPath(name);
  std::error_code error;
  // Read and closed at once: the original is never held open.
  if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, error)) {
    failure = L"its private copy " + WideName(to) + L" could not be made (" +
              FromUtf8(error.message()) + L")";
    std::error_code ignored;
    fs::remove(to, ignored);
    return false;
  }
  path_ = WideName(to);
  return true;
}

void PrivateCopy::Remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove(SystemPath(path_), ignored);
  path_.clear();
}

}  // namespace sim
