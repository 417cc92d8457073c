// File names: the host's one rule for turning a typed path into the file it
// names (CUtils::ResolvePath's), canonical names and file identities.
#include "platform/paths.h"

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <utility>

#include "platform/guard.h"
#include "platform/text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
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
  const char* value = std::getenv(NameToSystem(name).c_str());
  return value ? FromUtf8(value) : std::wstring();
#endif
}

bool IsNameChar(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
         c == L'_';
}

// $NAME, ${NAME} and %NAME%; a variable that is not set is left as written.
// Taken and given back whole when there is nothing to expand: most names.
std::wstring ExpandVariables(std::wstring in) {
  // One pass over the name (find_first_of searches the set for every letter).
  if (std::none_of(in.begin(), in.end(), [](wchar_t c) { return c == L'$' || c == L'%'; }))
    return in;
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

std::wstring Expand(std::wstring typed) { return ExpandVariables(std::move(typed)); }

#else

// A file opened as a name only (O_PATH: nothing is read, so a pipe does not
// block), links followed by the system as opening it for real would.
class OpenedName {
 public:
  explicit OpenedName(const std::string& path)
      : fd_(open(path.c_str(), O_PATH | O_CLOEXEC)), error_(fd_ < 0 ? errno : 0) {}
  ~OpenedName() {
    if (fd_ >= 0) close(fd_);
  }
  OpenedName(const OpenedName&) = delete;
  OpenedName& operator=(const OpenedName&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Error() const { return error_; }
  int Fd() const { return fd_; }
  // The name the system knows the open file by: one call whatever the
  // path's depth (realpath asks once for every folder on the way).
  bool Name(std::string& out) const {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd_);
    char buffer[PATH_MAX];
    const ssize_t n = readlink(link, buffer, sizeof buffer);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer) || buffer[0] != '/') return false;
    out.assign(buffer, static_cast<size_t>(n));
    return true;
  }

 private:
  int fd_;
  int error_;
};

// Absolute against the working folder. A working folder that cannot be read
// leaves the path relative: it names no file rather than a file under
// another folder.
std::filesystem::path Absolute(const std::wstring& given) {
  std::filesystem::path path(NameToSystem(given));
  if (path.is_relative()) {
    std::error_code error;
    std::filesystem::path cwd = std::filesystem::current_path(error);
    if (!error) path = cwd / path;
  }
  return path;
}

// Where the file exists, the system's own name for it: ".." after a link
// goes where the link points. Else the name collapsed as text.
std::wstring CanonicalOf(const std::filesystem::path& path, const OpenedName& opened) {
  std::string name;
  if (opened.IsOpen() && opened.Name(name)) return FromUtf8(name);
  if (opened.IsOpen())  // no /proc: ask folder by folder
    if (char* real = realpath(path.c_str(), nullptr)) {
      std::wstring out = FromUtf8(real);
      std::free(real);
      return out;
    }
  std::string text = path.lexically_normal().string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return FromUtf8(text);
}

std::wstring Canonical(const std::wstring& given) {
  const std::filesystem::path path = Absolute(given);
  const OpenedName opened(path.string());
  return CanonicalOf(path, opened);
}

std::wstring Expand(std::wstring typed) {
  std::wstring path = ExpandVariables(std::move(typed));
  if (path == L"~" || path.rfind(L"~/", 0) == 0) {
    // HOME, else the account's own home folder; with neither, "~" stays a
    // name rather than becoming the root.
    std::wstring home = Env(L"HOME");
    if (home.empty())
      if (const struct passwd* account = getpwuid(getuid()))
        if (account->pw_dir) home = FromUtf8(account->pw_dir);
    if (!home.empty()) path = home + path.substr(1);
  }
  return path;
}

#endif

}  // namespace

std::wstring CanonicalPath(const std::wstring& path) {
  return path.empty() ? path : Canonical(path);
}

