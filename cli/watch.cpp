// xsisim's watch action: reload a plug-in through Tovarin at each rebuild and
// say what changed.
#include "watch.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "printable.h"
#include "shape.h"
#include "supervisor.h"
#include "xsi.h"
#include "xsisim/control.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What tells one state of the file from the next. Times of writing are
// coarse (a few milliseconds) and two builds may have one size, so the file's
// identity counts too: a linker writes a new file and renames it over the old.
struct Signature {
  bool exists = false;
  fs::file_time_type written{};
  std::uintmax_t size = 0;
  unsigned long long device = 0, inode = 0;
  bool operator==(const Signature& o) const {
    return exists == o.exists && written == o.written && size == o.size && device == o.device &&
           inode == o.inode;
  }
  bool operator!=(const Signature& o) const { return !(*this == o); }
};

// A signature as text and back, for a fresh host to start from.
std::string StampOf(const Signature& s) {
  std::ostringstream out;
  out << (s.exists ? 1 : 0) << "," << s.written.time_since_epoch().count() << "," << s.size << ","
      << s.device << "," << s.inode;
  return out.str();
}

bool FromStamp(const std::string& text, Signature& s) {
  std::istringstream in(text);
  int exists = 0;
  long long written = 0;
  char c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  in >> exists >> c1 >> written >> c2 >> s.size >> c3 >> s.device >> c4 >> s.inode;
  if (!in || in.peek() != std::char_traits<char>::eof() || (exists != 0 && exists != 1) ||
      c1 != ',' || c2 != ',' || c3 != ',' || c4 != ',')
    return false;
  s.exists = exists == 1;
  s.written = fs::file_time_type(fs::file_time_type::duration(written));
  return true;
}

Signature Look(const fs::path& file) {
  Signature s;
  std::error_code error;
  s.written = fs::last_write_time(file, error);
  if (error) return s;
  s.size = fs::file_size(file, error);
  s.exists = !error;
#if defined(_WIN32)
  HANDLE h = CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
      s.device = info.dwVolumeSerialNumber;
      s.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    CloseHandle(h);
  }
#else
  struct stat st;
  if (stat(file.c_str(), &st) == 0) {
    s.device = static_cast<unsigned long long>(st.st_dev);
    s.inode = static_cast<unsigned long long>(st.st_ino);
  }
#endif
  return s;
}

// What changed since the last load, as shape.h says it; a breaking change
// is marked on the reload line.
void PrintChanges(const std::vector<shape::Change>& changes, std::ostream& out) {
  for (const shape::Change& change : changes) out << "  " << Printable(change.text) << "\n";
  if (changes.empty()) out << "  no change in name, version or items\n";
}

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

bool IsStamp(const std::string& text) {
  Signature unused;
  return FromStamp(text, unused);
}

