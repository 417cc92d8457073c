// Change events for one file: inotify, ReadDirectoryChangesW.
#include "os/file_events.h"

#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "xsisim/control.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#endif

namespace fs = std::filesystem;

namespace {

fs::path PathOf(const std::wstring& name) {
#if defined(_WIN32)
  return fs::path(name);
#else
  return fs::u8path(xsisim::Utf8(name));
#endif
}

// The folders to watch, each with the name in it: the file's, and where the
// file is a link, its target's.
struct Watched {
  fs::path folder, name;
};

std::vector<Watched> WhatToWatch(const fs::path& file) {
  std::vector<Watched> out;
  std::error_code error;
  const fs::path absolute = fs::absolute(file, error);
  const fs::path own = error ? file : absolute;
  out.push_back({own.parent_path(), own.filename()});
  const fs::path target = fs::canonical(own, error);
  if (!error && target.parent_path() != fs::canonical(own.parent_path(), error))
    out.push_back({target.parent_path(), target.filename()});
  return out;
}

#if defined(_WIN32)
// One folder's change notifications (its subfolders' too when asked), read a
// batch at a time into its buffer; its event is set when a batch is in.
struct FolderWatch {
  HANDLE handle = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;
  OVERLAPPED overlapped{};
  alignas(DWORD) char buffer[64 * 1024];
  bool pending = false;
  bool subtree = false;

  FolderWatch(const fs::path& folder, bool withSubfolders)
      : handle(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                           nullptr)),
        event(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        subtree(withSubfolders) {}
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch() {
    if (pending) {
      CancelIoEx(handle, &overlapped);
      DWORD ignored = 0;
      GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
    }
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (event) CloseHandle(event);
  }
  // Asks for the next batch; false where the folder gives no events.
  bool Arm() {
    if (handle == INVALID_HANDLE_VALUE || !event) return false;
    overlapped = {};
    overlapped.hEvent = event;
    pending = ReadDirectoryChangesW(handle, buffer, sizeof buffer, subtree ? TRUE : FALSE,
                                    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                        FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_CREATION,
                                    nullptr, &overlapped, nullptr) != 0;
    return pending;
  }
  // Takes the batch that came, each changed name (relative to the folder) to
  // each, and asks for the next. False on an overflow: something changed,
  // the system does not say what.
  template <class Each>
  bool Take(Each each) {
    DWORD size = 0;
    pending = false;
    const bool got = GetOverlappedResult(handle, &overlapped, &size, FALSE) != 0;
    ResetEvent(event);
    if (got && size > 0) {
      for (size_t at = 0;;) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + at);
        each(std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t)));
        if (info->NextEntryOffset == 0) break;
        at += info->NextEntryOffset;
      }
    }
    Arm();
    return got && size > 0;
  }
};

// Waits up to within for the first batch of any of the watches, then takes
// that one and whatever else has come, without waiting again.
template <class Watches, class TakeOne>
void TakeBatches(const Watches& watches, std::chrono::milliseconds within, TakeOne take) {
  std::vector<HANDLE> events;
  for (const auto& w : watches) events.push_back(w->watch.event);
  if (events.empty()) return;
  DWORD timeout = static_cast<DWORD>(within.count());
  for (;;) {
    const DWORD which =
        WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, timeout);
    if (which >= WAIT_OBJECT_0 + events.size()) break;
    take(*watches[which - WAIT_OBJECT_0]);
    timeout = 0;
  }
}
#endif

}  // namespace

#if defined(_WIN32)

struct FileEvents::Impl {
  struct Folder {
    explicit Folder(const Watched& w) : watched(w), watch(w.folder, false) {}
    Watched watched;
    FolderWatch watch;
  };
  fs::path file;
  std::vector<std::unique_ptr<Folder>> folders;

  void Close() { folders.clear(); }
  bool Open(std::string& why) {
    for (const Watched& w : WhatToWatch(file)) {
      folders.push_back(std::make_unique<Folder>(w));
      if (!folders.back()->watch.Arm()) {
        why = "the system gives no change events for " + xsisim::Utf8(w.folder.wstring()) +
              " (error " + std::to_string(GetLastError()) + ")";
        Close();
        return false;
      }
    }
    return true;
  }
};

