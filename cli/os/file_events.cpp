// Change events: what the watches of both systems share.
#include "os/file_events.h"

#include <system_error>

namespace cli {

namespace fileevents {

namespace fs = std::filesystem;

std::vector<Watched> WhatToWatch(const fs::path& file) {
  std::vector<Watched> out;
  std::error_code error;
  const fs::path absolute = fs::absolute(file, error);
  const fs::path own = error ? file : absolute;
  out.push_back({own.parent_path(), own.filename()});
  const fs::path target = fs::canonical(own, error);
  // The folder is resolved before comparing, so a folder that is itself a link adds no second
  // entry: with /a linked to /b, /a/f has its target in /b and /a resolves to /b too. A missing
  // file keeps just the first entry.
  if (!error && target.parent_path() != fs::canonical(own.parent_path(), error))
    out.push_back({target.parent_path(), target.filename()});
  return out;
}

bool LeftOut(const fs::path& folder) {
  // The last test is for a prefix: build-x64 matches, rebuild does not.
  const std::string name = folder.filename().u8string();
  return (!name.empty() && name[0] == '.' && name != "." && name != "..") ||
         name.rfind("build", 0) == 0;
}

}  // namespace fileevents

}  // namespace cli