namespace {
#if defined(_WIN32)
// Identity and kind of the file at a canonical name; false when none.
bool Identify(const std::wstring& path, unsigned long long& device, unsigned long long& index,
              CanonicalFile::Kind& kind, std::wstring& problem) {
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      problem = L"error " + std::to_wstring(error);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool got = GetFileInformationByHandle(h, &info) != 0;
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  if (!got) return false;
  device = info.dwVolumeSerialNumber;
  index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? CanonicalFile::Kind::Folder
         : type == FILE_TYPE_DISK                           ? CanonicalFile::Kind::Regular
                                                            : CanonicalFile::Kind::Other;
  return true;
}
#else
void Describe(const struct stat& st, unsigned long long& device, unsigned long long& index,
              CanonicalFile::Kind& kind) {
  device = static_cast<unsigned long long>(st.st_dev);
  index = static_cast<unsigned long long>(st.st_ino);
  kind = S_ISREG(st.st_mode) ? CanonicalFile::Kind::Regular
         : S_ISDIR(st.st_mode) ? CanonicalFile::Kind::Folder
                               : CanonicalFile::Kind::Other;
}
#endif
}  // namespace

const std::wstring& CanonicalFile::NoPath() {
  static const std::wstring none;
  return none;
}

CanonicalFile CanonicalFile::Of(const std::wstring& path) {
  CanonicalFile file;
  if (path.empty()) return file;
#if defined(_WIN32)
  file.SetPath(Canonical(path));
  file.known_ = Identify(file.Path(), file.device_, file.index_, file.kind_, file.problem_);
#else
  // One open of the name gives the file's canonical name, identity and kind.
  const std::filesystem::path absolute = Absolute(path);
  const OpenedName opened(absolute.string());
  file.SetPath(CanonicalOf(absolute, opened));
  struct stat st;
  if (opened.IsOpen() && fstat(opened.Fd(), &st) == 0 && st.st_nlink == 0 && S_ISREG(st.st_mode)) {
    // A deleted file that an open descriptor still names (/proc/self/fd/N):
    // its name reads ".../x.so (deleted)", which may be another file.
    file.SetPath(FromUtf8(absolute.string()));
    file.problem_ = L"the file was deleted; only an open descriptor still reaches it";
  } else if (opened.IsOpen() && fstat(opened.Fd(), &st) == 0) {
    file.known_ = true;
    Describe(st, file.device_, file.index_, file.kind_);
  } else if (!opened.IsOpen() && opened.Error() != ENOENT) {
    file.problem_ = FromUtf8(std::strerror(opened.Error()));
  }
#endif
  return file;
}

CanonicalFile FileNames::Of(const std::wstring& path) {
#if defined(_WIN32)
  return CanonicalFile::Of(path);
#else
  // A relative name means another file when the working folder changes.
  if (path.empty() || path[0] != L'/') return CanonicalFile::Of(path);
  const unsigned long long stretch = RunningCode::Stretch();
  auto it = known_.find(path);
  if (stretch != 0 && it != known_.end() && it->second.stretch == stretch) return it->second.file;
  struct stat st;
  if (stat(NameToSystem(path).c_str(), &st) != 0) {
    if (it != known_.end()) known_.erase(it);
    return CanonicalFile::Of(path);  // with the system's reason
  }
  if (it != known_.end()) {
    const CanonicalFile& file = it->second.file;
    if (file.known_ && file.device_ == static_cast<unsigned long long>(st.st_dev) &&
        file.index_ == static_cast<unsigned long long>(st.st_ino) &&
        it->second.changedSeconds == st.st_ctim.tv_sec &&
        it->second.changedNanoseconds == st.st_ctim.tv_nsec) {
      it->second.stretch = stretch;
      return file;
    }
  }
  if (known_.size() >= 256) known_.clear();
  CanonicalFile file = CanonicalFile::Of(path);
  const Known known{file, st.st_ctim.tv_sec, st.st_ctim.tv_nsec, stretch};
  // The canonical name, named next (the resolved name passed back), is the
  // same file with the same look at it.
  if (file.known_ && file.Path() != path) known_[file.Path()] = known;
  known_[path] = known;
  return file;
#endif
}

CanonicalFile ResolveTyped(std::wstring typed, FileNames& names) {
  return names.Of(Expand(std::move(typed)));
}

std::wstring CanonicalFile::ComparedName(const std::wstring& path) {
  std::wstring name = path;
#if defined(_WIN32)
  // SameFile compares names as EqualNoCase does.
  for (wchar_t& c : name)
    c = c < 0x80 ? (c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c)
                 : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
#endif
  return name;
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
#if defined(_WIN32)
  return EqualNoCase(a, b);
#else
  return a == b;
#endif
}

}  // namespace sim
