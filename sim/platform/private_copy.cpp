// Private copies of plug-in files, and the sweep of those a dead process left.
#if defined(_WIN32)
// rand_s: the system's random numbers, as the CRT declares them when asked
// (before any header brings in stdlib.h).
#define _CRT_RAND_S
#endif

#include "platform/private_copy.h"

#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/text.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

}  // namespace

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
  if (kill(static_cast<pid_t>(pid), 0) != 0) return errno == EPERM;
#if defined(__linux__)
  // A zombie (killed, not yet reaped) runs no more: "PID (NAME) Z ...".
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = open(stat.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[512];
    const ssize_t got = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (got > 0) {
      buffer[got] = '\0';
      const char* end = std::strrchr(buffer, ')');
      if (end && end[1] == ' ' && end[2] == 'Z') return false;
    }
  }
#endif
  return true;
#endif
}

namespace {

// 64 bits no one can guess, for a copy's name.
bool RandomToken(std::uint64_t& token) {
#if defined(_WIN32)
  unsigned int high = 0, low = 0;
  if (rand_s(&high) != 0 || rand_s(&low) != 0) return false;
  token = (static_cast<std::uint64_t>(high) << 32) | low;
  return true;
#else
  unsigned char bytes[8];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  token = 0;
  for (unsigned char byte : bytes) token = (token << 8) | byte;
  return true;
#endif
}

std::wstring HexToken(std::uint64_t token) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring out(16, L'0');
  for (int i = 15; i >= 0; --i, token >>= 4) out[static_cast<size_t>(i)] = kDigits[token & 0xF];
  return out;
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

// What a copy's name says: the process that made it and, when the name
// records it, the size it was written with.
struct CopyName {
  unsigned long pid = 0;  // 0: not a copy's name
  bool sized = false;
  std::uint64_t size = 0;
};

bool Digits(const std::wstring& text, bool hex) {
  if (text.empty()) return false;
  for (wchar_t c : text)
    if (!(hex ? std::iswxdigit(static_cast<wint_t>(c)) : std::iswdigit(static_cast<wint_t>(c))))
      return false;
  return true;
}

// Decimal digits as a number; false when they do not fit.
bool Number(const std::wstring& digits, std::uint64_t limit, std::uint64_t& value) {
  value = 0;
  for (wchar_t c : digits) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - L'0');
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// The copy's name of that original: "PID-N" (earlier hosts) or
// "PID-TOKEN-SIZE" between the stem and the extension.
CopyName ParseCopy(const std::wstring& copy, const std::wstring& stem,
                   const std::wstring& extension) {
  CopyName out;
  const std::wstring head = L".~" + stem + L".";
  if (copy.size() <= head.size() + extension.size() || copy.compare(0, head.size(), head) != 0 ||
      copy.compare(copy.size() - extension.size(), extension.size(), extension) != 0)
    return out;
  const std::wstring middle =
      copy.substr(head.size(), copy.size() - head.size() - extension.size());
  const size_t dash = middle.find(L'-');
  if (dash == std::wstring::npos) return out;
  const std::wstring pid = middle.substr(0, dash);
  const std::wstring rest = middle.substr(dash + 1);
  const size_t second = rest.find(L'-');
  const std::wstring token = rest.substr(0, second);
  std::uint64_t value = 0;
  if (!Digits(pid, false) || !Number(pid, 0xFFFFFFFFull, value) || value == 0) return out;
  if (second == std::wstring::npos) {
    if (!Digits(token, false)) return out;
  } else {
    const std::wstring size = rest.substr(second + 1);
    if (!Digits(token, true) || !Digits(size, false) || !Number(size, UINT64_MAX, out.size))
      return out;
    out.sized = true;
  }
  out.pid = static_cast<unsigned long>(value);
  return out;
}

// Whether the entry is a copy this user's host wrote and could delete: a
// regular file (no link, no folder) of this user's, of one link, as long as
// its name says. Anything else with a fitting name is left alone.
bool IsOwnCopy(const fs::path& path, const CopyName& name) {
  if (!name.sized) return false;
#if defined(_WIN32)
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  const std::uint64_t size =
      (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return size == name.size;
#else
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return false;
  return S_ISREG(status.st_mode) && status.st_uid == geteuid() && status.st_nlink == 1 &&
         static_cast<std::uint64_t>(status.st_size) == name.size;
#endif
}

// What a dead process left of that original's copies (a host that crashed
// with the plug-in loaded, or one killed): at each copy, since such a
// process may have died since the last.
void Sweep(const fs::path& original) {
  std::wstring stem, extension;
  Split(WideName(original.filename()), stem, extension);
  std::error_code error;
  fs::directory_iterator it(original.parent_path(), error), end;
  for (; !error && it != end; it.increment(error)) {
    const CopyName name = ParseCopy(WideName(it->path().filename()), stem, extension);
    if (name.pid == 0 || ProcessRuns(name.pid) || !IsOwnCopy(it->path(), name)) continue;
#if defined(_WIN32)
    DeleteFileW(it->path().c_str());
#else
    // A link put there since is unlinked itself, never what it names.
    unlink(it->path().c_str());
#endif
  }
}

#if defined(_WIN32)
std::wstring ErrorText(DWORD code) {
  if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) return L"no space left";
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message;
  if (length != 0 && text) message.assign(text, length);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  return message.empty() ? L"error " + std::to_wstring(code) : message;
}

// The original, opened for reading only while it is copied.
class Source {
 public:
  explicit Source(const fs::path& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Source() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE handle_;
};

// Copies into a new file at that name; "exists" when the name is taken.
bool WriteCopy(Source& source, const fs::path& to, bool& exists, std::wstring& failure) {
  exists = false;
  // CREATE_NEW never opens what is there, a reparse point included.
  HANDLE out = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    failure = ErrorText(code);
    return false;
  }
  LARGE_INTEGER start = {};
  SetFilePointerEx(source.handle_, start, nullptr, FILE_BEGIN);
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(source.handle_, buffer, sizeof buffer, &got, nullptr)) {
      failure = ErrorText(GetLastError());
      ok = false;
      break;
    }
    if (got == 0) break;
    DWORD put = 0;
    if (!WriteFile(out, buffer, got, &put, nullptr) || put != got) {
      failure = ErrorText(GetLastError());
      ok = false;
      break;
    }
  }
  if (!CloseHandle(out) && ok) {
    failure = ErrorText(GetLastError());
    ok = false;
  }
  if (!ok) DeleteFileW(to.c_str());
  return ok;
}
#else
std::wstring ErrorText(int code) {
  if (code == ENOSPC) return L"no space left";
  return FromUtf8(std::strerror(code));
}

