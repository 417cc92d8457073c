// xsisim's watch action: reload a plug-in through Tovarin at each rebuild and
// say what changed.
#include "watch/watch.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "child/supervised.h"
#include "child/supervisor.h"
#include "os/file_events.h"
#include "shape/shape.h"
#include "text/printable.h"
#include "text/text.h"
#include "watch/build_run.h"
#include "watch/kept.h"
#include "xsi.h"
#include "xsisim/control.h"

namespace cli {

namespace {

using cli::JsonLine;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What tells one state of the file from the next. Times of writing are
// coarse (a few milliseconds) and two builds may have one size, so the file's
// identity counts too: a linker writes a new file and renames it over the old.
// A copy may keep the time of writing of what it copies (Windows' copy does),
// so the time of the last change to the file counts as well.
struct Signature {
  bool exists = false;
  fs::file_time_type written{};
  std::uintmax_t size = 0;
  unsigned long long device = 0, inode = 0;
  long long changed = 0;
  bool operator==(const Signature& o) const {
    return exists == o.exists && written == o.written && size == o.size && device == o.device &&
           inode == o.inode && changed == o.changed;
  }
  bool operator!=(const Signature& o) const { return !(*this == o); }
};

// A signature as text and back, for a fresh host to start from.
std::string StampOf(const Signature& s) {
  std::ostringstream out;
  out << (s.exists ? 1 : 0) << "," << s.written.time_since_epoch().count() << "," << s.size << ","
      << s.device << "," << s.inode << "," << s.changed;
  return out.str();
}

bool FromStamp(const std::string& text, Signature& s) {
  std::istringstream in(text);
  int exists = 0;
  long long written = 0;
  char c1 = 0, c2 = 0, c3 = 0, c4 = 0, c5 = 0;
  in >> exists >> c1 >> written >> c2 >> s.size >> c3 >> s.device >> c4 >> s.inode >> c5 >>
      s.changed;
  if (!in || in.peek() != std::char_traits<char>::eof() || (exists != 0 && exists != 1) ||
      c1 != ',' || c2 != ',' || c3 != ',' || c4 != ',' || c5 != ',')
    return false;
  s.exists = exists == 1;
  s.written = fs::file_time_type(fs::file_time_type::duration(written));
  return true;
}

Signature SignatureOf(const fs::path& file) {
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
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
      s.changed = basic.ChangeTime.QuadPart;
    CloseHandle(h);
  }
#else
  struct stat st;
  if (stat(file.c_str(), &st) == 0) {
    s.device = static_cast<unsigned long long>(st.st_dev);
    s.inode = static_cast<unsigned long long>(st.st_ino);
    s.changed = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  }
#endif
  return s;
}

// True while another program holds the file open for writing (Windows tells
// that by a refused share; elsewhere a build's close comes as an event).
bool WrittenNow(const fs::path& file) {
#if defined(_WIN32)
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(h);
  return false;
#else
  (void)file;
  return false;
#endif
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

// Milliseconds as the JSON lines give them: to a tenth.
double Tenths(Clock::duration d) { return std::round(Milliseconds(d) * 10) / 10; }

// "no warnings", "1 warning", "2 warnings".
std::string Counted(int n, const char* what) {
  return (n == 0 ? std::string("no") : std::to_string(n)) + " " + what + (n == 1 ? "" : "s");
}

// What the log took during a reload: the warnings and errors of the load
// (and the unloads before it) and of the code run after it, and whether the
// system kept an old library mapped, so that old code may have run.
struct Logged {
  int loadWarnings = 0, loadErrors = 0, codeWarnings = 0, codeErrors = 0;
  bool oldLibraryKept = false;
};

Logged LoggedSince(size_t first) {
  Logged got;
  const std::vector<xsisim::LogEntry>& entries = xsisim::LogEntries();
  // The code runs after the host's word that the plug-in loaded.
  size_t code = entries.size();
  for (size_t i = entries.size(); i > first; --i)
    if (entries[i - 1].severity == XSI::siVerboseMsg &&
        entries[i - 1].text.rfind(L"Loaded plug-in ", 0) == 0) {
      code = i;
      break;
    }
  for (size_t i = first; i < entries.size(); ++i) {
    const xsisim::LogEntry& e = entries[i];
    const bool warning = e.severity == XSI::siWarningMsg, error = e.severity == XSI::siErrorMsg;
    (i < code ? got.loadWarnings : got.codeWarnings) += warning ? 1 : 0;
    (i < code ? got.loadErrors : got.codeErrors) += error ? 1 : 0;
    for (const wchar_t* kept :
         {L"is still loaded after its unload", L"its library stayed loaded after its last unload",
          L"an earlier copy of its library stayed loaded"})
      if (warning && e.text.find(kept) != std::wstring::npos) got.oldLibraryKept = true;
  }
  return got;
}

// A line typed at watch's prompt, run in the watch's language. Where the
// language's engine can hand back a value (Python, JScript), the line is
// taken as an expression when it is one, its value kept, and run as
// statements otherwise, in the script's global scope either way; elsewhere
// it is run as code, with no value.
class TypedCode {
 public:
  struct Result {
    bool ok = false, hasValue = false;
    std::wstring value, error;
  };

  explicit TypedCode(std::wstring language)
      : language_(std::move(language)), name_(Lower(xsisim::Utf8(language_))) {}

  Result Run(const std::wstring& code) {
    Result result;
    if (!Evaluates()) {
      const XSI::CScriptErrorDescriptor run = Execute(code);
      result.ok = run.GetStatus().Succeeded();
      if (!result.ok) result.error = run.GetDescription().GetWideString();
      return result;
    }
    // The line goes in as a string literal of the language: JSON's escapes
    // are both Python's and JScript's. JScript evaluates it right here, in
    // global code, so that what it declares is global; Python's helper
    // compiles it as an expression, or else as statements.
    const std::string literal = JsonLine(xsisim::Utf8(code));
    const XSI::CScriptErrorDescriptor step =
        Execute(xsisim::Wide(name_ == "python" ? "__xsisim_typed_source = " + literal
                                               : "__xsisim_typed_result = eval(" + literal + ");"));
    if (!step.GetStatus().Succeeded()) {
      result.error = step.GetDescription().GetWideString();
      return result;
    }
    const xsisim::ScriptCall call = xsisim::CallScriptFunction(language_, L"__xsisim_typed_value");
    result.ok = call.status.Succeeded();
    result.error = call.error;
    result.hasValue = result.ok && !call.value.IsEmpty();
    if (result.hasValue) result.value = call.value.GetAsText().GetWideString();
    return result;
  }

 private:
  XSI::CScriptErrorDescriptor Execute(const std::wstring& code) const {
    return XSI::Application().ExecuteScriptCode(code.c_str(), language_.c_str());
  }

  // Defines the helper once, in the engine's global scope.
  bool Evaluates() {
    if (tried_) return evaluates_;
    tried_ = true;
    std::string helper;
    if (name_ == "python") {
      // Compiled under the script's own file name, so that an error names
      // the typed line (line 1), not the helper's.
      helper =
          "def __xsisim_typed_value():\n"
          "    try:\n"
          "        code = compile(__xsisim_typed_source, '<script>', 'eval')\n"
          "    except SyntaxError:\n"
          "        exec(compile(__xsisim_typed_source, '<script>', 'exec'), globals())\n"
          "        return None\n"
          "    return eval(code, globals())\n";
    } else if (name_ == "jscript") {
      // A line that declares a function has the function as its value,
      // which the host cannot take: it answers ok.
      helper =
          "var __xsisim_typed_result;\n"
          "function __xsisim_typed_value() {\n"
          "  var value = __xsisim_typed_result;\n"
          "  __xsisim_typed_result = undefined;\n"
          "  return typeof value === 'function' ? undefined : value;\n"
          "}\n";
    }
    // A language without an engine here has its code recorded, not run.
    bool engine = false;
    for (const std::wstring& name : xsisim::EngineLanguages())
      engine = engine || Lower(xsisim::Utf8(name)) == name_;
    if (helper.empty() || !engine) return false;
    evaluates_ = Execute(xsisim::Wide(helper)).GetStatus().Succeeded();
    return evaluates_;
  }

  static std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  std::wstring language_;
  std::string name_;  // the language's name in lower case
  bool tried_ = false, evaluates_ = false;
};

// The live page in the watch's host (--serve): the page of a property type
// of the plug-in, opened again after each load with the values the user
// set on it, and the server's requests taken on it.
class WatchedPage {
 public:
  WatchedPage(const WatchOptions& options, std::ostream& out)
      : options_(options), out_(out), host_(HostToken()) {}

  // Before a reload: the values that differ from their defaults are noted,
  // the page closed and its property removed. With no page open, the values
  // noted before stay for the next page.
  void Save() {
    if (!page_.IsValid() || !property_.IsValid()) return;
    saved_.clear();
    const XSI::CRefArray parameters = XSI::ProjectItem(property_).GetParameters();
    for (long i = 0; i < parameters.GetCount(); ++i) {
      const XSI::Parameter parameter(parameters[i]);
      const XSI::CValue::DataType type = parameter.GetValueType();
      if (type != XSI::CValue::siInt4 && type != XSI::CValue::siDouble &&
          type != XSI::CValue::siString && type != XSI::CValue::siBool)
        continue;  // a grid, which its plug-in fills
      const XSI::CValue value = parameter.GetValue(), given = parameter.GetDefault();
      // As text: a default may be held as another type than the value.
      if (std::wstring(value.GetAsText().GetWideString()) == given.GetAsText().GetWideString())
        continue;
      saved_.push_back({parameter.GetName().GetWideString(), type, value});
    }
    page_.Close();
    xsisim::DeleteProperty(property_);
    page_ = xsisim::Page();
    property_ = XSI::CRef();
  }

  // After a load: the page of the type opened, the values noted set again
  // as a user sets them; each that could not be is named in the log.
  void Open(const shape::Plugin& now) {
    ++opened_;
    std::string type = xsisim::Utf8(options_.property);
    if (type.empty())
      for (const shape::Item& item : now.items)
        if (item.type == "Property") {
          type = item.name;
          break;
        }
    if (type.empty()) return None(now.name + " registers no property type: there is no page");
    if (!xsisim::FindPropertyType(xsisim::Wide(type)).IsValid())
      return None(now.name + " registers no property type " + type + ": there is no page");
    const XSI::Property property = XSI::Application().GetActiveSceneRoot().AddProperty(
        xsisim::Wide(type).c_str(), false, xsisim::Wide(type).c_str());
    page_ = property.IsValid() ? xsisim::Page::Open(property.GetRef()) : xsisim::Page();
    if (!page_.IsOpen()) {
      if (property.IsValid()) xsisim::DeleteProperty(property.GetRef());
      page_ = xsisim::Page();
      return None("the page of " + type + " did not open (see the log)");
    }
    property_ = property.GetRef();
    none_.clear();
    std::vector<std::string> kept;
    std::vector<std::pair<std::string, std::string>> lost;  // name, why
    for (const Saved& saved : saved_) {
      const std::string name = xsisim::Utf8(saved.name);
      const XSI::Parameter now(XSI::ProjectItem(property_).GetParameter(saved.name.c_str()));
      std::string why;
      if (!now.IsValid()) {
        why = "the new build's " + type + " has no parameter " + name;
      } else if (now.GetValueType() != saved.type &&
                 !(saved.type == XSI::CValue::siInt4 &&
                   now.GetValueType() == XSI::CValue::siDouble)) {
        why = "it was " + TypeWord(saved.type) + ", the new build's is " +
              TypeWord(now.GetValueType());
      } else {
        std::wstring refused;
        const XSI::CStatus status = page_.Set(saved.name, saved.value, refused);
        if (!refused.empty())
          why = "the page refused it: " + xsisim::Utf8(refused);
        else if (!status.Succeeded())
          why = "the page refused it";
      }
      if (why.empty()) {
        kept.push_back(name);
        continue;
      }
      lost.emplace_back(name, why);
      std::string shown = xsisim::Utf8(saved.value.GetAsText().GetWideString());
      if (shown.size() > 80) shown = shown.substr(0, 77) + "...";
      XSI::Application().LogMessage(
          xsisim::Wide("watch: " + name + "'s value \"" + shown + "\" was not kept: " + why)
              .c_str(),
          XSI::siWarningMsg);
    }
    saved_.clear();
    if (options_.json) {
      nlohmann::json notKept = nlohmann::json::array();
      for (const auto& [name, why] : lost) notKept.push_back({{"name", name}, {"why", why}});
      out_ << JsonLine({{"event", "page"},
                        {"property", type},
                        {"opened", opened_},
                        {"kept", kept},
                        {"notKept", notKept}})
           << "\n";
    } else if (!kept.empty() || !lost.empty()) {
      out_ << "  page: " << Printable(type) << " opened again, "
           << Counted(static_cast<int>(kept.size()), "value") << " kept";
      if (!lost.empty())
        out_ << ", " << lost.size() << " not (the log names " << (lost.size() == 1 ? "it" : "them")
             << ")";
      out_ << "\n";
    }
  }

  // Nothing to show: the page says why.
  void None(const std::string& why) {
    if (page_.IsValid()) {
      page_.Close();
      if (property_.IsValid()) xsisim::DeleteProperty(property_);
    }
    page_ = xsisim::Page();
    property_ = XSI::CRef();
    if (why != none_) {
      if (options_.json)
        out_ << JsonLine({{"event", "page"}, {"none", why}}) << "\n";
      else
        out_ << "  page: " << Printable(why) << "\n";
    }
    none_ = why;
  }
  void Nothing() {
    ++opened_;
    None("nothing is loaded: the page comes with the next build that loads");
  }

  protocol::PageState State(bool ready) const {
    protocol::PageState state = options_.live.state(page_);
    if (!page_.IsValid()) state.html = Placeholder(none_);
    state.ready = ready;
    state.epoch = host_ + "-" + std::to_string(opened_);
    return state;
  }

  // A request of the server's; quit set when it was the page's quit.
  void Take(const protocol::PageRequest& request, bool& quit) {
    if (request.action == "state") {
      if (options_.page) options_.page(State(false));
      return;
    }
    protocol::PageAnswer answer;
    if (page_.IsValid()) {
      LogTap unused;
      answer = options_.live.take(page_, request, out_, options_.tap ? *options_.tap : unused);
    } else if (request.action == "quit") {
      answer.quit = true;
    } else {
      answer.ok = false;
      answer.refused = "there is no page to work: " + none_;
      out_ << Printable(answer.refused) << "\n";
    }
    if (!page_.IsValid()) answer.html = Placeholder(none_);
    quit = answer.quit;
    if (options_.answered) options_.answered(answer);
  }

 private:
  struct Saved {
    std::wstring name;
    XSI::CValue::DataType type;
    XSI::CValue value;
  };

  static std::string TypeWord(XSI::CValue::DataType type) {
    switch (type) {
      case XSI::CValue::siInt4:
        return "a whole number";
      case XSI::CValue::siDouble:
        return "a number";
      case XSI::CValue::siString:
        return "a text";
      case XSI::CValue::siBool:
        return "a check box";
      default:
        return "of type " + std::to_string(static_cast<int>(type));
    }
  }

  // What tells this host's pages from a fresh host's.
  static std::string HostToken() {
    std::random_device random;
    return std::to_string(random()) + std::to_string(random());
  }

  static std::string Placeholder(const std::string& why) {
    const std::string text = XmlEscaped(why);
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>xsisim watch</title>"
           "</head><body>\n<div id=\"page\" data-watch-none><p>" +
           text + "</p></div>\n</body>\n</html>\n";
  }

  const WatchOptions& options_;
  std::ostream& out_;
  const std::string host_;
  std::vector<Saved> saved_;
  xsisim::Page page_;
  XSI::CRef property_;
  std::string none_;
  int opened_ = 0;
};

}  // namespace

bool IsStamp(const std::string& text) {
  Signature unused;
  return FromStamp(text, unused);
}

int RunWatch(const WatchOptions& options, std::ostream& out) {
  using nlohmann::json;
  using xsisim::Utf8;
  const fs::path file = fs::u8path(Utf8(options.file));
  const auto going = [&options] { return !options.wait || options.wait(); };
  const std::string fileText = Utf8(options.file);
  bool havePrevious = false, lastFailed = false;
  shape::Plugin previous;
  std::wstring previousFile;  // where the plug-in loaded last came from
  int reloads = options.done;
  const bool withCode = !options.code.empty();
  // The last good build's copy, and the reload that loaded it.
  std::wstring good = options.good;
  int goodNumber = options.goodNumber;
  std::unique_ptr<WatchedPage> served;
  if (options.serve && options.live.state && options.live.take)
    served = std::make_unique<WatchedPage>(options, out);

  // A run of Tovarin on a file: unloads what is loaded from it, loads it,
  // runs the code, keeps it loaded.
  const auto runTovarin = [](const std::wstring& path, const std::wstring& code,
                             const std::wstring& language) {
    XSI::CValueArray args;
    args.Add(XSI::CValue(path.c_str()));
    args.Add(XSI::CValue(code.c_str()));
    args.Add(XSI::CValue(language.c_str()));
    args.Add(XSI::CValue(false));
    return xsisim::RunCommand(L"Tovarin", args);
  };

  // The bytes of the build a reload takes, copied as it is taken (before
  // its load, while the file is as the reload saw it): a candidate, which
  // becomes the last good build once it has loaded cleanly (keep), and is
  // dropped otherwise. Empty when the file changed meanwhile.
  const auto candidate = [&](const Signature& taken, int number) {
    if (options.keepIn.empty()) return fs::path();
    // Under the file's own name, in a folder of its own, so that what names
    // modules by their files (a crash report) names the plug-in's.
    const fs::path dir = fs::u8path(Utf8(options.keepIn)) / std::to_string(number);
    const fs::path copy = dir / file.filename();
    if (SignatureOf(file) != taken) return fs::path();  // rewritten since: not what loads
    std::string why;
    std::error_code made;
    if (!fs::create_directory(dir, made) || !CopyToNewFile(file, copy, why)) {
      if (why.empty()) why = "cannot make " + dir.u8string() + ": " + made.message();
      out << "watch: the last good build is not kept: " << Printable(why) << "\n";
      return fs::path();
    }
    std::error_code ignored;
    if (SignatureOf(file) != taken) {
      fs::remove(copy, ignored);
      fs::remove(dir, ignored);
      return fs::path();
    }
    return copy;
  };
  const auto keep = [&](const fs::path& copy, int number) {
    if (copy.empty()) return;
    good = xsisim::Wide(copy.u8string());
    goodNumber = number;
    if (options.kept) options.kept(number, good);
  };

  // The last good build loaded in place of what is not (after a crash, in
  // a fresh host; after a failed reload, in this one), without the code.
  const auto restore = [&](const char* after) {
    if (good.empty()) return false;
    if (options.restoring) options.restoring(goodNumber);
    const xsisim::CommandRun run = runTovarin(good, L"", L"");
    const std::wstring name = run.value.GetAsText().GetWideString();
    const XSI::Plugin plugin(XSI::Application().GetPlugins().GetItem(name.c_str()));
    const bool ok = run.status.Succeeded() && !name.empty() && plugin.IsValid();
    if (options.restored) options.restored(ok);
    if (!ok) {
      if (options.json)
        out << JsonLine({{"event", "last good"},
                         {"number", goodNumber},
                         {"status", "failed"},
                         {"after", after}})
            << "\n";
      else
        out << "  the last good build (reload " << goodNumber
            << "'s) did not load (see the log); nothing is loaded\n";
      good.clear();
      return false;
    }
    const shape::Plugin now = shape::Take(plugin);
    previousFile = plugin.GetFilename().GetWideString();
    previous = now;
    havePrevious = true;
    if (options.json)
      out << JsonLine({{"event", "last good"},
                       {"number", goodNumber},
                       {"status", "loaded"},
                       {"plugin", Utf8(name)},
                       {"version", now.version},
                       {"after", after}})
          << "\n";
    else
      out << "  the last good build is loaded "
          << (std::string(after) == "crash" ? "in the fresh host" : "again") << " (reload "
          << goodNumber << ": " << Printable(Utf8(name)) << " " << Printable(now.version) << ")\n";
    if (served) served->Open(now);
    return true;
  };

  // Tovarin's run: unload what is loaded from the file, load it, run the
  // code, keep it loaded for the next round.
  auto reload = [&](Clock::time_point noticed, const Signature& taken) {
    if (options.reloading) options.reloading(reloads + 1, StampOf(taken));
    if (served) served->Save();
    const size_t logged = xsisim::LogEntries().size();
    const Clock::time_point start = Clock::now();
    // What was loaded last goes first, wherever the file's name leads now
    // (a link moved to another file): Tovarin unloads what the name leads to.
    if (!previousFile.empty()) {
      const XSI::Plugin last(xsisim::FindPluginByFile(previousFile));
      const XSI::Plugin named(xsisim::FindPluginByFile(options.file));
      if (last.IsValid() && (!named.IsValid() || named.GetFilename() != last.GetFilename()))
        XSI::Application().UnloadPlugin(last.GetFilename());
    }
    const fs::path copy = candidate(taken, reloads + 1);
    const xsisim::CommandRun run = runTovarin(options.file, options.code, options.language);
    const Clock::time_point end = Clock::now();
    ++reloads;
    const Logged log = LoggedSince(logged);
    const std::wstring name = run.value.GetAsText().GetWideString();
    const XSI::Plugin plugin(XSI::Application().GetPlugins().GetItem(name.c_str()));
    out << std::fixed << std::setprecision(1);
    if (!run.status.Succeeded() || name.empty() || !plugin.IsValid()) {
      previousFile.clear();
      if (!copy.empty()) {
        std::error_code ignored;
        fs::remove(copy, ignored);
      }
      if (options.json) {
        out << JsonLine({{"event", "reload"},
                         {"number", reloads},
                         {"status", "failed"},
                         {"file", fileText},
                         {"warnings", log.loadWarnings + log.codeWarnings},
                         {"errors", log.loadErrors + log.codeErrors}})
            << "\n";
      } else {
        out << "reload " << reloads << ": " << Printable(fileText)
            << " did not load (see the log: " << Counted(log.loadErrors + log.codeErrors, "error")
            << " logged); waiting for the "
            << "next change\n";
      }
      lastFailed = true;
      if (!restore("failed reload") && served) served->Nothing();
      if (options.reloaded) options.reloaded(reloads);
      return;
    }
    const shape::Plugin now = shape::Take(plugin);
    previousFile = plugin.GetFilename().GetWideString();
    keep(copy, reloads);
    const std::vector<shape::Change> changes =
        havePrevious ? shape::Compare(previous, now) : std::vector<shape::Change>();
    const long breaking = std::count_if(changes.begin(), changes.end(),
                                        [](const shape::Change& c) { return c.breaking; });
    if (options.json) {
      json changeList = json::array();
      for (const shape::Change& change : changes)
        changeList.push_back({{"text", change.text}, {"breaking", change.breaking}});
      out << JsonLine({{"event", "reload"},
                       {"number", reloads},
                       {"status", "loaded"},
                       {"plugin", Utf8(name)},
                       {"version", now.version},
                       {"file", Utf8(previousFile)},
                       {"ms", Tenths(end - start)},
                       {"fromChangeMs", Tenths(end - noticed)},
                       {"warnings", log.loadWarnings},
                       {"errors", log.loadErrors},
                       {"changes", changeList},
                       {"breaking", breaking},
                       {"oldLibraryKept", log.oldLibraryKept}})
          << "\n";
      if (withCode)
        out << JsonLine({{"event", "code"},
                         {"number", reloads},
                         {"language", Utf8(options.language)},
                         {"status", log.codeErrors > 0 ? "error" : "ok"},
                         {"warnings", log.codeWarnings},
                         {"errors", log.codeErrors}})
            << "\n";
    } else {
      out << "reload " << reloads << ": " << Printable(Utf8(name)) << " " << Printable(now.version)
          << " in " << Milliseconds(end - start) << " ms (" << Milliseconds(end - noticed)
          << " ms from the change seen to the new code run); "
          << "the load logged " << Counted(log.loadWarnings, "warning") << " and "
          << Counted(log.loadErrors, "error");
      if (withCode)
        out << ", the code " << Counted(log.codeWarnings, "warning") << " and "
            << Counted(log.codeErrors, "error");
      if (breaking > 0)
        out << "; breaking for callers: " << breaking << (breaking == 1 ? " change" : " changes");
      out << "\n";
      if (log.oldLibraryKept)
        out << "  the system kept an old library of it loaded: some of the old code or data may "
               "be what ran (see the warning in the log)\n";
      if (havePrevious) PrintChanges(changes, out);
    }
    previous = now;
    havePrevious = true;
    lastFailed = false;
    if (served) served->Open(now);
    if (options.reloaded) options.reloaded(reloads);
  };

  if (!xsisim::FindCommand(L"Tovarin").IsValid()) {
    out << "watch: Tovarin is not loaded (it loads from the installation's plug-ins folder, or "
           "give --plugin .../Tovarin"
        <<
#if defined(_WIN32)
        ".dll"
#else
        ".so"
#endif
        << ")\n";
    return 1;
  }
  // The file stays free: a build may rewrite it in place, and on Windows
  // write it at all, while its plug-in is loaded.
  xsisim::LoadPrivateCopies(true);
  FileEvents events;
  std::string why;
  if (!options.onOrder && !options.poll && !events.Start(options.file, why)) {
    if (options.json)
      out << JsonLine({{"event", "polling"}, {"why", why}, {"intervalMs", options.intervalMs}})
          << "\n";
    else
      out << "watch: " << Printable(why) << "; looking at the file every " << options.intervalMs
          << " ms instead\n";
  }
  Signature seen;
  if (options.after.empty() || !FromStamp(options.after, seen)) {
    seen = SignatureOf(file);
    reload(Clock::now(), seen);
    out << std::flush;
  } else if (!restore("crash") && served) {
    served->Nothing();
  }
  if (served && options.page) options.page(served->State(true));
  out << std::flush;
  if (options.waiting) options.waiting();
  bool quit = false;  // the page's quit button

  // A typed line, run as code against the loaded plug-in; its value shown
  // where it has one ("Application.Repeat('ab', 2)" answers abab).
  TypedCode typedCode(options.language);
  const auto runTyped = [&](const std::wstring& code) {
    const size_t logged = xsisim::LogEntries().size();
    const TypedCode::Result result = typedCode.Run(code);
    int warnings = 0, errors = 0;
    const std::vector<xsisim::LogEntry>& entries = xsisim::LogEntries();
    for (size_t i = logged; i < entries.size(); ++i) {
      warnings += entries[i].severity == XSI::siWarningMsg ? 1 : 0;
      errors += entries[i].severity == XSI::siErrorMsg ? 1 : 0;
    }
    if (options.json) {
      json event = {{"event", "code"},
                    {"typed", Utf8(code)},
                    {"language", Utf8(options.language)},
                    {"status", result.ok ? "ok" : "error"},
                    {"warnings", warnings},
                    {"errors", errors},
                    {"error", result.ok ? std::string() : Utf8(result.error)}};
      if (result.hasValue) event["value"] = Utf8(result.value);
      out << JsonLine(event) << "\n";
    } else if (result.ok && result.hasValue) {
      out << "> " << PrintableLines(Utf8(result.value)) << "\n";
    } else if (result.ok) {
      out << "> ok\n";
    } else {
      out << "> " << Utf8(options.language) << " error: " << Printable(Utf8(result.error)) << "\n";
    }
    out << std::flush;
  };
  // Waits for the interval, or until an event about the file comes (then
  // evented, and done once the change is complete) or a build's order to
  // reload (ordered). Typed code runs meanwhile. False once stopped.
  const auto pause = [&](bool& evented, bool& done, bool& ordered) {
    evented = done = ordered = false;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(options.intervalMs);
    for (;;) {
      if (!going()) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return true;
      // Short slices: a stop asked for (Ctrl-C, the supervisor gone) is seen soon.
      const auto slice = std::min(left, std::chrono::milliseconds(10));
      WatchOptions::Order order;
      const bool onlyOrders = options.onOrder || !events.Active();
      if (options.order &&
          options.order(order, onlyOrders ? slice : std::chrono::milliseconds(0))) {
        if (order.kind == WatchOptions::Order::Kind::kReload) return ordered = true;
        if (order.kind == WatchOptions::Order::Kind::kPage) {
          if (served) served->Take(order.request, quit);
          out << std::flush;
          if (quit) return false;
          continue;
        }
        runTyped(order.code);
        continue;
      }
      if (options.onOrder) {
        if (!options.order) std::this_thread::sleep_for(slice);
      } else if (events.Active()) {
        if (events.Wait(slice, done)) return evented = true;
      } else if (!options.order) {
        std::this_thread::sleep_for(slice);
      }
    }
  };
  bool toldMissed = false;
  while (options.reloads == 0 || reloads < options.reloads) {
    bool evented = false, done = false, ordered = false;
    if (!pause(evented, done, ordered)) break;
    if (options.onOrder && !ordered) continue;
    Signature now = SignatureOf(file);
    if (ordered) {
      // The build has ended well: the file as it is now, if it changed.
      if (!now.exists || now == seen) {
        if (options.json)
          out << JsonLine({{"event", "no reload"},
                           {"why", now.exists ? "the build left the file as it was"
                                              : "the build left no file"}})
              << "\n";
        else
          out << "  " << (now.exists ? "the build left " : "the build left no ")
              << Printable(fileText) << (now.exists ? " as it was" : "") << ": no reload\n";
        out << std::flush;
        continue;
      }
      seen = now;
      reload(Clock::now(), now);
      out << std::flush;
      continue;
    }
    if (evented) events.Follow();  // a link may lead elsewhere now
    if (now == seen || !now.exists) continue;
    const Clock::time_point noticed = Clock::now();
    if (evented) {
      // Taken once it was closed after writing or put in place: at once
      // where the system says so (what else has come taken with it), else
      // once the file is left alone for the settle time. A write still
      // going on ends with an event of its own.
      bool more = false, stopped = false;
      const auto settle = [&] {
        return std::chrono::milliseconds(done && events.TellsComplete() ? 0 : options.settleMs);
      };
      while (events.Wait(settle(), more)) {
        done = done || more;
        if (!going()) {
          stopped = true;
          break;
        }
      }
      if (stopped) break;
      if (!done) continue;
      now = SignatureOf(file);
      if (now == seen || !now.exists || WrittenNow(file)) continue;
    } else {
      // Taken once two looks agree.
      if (events.Active() && !toldMissed) {
        toldMissed = true;
        if (options.json)
          out << JsonLine({{"event", "polling"},
                           {"why", "a change came without an event"},
                           {"intervalMs", options.intervalMs}})
              << "\n";
        else
          out << "watch: the file changed with no event from the system; changes are also "
                 "looked for every "
              << options.intervalMs << " ms\n";
      }
      bool unused = false, orderedMeanwhile = false;
      if (!pause(unused, done, orderedMeanwhile)) break;
      if (SignatureOf(file) != now || WrittenNow(file)) continue;
    }
    if (options.json)
      out << JsonLine(
                 {{"event", "change"}, {"file", fileText}, {"seenBy", evented ? "event" : "look"}})
          << "\n";
    seen = now;
    reload(noticed, now);
    out << std::flush;
  }
  return lastFailed ? 1 : 0;
}

namespace {

// The build that watch runs for the user: started after a burst of source
// changes has passed, one at a time; its end told, and a reload ordered
// after one that ended well.
class Builder {
 public:
  Builder(const Supervision& how, std::ostream& out) : how_(how), out_(out) {}

