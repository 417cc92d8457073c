// CUtils::ResolvePath: the host's one rule for turning a typed path into the
// file it names.
#include <cstdlib>
#include <string>
#include <vector>

#include "model/host.h"
#include "model/internal.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <map>
#endif

namespace sim {
namespace {

std::wstring Env(const std::wstring& name) {
#if defined(_WIN32)
  DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name.c_str(), value.data(), size));
  return value;
#else
  const char* value = std::getenv(ToUtf8(name).c_str());
  return value ? FromUtf8(value) : std::wstring();
#endif
}

bool IsNameChar(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
         c == L'_';
}

// $NAME, ${NAME} and %NAME%; a variable that is not set is left as written.
std::wstring ExpandVariables(const std::wstring& in) {
  if (in.find_first_of(L"$%") == std::wstring::npos) return in;
  std::wstring out;
  for (size_t i = 0; i < in.size();) {
    const wchar_t c = in[i];
    if (c == L'$' && i + 1 < in.size() && in[i + 1] == L'{') {
      size_t close = in.find(L'}', i + 2);
      if (close != std::wstring::npos) {
        std::wstring value = Env(in.substr(i + 2, close - i - 2));
        if (!value.empty()) {
          out += value;
          i = close + 1;
          continue;
        }
      }
    } else if (c == L'$' && i + 1 < in.size() && IsNameChar(in[i + 1])) {
      size_t end = i + 1;
      while (end < in.size() && IsNameChar(in[end])) ++end;
      std::wstring value = Env(in.substr(i + 1, end - i - 1));
      if (!value.empty()) {
        out += value;
        i = end;
        continue;
      }
    } else if (c == L'%') {
      size_t close = in.find(L'%', i + 1);
      if (close != std::wstring::npos && close > i + 1) {
        std::wstring value = Env(in.substr(i + 1, close - i - 1));
        if (!value.empty()) {
          out += value;
          i = close + 1;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  return out;
}

#if defined(_WIN32)

std::wstring Canonical(const std::wstring& given) {
  std::wstring path = given;
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  // Absolute against the working folder and drive, "." and ".." collapsed.
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), size, full.data(), nullptr));
  // Links and junctions resolved where the file exists.
  HANDLE h = CreateFileW(full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    wchar_t buffer[32768];
    DWORD n = GetFinalPathNameByHandleW(h, buffer, 32768, FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (n > 0 && n < 32768) {
      std::wstring final(buffer, n);
      if (final.rfind(L"\\\\?\\UNC\\", 0) == 0)
        final = L"\\\\" + final.substr(8);
      else if (final.rfind(L"\\\\?\\", 0) == 0)
        final = final.substr(4);
      return final;
    }
  }
  return full;
}

std::wstring Resolve(const std::wstring& typed) { return Canonical(ExpandVariables(typed)); }

#else

// Symbolic links resolved where the file exists. realpath costs a system call
// for every component of the path, and a host asks for the same few paths
// over and over (every reload resolves its file several times), so the last
// answers are kept. One stat of the path checks an answer is still right: a
// link moved to another file gives another file identity or change time.
std::wstring ResolveLinks(const std::wstring& path) {
  struct Known {
    std::wstring real;
    dev_t device;
    ino_t inode;
    struct timespec changed;
  };
  static std::map<std::wstring, Known> known;
  const std::string bytes = ToUtf8(path);
  struct stat st;
  if (stat(bytes.c_str(), &st) != 0) {
    known.erase(path);
    return path;
  }
  auto it = known.find(path);
  if (it != known.end() && it->second.device == st.st_dev && it->second.inode == st.st_ino &&
      it->second.changed.tv_sec == st.st_ctim.tv_sec &&
      it->second.changed.tv_nsec == st.st_ctim.tv_nsec)
    return it->second.real;
  char real[PATH_MAX];
  if (!realpath(bytes.c_str(), real)) return path;
  if (known.size() >= 256) known.clear();
  Known entry{FromUtf8(real), st.st_dev, st.st_ino, st.st_ctim};
  known[path] = entry;
  return entry.real;
}

// True for an absolute path with nothing to collapse (the host's own answers
// look like this): no "//", no "." or ".." component, no trailing "/". With
// variablesAreText false, a "$" or "%" (something to expand) also fails it.
// One pass over the text: every reload asks this several times.
bool IsPlain(const std::wstring& path, bool variablesAreText) {
  const size_t n = path.size();
  if (n == 0 || path[0] != L'/') return false;
  for (size_t i = 0; i < n; ++i) {
    const wchar_t c = path[i];
    if (!variablesAreText && (c == L'$' || c == L'%')) return false;
    if (c != L'/') continue;
    if (i + 1 == n) return n == 1;
    const wchar_t next = path[i + 1];
    if (next == L'/') return false;
    if (next == L'.') {
      if (i + 2 == n || path[i + 2] == L'/') return false;
      if (path[i + 2] == L'.' && (i + 3 == n || path[i + 3] == L'/')) return false;
    }
  }
  return true;
}

std::wstring Canonical(const std::wstring& given) {
  if (IsPlain(given, true)) return ResolveLinks(given);
  std::wstring path = given;
  if (path.empty() || path[0] != L'/') {
    std::vector<char> cwd(PATH_MAX);
    if (getcwd(cwd.data(), cwd.size())) path = FromUtf8(cwd.data()) + L"/" + path;
  }
  // Collapse "//", "." and ".." by name; ".." above the root stays at the root.
  std::vector<std::wstring> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find(L'/', i);
    if (slash == std::wstring::npos) slash = path.size();
    std::wstring part = path.substr(i, slash - i);
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    i = slash + 1;
  }
  std::wstring out;
  for (const std::wstring& part : parts) out += L"/" + part;
  if (out.empty()) out = L"/";
  return ResolveLinks(out);
}

std::wstring Resolve(const std::wstring& typed) {
  if (IsPlain(typed, false)) return ResolveLinks(typed);
  std::wstring path = ExpandVariables(typed);
  if (path == L"~" || path.rfind(L"~/", 0) == 0) path = Env(L"HOME") + path.substr(1);
  return Canonical(path);
}

#endif

}  // namespace

std::wstring CanonicalPath(const std::wstring& path) {
  return path.empty() ? path : Canonical(path);
}

}  // namespace sim

XSI::CString XSI::CUtils::ResolvePath(const CString& path) {
  SIM_TRACE(std::wstring(L"CUtils::ResolvePath(") + path.GetWideString() + L")");
  if (path.IsEmpty()) return CString();
  return CString(sim::Resolve(path.GetWideString()).c_str());
}