bool FileEvents::Wait(std::chrono::milliseconds within, bool& done) {
  done = false;
  bool named = false;
  TakeBatches(impl_->folders, within, [&](Impl::Folder& f) {
    const std::wstring watched = f.watched.name.wstring();
    const bool told = f.watch.Take([&](const std::wstring& name) {
      if (CompareStringOrdinal(name.c_str(), -1, watched.c_str(), -1, TRUE) == CSTR_EQUAL) {
        // No "closed after writing" here: a write shows as a modification,
        // and the watch checks that no writer holds the file.
        named = done = true;
      }
    });
    if (!told) named = done = true;  // an overflow: taken as a change
  });
  return named;
}

#else

struct FileEvents::Impl {
  fs::path file;
  int fd = -1;
  struct Folder {
    int watch;
    Watched watched;
  };
  std::vector<Folder> folders;

  ~Impl() { Close(); }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
    folders.clear();
  }
  bool Open(std::string& why) {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
      why = std::string("no inotify: ") + std::strerror(errno);
      return false;
    }
    for (const Watched& w : WhatToWatch(file)) {
      // A network folder's changes made on another machine are not told.
      struct statfs fsInfo;
      if (statfs(w.folder.c_str(), &fsInfo) == 0) {
        const unsigned long type = static_cast<unsigned long>(fsInfo.f_type);
        if (type == 0x6969 /* NFS */ || type == 0xFF534D42 /* CIFS */ ||
            type == 0xFE534D42 /* SMB2 */ || type == 0x517B /* SMB */ ||
            type == 0x65735546 /* FUSE */) {
          why = w.folder.u8string() +
                " is a network or FUSE folder, whose changes may come "
                "without events";
          Close();
          return false;
        }
      }
      const int watch =
          inotify_add_watch(fd, w.folder.c_str(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
      if (watch < 0) {
        why = "no inotify watch on " + w.folder.u8string() + ": " + std::strerror(errno);
        Close();
        return false;
      }
      folders.push_back({watch, w});
    }
    return true;
  }
};

bool FileEvents::Wait(std::chrono::milliseconds within, bool& done) {
  done = false;
  Impl& c = *impl_;
  if (c.fd < 0) return false;
  bool named = false;
  int timeout = static_cast<int>(within.count());
  for (;;) {
    pollfd in = {c.fd, POLLIN, 0};
    const int ready = poll(&in, 1, timeout);
    if (ready <= 0) break;  // the time, or a signal (Ctrl-C): the caller looks
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    const ssize_t n = read(c.fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        named = done = true;
        continue;
      }
      for (const Impl::Folder& f : c.folders) {
        if (f.watch != e->wd) continue;
        // The folder itself went or moved: a change to look at.
        const bool folder = (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
        if (!folder && (e->len == 0 || f.watched.name != fs::path(e->name))) continue;
        named = true;
        // A file made in place is complete once closed after writing; a
        // link made in place, at once.
        std::error_code error;
        if (e->mask & IN_CREATE)
          done = done || fs::is_symlink(f.watched.folder / e->name, error);
        else if (e->mask & ~(IN_MODIFY | IN_ATTRIB))
          done = true;
      }
    }
    timeout = 0;  // whatever else has come, without waiting again
  }
  return named;
}

#endif

FileEvents::FileEvents() : impl_(std::make_unique<Impl>()) {}
FileEvents::~FileEvents() = default;

bool FileEvents::Start(const std::wstring& file, std::string& why) {
  impl_->Close();
  impl_->file = PathOf(file);
  return impl_->Open(why);
}

bool FileEvents::Active() const {
#if defined(_WIN32)
  return !impl_->folders.empty();
#else
  return impl_->fd >= 0;
#endif
}

void FileEvents::Follow() {
  if (!Active()) return;
  const std::vector<Watched> now = WhatToWatch(impl_->file);
  bool same = now.size() == impl_->folders.size();
  for (size_t i = 0; same && i < now.size(); ++i)
#if defined(_WIN32)
    same = now[i].folder == impl_->folders[i]->watched.folder;
#else
    same = now[i].folder == impl_->folders[i].watched.folder;
#endif
  if (same) return;
  std::string ignored;
  impl_->Close();
  impl_->Open(ignored);
}