  bool Start(std::string& why) { return how_.build.empty() || sources_.Start(how_.sources, why); }

  // Looks after the build: false once a Ctrl-C asked to quit.
  bool Poll(supervisor::Supervised& host) {
    if (how_.build.empty()) return true;
    std::string changed;
    if (sources_.Wait(std::chrono::milliseconds(0), changed)) {
      if (!pending_) {
        if (how_.json)
          out_ << JsonLine({{"event", "change"}, {"source", changed}}) << "\n" << std::flush;
        else if (!run_)
          out_ << "watch: " << Printable(changed) << " changed\n" << std::flush;
      }
      pending_ = true;
      lastChange_ = Clock::now();
    }
    if (run_) {
      if (supervisor::HeldStops() > 0) {
        run_->Stop();
        Ended(-1, true);
        return true;
      }
      int status = 0;
      if (run_->Ended(status)) {
        Ended(status, false);
        if (status == 0) host.Send(protocol::ReloadNow{});
      }
      return true;
    }
    // A burst of saves is one change.
    if (pending_ && Clock::now() - lastChange_ >= std::chrono::milliseconds(kBurstMs)) {
      pending_ = false;
      // Ctrl-C from now on stops the build, not the host.
      supervisor::HoldStops(true);
      run_ = std::make_unique<BuildRun>();
      std::string why;
      if (how_.json)
        out_ << JsonLine({{"event", "build started"}, {"command", how_.build}}) << "\n";
      else
        out_ << "build: " << Printable(how_.build) << "\n";
      out_ << std::flush;
      started_ = Clock::now();
      if (!run_->Start(how_.build, why)) {
        supervisor::HoldStops(false);
        run_.reset();
        out_ << (how_.json
                     ? JsonLine({{"event", "build ended"}, {"status", "not started"}, {"why", why}})
                     : "build failed: " + why + "; waiting for the next change")
             << "\n"
             << std::flush;
        return true;
      }
    }
    return true;
  }