int RunWatch(const WatchOptions& options, std::ostream& out) {
  using xsisim::Utf8;
  const fs::path file = fs::u8path(Utf8(options.file));
  const auto wait = options.wait ? options.wait : [&options] {
    std::this_thread::sleep_for(std::chrono::milliseconds(options.intervalMs));
    return true;
  };
  bool havePrevious = false, lastFailed = false;
  shape::Plugin previous;
  int reloads = options.done;

  // Tovarin's run: unload what is loaded from the file, load it, run the
  // code, keep it loaded for the next round.
  auto reload = [&](Clock::time_point noticed, const Signature& taken) {
    if (options.reloading) options.reloading(reloads + 1, StampOf(taken));
    XSI::CValueArray args;
    args.Add(XSI::CValue(options.file.c_str()));
    args.Add(XSI::CValue(options.code.c_str()));
    args.Add(XSI::CValue(options.language.c_str()));
    args.Add(XSI::CValue(false));
    const Clock::time_point start = Clock::now();
    const xsisim::CommandRun run = xsisim::RunCommand(L"Tovarin", args);
    const Clock::time_point end = Clock::now();
    ++reloads;
    const std::wstring name = run.value.GetAsText().GetWideString();
    const XSI::Plugin plugin(XSI::Application().GetPlugins().GetItem(name.c_str()));
    out << std::fixed << std::setprecision(1);
    if (!run.status.Succeeded() || name.empty() || !plugin.IsValid()) {
      out << "reload " << reloads << ": " << Printable(Utf8(options.file))
          << " did not load (see the log); waiting for the next change\n";
      lastFailed = true;
      if (options.reloaded) options.reloaded(reloads);
      return;
    }
    const shape::Plugin now = shape::Take(plugin);
    const std::vector<shape::Change> changes =
        havePrevious ? shape::Compare(previous, now) : std::vector<shape::Change>();
    const long breaking = std::count_if(changes.begin(), changes.end(),
                                        [](const shape::Change& c) { return c.breaking; });
    out << "reload " << reloads << ": " << Printable(Utf8(name)) << " " << Printable(now.version)
        << " in " << Milliseconds(end - start) << " ms (" << Milliseconds(end - noticed)
        << " ms from the change seen to the new code run)";
    if (breaking > 0)
      out << "; breaking for callers: " << breaking << (breaking == 1 ? " change" : " changes");
    out << "\n";
    if (havePrevious) PrintChanges(changes, out);
#if defined(_WIN32)
    // Windows keeps a loaded library's file from being written: the next
    // build could not replace it. The plug-in goes until its next reload.
    XSI::Application().UnloadPlugin(plugin.GetFilename());
    out << "  unloaded, so that the next build can write its file\n";
#endif
    previous = now;
    havePrevious = true;
    lastFailed = false;
    if (options.reloaded) options.reloaded(reloads);
  };

  if (!xsisim::FindCommand(L"Tovarin").IsValid()) {
    out << "watch: Tovarin is not loaded (give --plugin .../Tovarin"
        <<
#if defined(_WIN32)
        ".dll"
#else
        ".so"
#endif
        << ")\n";
    return 1;
  }
  Signature seen;
  if (options.after.empty() || !FromStamp(options.after, seen)) {
    seen = Look(file);
    reload(Clock::now(), seen);
    out << std::flush;
  }
  if (options.waiting) options.waiting();
  while (options.reloads == 0 || reloads < options.reloads) {
    if (!wait()) break;
    const Signature now = Look(file);
    if (now == seen || !now.exists) continue;
    // Changed: taken once two looks agree.
    const Clock::time_point noticed = Clock::now();
    if (!wait()) break;
    if (Look(file) != now) continue;
    seen = now;
    reload(noticed, now);
    out << std::flush;
  }
  return lastFailed ? 1 : 0;
}

int SuperviseWatch(const std::vector<std::string>& args, int reloads, std::ostream& out) {
  using nlohmann::json;
  supervisor::ForwardStops();
  // What the next fresh host starts from: the file as the lost one last
  // took it, and the reloads made so far.
  std::string stamp;
  int done = 0;
  bool fresh = false;
  for (;;) {
    if (supervisor::StopRequested()) return 130;
    std::vector<std::string> childArgs = {"--child"};
    if (fresh) {
      childArgs.insert(childArgs.end(),
                       {"--watch-after", stamp, "--watch-done", std::to_string(done)});
    }
    childArgs.insert(childArgs.end(), args.begin(), args.end());
    supervisor::Child child;
    std::string why;
    const Clock::time_point start = Clock::now();
    if (!child.Start(childArgs, why)) {
      out << "watch: the host could not start: " << why << "\n" << std::flush;
      return 1;
    }
    // A child is under way once it reloads or waits; one lost before that
    // would be lost again.
    bool underWay = false, inReload = false, over = false;
    json message;
    while (child.Next(message, out) == supervisor::Child::Got::kMessage) {
      if (message.contains("reload")) {
        done = message.value("reload", done);
        stamp = message.value("stamp", stamp);
        underWay = inReload = true;
      } else if (message.contains("reloaded")) {
        inReload = false;
      } else if (message.contains("waiting")) {
        if (fresh && !underWay)
          out << std::fixed << std::setprecision(1) << "  a fresh host waits for the next change ("
              << Milliseconds(Clock::now() - start) << " ms to start it)\n"
              << std::flush;
        underWay = true;
      } else if (message.contains("over")) {
        over = true;
      }
    }
    const supervisor::Ending ending = child.Wait();
    if (!ending.Lost()) return ending.status;
    const std::string what =
        ending.What() + (ending.reported ? " (its report is above)" : std::string());
    if (!underWay) {
      out << "watch: the host did not start: " << what << "\n" << std::flush;
      return 1;
    }
    if (over) {
      // Past the last reload, as the host shut down: nothing to go on with.
      out << "watch: " << what << " as the host shut down\n" << std::flush;
      return 1;
    }
    if (inReload)
      out << "reload " << done << ": " << what;
    else
      out << "watch: " << what << " between reloads";
    out << "; the host's state was lost: the scene and the loaded plug-ins";
    // The last of --reloads: no fresh host.
    if (reloads > 0 && done >= reloads) {
      out << "\n" << std::flush;
      return 1;
    }
    out << "; a fresh host takes the next change\n" << std::flush;
    fresh = true;
  }
}
