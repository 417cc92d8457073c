// Private copies of plug-in files: the host can load a copy of a library
// file instead of the file itself, so that the file stays free to be
// rewritten in place, replaced, or (on Windows, where a loaded library's
// file is locked) written at all while its plug-in is loaded.
#pragma once

#include <string>

namespace sim {

// This process's id; whether the process of an id runs (one that may not be
// asked about is taken as running, a zombie as ended): what the sweeps of
// what dead hosts left go by.
unsigned long ThisProcess();
bool ProcessRuns(unsigned long pid);

// A copy of a file beside it, ".~NAME.PID-TOKEN-SIZE.EXT" (TOKEN random,
// so no one can place a file or a link at the name first; SIZE the copy's
// bytes, so that a sweep takes only what it could have written), deleted
// when this goes. Beside the original, so that what the library finds next
// to itself is what the original would. The copy is always a new file:
// another name is tried when one is taken, and nothing is ever overwritten
// or followed.
class PrivateCopy {
 public:
  PrivateCopy() = default;
  ~PrivateCopy() { Remove(); }
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;

  // Copies the file; false, with the reason (a sentence part without its
  // final period), when it cannot. First sweeps the folder of the copies that
  // processes no longer running left of that file: regular files of this
  // user's, of one link, whose size is the one their name records; never a
  // folder, a link or anyone else's file.
  bool Make(const std::wstring& original, std::wstring& failure);
  // The copy's name; empty when none was made.
  const std::wstring& Path() const { return path_; }
  // Deletes the copy. A library still mapped from it keeps working (Linux);
  // on Windows its file cannot go until the library does, and a later sweep
  // takes it.
  void Remove();

 private:
  std::wstring path_;
};

// Whether the name is one of those copies' (".~NAME.PID-TOKEN-SIZE.EXT",
// or ".~NAME.PID-N.EXT" as earlier hosts named them).
bool IsPrivateCopyName(const std::wstring& fileName);

}  // namespace sim