// ---- Source folders ----------------------------------------------------------------

namespace {

// Folders a build writes into, or a tool's own: no source there.
bool LeftOut(const fs::path& folder) {
  const std::string name = folder.filename().u8string();
  return (!name.empty() && name[0] == '.' && name != "." && name != "..") ||
         name.rfind("build", 0) == 0;
}

}  // namespace

#if defined(_WIN32)

struct SourceEvents::Impl {
  struct Folder {
    explicit Folder(const fs::path& r) : root(r), watch(r, true) {}
    fs::path root;
    FolderWatch watch;
  };
  std::vector<std::unique_ptr<Folder>> folders;
};

bool SourceEvents::Start(const std::vector<std::wstring>& folders, std::string& why) {
  for (const std::wstring& name : folders) {
    impl_->folders.push_back(std::make_unique<Impl::Folder>(PathOf(name)));
    if (!impl_->folders.back()->watch.Arm()) {
      why = "no change events for the folder " + xsisim::Utf8(name) + " (error " +
            std::to_string(GetLastError()) + ")";
      return false;
    }
  }
  return true;
}

bool SourceEvents::Wait(std::chrono::milliseconds within, std::string& changed) {
  bool any = false;
  TakeBatches(impl_->folders, within, [&](Impl::Folder& f) {
    const bool told = f.watch.Take([&](const std::wstring& changedName) {
      const fs::path name(changedName);
      bool skipped = false;
      for (fs::path part = name.parent_path(); !part.empty() && !skipped;
           part = part.parent_path()) {
        skipped = LeftOut(part);
        if (part == part.parent_path()) break;
      }
      if (!skipped) {
        any = true;
        changed = xsisim::Utf8((f.root / name).wstring());
      }
    });
    if (!told) {
      any = true;  // too many to tell: a change all the same
      changed = xsisim::Utf8(f.root.wstring());
    }
  });
  return any;
}

#else

struct SourceEvents::Impl {
  int fd = -1;
  std::map<int, fs::path> folders;  // by watch
  ~Impl() {
    if (fd >= 0) close(fd);
  }
  // The folder and those under it, but those left out.
  bool Add(const fs::path& folder, std::string& why) {
    const int watch = inotify_add_watch(
        fd, folder.c_str(),
        IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ONLYDIR);
    if (watch < 0) {
      why = "no change events for the folder " + folder.u8string() + ": " + std::strerror(errno);
      return false;
    }
    folders[watch] = folder;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      if (it->is_directory(error) && !it->is_symlink(error) && !LeftOut(it->path()))
        if (!Add(it->path(), why)) return false;
    return true;
  }
};

bool SourceEvents::Start(const std::vector<std::wstring>& folders, std::string& why) {
  impl_->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl_->fd < 0) {
    why = std::string("no inotify: ") + std::strerror(errno);
    return false;
  }
  for (const std::wstring& folder : folders) {
    std::error_code error;
    if (!fs::is_directory(PathOf(folder), error)) {
      why = xsisim::Utf8(folder) + " is not a folder";
      return false;
    }
    if (!impl_->Add(PathOf(folder), why)) return false;
  }
  return true;
}

bool SourceEvents::Wait(std::chrono::milliseconds within, std::string& changed) {
  Impl& c = *impl_;
  if (c.fd < 0) return false;
  bool any = false;
  int timeout = static_cast<int>(within.count());
  for (;;) {
    pollfd in = {c.fd, POLLIN, 0};
    if (poll(&in, 1, timeout) <= 0) break;
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    const ssize_t n = read(c.fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      const auto folder = c.folders.find(e->wd);
      if (folder == c.folders.end() || e->len == 0) continue;
      const fs::path path = folder->second / e->name;
      if (e->mask & IN_ISDIR) {
        // A new folder's files are sources too; a folder alone is no change.
        std::string ignored;
        if ((e->mask & (IN_CREATE | IN_MOVED_TO)) && !LeftOut(path)) c.Add(path, ignored);
        continue;
      }
      any = true;
      changed = path.u8string();
    }
    timeout = 0;
  }
  return any;
}

#endif

SourceEvents::SourceEvents() : impl_(std::make_unique<Impl>()) {}
SourceEvents::~SourceEvents() = default;
