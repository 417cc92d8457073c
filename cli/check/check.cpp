// xsisim's check action: the cycles in the child, the findings in the
// supervisor.
#include "check/check.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>

#include "check/probe.h"
#if !defined(_WIN32)
#include <unistd.h>
#endif
#include "child/supervised.h"
#include "child/supervisor.h"
#include "shape/shape.h"
#include "text/printable.h"
#include "text/text.h"
#include "xsi.h"
#include "xsisim/control.h"

namespace cli {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Analyze reads this flag and passes over the resident figure when it is true. GCC announces
// AddressSanitizer with a macro, Clang through __has_feature. The call to __has_feature has an #if
// of its own because a preprocessor without it cannot parse the call, even behind a defined() on
// the same line.
constexpr bool kSanitizedHost = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedHost = true;
#else
constexpr bool kSanitizedHost = false;
#endif
#else
constexpr bool kSanitizedHost = false;
#endif

using nlohmann::json;
using xsisim::Utf8;
using xsisim::Wide;

// The keys here are the ones Analyze's table of figures looks up. One renamed on this side only
// would read as -1 there, and that figure would drop out of the growth check without a word.
// FindingsJson passes the same object on as a row of its figures.
json UsageJson(const probe::Usage& u) {
  return {{"heap", u.heap}, {"resident", u.resident}, {"handles", u.handles}};
}

// Who holds a name besides the plug-in under check, after its unload: a
// plug-in still loaded, or the host itself. Empty when nobody does.
std::string HolderOf(const shape::Item& item, const std::vector<std::wstring>& hostCommands) {
  // Counts on being called after the unload: a name that still resolves then must belong to
  // somebody else. Only commands and properties are looked up; an item of another type gets the
  // empty answer.
  const std::wstring name = Wide(item.name);
  if (item.type == "Command") {
    // The host's own commands are tried first and matched without regard to case. Analyze compares
    // the phrase returned here word for word to choose its explanation, so the two texts have to
    // change together.
    for (const std::wstring& own : hostCommands)
      if (XSI::CString(own.c_str()).IsEqualNoCase(name.c_str())) return "the host's own command";
    if (!xsisim::FindCommand(name).IsValid()) return {};
  } else if (item.type == "Property") {
    if (!xsisim::FindPropertyType(name).IsValid()) return {};
  } else {
    return {};
  }
  // The name is still registered, so the loaded plug-ins are searched for an item that bears it.
  // When none lists it, the general answer at the end is given instead of an empty one, which
  // would mean that the name is free.
  const XSI::CRefArray plugins = XSI::Application().GetPlugins();
  for (long i = 0; i < plugins.GetCount(); ++i) {
    const XSI::Plugin plugin(plugins[i]);
    const XSI::CRefArray items = plugin.GetItems();
    for (long j = 0; j < items.GetCount(); ++j)
      if (XSI::PluginItem(items[j]).GetName().IsEqualNoCase(name.c_str()))
        return "plug-in " + Text(plugin.GetName()) + " (" + Text(plugin.GetFilename()) + ")";
  }
  return "another plug-in";
}

std::string Bytes(double bytes) {
  char text[32];
  const double magnitude = std::fabs(bytes);
  if (magnitude >= 1024.0 * 1024.0)
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
  else if (magnitude >= 1024.0)
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  else
    std::snprintf(text, sizeof text, "%.0f bytes", bytes);
  return text;
}

std::string Joined(const std::vector<std::string>& list, const char* between = ", ") {
  std::string out;
  for (const std::string& s : list) out += (out.empty() ? "" : between) + s;
  return out;
}

// Gives the line below a report's "==== " heading, and nothing for text that does not begin with
// one. A heading without a line end makes find return npos, and npos + 1 wraps round to 0, so the
// test for 0 covers both cases.
std::string FirstLine(const std::string& text) {
  size_t from = 0;
  if (text.rfind("==== ", 0) == 0) from = text.find('\n') + 1;
  if (from == 0 || from > text.size()) return {};
  return text.substr(from, text.find('\n', from) - from);
}

// What each kind of finding is called in the report and the JUnit file.
std::string KindTitle(const std::string& kind) {
  static const std::map<std::string, std::string> titles = {
      {"load-failed", "load failed"},
      {"code-failed", "code failed"},
      {"stays-mapped", "stays mapped after unload"},
      {"thread-left", "thread left running"},
      {"growth", "grows per cycle"},
      {"registrations-differ", "registrations differ between cycles"},
      {"name-clash", "name clash"},
      {"missing-callback", "callback missing"},
      {"crash", "crashed"},
      {"hang", "hung"},
      {"host-failed", "host failed"},
      {"exception", "exception escaped"},
      {"host-error", "host error"},
      {"sanitizer", "sanitizer report"},
  };
  // A kind without a title is shown by its key, so one added only to the findings still prints.
  const auto it = titles.find(kind);
  return it == titles.end() ? kind : it->second;
}

}  // namespace

// JUnitSuite goes through this list to write its test cases, in this order, but counts all the
// findings it is given. A kind missing here would be counted in the suite's totals and have no
// test case, so a new kind needs an entry here as well as a title in KindTitle.
const std::vector<std::string> kFindingKinds = {
    "load-failed",          "code-failed", "stays-mapped",     "thread-left", "growth",
    "registrations-differ", "name-clash",  "missing-callback", "crash",       "hang",
    "host-failed",          "exception",   "host-error",       "sanitizer"};

// ---- The child: the cycles ------------------------------------------------------

