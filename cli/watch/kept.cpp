// The last good build's copies, in a folder of the watch's own.
#include "watch/kept.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <system_error>
#include <vector>

#include "xsisim/control.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

namespace fs = std::filesystem;

// An array and not a pointer, so that sizeof gives its length; the names built from it read
// prefix, process number, "-", token.
const char kPrefix[] = ".~xsisim-kept.";

// Sixteen hex digits from two random 32-bit words, the lowest four bits of each first: a word
// 0x1234ABCD gives "dcba4321".
std::string Token() {
  std::random_device random;
  static const char hex[] = "0123456789abcdef";
  std::string token;
  for (int word = 0; word < 2; ++word) {
    std::uint32_t bits = random();
    for (int nibble = 0; nibble < 8; ++nibble, bits >>= 4) token += hex[bits & 15];
  }
  return token;
}

// The process a kept folder's name says made it; 0 when the name is no
// kept folder's.
unsigned long FolderProcess(const std::string& name) {
  // Less one for the terminating null that sizeof counts.
  const size_t prefix = sizeof kPrefix - 1;
  if (name.compare(0, prefix, kPrefix) != 0) return 0;
  const size_t dash = name.find('-', prefix);
  // Both sides of the dash must hold something, and the number at most ten digits, as many as
  // 4294967295 has. ".~xsisim-kept.4711-9f" passes and gives 4711; ".~xsisim-kept.-9f" and
  // ".~xsisim-kept.4711-" give 0.
  if (dash == std::string::npos || dash == prefix || dash - prefix > 10 || dash + 1 == name.size())
    return 0;
  unsigned long pid = 0;
  for (size_t i = prefix; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    pid = pid * 10 + static_cast<unsigned long>(name[i] - '0');
  }
  for (size_t i = dash + 1; i < name.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return 0;
  return pid;
}

// A folder of this user's, itself (no link): what the watch made.
bool OwnFolder(const fs::path& path) {
#if defined(_WIN32)
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // A link or junction to a folder carries the directory attribute too; the reparse attribute
  // tells it apart.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  struct stat status;
  // lstat describes a link itself, so a link to a folder fails S_ISDIR here, where stat would let
  // it pass.
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid();
#endif
}

// Removes what the folder holds (its files and links, each itself: never
// what a link names; a folder in it, the copy's own, likewise, one level
// down), then the folder.
void RemoveFolder(const fs::path& folder, bool withCopies = true) {
  std::error_code error;
  // Listed in full before anything is removed, so that the removals don't disturb the iteration.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(it->path());
  for (const fs::path& entry : entries) {
    std::error_code kind;
    // symlink_status does not follow links: a link to a folder is removed below as a link, and its
    // target is never entered. The nested call passes false, so the descent ends after one level.
    if (withCopies && fs::is_directory(fs::symlink_status(entry, kind))) {
      RemoveFolder(entry, false);
      continue;
    }
#if defined(_WIN32)
    DeleteFileW(entry.c_str());
#else
    unlink(entry.c_str());
#endif
  }
  fs::remove(folder, error);  // only when it is empty now
}

}  // namespace

KeptBuilds::~KeptBuilds() {
  // Empty unless Start made a folder.
  if (!folder_.empty()) RemoveFolder(folder_);
}

bool KeptBuilds::Start(const fs::path& file, std::string& why) {
  // A bare file name has an empty parent path, which could not be listed.
  const fs::path beside = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::error_code error;
  std::vector<fs::path> dead;
  for (fs::directory_iterator it(beside, error), end; !error && it != end; it.increment(error)) {
    const unsigned long pid = FolderProcess(it->path().filename().string());
    // A folder goes only when its name parses, its process no longer runs and it is this user's
    // own; another running watch beside the same file keeps its copies.
    if (pid != 0 && !xsisim::ProcessRuns(pid) && OwnFolder(it->path())) dead.push_back(it->path());
  }
  for (const fs::path& folder : dead) RemoveFolder(folder);
  // Only a name already taken is worth another token; any other failure would repeat, so it ends
  // the attempts.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path folder =
        beside / (std::string(kPrefix) + std::to_string(xsisim::ThisProcess()) + "-" + Token());
#if defined(_WIN32)
    if (CreateDirectoryW(folder.c_str(), nullptr)) {
      folder_ = folder;
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
#else
    // mkdir fails on an existing name, so a folder found there is never adopted; mode 0700 keeps
    // other users out.
    if (mkdir(folder.c_str(), 0700) == 0) {
      folder_ = folder;
      return true;
    }
    if (errno != EEXIST) {
      why = "cannot make a folder for the last good build in " + beside.u8string() + ": " +
            std::strerror(errno);
      return false;
    }
#endif
  }
  if (why.empty()) why = "cannot make a folder for the last good build in " + beside.u8string();
  return false;
}

void KeptBuilds::Drop(const fs::path& copy) const {
  // A copy lies two levels down, in a folder of its own inside folder_; a path elsewhere is left
  // alone.
  if (copy.empty() || copy.parent_path().parent_path() != folder_) return;
#if defined(_WIN32)
  DeleteFileW(copy.c_str());
#else
  unlink(copy.c_str());
#endif
  std::error_code ignored;
  fs::remove(copy.parent_path(), ignored);  // the copy's own folder, empty now
}

bool CopyToNewFile(const fs::path& from, const fs::path& to, std::string& why) {
#if defined(_WIN32)
  // Sharing read, write and delete lets a build write, rename or delete the source while it is
  // being copied.
  HANDLE in = CreateFileW(from.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    why = "cannot read " + from.u8string();
    return false;
  }
  // CREATE_NEW fails when the name exists, so nothing is overwritten, and that failure returns
  // before the deletion below could touch the existing file.
  HANDLE out = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    CloseHandle(in);
    why = "cannot make " + to.u8string();
    return false;
  }
  char buffer[64 * 1024];
  bool ok = true;
  for (;;) {
    DWORD got = 0, put = 0;
    if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr)) ok = false;
    // A successful read of zero bytes is the end of the file.
    if (!ok || got == 0) break;
    if (!WriteFile(out, buffer, got, &put, nullptr) || put != got) ok = false;
  }
  CloseHandle(in);
  CloseHandle(out);
  if (!ok) {
    DeleteFileW(to.c_str());
    why = "cannot copy " + from.u8string();
  }
  return ok;
#else
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    why = "cannot read " + from.u8string() + ": " + std::strerror(errno);
    return false;
  }
  // O_EXCL with O_CREAT refuses an existing name, even a dangling link.
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (out < 0) {
    why = "cannot make " + to.u8string() + ": " + std::strerror(errno);
    close(in);
    return false;
  }
  char buffer[64 * 1024];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    // write may take less than asked: of 65536 bytes it may take 40000, and the next round then
    // writes the other 25536 from there.
    for (ssize_t done = 0; ok && done < got;) {
      const ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0)
        ok = false;
      else
        done += put;
    }
    if (!ok) break;
  }
  // Put into words before the close calls, which may change errno.
  if (!ok) why = "cannot copy " + from.u8string() + ": " + std::strerror(errno);
  close(in);
  // Some file systems report a failed write only at close, so the copy counts as made only after
  // it; an earlier failure keeps its own reason.
  if (close(out) != 0 && ok) {
    ok = false;
    why = "cannot write " + to.u8string() + ": " + std::strerror(errno);
  }
  // A partial copy is never left under the new name.
  if (!ok) unlink(to.c_str());
  return ok;
#endif
}

}  // namespace cli
