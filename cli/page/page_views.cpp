// The page's HTML drawing as a file and as a screenshot, and the page action
// that writes them as a session goes.
#include "page/page_views.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;

bool WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

#if !defined(_WIN32)

const char kChromium[] = "/usr/bin/chromium";

// XSISIM_CHROMIUM names another Chromium; the Debian one is the default.
std::string ChromiumPath() {
  const char* other = std::getenv("XSISIM_CHROMIUM");
  return other && *other ? other : kChromium;
}

// Runs a program with its standard error dropped; its standard output goes
// to `out` when given, else is dropped too. The exit status, -1 when it did
// not start or did not exit.
int Spawn(const std::vector<std::string>& args, std::string* out) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (out && pipe(pipeFds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (out) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out) {
    close(pipeFds[1]);
    if (started == 0) {
      char buffer[4096];
      for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out->append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
  }
  if (started != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file's URL: every byte outside the unreserved ones and "/" escaped.
std::string FileUrl(const fs::path& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

#endif

}  // namespace

bool WriteDrawing(const xsisim::Page& page, const std::string& path, std::ostream& err) {
  if (WriteFile(fs::u8path(path), xsisim::Utf8(page.RenderHtml()))) return true;
  err << "xsisim: cannot write the drawing to " << path << "\n";
  return false;
}

bool Screenshot(const xsisim::Page& page, const std::string& png, std::ostream& err) {
#if defined(_WIN32)
  (void)page;
  err << "xsisim: --png is not available in the Windows build; --html writes the drawing for a "
         "browser\n";
  (void)png;
  return false;
#else
  const std::string chromium = ChromiumPath();
  if (access(chromium.c_str(), X_OK) != 0) {
    err << "xsisim: --png needs headless Chromium (" << chromium
        << "), which is not installed; scripts/setup.sh installs it (Debian package chromium). "
           "No screenshot written.\n";
    return false;
  }
  std::error_code ec;
  std::string folder = (fs::temp_directory_path(ec) / "xsisim-png-XXXXXX").string();
  if (ec || !mkdtemp(folder.data())) {
    err << "xsisim: --png: cannot make a temporary folder\n";
    return false;
  }
  const fs::path html = fs::path(folder) / "page.html";
  const fs::path target = fs::absolute(fs::u8path(png), ec);
  bool done = false;
  if (WriteFile(html, xsisim::Utf8(page.RenderHtml()))) {
    // Its own profile, so runs side by side and a user's browser never meet.
    const std::vector<std::string> common = {
        chromium,
        "--headless=new",
        "--no-sandbox",
        "--disable-gpu",
        "--hide-scrollbars",
        "--force-device-scale-factor=1",
        "--no-first-run",
        "--user-data-dir=" + (fs::path(folder) / "profile").string(),
    };
    // First the drawing measures itself (its script writes data-drawn-size
    // on the document), then a window of that size is shot.
    std::string dom;
    std::vector<std::string> measure = common;
    measure.push_back("--window-size=1200,4000");
    measure.push_back("--dump-dom");
    measure.push_back(FileUrl(html));
    std::string size = "800,1000";
    if (Spawn(measure, &dom) == 0) {
      std::smatch match;
      if (std::regex_search(dom, match, std::regex("data-drawn-size=\"([0-9]+)x([0-9]+)\"")))
        size = match[1].str() + "," + match[2].str();
    }
    std::vector<std::string> shoot = common;
    shoot.push_back("--window-size=" + size);
    shoot.push_back("--screenshot=" + target.string());
    shoot.push_back(FileUrl(html));
    fs::remove(target, ec);
    done = Spawn(shoot, nullptr) == 0 && fs::exists(target, ec);
  }
  fs::remove_all(folder, ec);
  if (!done) err << "xsisim: Chromium made no screenshot at " << png << "\n";
  return done;
#endif
}