 private:
  static constexpr int kBurstMs = 100;

  void Ended(int status, bool stopped) {
    supervisor::HoldStops(false);
    const Condensed condensed = run_->Summary();
    // A build that failed without an error line in words we know (a shell's
    // "not found", cmd's "is not recognized", a script's own message): its
    // last lines say why.
    std::vector<std::string> last;
    if (!stopped && status != 0 && condensed.errors == 0) last = run_->Tail();
    const std::string advice = stopped ? std::string() : BuildAdvice(status);
    const double seconds = Milliseconds(Clock::now() - started_) / 1000;
    run_.reset();
    if (how_.json) {
      nlohmann::json ended = {{"event", "build ended"},
                              {"status", stopped       ? "stopped"
                                         : status == 0 ? "ok"
                                                       : "failed"},
                              {"exitCode", status},
                              {"errors", condensed.errors},
                              {"warnings", condensed.warnings},
                              {"lines", condensed.lines},
                              {"seconds", std::round(seconds * 100) / 100}};
      if (!last.empty()) ended["lastLines"] = last;
      if (!advice.empty()) ended["advice"] = advice;
      out_ << JsonLine(ended) << "\n" << std::flush;
      return;
    }
    for (const std::string& line : condensed.lines) out_ << "  | " << Printable(line) << "\n";
    if (!last.empty()) {
      out_ << "  its last lines:\n";
      for (const std::string& line : last) out_ << "  | " << Printable(line) << "\n";
    }
    if (condensed.more > 0) out_ << "  | (" << condensed.more << " more such lines)\n";
    if (!advice.empty()) out_ << "  " << advice << "\n";
    const std::string counts =
        Counted(condensed.errors, "error") + ", " + Counted(condensed.warnings, "warning");
    out_ << std::fixed << std::setprecision(1);
    if (stopped)
      out_ << "build stopped (Ctrl-C) after " << seconds
           << " s; waiting for the next change (another Ctrl-C quits)\n";
    else if (status == 0)
      out_ << "build done in " << seconds << " s: " << counts << "\n";
    else
      out_ << "build failed (exit status " << status << ") in " << seconds << " s: " << counts
           << "; waiting for the next change\n";
    out_ << std::flush;
  }

