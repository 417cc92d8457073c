// File names as the host compares them.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace sim {

// A file path made canonical: absolute, "." and ".." resolved, links
// resolved where the file exists (as the system opens it); otherwise
// collapsed by name. Unlike CUtils::ResolvePath it expands no variables, so a
// canonical path stays as it is however many times it is passed back. An
// empty path stays empty.
std::wstring CanonicalPath(const std::wstring& path);

// Two canonical names of one file: equal, ignoring letter case on Windows.
bool SameFile(const std::wstring& a, const std::wstring& b);

// A file as the plug-in manager keys it: the canonical name and what the
// system says of the file, found once where a name enters the host and
// carried from there.
class CanonicalFile {
 public:
  enum class Kind { Missing, Regular, Folder, Other };

  CanonicalFile() = default;
  static CanonicalFile Of(const std::wstring& path);

  const std::wstring& Path() const { return path_ ? *path_ : NoPath(); }
  bool Empty() const { return Path().empty(); }
  // The folder that holds the file, with its trailing separator.
  std::wstring Folder() const { return Path().substr(0, Path().find_last_of(L"/\\") + 1); }
  Kind kind() const { return kind_; }
  // Why the system could not find the file (for a Missing one).
  const std::wstring& Problem() const { return problem_; }

  // One file: the same name, or the same file on disk (a hard link to it),
  // as the system's loader tells libraries apart.
  bool operator==(const CanonicalFile& other) const {
    return path_ == other.path_ || SameFile(Path(), other.Path()) ||
           (known_ && other.known_ && device_ == other.device_ && index_ == other.index_);
  }
  bool operator!=(const CanonicalFile& other) const { return !(*this == other); }
  // What operator== compares, for an index: the name as compared (folded
  // where the system ignores case), and the identity when it is known.
  std::wstring ComparedName() const { return ComparedName(Path()); }
  static std::wstring ComparedName(const std::wstring& path);
  bool Identified() const { return known_; }
  std::pair<unsigned long long, unsigned long long> Identity() const { return {device_, index_}; }

 private:
  friend class FileNames;
  // Shared by the copies the host hands around (a file named on every
  // reload), never changed once made.
  std::shared_ptr<const std::wstring> path_;
  static const std::wstring& NoPath();
  void SetPath(std::wstring path) { path_ = std::make_shared<const std::wstring>(std::move(path)); }
  Kind kind_ = Kind::Missing;
  std::wstring problem_;
  // The file's identity: device and inode, or volume and file index.
  bool known_ = false;
  unsigned long long device_ = 0, index_ = 0;
};

// The host's memory of the files it was named: CanonicalFile::Of for a name
// asked before costs one look at the file, whose identity and change time
// must be as they were (a moved link or a rebuilt file is seen anew). A
// reload names one file several times over (the command's resolution, the
// unload before the load, the load): within one stretch of a plug-in
// callback's own code (RunningCode::Stretch) the file is looked at once, for
// the first of them (docs/host-behaviour.md says why that is sound). The host forgets
// all on a reset.
class FileNames {
 public:
  CanonicalFile Of(const std::wstring& path);
  void Clear() { known_.clear(); }

 private:
  struct Known {
    CanonicalFile file;
    long long changedSeconds, changedNanoseconds;
    unsigned long long stretch;  // when it was last looked at
  };
  std::unordered_map<std::wstring, Known> known_;
};

// CUtils::ResolvePath's rule: variables and "~" expanded, then canonical.
CanonicalFile ResolveTyped(std::wstring typed, FileNames& names);

}  // namespace sim