int RunCheckCycles(const CheckOptions& options) {
  // Each cycle sends CycleBegins before the load, LoadedAs after it, and one CycleFacts at the end
  // with all that was seen; CyclesDone closes the run. CheckFile depends on that order: a host
  // that ends without CyclesDone did not finish, and the last CycleBegins names the cycle it was
  // in.
  XSI::Application app;
  const std::wstring file = Wide(options.file);
  const std::wstring code = Wide(options.code), language = Wide(options.language);
  // The language's engine starts once, before the first load, so that its
  // threads and memory are not taken for the plug-in's.
  if (!code.empty()) app.ExecuteScriptCode(L"", language.c_str());
  // The search for taken names below reads the whole log, so messages from before the first load
  // must be gone. The clearing at the end of each cycle does the same for the next one.
  xsisim::ClearLog();
  // Holds the ids of threads already accounted for: at first those from before any load, later
  // also those looked at after an unload. A thread left by cycle 1 is therefore not counted again
  // in cycle 2, while a second one left by cycle 2 is.
  std::set<unsigned long> known;
  for (unsigned long id : probe::Threads()) known.insert(id);
  // Each load's shape is compared here with this host's first, and only the
  // changes go to the supervisor; the first goes as a fingerprint, which the
  // supervisor compares across hosts (a fresh one after a crash).
  std::optional<shape::Plugin> base;
  int baseCycle = 0;
  // An empty going means that nothing cuts the run short. When it answers false the loop ends
  // between two cycles and CyclesDone is still sent, so the supervisor takes this for a finished
  // run and not for a lost host.
  for (int cycle = 1; cycle <= options.cycles && (!options.going || options.going()); ++cycle) {
    // Sent before the plug-in is touched, so that a crash inside the load itself is put down to
    // the right cycle.
    supervisor::SendToParent(protocol::CycleBegins{cycle});
    json facts = {{"cycle", cycle}};
    const XSI::Plugin plugin = app.LoadPlugin(file.c_str());
    // A failed load ends the run, but in good order: the facts go out with loaded false and no
    // usage, then CyclesDone follows. Analyze turns them into a load-failed finding, and the
    // supervisor does not mistake the end for a crash.
    if (!plugin.IsValid()) {
      facts["loaded"] = false;
      supervisor::SendToParent(protocol::CycleFacts{facts});
      break;
    }
    facts["loaded"] = true;
    // Sent at once and not with the facts, so that the supervisor can name the plug-in even if a
    // later step of this cycle takes the host down.
    supervisor::SendToParent(protocol::LoadedAs{Text(plugin.GetName())});
    // A name another plug-in holds already: the host keeps the earlier
    // one's and says so as it loads this one.
    json taken = json::array();
    // The host's messages are recognised by their wording, among warnings and graver ones only. If
    // the host came to word them otherwise this list would stay empty, and Analyze would lose the
    // text it compares with to avoid reporting a clash twice.
    for (const xsisim::LogEntry& entry : xsisim::LogEntries()) {
      const std::string text = Utf8(entry.text);
      if (entry.severity <= XSI::siWarningMsg &&
          (text.find(" is already taken") != std::string::npos ||
           text.find(": the type is taken by ") != std::string::npos))
        taken.push_back(text);
    }
    facts["taken"] = std::move(taken);
    shape::Plugin shape = shape::Take(plugin);
    // The first load sends a fingerprint; a later one sends its changes only when there are some.
    // Facts with neither key therefore mean the same registrations as the first load, and Analyze
    // passes over them.
    if (!base) {
      facts["shapeFingerprint"] = shape::Fingerprint(shape);
      baseCycle = cycle;
    } else if (const std::vector<shape::Change> changes = shape::Compare(*base, shape);
               !changes.empty()) {
      json lines = json::array();
      for (const shape::Change& c : changes) lines.push_back(c.text);
      facts["shapeChanges"] = std::move(lines);
      facts["shapeAgainst"] = baseCycle;
    }
    json missing = json::array(), miscased = json::object();
    // The exported functions the items call for, by name: a command "Foo" needs Foo_Execute, a
    // property "Foo" needs Foo_Define. Items of other types add nothing. The answers from
    // probe::Exported are read by the same index, so the order of this list must not change in
    // between.
    std::vector<std::string> needed;
    for (const shape::Item& item : shape.items)
      if (item.type == "Command" || item.type == "Property")
        needed.push_back(item.name + (item.type == "Command" ? "_Execute" : "_Define"));
    const std::vector<bool> exported = probe::Exported(options.file, needed);
    for (size_t i = 0; i < needed.size(); ++i) {
      if (exported[i]) continue;
      missing.push_back(needed[i]);
      // The near miss the host's load warned of, in its words.
      const std::string near = Utf8(xsisim::MiscasedCallback(plugin.GetRef(), Wide(needed[i])));
      if (!near.empty()) miscased[needed[i]] = near;
    }
    facts["missing"] = std::move(missing);
    facts["miscased"] = std::move(miscased);
    // The code runs again in each cycle, since what it leaves behind may differ from what the load
    // leaves. A failure is only recorded: the unload and the measurements still follow, and
    // Analyze reports the first one.
    if (!code.empty()) {
      const XSI::CScriptErrorDescriptor run = app.ExecuteScriptCode(code.c_str(), language.c_str());
      facts["codeOk"] = run.GetStatus().Succeeded();
      facts["codeError"] = Text(run.GetDescription());
    }
    // Driving comes after the code and before the threads are listed, so that threads started by a
    // driven command are also named while the library is loaded. The counts hold whole numbers,
    // which DriveCounts adds up, and a perCall list, which Analyze judges.
    if (options.drive.level >= 2) {
      json counts = json::object();
      Drive(plugin, shape, options.drive, cycle, counts);
      facts["drive"] = counts;
    }
    // The threads the plug-in started, named while its code is there to
    // name them.
    std::map<unsigned long, probe::Thread> started;
    for (unsigned long id : probe::Threads())
      if (!known.count(id)) started[id] = probe::Describe(id, options.file);
    // Copied before the unload because both the unload and the question after it need the path,
    // and by then the plug-in object no longer stands for a loaded plug-in.
    const std::wstring loadedFrom = plugin.GetFilename().GetWideString();
    app.UnloadPlugin(loadedFrom.c_str());
    const bool mapped = xsisim::IsLibraryMapped(loadedFrom);
    facts["mapped"] = mapped;
    // The reasons are looked for only when the library did stay. Analyze reads them under these
    // same keys, and an absent "kept" counts there as no reason found.
    if (mapped) {
      const probe::Kept kept = probe::WhyKept(options.file);
      facts["kept"] = {{"unique", kept.uniqueSymbols},
                       {"noDelete", kept.noDelete},
                       {"threadLocalDestructors", kept.threadLocalDestructors},
                       {"threadLocals", kept.threadLocals},
                       {"dependents", kept.dependents}};
    }
    json left = json::array();
    for (unsigned long id : probe::Threads()) {
      if (known.count(id)) continue;
      // Marked before the filters below, so that a thread passed over as the host's is not
      // examined again after the next unload.
      known.insert(id);
      const auto it = started.find(id);
      // One that came during the unload could not be named; one that does
      // not run the plug-in's code is the host's.
      if (it != started.end() && !it->second.plugins) continue;
      // Described a second time for where it runs now. The name and the starting function come
      // from the description made before the unload when there is one, because with the library
      // gone its addresses may no longer lead to a function's name.
      const probe::Thread now = probe::Describe(id, options.file);
      const probe::Thread& named = it != started.end() ? it->second : now;
      left.push_back({{"id", id},
                      {"name", named.name},
                      {"startedIn", named.startedIn},
                      {"runsIn", now.runsIn},
                      {"duringUnload", it == started.end()}});
    }
    facts["threads"] = std::move(left);
    json clashes = json::array();
    // Asked only now, after the unload: before it, each of the plug-in's own names would be found
    // registered and look like a clash.
    const std::vector<std::wstring> hostCommands = xsisim::HostCommandNames();
    for (const shape::Item& item : shape.items) {
      const std::string holder = HolderOf(item, hostCommands);
      if (!holder.empty())
        clashes.push_back({{"item", item.name}, {"type", item.type}, {"holder", holder}});
    }
    facts["clashes"] = std::move(clashes);
    // Moved this late because the loop over the clashes still reads shape.items. The test holds
    // only for the cycle that sent the fingerprint, so the base stays the first load's shape for
    // the whole run.
    if (cycle == baseCycle) base = std::move(shape);  // what later loads compare with
    // The host's own records would grow with every cycle.
    xsisim::NewScene();
    xsisim::ClearLog();
    // Measured last, after the new scene and the emptied log, so that the figures of two cycles
    // differ by what the plug-in left and not by the host's records of the cycle.
    facts["usage"] = UsageJson(probe::Measure());
    supervisor::SendToParent(protocol::CycleFacts{std::move(facts)});
  }
  supervisor::SendToParent(protocol::CyclesDone{});
  return 0;
}

// ---- The supervisor: the findings ------------------------------------------------

// A cycle's fact by its name, read where it is (a shape or a list may hold
// an entry per item), not copied as value() would; an empty list or object,
// as the fact would be, when the cycle has none.
namespace {
const json kNoList = json::array(), kNoObject = json::object();
const json& Field(const json& facts, const char* name, const json& none = kNoList) {
  const auto found = facts.find(name);
  return found == facts.end() ? none : *found;
}
}  // namespace

