// CUtils::ResolvePath: the host's one rule for turning a typed path into the
// file it names.
#include "platform/paths.h"

#include <cstdlib>
#include <string>

#include "model/host.h"
#include "platform/text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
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

std::wstring Canonical(const std::wstring& given) {
  namespace fs = std::filesystem;
  fs::path path(ToUtf8(given));
  if (path.is_relative()) {
    std::error_code error;
    fs::path cwd = fs::current_path(error);
    // A working folder that cannot be read leaves the path relative: it
    // names no file rather than a file under another folder.
    if (!error) path = cwd / path;
  }
  // The system's answer where the file exists: ".." after a link goes where
  // the link points, as opening the file would.
  if (char* real = realpath(path.c_str(), nullptr)) {
    std::wstring out = FromUtf8(real);
    std::free(real);
    return out;
  }
  path = path.lexically_normal();
  std::string text = path.string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return FromUtf8(text);
}

std::wstring Resolve(const std::wstring& typed) {
  std::wstring path = ExpandVariables(typed);
  if (path == L"~" || path.rfind(L"~/", 0) == 0) {
    // HOME, else the account's own home folder; with neither, "~" stays a
    // name rather than becoming the root.
    std::wstring home = Env(L"HOME");
    if (home.empty())
      if (const struct passwd* account = getpwuid(getuid()))
        if (account->pw_dir) home = FromUtf8(account->pw_dir);
    if (!home.empty()) path = home + path.substr(1);
  }
  return Canonical(path);
}

#endif

}  // namespace

std::wstring CanonicalPath(const std::wstring& path) {
  return path.empty() ? path : Canonical(path);
}

CanonicalFile CanonicalFile::Of(const std::wstring& path) {
  CanonicalFile file;
  file.path_ = CanonicalPath(path);
  if (file.path_.empty()) return file;
#if defined(_WIN32)
  HANDLE h =
      CreateFileW(file.path_.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      file.problem_ = L"error " + std::to_wstring(error);
    return file;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool got = GetFileInformationByHandle(h, &info) != 0;
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  if (!got) return file;
  file.known_ = true;
  file.device_ = info.dwVolumeSerialNumber;
  file.index_ = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  file.kind_ = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder
               : type == FILE_TYPE_DISK                           ? Kind::Regular
                                                                  : Kind::Other;
#else
  struct stat st;
  if (stat(ToUtf8(file.path_).c_str(), &st) != 0) {
    if (errno != ENOENT) file.problem_ = FromUtf8(std::strerror(errno));
    return file;
  }
  file.known_ = true;
  file.device_ = static_cast<unsigned long long>(st.st_dev);
  file.index_ = static_cast<unsigned long long>(st.st_ino);
  file.kind_ = S_ISREG(st.st_mode) ? Kind::Regular
               : S_ISDIR(st.st_mode) ? Kind::Folder
                                     : Kind::Other;
#endif
  return file;
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
#if defined(_WIN32)
  return EqualNoCase(a, b);
#else
  return a == b;
#endif
}

}  // namespace sim

XSI::CString XSI::CUtils::ResolvePath(const CString& path) {
  SIM_TRACE(std::wstring(L"CUtils::ResolvePath(") + path.GetWideString() + L")");
  if (path.IsEmpty()) return CString();
  return CString(sim::Resolve(path.GetWideString()).c_str());
}
