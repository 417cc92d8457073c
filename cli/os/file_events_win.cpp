// Change events on Windows: ReadDirectoryChangesW.
#include <windows.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "os/file_events.h"
#include "xsisim/control.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

fs::path PathOf(const std::wstring& name) { return fs::path(name); }

using fileevents::LeftOut;
using fileevents::Watched;
using fileevents::WhatToWatch;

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

}  // namespace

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

FileEvents::FileEvents() : impl_(std::make_unique<Impl>()) {}
FileEvents::~FileEvents() = default;

bool FileEvents::Start(const std::wstring& file, std::string& why) {
  impl_->Close();
  impl_->file = PathOf(file);
  return impl_->Open(why);
}

bool FileEvents::Active() const { return !impl_->folders.empty(); }

bool FileEvents::TellsComplete() const { return false; }

void FileEvents::Follow() {
  if (!Active()) return;
  const std::vector<Watched> now = WhatToWatch(impl_->file);
  bool same = now.size() == impl_->folders.size();
  for (size_t i = 0; same && i < now.size(); ++i)
    same = now[i].folder == impl_->folders[i]->watched.folder;
  if (same) return;
  std::string ignored;
  impl_->Close();
  impl_->Open(ignored);
}

// ---- Source folders ----------------------------------------------------------------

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

SourceEvents::SourceEvents() : impl_(std::make_unique<Impl>()) {}
SourceEvents::~SourceEvents() = default;

}  // namespace cli
