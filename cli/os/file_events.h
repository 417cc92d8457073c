// Change events for one file: the system tells of each change in the file's
// folder (inotify on Linux, ReadDirectoryChangesW on Windows), so a watch
// need not look at the file again and again. Renames into place,
// replacements, deletions and recreations are all changes in the folder;
// where the file is a link, the folder of the file it names is watched too.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace cli {

class FileEvents {
 public:
  FileEvents();
  ~FileEvents();
  FileEvents(const FileEvents&) = delete;
  FileEvents& operator=(const FileEvents&) = delete;

  // Starts watching the file's folder (and its link target's). False, with
  // why, where the system gives no events there (no support, a network
  // folder whose changes on another machine would not be told).
  bool Start(const std::wstring& file, std::string& why);
  bool Active() const;
  // Waits up to within for an event about the file: true when one came (all
  // that had come are taken). A change that is complete (the file closed
  // after writing, renamed or linked into place, deleted) sets done; a
  // write still going on (a modification) does not.
  bool Wait(std::chrono::milliseconds within, bool& done);
  // True where done is the system's own word that the change is complete
  // (inotify's close after writing, rename into place): such a change needs
  // no settle time. Windows tells of changes, not of their end.
  bool TellsComplete() const;
  // After a change: the link target may be another file now.
  void Follow();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Change events for the files under folders, their subfolders included
// (sources a build reads): a file written and closed, made, deleted or
// renamed. Hidden folders and those whose name starts with "build" are left
// out, where a build's own output would start the next build.
class SourceEvents {
 public:
  SourceEvents();
  ~SourceEvents();
  SourceEvents(const SourceEvents&) = delete;
  SourceEvents& operator=(const SourceEvents&) = delete;

  // False, with why, when a folder is none or gives no events.
  bool Start(const std::vector<std::wstring>& folders, std::string& why);
  // Waits up to within for a change; true when one came (all that had come
  // are taken), with the name of one changed file.
  bool Wait(std::chrono::milliseconds within, std::string& changed);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What both systems' watches share.
namespace fileevents {

// A folder to watch, with the name in it that matters.
struct Watched {
  std::filesystem::path folder, name;
};
// For a file: its folder, and where the file is a link, its target's.
std::vector<Watched> WhatToWatch(const std::filesystem::path& file);
// Folders a build writes into, or a tool's own: no source there (hidden, or
// a name that starts with "build").
bool LeftOut(const std::filesystem::path& folder);

}  // namespace fileevents

}  // namespace cli