class Source {
 public:
  explicit Source(const fs::path& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Source() {
    if (fd_ >= 0) close(fd_);
  }
  int fd_;
};

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteCopy(Source& source, const fs::path& to, bool& exists, std::wstring& failure) {
  exists = false;
  // Only a new file: never one already there, never through a link.
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU);
  if (out < 0) {
    exists = errno == EEXIST;
    failure = ErrorText(errno);
    return false;
  }
  bool ok = lseek(source.fd_, 0, SEEK_SET) == 0;
  if (!ok) failure = ErrorText(errno);
  char buffer[1 << 16];
  while (ok) {
    const ssize_t got = read(source.fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || !WriteAll(out, buffer, static_cast<size_t>(got > 0 ? got : 0))) {
      failure = ErrorText(errno);
      ok = false;
    }
    if (got <= 0) break;
  }
  if (close(out) != 0 && ok) {
    failure = ErrorText(errno);
    ok = false;
  }
  if (!ok) unlink(to.c_str());
  return ok;
}
#endif

// The size the copy will have: the original's as it is opened.
bool SizeOf(const Source& source, std::uint64_t& size, std::wstring& failure) {
#if defined(_WIN32)
  LARGE_INTEGER value;
  if (source.handle_ == INVALID_HANDLE_VALUE || !GetFileSizeEx(source.handle_, &value)) {
    failure = ErrorText(GetLastError());
    return false;
  }
  size = static_cast<std::uint64_t>(value.QuadPart);
#else
  struct stat status;
  if (source.fd_ < 0 || fstat(source.fd_, &status) != 0) {
    failure = ErrorText(errno);
    return false;
  }
  size = static_cast<std::uint64_t>(status.st_size);
#endif
  return true;
}

// The copy's size, as it landed.
bool WrittenSize(const fs::path& path, std::uint64_t& size) {
  std::error_code error;
  size = static_cast<std::uint64_t>(fs::file_size(path, error));
  return !error;
}

}  // namespace

bool IsPrivateCopyName(const std::wstring& fileName) {
  if (fileName.compare(0, 2, L".~") != 0) return false;
  // The copy of "NAME.EXT" is ".~NAME.PID-TOKEN-SIZE.EXT": find a part that fits.
  std::wstring stem, extension;
  Split(fileName, stem, extension);
  const size_t dot = stem.find_last_of(L'.');
  if (dot == std::wstring::npos || dot < 3) return false;
  return ParseCopy(fileName, stem.substr(2, dot - 2), extension).pid != 0;
}

bool PrivateCopy::Make(const std::wstring& original, std::wstring& failure) {
  Remove();
  const fs::path from = SystemPath(original);
  Sweep(from);
  std::wstring stem, extension;
  Split(WideName(from.filename()), stem, extension);
  Source source(from);
  std::uint64_t size = 0;
  std::wstring reason;
  // Read and closed at once: the original is never held open.
  if (!SizeOf(source, size, reason)) {
    failure = L"it could not be read for its private copy (" + reason + L")";
    return false;
  }
  // A name taken (by chance, or by someone who guessed) is passed over for
  // another; a few in a row means someone is filling the folder.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::uint64_t token = 0;
    if (!RandomToken(token)) {
      failure = L"its private copy could not be named (no random numbers)";
      return false;
    }
    const std::wstring name = L".~" + stem + L"." + std::to_wstring(ThisProcess()) + L"-" +
                              HexToken(token) + L"-" + std::to_wstring(size) + extension;
    const fs::path to = from.parent_path() / SystemPath(name);
    bool exists = false;
    if (!WriteCopy(source, to, exists, reason)) {
      if (exists) continue;
      failure = L"its private copy " + WideName(to) + L" could not be made (" + reason + L")";
      return false;
    }
    std::uint64_t written = 0;
    if (!WrittenSize(to, written) || written != size) {
      // The file changed while it was copied: the copy is not what the name says.
      std::error_code ignored;
      fs::remove(to, ignored);
      failure = L"its private copy " + WideName(to) +
                L" could not be made (the file changed while it was copied)";
      return false;
    }
    path_ = WideName(to);
    return true;
  }
  failure = L"its private copy could not be made (every name tried was taken)";
  return false;
}

void PrivateCopy::Remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove(SystemPath(path_), ignored);
  path_.clear();
}

}  // namespace sim