  const Supervision& how_;
  std::ostream& out_;
  SourceEvents sources_;
  std::unique_ptr<BuildRun> run_;
  bool pending_ = false;
  Clock::time_point lastChange_, started_;
};

// Lines typed on standard input, read by a thread of their own.
class TypedLines {
 public:
  void Start() {
    supervisor::QuietThread([this] {
      for (std::string line; std::getline(std::cin, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }).detach();
  }
  // True once the input has ended and every line of it was taken.
  bool Ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_ && lines_.empty();
  }
  bool Next(std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lines_.empty()) return false;
    line = std::move(lines_.front());
    lines_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> lines_;
  bool ended_ = false;
};

// The live page of watch --serve as its server (another thread) sees the
// host: each request goes, from the watch's own loop, to the child that
// runs, and its answer back; a child lost on the way is replaced by the
// watch, and the answer says so once the fresh one has its page.
class ServedPage : public PageLink {
 public:
  // ---- The server's thread ----
  bool Open(int& status) override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return haveReady_ || over_; });
    if (!haveReady_) {
      status = 1;
      return false;
    }
    ready_ = latest_;
    return true;
  }
  Reply Ask(const protocol::PageRequest& request) override {
    auto job = std::make_shared<Job>();
    job->request = request;
    job->reply.logged = nlohmann::json::array();
    std::unique_lock<std::mutex> lock(mutex_);
    if (over_) return job->reply;
    jobs_.push_back(job);
    changed_.wait(lock, [&] { return job->done; });
    if (job->reply.fresh) ready_ = latest_;
    return job->reply;
  }
  void BetweenRequests() override {}
  bool Gone() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return over_;
  }
  const protocol::PageState& Ready() const override { return ready_; }
  int Close(bool) override { return 0; }

  // ---- The watch's loop ----
  // Sends the next request to the child when none is on its way.
  void Tend(supervisor::Supervised& host) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sent_ || jobs_.empty() || jobs_.front()->lost || !host.Running()) return;
    sent_ = host.Send(jobs_.front()->request);
  }
  // A message of the child's about the page: taken (true), or not one.
  bool Take(const nlohmann::json& message) {
    protocol::PageState state;
    protocol::PageAnswer answer;
    protocol::Logged logged;
    std::lock_guard<std::mutex> lock(mutex_);
    if (protocol::Read(message, logged)) {
      if (sent_ && !jobs_.empty()) jobs_.front()->reply.logged.push_back(logged.entry);
      return true;
    }
    if (protocol::Read(message, state) && state.ready) {
      latest_ = state;
      haveReady_ = true;
      // A fresh host has the page that a lost request's answer shows.
      if (!jobs_.empty() && jobs_.front()->lost) {
        jobs_.front()->reply.fresh = true;
        Finish();
      }
      changed_.notify_all();
      return true;
    }
    if (protocol::Is<protocol::PageState>(message) || protocol::Read(message, answer)) {
      if (sent_ && !jobs_.empty()) {
        jobs_.front()->reply.answer = message;
        Finish();
      }
      return true;
    }
    return false;
  }
  // The child was lost: the request on its way, with the report, waits
  // for the fresh host's page.
  void Lost(const std::string& report) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sent_ || jobs_.empty()) return;
    sent_ = false;
    jobs_.front()->lost = true;
    jobs_.front()->reply.crashed = report;
  }
  // No host will answer again.
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    over_ = true;
    for (const std::shared_ptr<Job>& job : jobs_) job->done = true;
    jobs_.clear();
    changed_.notify_all();
  }

 private:
  struct Job {
    protocol::PageRequest request;
    Reply reply;
    bool lost = false, done = false;
  };
  void Finish() {
    jobs_.front()->done = true;
    jobs_.pop_front();
    sent_ = false;
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool sent_ = false, over_ = false, haveReady_ = false;
  protocol::PageState latest_;  // the watch's loop's
  protocol::PageState ready_;   // the server's thread's
};

}  // namespace