std::vector<Finding> Analyze(const std::vector<json>& cycles, int startedCycle,
                             const std::string& ending, const std::string& report,
                             const Tolerances& tolerances) {
  // Findings are appended in a fixed order: loads and code, callbacks and names, the library kept,
  // threads, growth, registrations, then how the host ended. The thread step keeps indices into
  // this list until its cycles are written out, so nothing may be inserted or reordered before
  // that.
  std::vector<Finding> out;
  auto add = [&out](const std::string& kind, const std::string& detail, int cycle,
                    const std::string& fix) {
    Finding f;
    f.kind = kind;
    f.detail = detail;
    f.cycle = cycle;
    f.fix = fix;
    out.push_back(std::move(f));
  };
  // These point into the caller's cycles, which do not change during the call. Only cycles that
  // loaded are gathered, because the steps below rely on facts that a failed load does not send.
  const json* first = nullptr;
  std::vector<const json*> loaded;
  for (const json& facts : cycles) {
    const int cycle = facts.value("cycle", 0);
    if (!facts.value("loaded", false)) {
      add("load-failed",
          "cycle " + std::to_string(cycle) + ": the file did not load (the log above says why)",
          cycle, "");
      continue;
    }
    loaded.push_back(&facts);
    if (!first) first = &facts;
    // One code-failed finding is enough: the same code runs in each cycle, so a later failure
    // would most likely repeat the first. The none_of test lets only the first through.
    if (facts.contains("codeOk") && !facts.value("codeOk", true) &&
        std::none_of(out.begin(), out.end(),
                     [](const Finding& f) { return f.kind == "code-failed"; }))
      add("code-failed",
          "cycle " + std::to_string(cycle) + ": " + facts.value("codeError", std::string()), cycle,
          "");
  }
  if (first) {
    // Missing callbacks and clashes are read from the first loaded cycle alone, as they follow
    // from the library and its names. A later load that registers something else is caught by the
    // comparison of registrations instead.
    const int cycle = first->value("cycle", 0);
    const json& miscased = Field(*first, "miscased", kNoObject);
    for (const json& name : Field(*first, "missing")) {
      const std::string needed = name.get<std::string>();
      const std::string exported = miscased.value(needed, "");
      if (exported.empty())
        add("missing-callback", "the library exports no " + needed + ", so the host cannot call it",
            cycle, "export it with XSIPLUGINCALLBACK, spelt as the item's name is");
      else
        add("missing-callback",
            "the library exports no " + needed + ", so the host cannot call it; it exports " +
                exported + ", which differs only in letter case",
            cycle,
            "rename " + exported + " to " + needed +
                ": the host finds callbacks by their exact name");
    }
    for (const json& taken : Field(*first, "taken"))
      add("name-clash", taken.get<std::string>(), cycle,
          "give it a name of its own, e.g. with the plug-in's name in front");
    for (const json& clash : Field(*first, "clashes")) {
      const std::string item = clash.value("item", "");
      // Said already in the host's own words.
      const json& taken = Field(*first, "taken");
      // The rfind from position 0 tests for a prefix. For a clashing command "Foo" it looks for a
      // message that begins "Command Foo of "; when the host has logged one, it is in the list
      // already and this clash is passed over.
      if (std::any_of(taken.begin(), taken.end(), [&](const json& text) {
            return text.get<std::string>().rfind(clash.value("type", "") + " " + item + " of ",
                                                 0) == 0;
          }))
        continue;
      const std::string holder = clash.value("holder", "");
      const bool host = holder == "the host's own command";
      add("name-clash",
          clash.value("type", "") + " " + item + " has the name of " + holder +
              (host ? ": it shadows it for every script" : ": only one of them is reached"),
          cycle, "give it a name of its own, e.g. with the plug-in's name in front");
    }
  }
  // The library kept: once, with every reason found.
  for (const json* facts : loaded) {
    if (!facts->value("mapped", false)) continue;
    const json& kept = Field(*facts, "kept", kNoObject);
    // Reasons and remedies are gathered side by side, since a library can be held in more than one
    // way and curing one alone would leave it mapped. Each is joined with "; " into the single
    // finding below.
    std::vector<std::string> reasons, fixes;
    const auto unique = kept.value("unique", std::vector<std::string>());
    if (!unique.empty()) {
      reasons.push_back("it defines GNU unique symbols, which the loader never unloads: " +
                        Joined(unique));
      fixes.push_back(
          "build with -fno-gnu-unique (xsi_add_plugin sets it), or keep statics out of inline "
          "functions and templates");
    }
    if (kept.value("noDelete", false)) {
      reasons.push_back("it is linked with the no-delete flag (DF_1_NODELETE)");
      fixes.push_back("link without -z nodelete");
    }
    if (kept.value("threadLocalDestructors", false)) {
      const auto locals = kept.value("threadLocals", std::vector<std::string>());
      reasons.push_back(
          "it registers destructors of thread-local objects" +
          (locals.empty() ? std::string() : " (" + Joined(locals) + ")") +
          ", which keep it until the threads that made them end; the host's thread never does");
      fixes.push_back(
          "give thread_local objects no destructor, or make them on threads the "
          "plug-in ends before its unload");
    }
    const auto dependents = kept.value("dependents", std::vector<std::string>());
    if (!dependents.empty()) {
      reasons.push_back("other loaded modules need it: " + Joined(dependents));
      fixes.push_back("unload those first, or link them to a library of their own");
    }
    // The file itself explains nothing, so the finding says that and points to an open handle,
    // instead of ending in an empty list.
    if (reasons.empty()) {
      reasons.push_back(
          "no reason found in the file: something else holds it open (a "
          "library it loaded itself, or a thread's reference)");
      fixes.push_back("close every handle to itself the plug-in opens");
    }
    add("stays-mapped",
        "the library stays mapped after unload (cycle " + std::to_string(facts->value("cycle", 0)) +
            "), so the next load runs the old code "
            "and keeps its state: " +
            Joined(reasons, "; "),
        facts->value("cycle", 0), Joined(fixes, "; "));
    // Only the first cycle that kept the library is reported; the later ones would repeat it.
    break;
  }
  // A thread of the same name started in the same function, left in each
  // cycle, is one finding with the cycles it was left in.
  std::map<std::string, size_t> threadsSeen;
  for (const json* facts : loaded)
    for (const json& thread : Field(*facts, "threads")) {
      const std::string name = thread.value("name", "");
      const std::string startedIn = thread.value("startedIn", "");
      const std::string runsIn = thread.value("runsIn", "");
      // The thread's id is left out of the key because it differs for each thread. The map holds
      // positions in out and not pointers, which the next finding added could invalidate.
      const std::string same = name + "\n" + startedIn;
      const auto seen = threadsSeen.find(same);
      if (seen != threadsSeen.end()) {
        out[seen->second].cycles.push_back(facts->value("cycle", 0));
        continue;
      }
      threadsSeen[same] = out.size();
      std::string detail = "thread " + std::to_string(thread.value("id", 0UL)) +
                           (name.empty() ? "" : " (\"" + name + "\")");
      if (!startedIn.empty()) detail += ", started in " + startedIn + ",";
      if (thread.value("duringUnload", false)) detail += ", started during the unload,";
      detail += " still runs after the unload";
      if (!runsIn.empty()) detail += " (now in " + runsIn + ")";
      // With the library gone, the thread still has to return into code that is no longer there.
      // With the library still mapped that does not apply, so the warning is left off.
      detail += facts->value("mapped", false)
                    ? ""
                    : "; its code is unloaded, so it crashes as soon as it returns into it";
      add("thread-left", detail, facts->value("cycle", 0),
          "stop and join every thread the plug-in starts, in XSIUnloadPlugin or its items' _Term");
      out.back().cycles.push_back(facts->value("cycle", 0));
    }
  for (const auto& seen : threadsSeen) {
    Finding& f = out[seen.second];
    // Counted before the duplicates go, as each thread added its cycle once. The cycles come in
    // rising order, so unique needs no sort. Two threads left in each of three cycles give
    // 1,1,2,2,3,3: six threads and three cycles, written as "the same in every cycle (3), 6
    // threads in all".
    const size_t threads = f.cycles.size();
    f.cycles.erase(std::unique(f.cycles.begin(), f.cycles.end()), f.cycles.end());
    const std::string all =
        threads > f.cycles.size() ? ", " + std::to_string(threads) + " threads in all" : "";
    if (f.cycles.size() > 1)
      f.detail += (f.cycles.size() == loaded.size()
                       ? "; the same in every cycle (" + std::to_string(f.cycles.size()) + ")"
                       : "; the same in " + std::to_string(f.cycles.size()) + " cycles") +
                  all;
    else
      f.detail += all;
    // A single cycle is already told by the finding's cycle field. An empty list also makes
    // FindingJson leave the key out.
    if (f.cycles.size() <= 1) f.cycles.clear();
  }
  // Growth: from the first cycle's figure on, the first cycle's own warm-up
  // left out where there are cycles enough.
  if (loaded.size() >= 2) {
    // With three cycles or more the count starts at the second. Five cycles whose heap stands at
    // 100 KiB after the second and 400 KiB after the fifth span 5 - 1 - 1 = 3, so the growth is
    // 100 KiB per cycle. With two cycles the span is 2 - 1 - 0 = 1, so it is never zero.
    const size_t from = loaded.size() >= 3 ? 1 : 0;
    // at() throws when the key is absent, which cannot happen to a loaded cycle: the child sends
    // its facts only after it has added the usage.
    const json& a = loaded[from]->at("usage");
    const json& b = loaded.back()->at("usage");
    const double span = static_cast<double>(loaded.size() - 1 - from);
    const struct {
      const char* key;
      const char* what;
      double tolerance;
      bool bytes;
    } figures[] = {{"heap", "heap in use", tolerances.heap, true},
                   {"resident", "resident memory", tolerances.resident, true},
                   {"handles",
#if defined(_WIN32)
                    "open handles",
#else
                    "open file descriptors",
#endif
                    tolerances.handles, false}};
    for (const auto& f : figures) {
      // A host built with AddressSanitizer keeps freed memory in its
      // quarantine, resident until it fills: not the plug-in's growth.
      if (kSanitizedHost && std::string(f.key) == "resident") continue;
      // An absent or negative figure counts as not measured, and the comparison is dropped rather
      // than made with a false zero.
      const long long before = a.value(f.key, -1LL), after = b.value(f.key, -1LL);
      if (before < 0 || after < 0) continue;
      const double per = static_cast<double>(after - before) / span;
      if (per <= f.tolerance) continue;
      std::ostringstream detail;
      detail << f.what << ": +";
      if (f.bytes)
        detail << Bytes(per) << " per cycle (" << Bytes(static_cast<double>(before))
               << " after cycle " << loaded[from]->value("cycle", 0) << ", "
               << Bytes(static_cast<double>(after));
      else
        detail << std::fixed << std::setprecision(1) << per << " per cycle (" << before
               << " after cycle " << loaded[from]->value("cycle", 0) << ", " << after;
      detail << " after cycle " << loaded.back()->value("cycle", 0) << ")";
      // The cycle is 0 because growth belongs to the run as a whole and not to one cycle.
      add("growth", detail.str(), 0,
          f.bytes ? "free in XSIUnloadPlugin (or its items' _Term) what the plug-in allocates "
                    "as it loads"
                  : "close in XSIUnloadPlugin every file or handle the plug-in opens");
    }
  }
  // What a call keeps: a command run again and again (level 3), judged by
  // its smallest figure of any cycle, so that a cache filled once is not
  // taken for a leak.
  std::map<std::string, double> perCall;
  std::map<std::string, int> perCallSeen;
  for (const json* facts : loaded) {
    const json& drive = Field(*facts, "drive", kNoObject);
    for (const json& run : drive.value("perCall", json::array())) {
      const std::string item = run.value("item", "");
      const long long before = run.value("before", -1LL), after = run.value("after", -1LL);
      const int calls = run.value("calls", 0);
      if (before < 0 || after < 0 || calls <= 0) continue;
      // For example, 6400 bytes more after 100 calls are 64 bytes per call. The counter is 0 the
      // first time an item is seen, so its first figure is taken as it is; compared with the map's
      // own default of 0, the smallest would come out as 0 and hide every leak.
      const double per = static_cast<double>(after - before) / calls;
      perCall[item] = perCallSeen[item]++ ? std::min(perCall[item], per) : per;
    }
  }
  // The limit is a fraction of the heap tolerance: with 65536 bytes allowed per cycle, a call may
  // keep up to 256. An item whose figures over three cycles are 900, 0 and 0 has a smallest figure
  // of 0 and is not reported.
  for (const auto& [item, per] : perCall) {
    // A buffer kept per call is far above; the allocator's own rounding
    // and the host's bookkeeping stay below.
    if (per <= tolerances.heap / 256) continue;
    add("growth",
        "heap in use: +" + Bytes(per) + " per call of " + item +
            " with its defaults, in every cycle of the drive",
        0,
        "free what the command allocates before it returns, or keep it once for the plug-in's "
        "life");
  }
  // Registrations: every load against the first. A host's child compares
  // its own loads and sends the changes; a fresh host's first load is told
  // apart by its fingerprint only, its host having no earlier shape.
  if (first) {
    const std::string fingerprint = first->value("shapeFingerprint", "");
    for (const json* facts : loaded) {
      if (facts == first) continue;
      const int cycle = facts->value("cycle", 0);
      std::string against = std::to_string(first->value("cycle", 0)), how;
      // Changes sent by the child were found against its own first load, so the cycle named is the
      // one in shapeAgainst. Without them a fingerprint that differs shows only that something
      // changed, and the text says how to learn more.
      if (facts->contains("shapeChanges")) {
        std::vector<std::string> lines;
        for (const json& line : Field(*facts, "shapeChanges"))
          lines.push_back(line.get<std::string>());
        against = std::to_string(facts->value("shapeAgainst", 0));
        how = Joined(lines, "; ");
      } else if (facts->contains("shapeFingerprint") &&
                 facts->value("shapeFingerprint", "") != fingerprint) {
        how =
            "its items, arguments or parameters differ (the first load in a fresh host; run it "
            "again with --cycles " +
            std::to_string(cycle) + " to see how)";
      } else {
        continue;
      }
      add("registrations-differ",
          "cycle " + std::to_string(cycle) + " registers otherwise than cycle " + against + ": " +
              how,
          cycle,
          "register the same items on every load: keep what XSILoadPlugin registers from "
          "depending on state that outlives an unload");
      // The first load that differs is enough. Later ones are often different for the same cause.
      break;
    }
  }
  if (!ending.empty()) {
    // A timeout is told from a crash by the word in the ending's text, as CheckFile does too. A
    // hang has no fault to quote, so the first line of its report is left out.
    const bool hang = ending.find("timeout") != std::string::npos;
    std::string detail = ending + " in cycle " + std::to_string(startedCycle);
    const std::string running = supervisor::WhileRunning(report);
    if (!running.empty()) detail += ", while running " + running;
    const std::string fault = FirstLine(report);
    if (!fault.empty() && !hang) detail += ": " + fault;
    // Only a report with the host's heading is one; a host killed from
    // outside, or one whose handler could not run, wrote none.
    const bool reported = xsisim::FindReport(report) != std::string::npos;
    add(hang ? "hang" : "crash", detail, startedCycle,
        reported ? "the host's report, on standard error, names the function and line"
                 : "the host wrote no report: run the cycle's code under a debugger");
  }
  return out;
}

