// The page's HTML drawing as a file and as a screenshot, and the page action
// that writes them as a session goes.
#include "page/page_views.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "os/process.h"
#include "text/text.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace cli {

namespace {

namespace fs = std::filesystem;

bool WriteFile(const fs::path& path, const std::string& text, int& error) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  error = errno;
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
  os::Options options;
  options.in = os::Stream::kNull;
  options.out = out ? os::Stream::kPipe : os::Stream::kNull;
  options.err = os::Stream::kNull;
  // A group of its own: a kill takes the processes it starts along.
  options.ownGroup = true;
  os::Process chromium;
  os::StartFailure failure;
  if (!chromium.Start(args, options, failure)) return -1;
  // A browser that hangs is given up on, with what it started.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto left = [&deadline] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()));
  };
  if (out) {
    char buffer[4096];
    for (long n;
         (n = chromium.ReadWithin(os::Process::From::kOutput, buffer, sizeof buffer, left())) > 0;)
      out->append(buffer, static_cast<size_t>(n));
  }
  const std::optional<os::Exit> exit = chromium.Wait(left());
  if (!exit) {
    chromium.Kill();
    chromium.Wait();
    return -1;
  }
  return exit->how == os::Exit::How::kExited ? exit->code : -1;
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
  int error = 0;
  if (WriteFile(fs::u8path(path), xsisim::Utf8(page.RenderHtml()), error)) return true;
  err << "xsisim: cannot write the drawing to " << path << ": " << cli::SystemError(error) << "\n";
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
  int error = 0;
  if (WriteFile(html, xsisim::Utf8(page.RenderHtml()), error)) {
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

}  // namespace cli
