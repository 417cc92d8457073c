// Change events on Linux: inotify.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "os/file_events.h"
#include "xsisim/control.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

fs::path PathOf(const std::wstring& name) { return fs::u8path(xsisim::Utf8(name)); }

using fileevents::LeftOut;
using fileevents::Watched;
using fileevents::WhatToWatch;

}  // namespace

// The watch on one file: a single inotify descriptor and one entry per watched folder. An fd of -1
// means inactive, and then folders is empty.
struct FileEvents::Impl {
  fs::path file;
  int fd = -1;
  struct Folder {
    int watch;
    Watched watched;
  };
  std::vector<Folder> folders;

  ~Impl() { Close(); }
  // Closing the descriptor drops its watches in the kernel, so the entries go with it. It may be
  // called again at no cost.
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
    folders.clear();
  }
  // Watches all the folders or none: each failure after the descriptor is made closes it, so
  // Active is false whenever this returns false. Expects a closed state, hence the Close before
  // each call.
  bool Open(std::string& why) {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
      why = std::string("no inotify: ") + std::strerror(errno);
      return false;
    }
    for (const Watched& w : WhatToWatch(file)) {
      // A network folder's changes made on another machine are not told.
      struct statfs fsInfo;
      // Where statfs itself fails, the folder is not refused here; adding the watch below then has
      // its own say.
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
    // The first turn waits up to the caller's time; later turns have a timeout of 0 and end here
    // once the queue is empty.
    if (ready <= 0) break;  // the time, or a signal (Ctrl-C): the caller looks
    // The records are read in place, hence the alignment. The size holds at least 16 events with
    // the longest names, and a read returns whole events only.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    const ssize_t n = read(c.fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      // Moves on before the checks below, whose continue would otherwise stay on the same event.
      // The len field counts the padding after the name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      // The queue overflowed and events were lost. This event belongs to no watch, so it has to be
      // caught before the folders are matched, and it counts as a complete change.
      if (e->mask & IN_Q_OVERFLOW) {
        named = done = true;
        continue;
      }
      for (const Impl::Folder& f : c.folders) {
        if (f.watch != e->wd) continue;
        // The folder itself went or moved: a change to look at.
        const bool folder = (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
        // Other names in the folder are not this file's business. An event on the folder itself
        // carries no name and is let through by its mask.
        if (!folder && (e->len == 0 || f.watched.name != fs::path(e->name))) continue;
        named = true;
        // A file made in place is complete once closed after writing; a
        // link made in place, at once.
        std::error_code error;
        // A regular file just created leaves done as it was, for its close after writing is still
        // to come. Earlier events of the same call keep their say: done is never set back to false
        // in the loop.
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

FileEvents::FileEvents() : impl_(std::make_unique<Impl>()) {}
FileEvents::~FileEvents() = default;

bool FileEvents::Start(const std::wstring& file, std::string& why) {
  // Allows a second Start, for another file, on the same object.
  impl_->Close();
  impl_->file = PathOf(file);
  return impl_->Open(why);
}

bool FileEvents::Active() const { return impl_->fd >= 0; }

bool FileEvents::TellsComplete() const { return true; }

void FileEvents::Follow() {
  if (!Active()) return;
  const std::vector<Watched> now = WhatToWatch(impl_->file);
  // Only the folders are compared, in order. While they are the same the descriptor stays, and
  // with it the events already queued, which reopening would lose.
  bool same = now.size() == impl_->folders.size();
  for (size_t i = 0; same && i < now.size(); ++i)
    same = now[i].folder == impl_->folders[i].watched.folder;
  if (same) return;
  std::string ignored;
  impl_->Close();
  // If this fails the watch is left inactive; the reason is dropped and Active tells the caller.
  impl_->Open(ignored);
}

// ---- Source folders ----------------------------------------------------------------

struct SourceEvents::Impl {
  int fd = -1;
  // An event brings only its watch number and a bare name; this map supplies the folder to build
  // the full path. inotify does not look into subfolders, so each has its own entry.
  std::map<int, fs::path> folders;  // by watch
  ~Impl() {
    if (fd >= 0) close(fd);
  }
  // The folder and those under it, but those left out.
  bool Add(const fs::path& folder, std::string& why) {
    // IN_MODIFY is left out, so a long write is not told piece by piece but when the file is
    // closed.
    const int watch = inotify_add_watch(
        fd, folder.c_str(),
        IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ONLYDIR);
    if (watch < 0) {
      why = "no change events for the folder " + folder.u8string() + ": " + std::strerror(errno);
      return false;
    }
    // The watch is in place before the folder is listed, so a subfolder made meanwhile is found by
    // the listing, by an event, or by both. Adding one twice yields the same watch number and just
    // rewrites its entry.
    folders[watch] = folder;
    std::error_code error;
    // Linked folders are not entered, which also keeps a link to a parent from recursing without
    // end. A listing that fails ends the scan but not the watch.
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
  // LeftOut is not asked about the folders given here, only about those under them: a folder named
  // build is watched when passed by name.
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
      // Skips events without a name, such as the one that tells that a watch is gone, and those
      // whose watch is not in the map.
      if (folder == c.folders.end() || e->len == 0) continue;
      const fs::path path = folder->second / e->name;
      if (e->mask & IN_ISDIR) {
        // A new folder's files are sources too; a folder alone is no change.
        std::string ignored;
        if ((e->mask & (IN_CREATE | IN_MOVED_TO)) && !LeftOut(path)) c.Add(path, ignored);
        continue;
      }
      any = true;
      // Each event overwrites the last, so the caller gets the latest file of the batch.
      changed = path.u8string();
    }
    timeout = 0;
  }
  return any;
}

SourceEvents::SourceEvents() : impl_(std::make_unique<Impl>()) {}
SourceEvents::~SourceEvents() = default;

}  // namespace cli