// Picks the plug-in's own frame out of the host's backtrace. For module "foo.so", the line "#2
// Foo_Execute at foo.cpp:12 (foo.so+0x1a)" gives "Foo_Execute at foo.cpp:12". The first frame with
// a source position wins, even after one without; failing that the first of the module is used, or
// nothing. The module has to be the bare file name, as the frames write it.
std::string PluginFrame(const std::string& report, const std::string& module) {
  std::istringstream lines(report);
  std::string first;
  for (std::string line; std::getline(lines, line);) {
    const size_t hash = line.find('#');
    if (hash == std::string::npos || line.find_first_not_of(' ') != hash) continue;
    const size_t open = line.rfind(" (");
    if (open == std::string::npos || line.compare(open + 2, module.size() + 1, module + "+") != 0)
      continue;
    const size_t name = line.find(' ', hash);
    if (name == std::string::npos || name >= open) continue;
    const std::string frame = line.substr(name + 1, open - name - 1);
    if (frame.find(" at ") != std::string::npos) return frame;
    if (first.empty()) first = frame;
  }
  return first;
}

namespace {

// A word as a shell takes it back.
std::string Quoted(const std::string& word) {
  // A word without special characters stays as it is; an empty one is quoted, or it would vanish
  // from the command line. Inside the quotes, a single quote closes them, adds an escaped quote
  // and opens them again: it's becomes 'it'\''s'.
  if (!word.empty() && word.find_first_of(" \t\n\"'\\$`!*?;&|<>()[]{}#~") == std::string::npos)
    return word;
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Only the number of cycles is compared, so the list must not hold duplicates; CheckFile's note
// sees to that. Cycles 1 and 3 out of 5 give "in cycles 1, 3". A run of one cycle says "in cycle
// 1", since "every" would claim more than was tried.
std::string CyclesText(const std::vector<int>& cycles, int cyclesRun) {
  if (static_cast<int>(cycles.size()) >= cyclesRun && cyclesRun > 1) return "in every cycle";
  std::string out = cycles.size() == 1 ? "in cycle " : "in cycles ";
  for (size_t i = 0; i < cycles.size(); ++i) out += (i ? ", " : "") + std::to_string(cycles[i]);
  return out;
}

// What the drive did, summed over the cycles' facts.
json DriveCounts(const std::vector<json>& cycles) {
  json sum = json::object();
  for (const json& facts : cycles) {
    const json& counts = Field(facts, "drive", kNoObject);
    for (const auto& [key, value] : counts.items()) {
      if (!value.is_number_integer()) continue;  // the calls' figures
      const int was = sum.value(key, 0);
      sum[key] = was + value.get<int>();
    }
  }
  return sum;
}

std::string DriveSummary(const json& counts) {
  // A count that was never sent reads as 0, so a run cut short before its first facts can still be
  // summed up.
  const auto n = [&](const char* key) { return counts.value(key, 0); };
  std::ostringstream out;
  out << n("runs") << " command runs, " << n("instances") << " property instances, " << n("pages")
      << " pages opened, " << n("values") << " parameter values (" << n("pageRefused")
      << " not taken by the page), " << n("presses") << " button presses; " << n("refused")
      << " refused by the plug-in with an error status";
  if (n("skipped")) out << "; " << n("skipped") << " skipped after they took a host down";
  return out.str();
}

}  // namespace

void PrintFindings(const CheckOptions& options, const std::string& plugin, int cyclesRun,
                   const std::vector<Finding>& findings, std::ostream& out) {
  // A plug-in that never loaded has no name, so the file in brackets then stands alone. Names,
  // details and frames come from the plug-in or a report, and are passed through Printable before
  // they are written; the titles are the program's own.
  const std::string who =
      (plugin.empty() ? std::string() : plugin + " ") + "(" + options.file + ")";
  if (findings.empty()) {
    out << "check: " << Printable(who) << " reloads cleanly: " << cyclesRun
        << (cyclesRun == 1 ? " cycle" : " cycles") << " of load"
        << (options.code.empty() ? "" : ", code") << " and unload\n";
    return;
  }
  out << "check: " << Printable(who) << " does not reload cleanly: " << findings.size()
      << (findings.size() == 1 ? " finding" : " findings") << " in " << cyclesRun
      << (cyclesRun == 1 ? " cycle" : " cycles") << "\n";
  for (const Finding& f : findings) {
    out << "  " << KindTitle(f.kind) << ": " << Printable(f.detail) << "\n";
    if (!f.frame.empty()) out << "    at: " << Printable(f.frame) << "\n";
    if (!f.fix.empty()) out << "    fix: " << Printable(f.fix) << "\n";
    if (!f.replay.empty()) out << "    replay: " << Printable(f.replay) << "\n";
  }
}

namespace {

json FindingJson(const Finding& f) {
  json out = {{"kind", f.kind},
              {"detail", f.detail},
              {"cycle", f.cycle},
              {"fix", f.fix},
              {"seconds", f.seconds}};
  // An item marks a finding of the drive, and only those carry a callback, an action and its
  // values. The other optional keys are also left out when empty, so whoever reads the JSON must
  // allow for their absence.
  if (!f.item.empty()) {
    out["item"] = f.item;
    out["callback"] = f.callback;
    out["action"] = f.action;
    out["values"] = f.values;
  }
  if (!f.cycles.empty()) out["cycles"] = f.cycles;
  if (!f.frame.empty()) out["frame"] = f.frame;
  if (!f.replay.empty()) out["replay"] = f.replay;
  if (!f.report.empty()) out["report"] = f.report;
  return out;
}

}  // namespace

json FindingsJson(const CheckOptions& options, const std::string& plugin, int cyclesRun,
                  const std::vector<Finding>& findings, const std::vector<json>& cycles) {
  json list = json::array();
  for (const Finding& f : findings) list.push_back(FindingJson(f));
  json figures = json::array();
  // A cycle that failed to load has no usage and so gets no row. That is why each row carries its
  // cycle's number instead of relying on its place in the list.
  for (const json& facts : cycles)
    if (facts.contains("usage")) {
      json figure = facts["usage"];
      figure["cycle"] = facts.value("cycle", 0);
      figures.push_back(figure);
    }
  // "cycles" is the number asked for and "cyclesRun" the number reached; they differ when the run
  // ended early.
  return {{"file", options.file},
          {"plugin", plugin},
          {"cycles", options.cycles},
          {"cyclesRun", cyclesRun},
          {"level", options.drive.level},
          {"seed", options.drive.seed},
          {"drive", DriveCounts(cycles)},
          {"clean", findings.empty()},
          {"findings", list},
          {"figures", figures}};
}

namespace {

// One test suite: a test case per kind not found, one per finding of the
// kinds found, each with its time.
void JUnitSuite(std::ostream& out, const CheckOptions& options, const std::string& plugin,
                int cyclesRun, const std::vector<Finding>& findings, double seconds) {
  const std::string suite = "xsisim check " + (plugin.empty() ? options.file : plugin);
  size_t tests = 0;
  std::set<std::string> failed;
  for (const Finding& f : findings) failed.insert(f.kind);
  // Each kind not found is one passed test and each finding one failed test. With 14 kinds, two
  // findings of growth and one crash, that is 14 - 2 + 3 = 15 tests, 3 of them failures.
  tests = kFindingKinds.size() - failed.size() + findings.size();
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", seconds);
  out << "  <testsuite name=\"" << XmlEscaped(suite) << "\" tests=\"" << tests << "\" failures=\""
      << findings.size() << "\" errors=\"0\" skipped=\"0\" time=\"" << time << "\">\n"
      << "    <properties><property name=\"file\" value=\"" << XmlEscaped(options.file)
      << "\"/><property name=\"cycles\" value=\"" << cyclesRun
      << "\"/><property name=\"level\" value=\"" << options.drive.level
      << "\"/><property name=\"seed\" value=\"" << options.drive.seed << "\"/></properties>\n";
  for (const std::string& kind : kFindingKinds) {
    std::vector<const Finding*> mine;
    for (const Finding& f : findings)
      if (f.kind == kind) mine.push_back(&f);
    if (mine.empty()) {
      out << "    <testcase classname=\"" << XmlEscaped(suite) << "\" name=\""
          << XmlEscaped(KindTitle(kind)) << "\" time=\"0\"/>\n";
      continue;
    }
    for (const Finding* f : mine) {
      std::snprintf(time, sizeof time, "%.3f", f->seconds);
      const std::string name =
          KindTitle(kind) + (f->item.empty() ? "" : ": " + f->item + " " + f->action);
      std::string text = f->detail;
      if (!f->frame.empty()) text += "\nat: " + f->frame;
      if (!f->fix.empty()) text += "\nfix: " + f->fix;
      if (!f->replay.empty()) text += "\nreplay: " + f->replay;
      // The kind is written without escaping because it is one of the plain keys in kFindingKinds.
      // All that may hold text from the plug-in or the command line goes through XmlEscaped.
      out << "    <testcase classname=\"" << XmlEscaped(suite) << "\" name=\"" << XmlEscaped(name)
          << "\" time=\"" << time << "\">\n      <failure type=\"" << kind << "\" message=\""
          << XmlEscaped(f->detail) << "\">" << XmlEscaped(text + "\n") << "</failure>\n";
      if (!f->report.empty())
        out << "      <system-err>" << XmlEscaped(f->report) << "</system-err>\n";
      out << "    </testcase>\n";
    }
  }
  out << "  </testsuite>\n";
}

}  // namespace

std::string FindingsJUnit(const CheckOptions& options, const std::string& plugin, int cyclesRun,
                          const std::vector<Finding>& findings) {
  std::ostringstream suites;
  JUnitSuite(suites, options, plugin, cyclesRun, findings, 0);
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"xsisim check\">\n"
      << suites.str() << "</testsuites>\n";
  return out.str();
}

namespace {

// A sanitizer's report in a child's output: from its first line to its
// summary (or the end). Empty when there is none.
std::string SanitizerReport(const std::string& text) {
  // The search lands in the middle of a line, so the start moves back to just after the line end
  // before it, or to 0 on the first line. The end is that of the SUMMARY line; without one, the
  // report stops where the host's own "==== plug-in code" heading begins, or at the end of the
  // text.
  size_t at = text.find("ERROR: AddressSanitizer");
  if (at == std::string::npos) at = text.find(": runtime error: ");
  if (at == std::string::npos) return {};
  at = text.rfind('\n', at);
  at = at == std::string::npos ? 0 : at + 1;
  size_t end = text.find("SUMMARY: ", at);
  end = end == std::string::npos ? text.find("==== plug-in code", at) : text.find('\n', end);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The report's first frame out of the sanitizer's own runtime, as
// "Function at file:line"; for UndefinedBehaviorSanitizer its own first
// line's file:line when it has no frames.
std::string SanitizerFrame(const std::string& report) {
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    // A line counts as a frame when "#" is its first character after the spaces and it holds " in
    // ". "#1 0x55 in Foo /src/foo.cpp:12" is cut after " in " and split at its last space, which
    // gives "Foo at /src/foo.cpp:12".
    const size_t hash = line.find('#');
    const size_t in = line.find(" in ");
    if (hash == std::string::npos || in == std::string::npos || line.find_first_not_of(' ') != hash)
      continue;
    // The topmost frames are often the sanitizer's own allocator or interceptor. They show where
    // the fault was noticed, not which code caused it, so the first frame below them is taken.
    if (line.find("libasan") != std::string::npos || line.find("libubsan") != std::string::npos ||
        line.find("sanitizer_common") != std::string::npos ||
        line.find("__interceptor_") != std::string::npos)
      continue;
    std::string rest = line.substr(in + 4);
    const size_t space = rest.rfind(' ');
    if (space == std::string::npos) return rest;
    return rest.substr(0, space) + " at " + rest.substr(space + 1);
  }
  const size_t error = report.find(": runtime error: ");
  if (error == std::string::npos) return {};
  const size_t from = report.rfind('\n', error);
  return report.substr(from == std::string::npos ? 0 : from + 1,
                       error - (from == std::string::npos ? 0 : from + 1));
}

// The line of a report that says what it found.
std::string SanitizerSummary(const std::string& report) {
  // The 9 and 17 are the lengths of the two markers searched for. When no line end follows, the
  // count computed from npos is far larger than the text, and substr stops at its end.
  const size_t summary = report.find("SUMMARY: ");
  if (summary != std::string::npos)
    return report.substr(summary + 9, report.find('\n', summary) - summary - 9);
  const size_t error = report.find(": runtime error: ");
  if (error != std::string::npos)
    return "runtime error: " + report.substr(error + 17, report.find('\n', error) - error - 17);
  return FirstLine(report);
}

// Makes the child hosts started from now on run the plug-in under that
// sanitizer: its runtime preloaded (the host needs no instrumented build),
// its options set, what the host's own code does through its interceptors
// left out. False, said, when the plug-in was not built with it.
bool UnderSanitizer(const std::string& file, const std::string& sanitizer) {
#if defined(_WIN32)
  (void)file;
  (void)sanitizer;
  std::cerr << "xsisim: check: --sanitize: the sanitizers are Linux-only\n";
  return false;
#else
  const bool address = sanitizer == "address";
  const std::string runtime = probe::NeededLike(file, address ? "libasan.so" : "libubsan.so");
  if (runtime.empty()) {
    std::cerr << "xsisim: check: " << Printable(file) << " was not built with "
              << (address ? "AddressSanitizer (it needs no libasan.so)"
                          : "UndefinedBehaviorSanitizer (it needs no libubsan.so)")
              << ": build it with xsi_add_plugin(NAME ... SANITIZE " << sanitizer << ")\n";
    return false;
  }
  // Every sanitizer runtime it needs, AddressSanitizer's first: it must
  // come before any other library.
  const std::string asan = address ? runtime : probe::NeededLike(file, "libasan.so");
  const std::string ubsan = address ? probe::NeededLike(file, "libubsan.so") : runtime;
  // With both runtimes present the list is AddressSanitizer's, UndefinedBehaviorSanitizer's, then
  // whatever was preloaded before.
  std::string preload = asan;
  if (!ubsan.empty()) preload += (preload.empty() ? "" : " ") + ubsan;
  // Static, so that it keeps the value from before the first call. This function runs once per
  // file and overwrites LD_PRELOAD; read afresh, the second file's list would also carry the first
  // file's runtimes.
  static std::string preloadBefore = std::getenv("LD_PRELOAD") ? std::getenv("LD_PRELOAD") : "";
  if (!preloadBefore.empty()) preload += " " + preloadBefore;
  ::setenv("LD_PRELOAD", preload.c_str(), 1);
  // The host's own libraries call through the interceptors too; their
  // reports are not the plug-in's.
  const std::string suppressions = (std::filesystem::temp_directory_path() /
                                    ("xsisim-check-" + std::to_string(::getpid()) + ".supp"))
                                       .string();
  {
    std::ofstream supp(suppressions);
    supp << "interceptor_via_lib:libxsihost.so\ninterceptor_via_lib:xsisim\n"
         << "interceptor_via_lib:libpython3\n";
  }
  // The runtimes can differ from file to file, but the options do not, and add appends to what is
  // there. Without this flag each further file would append the same options once more.
  static bool set = false;
  if (set) return true;
  set = true;
  const auto add = [](const char* name, const std::string& options) {
    const char* was = std::getenv(name);
    // Options already in the environment are kept and these are put after them: verbosity=1
    // becomes "verbosity=1:detect_leaks=0" and so on. An empty variable is treated as unset, so
    // that the value does not begin with a colon.
    const std::string value = (was && *was ? std::string(was) + ":" : std::string()) + options;
    ::setenv(name, value.c_str(), 1);
  };
  // The first report ends the host (the check goes on in a fresh one);
  // leaks are judged as growth, and the host's are not the plug-in's.
  add("ASAN_OPTIONS",
      "detect_leaks=0:halt_on_error=1:abort_on_error=1:suppressions=" + suppressions);
  add("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1:abort_on_error=1");
  return true;
#endif
}

// One file's check, as the supervisor saw it.
struct Checked {
  CheckOptions options;  // with the file at hand
  std::string plugin;
  int cyclesRun = 0;
  std::vector<Finding> findings;
  // The facts of the last host started for the file. A host lost in the middle of the drive takes
  // its facts with it, while the findings noted from its actions are kept.
  std::vector<json> cycles;
  double seconds = 0;
};

// The line that replays a finding of the drive alone.
std::string ReplayLine(const CheckOptions& options, const std::string& item) {
  std::string line = "xsisim " +
                     (options.replayOptions.empty() ? "" : options.replayOptions + " ") + "check " +
                     Quoted(options.file);
  if (!options.code.empty()) line += " " + Quoted(options.code) + " " + Quoted(options.language);
  line += " --seed " + std::to_string(options.drive.seed);
  if (options.drive.level != 2) line += " --level " + std::to_string(options.drive.level);
  if (options.drive.level >= 3) {
    std::ostringstream duration;
    // Written through a stream, which gives 30 as "30" and 1.5 as "1.5"; to_string would make them
    // "30.000000" and "1.500000".
    duration << options.drive.duration;
    line += " --duration " + duration.str();
  }
  if (!options.sanitize.empty()) line += " --sanitize " + options.sanitize;
  if (!item.empty()) line += " --only " + Quoted(item);
  return line;
}

// Runs the child hosts of one file: a fresh one after each crash or hang in
// an action of the drive, that action skipped. status is set to 2 or 130
// when the check must end there.
Checked CheckFile(const std::vector<std::string>& args, const CheckOptions& options, size_t index,
                  int& status) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point began = Clock::now();
  Checked out;
  out.options = options;
  out.options.file = options.files.empty() ? options.file : options.files[index];
  // Must come before the first host starts, because a child takes over the environment as it is at
  // that moment. A refusal has been explained by then, so only the status is passed back.
  if (!options.sanitize.empty() && !UnderSanitizer(out.options.file, options.sanitize)) {
    status = 2;
    return out;
  }
  // The host's log in the child: only what the plug-in warns of, or fails with.
  // Its text goes to standard error: standard output is the findings'.
  supervisor::Supervised host(args, std::cerr);
  // Drive findings by the action's key and kind, in the order first seen.
  std::vector<Finding> driven;
  // Maps an action's key and kind to a position in driven. The positions hold only until the
  // grouping at the end rebuilds that list.
  std::map<std::string, size_t> drivenAt;
  // Together with driven, this outlives a host: each restart gets the keys of all the actions that
  // took an earlier one down. The ending, the report and the cycle reached are reset for each host
  // instead.
  std::set<std::string> skip;
  std::string ending, report;
  int startedCycle = 0;
  const std::string module = BaseName(out.options.file);
  const auto note = [&](const protocol::ActionBegins& a, const std::string& kind,
                        const std::string& detail, double seconds, const std::string& text) {
    // A fault seen again, in the same action and of the same kind, adds only its cycle and keeps
    // the first one's detail, time and report. An action that fails twice within one cycle adds
    // nothing, which keeps the cycles distinct for CyclesText.
    const std::string key = a.key + "\n" + kind;
    const auto at = drivenAt.find(key);
    if (at != drivenAt.end()) {
      std::vector<int>& cycles = driven[at->second].cycles;
      if (std::find(cycles.begin(), cycles.end(), a.cycle) == cycles.end())
        cycles.push_back(a.cycle);
      return;
    }
    Finding f;
    f.kind = kind;
    f.item = a.item;
    f.callback = a.callback;
    f.action = a.action;
    f.values = a.values;
    f.cycle = a.cycle;
    f.cycles = {a.cycle};
    f.seconds = seconds;
    f.detail = a.callback + " (" + a.action + (a.values.empty() ? "" : ": " + a.values) + ")";
    if (!detail.empty()) f.detail += ": " + detail;
    f.report = text;
    if (!text.empty()) f.frame = PluginFrame(text, module);
    f.replay = ReplayLine(out.options, a.item);
    if (kind == "crash" || kind == "hang")
      // Said where a CI job reads it too: a JUnit file has no "above".
      f.fix =
          "its report (on standard error; the JSON's report, the JUnit case's system-err) names "
          "the function and line";
    else if (kind == "sanitizer")
      f.fix =
          "the sanitizer's report (on standard error; the JSON's report, the JUnit case's "
          "system-err) names the access, the function and the line";
    else if (kind == "exception")
      f.fix = "catch it in the callback and return an error status with a message";
    else
      f.fix = "see the host's message: the plug-in asks it for what it does not have";
    drivenAt[key] = driven.size();
    driven.push_back(std::move(f));
  };
  for (int hosts = 0;; ++hosts) {
    // Each host for this file gets the same seed, so a restart does not turn to another sequence.
    // The index tells the child which of the files is its own.
    std::vector<std::string> before = {"-q", "--check-seed", std::to_string(options.drive.seed),
                                       "--check-file", std::to_string(index)};
    for (const std::string& key : skip) {
      before.push_back("--check-skip-action");
      before.push_back(key);
    }
    std::string why;
    // A fresh host counts its cycles from 1 again. Facts kept from the lost one would appear twice
    // and spoil the growth, which is worked out from the first and last entries.
    out.cycles.clear();
    ending.clear();
    report.clear();
    startedCycle = 0;
    if (!host.Start(before, why)) {
      ending = "the host could not start: " + why;
      break;
    }
    // inAction decides what a lost host means: true between ActionBegins and ActionEnds, where the
    // fault belongs to the current action and can be skipped; false elsewhere, where the load, the
    // code or the unload failed and another host would most likely fail in the same way.
    bool done = false, inAction = false;
    protocol::ActionBegins current;
    Clock::time_point actionBegan = Clock::now();
    json message;
    while (host.Next(message) == supervisor::Child::Got::kMessage) {
      protocol::CycleBegins begins;
      protocol::LoadedAs loaded;
      protocol::CycleFacts facts;
      protocol::ActionBegins action;
      protocol::ActionEnds ends;
      if (protocol::Read(message, action)) {
        current = action;
        inAction = true;
        actionBegan = Clock::now();
      } else if (protocol::Read(message, ends)) {
        inAction = false;
        // Only these two outcomes become findings, and the host lives on after them. A crash or a
        // hang sends no ActionEnds at all and is dealt with after the loop.
        if (ends.outcome == "exception" || ends.outcome == "host-error")
          note(current, ends.outcome, ends.detail,
               std::chrono::duration<double>(Clock::now() - actionBegan).count(), "");
      } else if (protocol::Read(message, begins)) {
        startedCycle = begins.cycle;
      } else if (protocol::Read(message, loaded)) {
        out.plugin = loaded.plugin;
      } else if (protocol::Read(std::move(message), facts)) {
        out.cycles.push_back(std::move(facts.facts));
      } else if (protocol::Is<protocol::CyclesDone>(message)) {
        done = true;
      }
    }
    const supervisor::Ending end = host.Wait();
    // A stop is tested for first, since a host ended by the user's interrupt could otherwise pass
    // for a crash of the plug-in.
    if (supervisor::StopRequested() || end.status == 130 || end.stopped) {
      status = 130;
      return out;
    }
    if (!done && !end.Lost() && end.status == 2) {  // a usage mistake, said above
      status = 2;
      return out;
    }
    // A crash or hang in an action of the drive: noted, and a fresh host
    // goes on without that action, so that the next fault is found too.
    const std::string sanitizer = options.sanitize.empty() ? "" : SanitizerReport(end.errors);
    // At most 100 restarts, so a plug-in that fails in action after action cannot keep the check
    // going for good. The host after the last of them is not replaced: its loss goes on to Analyze
    // as the ending of the run.
    if (end.Lost() && inAction && hosts < 100) {
      const bool hang = end.What().find("timeout") != std::string::npos;
      const std::string fault = FirstLine(end.report);
      const double seconds = std::chrono::duration<double>(Clock::now() - actionBegan).count();
      // A sanitizer's report comes before the host's view of the same end. The sanitizer aborts
      // the process, so the host sees only an abort, while this report names the faulty access.
      // Its frames have a layout of their own, hence the frame from SanitizerFrame.
      if (!sanitizer.empty()) {
        note(current, "sanitizer", SanitizerSummary(sanitizer), seconds, sanitizer);
        driven.back().frame = SanitizerFrame(sanitizer);
      } else {
        note(current, hang ? "hang" : "crash",
             end.What() + (fault.empty() || hang ? "" : ": " + fault), seconds, end.report);
      }
      skip.insert(current.key);
      continue;
    }
    // Reached when the host was lost outside the drive, when the restarts were used up, or when it
    // exited on its own before CyclesDone. A finished run leaves the ending empty, and Analyze
    // then adds no crash.
    if (end.Lost())
      ending = end.What(), report = end.report;
    else if (!done)
      ending = end.What() + " before its cycles ended";
    break;
  }
  Tolerances tolerances = options.tolerances;
  // Under a sanitizer's allocator the heap is its own and freed memory
  // stays resident in its quarantine: neither is the plug-in's growth.
  if (!options.sanitize.empty()) tolerances.heap = tolerances.resident = 1e18;
  out.findings = Analyze(out.cycles, startedCycle, ending, report, tolerances);
  if (!ending.empty() && out.findings.empty()) {
    Finding f;
    f.kind = "host-failed";
    f.detail = ending;
    out.findings.push_back(f);
  }
  // Repeated drive findings are one each, with the cycles they came in; the
  // same fault of the same action at other values is one, with them all.
  out.cyclesRun = std::max(static_cast<int>(out.cycles.size()), startedCycle);
  // The drive may try one action with several sets of values. Findings are joined when kind,
  // callback, action, frame and cycles all agree; a different frame is taken as a different fault
  // and stays apart.
  std::vector<Finding> grouped;
  for (Finding& f : driven) {
    const auto same = std::find_if(grouped.begin(), grouped.end(), [&](const Finding& g) {
      return g.kind == f.kind && g.callback == f.callback && g.action == f.action &&
             g.frame == f.frame && g.cycles == f.cycles;
    });
    if (same == grouped.end()) {
      grouped.push_back(std::move(f));
      continue;
    }
    same->values += "; " + f.values;
    // The first repeat adds " (also at b)", and the next is inserted before the closing bracket to
    // give " (also at b, c)". That relies on the bracket being the last character, so the text
    // about the cycles may be appended only after the grouping is done.
    const size_t also = same->detail.find(" (also at ");
    if (also == std::string::npos)
      same->detail += " (also at " + f.values + ")";
    else
      same->detail.insert(same->detail.size() - 1, ", " + f.values);
  }
  driven = std::move(grouped);
  for (Finding& f : driven) {
    std::sort(f.cycles.begin(), f.cycles.end());
    f.detail += "; " + CyclesText(f.cycles, out.cyclesRun);
    if (f.cycles.size() <= 1) f.cycles.clear();
  }
  // The drive's findings before the reload's: a crash first.
  out.findings.insert(out.findings.begin(), driven.begin(), driven.end());
  out.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  // Findings from Analyze have no time of their own and take that of the whole file, which the
  // JUnit suite then shows for them.
  for (Finding& f : out.findings)
    if (f.seconds == 0) f.seconds = out.seconds;
  return out;
}

}  // namespace