int SuperviseWatch(const std::vector<std::string>& args, const Supervision& how,
                   std::ostream& out) {
  using nlohmann::json;
  const int reloads = how.reloads;
  const bool asJson = how.json;
  Builder builder(how, out);
  std::string unwatched;
  if (!builder.Start(unwatched)) {
    out << "watch: --sources: " << Printable(unwatched) << "\n" << std::flush;
    return 2;
  }
  // Read for the program's life: the thread may wait in a read at its end.
  static TypedLines* typed = how.interactive ? new TypedLines : nullptr;
  if (typed) typed->Start();
  const bool tending = !how.build.empty() || how.interactive || how.serve;
  // The last good build, kept for a fresh host; a watch that cannot keep
  // one goes on without.
  KeptBuilds kept;
  std::string keepWhy;
  if (!kept.Start(fs::u8path(xsisim::Utf8(how.file)), keepWhy)) {
    if (asJson)
      out << JsonLine({{"event", "not kept"}, {"why", keepWhy}}) << "\n";
    else
      out << "watch: " << Printable(keepWhy) << "; after a crash nothing is loaded\n";
    out << std::flush;
  }
  std::string good;  // the last good build's copy, and the reload that took it
  int goodNumber = 0;
  supervisor::ForwardStops();
  // --serve: the page server on a thread of its own, asking the child
  // through the watch's loop. It ends with the watch.
  std::unique_ptr<ServedPage> served;
  std::thread server;
  struct Ended {
    std::unique_ptr<ServedPage>& served;
    std::thread& server;
    ~Ended() {
      if (served) served->End();
      if (server.joinable()) server.join();
    }
  } ended{served, server};
  if (how.serve && how.live.serve) {
    served = std::make_unique<ServedPage>();
    server = supervisor::QuietThread(
        [&served, &how, &out] { how.live.serve(how.port, *served, out, std::cerr); });
  }
  bool quitting = false;  // typed "quit", or the typed input ended
  // What the next fresh host starts from: the file as the lost one last
  // took it, and the reloads made so far.
  std::string stamp;
  int done = 0;
  supervisor::Supervised host(args, out);
  for (;;) {
    if (supervisor::StopRequested()) return 130;
    const bool fresh = host.Started() > 0;
    std::string why;
    const Clock::time_point start = Clock::now();
    std::vector<std::string> before;
    if (fresh) before = {"--watch-after", stamp, "--watch-done", std::to_string(done)};
    if (!kept.Folder().empty()) {
      before.insert(before.end(), {"--watch-keep", kept.Folder().u8string()});
      if (fresh && !good.empty())
        before.insert(before.end(),
                      {"--watch-good", good, "--watch-good-number", std::to_string(goodNumber)});
    }
    if (!host.Start(before, why)) {
      if (asJson)
        out << JsonLine({{"event", "lost"}, {"what", "the host could not start: " + why}}) << "\n"
            << std::flush;
      else
        out << "watch: the host could not start: " << why << "\n" << std::flush;
      return 1;
    }
    // A child is under way once it reloads or waits; one lost before that
    // would be lost again.
    bool underWay = false, inReload = false, inputClosed = false, inRestore = false;
    int restoring = 0;  // the reload whose build a fresh host loads again
    // The host runs the last good build it loaded again, and nothing since:
    // no reload, no code typed. Lost so, that build loses hosts by itself
    // (a thread of its own that crashes), and is not loaded once more.
    bool onRestoredAlone = false;
    json message;
    for (;;) {
      if (served) served->Tend(host);
      const supervisor::Child::Got got =
          tending ? host.Next(message, std::chrono::milliseconds(5)) : host.Next(message);
      if (got == supervisor::Child::Got::kEnded) break;
      if (tending) {
        if (!builder.Poll(host)) break;
        // "quit", or the end of the typed input, ends the watch as a stop
        // between reloads does: the host's input ends, and it shuts down.
        for (std::string line; typed && !quitting && typed->Next(line);) {
          if (cli::Trim(line) == "quit")
            quitting = true;
          else {
            host.Send(protocol::RunCode{line});
            onRestoredAlone = false;
          }
        }
        if (typed && !quitting && typed->Ended()) quitting = true;
        if (quitting && !inputClosed) {
          host.CloseInput();
          inputClosed = true;
        }
      }
      if (got == supervisor::Child::Got::kNothing) continue;
      if (served && served->Take(message)) continue;
      protocol::Reloading reloading;
      protocol::Kept keptNow;
      protocol::Restoring restoringNow;
      protocol::Restored restored;
      if (protocol::Read(message, keptNow)) {
        const fs::path copy = fs::u8path(keptNow.path);
        // Only a copy in the watch's own folder is taken (and later dropped).
        if (copy.parent_path().parent_path() == kept.Folder()) {
          if (!good.empty()) kept.Drop(fs::u8path(good));
          good = keptNow.path;
          goodNumber = keptNow.number;
        }
      } else if (protocol::Read(message, restoringNow)) {
        inRestore = true;
        restoring = restoringNow.number;
      } else if (protocol::Read(message, restored)) {
        inRestore = false;
        if (!restored.ok) good.clear();
        onRestoredAlone = restored.ok;
      } else if (protocol::Read(message, reloading)) {
        onRestoredAlone = false;
        done = reloading.number;
        stamp = reloading.stamp;
        underWay = inReload = true;
      } else if (protocol::Is<protocol::Reloaded>(message)) {
        inReload = false;
      } else if (protocol::Is<protocol::Waiting>(message)) {
        if (fresh && !underWay && asJson)
          out << JsonLine({{"event", "fresh host"}, {"startMs", Tenths(Clock::now() - start)}})
              << "\n"
              << std::flush;
        else if (fresh && !underWay)
          out << std::fixed << std::setprecision(1) << "  a fresh host waits for the next change ("
              << Milliseconds(Clock::now() - start) << " ms to start it)\n"
              << std::flush;
        underWay = true;
      }
    }
    const supervisor::Ending ending = host.Wait();
    // Lost as it was told to end: nothing to go on with either.
    const bool over = host.ShuttingDown() || quitting;
    if (ending.stopped && ending.Lost()) return 130;  // a stop the host did not heed
    // A host that ended by itself, unasked (a plug-in that called exit or
    // exec), is lost as one that crashed.
    const bool unasked = ending.Unasked(over);
    if (!ending.Lost() && !unasked) return ending.status;
    const std::string what =
        unasked ? "the host ended by itself with status " + std::to_string(ending.status)
                : ending.Described();
    if (served) served->Lost(ending.report.empty() ? ending.What() : ending.report);
    // The last good build itself lost the host, as it loaded or by itself
    // after, before any reload or typed line: a fresh host without it, not
    // the same again.
    if (inRestore || (onRestoredAlone && !over)) {
      const bool asItLoaded = inRestore;
      onRestoredAlone = false;
      good.clear();
      if (asJson)
        out << JsonLine({{"event", "crash"},
                         {"what", unasked ? what : ending.What()},
                         {"when", asItLoaded ? "loading the last good build"
                                             : "after loading the last good build"},
                         {"number", restoring},
                         {"freshHost", true}})
            << "\n";
      else
        out << "watch: the last good build (reload " << restoring << "'s) "
            << (asItLoaded ? "was lost as it loaded: "
                           : "lost its host again by itself after it loaded: ")
            << what << "; a fresh host waits for the next change with nothing loaded\n";
      out << std::flush;
      continue;
    }
    if (asJson) {
      // One line for the loss, what the text says in words.
      const bool last = !underWay || over || (reloads > 0 && done >= reloads);
      json lost = {{"event", "crash"},
                   {"what", unasked ? what : ending.What()},
                   {"when", !underWay  ? "starting"
                            : over     ? "shutting down"
                            : inReload ? "reload"
                                       : "between reloads"},
                   {"freshHost", !last}};
      if (inReload && underWay && !over) lost["number"] = done;
      out << JsonLine(lost) << "\n" << std::flush;
      if (last) return 1;
      continue;
    }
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
    out << "; " << supervisor::Supervised::kStateLost;
    // The last of --reloads: no fresh host.
    if (reloads > 0 && done >= reloads) {
      out << "\n" << std::flush;
      return 1;
    }
    out << "; a fresh host takes the next change\n" << std::flush;
  }
}

}  // namespace cli
