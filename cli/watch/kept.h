// The last good build: a copy of the plug-in file's bytes as they last
// loaded cleanly, which a fresh host loads after a crash (and the host
// itself after a failed reload), so that the prompt and the live page go on
// with a plug-in loaded. The copies are the watch's own: a folder beside the
// file, ".~xsisim-kept.PID-TOKEN", made new (never one already there; only
// its owner may enter it), each copy a new file in it (never one already
// there, never through a link). The folder goes when the watch ends; one
// that a watch which died left is swept when the next starts beside it.
#pragma once

#include <filesystem>
#include <string>

namespace cli {

class KeptBuilds {
 public:
  KeptBuilds() = default;
  ~KeptBuilds();  // removes the folder and what is in it
  KeptBuilds(const KeptBuilds&) = delete;
  KeptBuilds& operator=(const KeptBuilds&) = delete;

  // Sweeps what dead watches left beside file, then makes the folder. False,
  // with why, when it cannot be made.
  bool Start(const std::filesystem::path& file, std::string& why);
  const std::filesystem::path& Folder() const { return folder_; }

  // Removes a copy the folder holds (the build before the last good one),
  // with the folder of its own it lies in: FOLDER/N/NAME.EXT.
  void Drop(const std::filesystem::path& copy) const;

 private:
  std::filesystem::path folder_;
};

// Copies from's bytes to a new file at to (one already there, or a link
// there, fails). False, with why, with nothing left at to.
bool CopyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::string& why);

}  // namespace cli
