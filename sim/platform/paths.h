// File names as the host compares them.
#pragma once

#include <string>

namespace sim {

// A file path made canonical: absolute, "." and ".." resolved, links
// resolved where the file exists (as the system opens it); otherwise
// collapsed by name. Unlike CUtils::ResolvePath it expands no variables, so a
// canonical path stays as it is however many times it is passed back. An
// empty path stays empty.
std::wstring CanonicalPath(const std::wstring& path);

// Two canonical names of one file: equal, ignoring letter case on Windows.
bool SameFile(const std::wstring& a, const std::wstring& b);

// A file as the plug-in manager keys it: the canonical name, made once where
// a name enters the host and carried from there.
class CanonicalFile {
 public:
  CanonicalFile() = default;
  static CanonicalFile Of(const std::wstring& path) { return CanonicalFile(CanonicalPath(path)); }
  // For a name the host made canonical itself (one it gave out).
  static CanonicalFile Known(const std::wstring& canonical) { return CanonicalFile(canonical); }

  const std::wstring& Path() const { return path_; }
  bool Empty() const { return path_.empty(); }
  // The folder that holds the file, with its trailing separator.
  std::wstring Folder() const { return path_.substr(0, path_.find_last_of(L"/\\") + 1); }
  bool operator==(const CanonicalFile& other) const { return SameFile(path_, other.path_); }
  bool operator!=(const CanonicalFile& other) const { return !(*this == other); }

 private:
  explicit CanonicalFile(std::wstring path) : path_(std::move(path)) {}
  std::wstring path_;
};

}  // namespace sim