int SuperviseCheck(const std::vector<std::string>& args, const CheckOptions& options,
                   std::ostream& out) {
  // Set up before any child exists, so that a stop arriving during the first start is already
  // passed on.
  supervisor::ForwardStops();
  std::vector<Checked> checked;
  const size_t files = options.files.empty() ? 1 : options.files.size();
  for (size_t index = 0; index < files; ++index) {
    int status = 0;
    checked.push_back(CheckFile(args, options, index, status));
    // A usage mistake or a stop ends the whole check: the files already done are not reported and
    // no JUnit file is written.
    if (status) return status;
  }
  // Written before anything goes to out, so a file that cannot be written ends with status 2 and
  // no findings printed.
  if (!options.junit.empty()) {
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"xsisim check\">\n";
    for (const Checked& c : checked)
      JUnitSuite(xml, c.options, c.plugin, c.cyclesRun, c.findings, c.seconds);
    xml << "</testsuites>\n";
    const std::string text = xml.str();
#if defined(_WIN32)
    std::FILE* file = _wfopen(Wide(options.junit).c_str(), L"wb");
#else
    std::FILE* file = std::fopen(options.junit.c_str(), "wb");
#endif
    // errno is copied right after the call that failed, before another call can change it, and the
    // first failure is the one reported. fclose is checked too: buffered text may reach the disk
    // only then, so a full disk can show up there and not in fwrite.
    int error = file ? 0 : errno;
    const bool written = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file && !written) error = errno;
    const bool closed = file && std::fclose(file) == 0;
    if (file && written && !closed) error = errno;
    if (!written || !closed) {
      std::fprintf(stderr, "xsisim: check: cannot write %s: %s\n", Printable(options.junit).c_str(),
                   cli::SystemError(error).c_str());
      return 2;
    }
  }
  bool clean = true;
  for (const Checked& c : checked) clean = clean && c.findings.empty();
  if (options.json) {
    json doc;
    // One file gives its findings as the document itself; several are wrapped in an object with
    // the common verdict, the seed and a list. Whoever reads the JSON has to expect both shapes.
    if (checked.size() == 1) {
      doc = FindingsJson(checked[0].options, checked[0].plugin, checked[0].cyclesRun,
                         checked[0].findings, checked[0].cycles);
    } else {
      doc = {{"clean", clean}, {"seed", options.drive.seed}, {"files", json::array()}};
      for (const Checked& c : checked)
        doc["files"].push_back(
            FindingsJson(c.options, c.plugin, c.cyclesRun, c.findings, c.cycles));
    }
    // Reports and names can hold bytes that are not valid UTF-8. With the default handler dump
    // would throw on them; this one puts a replacement character in their place.
    out << doc.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  } else {
    for (const Checked& c : checked) {
      PrintFindings(c.options, c.plugin, c.cyclesRun, c.findings, out);
      if (c.options.drive.level >= 2)
        out << "  drive: " << DriveSummary(DriveCounts(c.cycles)) << "\n";
    }
    out << "  seed: " << options.drive.seed << " (level " << options.drive.level << "; --seed "
        << options.drive.seed << " replays it)\n";
  }
  out << std::flush;
  // 0 means no findings in any file and 1 at least one. The earlier returns give 2 for a usage
  // mistake or an unwritable JUnit file and 130 for a stop, so a script can tell a bad plug-in
  // from a check that did not take place.
  return clean ? 0 : 1;
}

}  // namespace cli
