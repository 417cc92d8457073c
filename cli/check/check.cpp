// xsisim's check action: the cycles in the child, the findings in the
// supervisor.
#include "check/check.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>

#include "check/probe.h"
#include "child/supervised.h"
#include "child/supervisor.h"
#include "shape/shape.h"
#include "text/printable.h"
#include "text/text.h"
#include "xsi.h"
#include "xsisim/control.h"

namespace {

using nlohmann::json;
using xsisim::Utf8;
using xsisim::Wide;

// Growth per cycle past these is a finding. The host's own bookkeeping
// moves heap and resident size a little from cycle to cycle; a leak of a
// buffer per load is far above.
constexpr double kHeapTolerance = 16 * 1024;
constexpr double kResidentTolerance = 512 * 1024;
// A handle left open per load shows as one per cycle; a stray one now and
// then, as the system's own, stays below.
constexpr double kHandleTolerance = 0.5;

json UsageJson(const probe::Usage& u) {
  return {{"heap", u.heap}, {"resident", u.resident}, {"handles", u.handles}};
}

std::string Text(const XSI::CString& text) { return Utf8(text.GetWideString()); }

// Who holds a name besides the plug-in under check, after its unload: a
// plug-in still loaded, or the host itself. Empty when nobody does.
std::string HolderOf(const shape::Item& item) {
  const std::wstring name = Wide(item.name);
  if (item.type == "Command") {
    for (const std::wstring& own : xsisim::HostCommandNames())
      if (XSI::CString(own.c_str()).IsEqualNoCase(name.c_str())) return "the host's own command";
    if (!xsisim::FindCommand(name).IsValid()) return {};
  } else if (item.type == "Property") {
    if (!xsisim::FindPropertyType(name).IsValid()) return {};
  } else {
    return {};
  }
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

// The "while running" line of a crash or timeout report, without its head.
std::string WhileRunning(const std::string& report) {
  const std::string head = "while running: ";
  const size_t at = report.find(head);
  if (at == std::string::npos) return {};
  const size_t from = at + head.size();
  return report.substr(from, report.find('\n', from) - from);
}

std::string FirstLine(const std::string& text) {
  size_t from = 0;
  if (text.rfind("==== ", 0) == 0) from = text.find('\n') + 1;
  if (from == 0 || from > text.size()) return {};
  return text.substr(from, text.find('\n', from) - from);
}

std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
        out += "&#10;";
        break;
      default:
        // XML 1.0 allows no other control character, escaped or not.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
          out += '?';
        else
          out += c;
    }
  }
  return out;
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
  };
  const auto it = titles.find(kind);
  return it == titles.end() ? kind : it->second;
}

}  // namespace

const std::vector<std::string> kFindingKinds = {
    "load-failed",          "code-failed", "stays-mapped",     "thread-left", "growth",
    "registrations-differ", "name-clash",  "missing-callback", "crash",       "hang",
    "host-failed"};

// ---- The child: the cycles ------------------------------------------------------

int RunCheckCycles(const CheckOptions& options) {
  XSI::Application app;
  const std::wstring file = Wide(options.file);
  const std::wstring code = Wide(options.code), language = Wide(options.language);
  // The language's engine starts once, before the first load, so that its
  // threads and memory are not taken for the plug-in's.
  if (!code.empty()) app.ExecuteScriptCode(L"", language.c_str());
  xsisim::ClearLog();
  std::set<unsigned long> known;
  for (unsigned long id : probe::Threads()) known.insert(id);
  for (int cycle = 1; cycle <= options.cycles && (!options.going || options.going()); ++cycle) {
    supervisor::SendToParent(protocol::CycleBegins{cycle});
    json facts = {{"cycle", cycle}};
    const XSI::Plugin plugin = app.LoadPlugin(file.c_str());
    if (!plugin.IsValid()) {
      facts["loaded"] = false;
      supervisor::SendToParent(protocol::CycleFacts{facts});
      break;
    }
    facts["loaded"] = true;
    supervisor::SendToParent(protocol::LoadedAs{Text(plugin.GetName())});
    // A name another plug-in holds already: the host keeps the earlier
    // one's and says so as it loads this one.
    json taken = json::array();
    for (const xsisim::LogEntry& entry : xsisim::LogEntries()) {
      const std::string text = Utf8(entry.text);
      if (entry.severity <= XSI::siWarningMsg &&
          (text.find(" is already taken") != std::string::npos ||
           text.find(": the type is taken by ") != std::string::npos))
        taken.push_back(text);
    }
    facts["taken"] = taken;
    const shape::Plugin shape = shape::Take(plugin);
    facts["shape"] = shape::ToJson(shape);
    json missing = json::array();
    for (const shape::Item& item : shape.items) {
      const char* needed = item.type == "Command"    ? "_Execute"
                           : item.type == "Property" ? "_Define"
                                                     : nullptr;
      if (needed && !probe::Exports(options.file, item.name + needed))
        missing.push_back(item.name + needed);
    }
    facts["missing"] = missing;
    if (!code.empty()) {
      const XSI::CScriptErrorDescriptor run = app.ExecuteScriptCode(code.c_str(), language.c_str());
      facts["codeOk"] = run.GetStatus().Succeeded();
      facts["codeError"] = Text(run.GetDescription());
    }
    // The threads the plug-in started, named while its code is there to
    // name them.
    std::map<unsigned long, probe::Thread> started;
    for (unsigned long id : probe::Threads())
      if (!known.count(id)) started[id] = probe::Describe(id, options.file);
    const std::wstring loadedFrom = plugin.GetFilename().GetWideString();
    app.UnloadPlugin(loadedFrom.c_str());
    const bool mapped = xsisim::IsLibraryMapped(loadedFrom);
    facts["mapped"] = mapped;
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
      known.insert(id);
      const auto it = started.find(id);
      // One that came during the unload could not be named; one that does
      // not run the plug-in's code is the host's.
      if (it != started.end() && !it->second.plugins) continue;
      const probe::Thread now = probe::Describe(id, options.file);
      const probe::Thread& named = it != started.end() ? it->second : now;
      left.push_back({{"id", id},
                      {"name", named.name},
                      {"startedIn", named.startedIn},
                      {"runsIn", now.runsIn},
                      {"duringUnload", it == started.end()}});
    }
    facts["threads"] = left;
    json clashes = json::array();
    for (const shape::Item& item : shape.items) {
      const std::string holder = HolderOf(item);
      if (!holder.empty())
        clashes.push_back({{"item", item.name}, {"type", item.type}, {"holder", holder}});
    }
    facts["clashes"] = clashes;
    // The host's own records would grow with every cycle.
    xsisim::NewScene();
    xsisim::ClearLog();
    facts["usage"] = UsageJson(probe::Measure());
    supervisor::SendToParent(protocol::CycleFacts{facts});
  }
  supervisor::SendToParent(protocol::CyclesDone{});
  return 0;
}

// ---- The supervisor: the findings ------------------------------------------------

std::vector<Finding> Analyze(const std::vector<json>& cycles, int startedCycle,
                             const std::string& ending, const std::string& report) {
  std::vector<Finding> out;
  auto add = [&out](const std::string& kind, const std::string& detail, int cycle,
                    const std::string& fix) {
    out.push_back({kind, detail, cycle, fix});
  };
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
    if (facts.contains("codeOk") && !facts.value("codeOk", true) &&
        std::none_of(out.begin(), out.end(),
                     [](const Finding& f) { return f.kind == "code-failed"; }))
      add("code-failed",
          "cycle " + std::to_string(cycle) + ": " + facts.value("codeError", std::string()), cycle,
          "");
  }
  if (first) {
    const int cycle = first->value("cycle", 0);
    for (const json& name : first->value("missing", json::array()))
      add("missing-callback",
          "the library exports no " + name.get<std::string>() + ", so the host cannot call it",
          cycle, "export it with XSIPLUGINCALLBACK, spelt as the item's name is");
    for (const json& taken : first->value("taken", json::array()))
      add("name-clash", taken.get<std::string>(), cycle,
          "give it a name of its own, e.g. with the plug-in's name in front");
    for (const json& clash : first->value("clashes", json::array())) {
      const std::string item = clash.value("item", "");
      // Said already in the host's own words.
      const json taken = first->value("taken", json::array());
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
    const json kept = facts->value("kept", json::object());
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
    break;
  }
  for (const json* facts : loaded)
    for (const json& thread : facts->value("threads", json::array())) {
      const std::string name = thread.value("name", "");
      const std::string startedIn = thread.value("startedIn", "");
      const std::string runsIn = thread.value("runsIn", "");
      std::string detail = "thread " + std::to_string(thread.value("id", 0UL)) +
                           (name.empty() ? "" : " (\"" + name + "\")");
      if (!startedIn.empty()) detail += ", started in " + startedIn + ",";
      if (thread.value("duringUnload", false)) detail += ", started during the unload,";
      detail += " still runs after the unload";
      if (!runsIn.empty()) detail += " (now in " + runsIn + ")";
      detail += facts->value("mapped", false)
                    ? ""
                    : "; its code is unloaded, so it crashes as soon as it returns into it";
      add("thread-left", detail, facts->value("cycle", 0),
          "stop and join every thread the plug-in starts, in XSIUnloadPlugin or its items' _Term");
    }
  // Growth: from the first cycle's figure on, the first cycle's own warm-up
  // left out where there are cycles enough.
  if (loaded.size() >= 2) {
    const size_t from = loaded.size() >= 3 ? 1 : 0;
    const json& a = loaded[from]->at("usage");
    const json& b = loaded.back()->at("usage");
    const double span = static_cast<double>(loaded.size() - 1 - from);
    const struct {
      const char* key;
      const char* what;
      double tolerance;
      bool bytes;
    } figures[] = {{"heap", "heap in use", kHeapTolerance, true},
                   {"resident", "resident memory", kResidentTolerance, true},
                   {"handles",
#if defined(_WIN32)
                    "open handles",
#else
                    "open file descriptors",
#endif
                    kHandleTolerance, false}};
    for (const auto& f : figures) {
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
      add("growth", detail.str(), 0,
          f.bytes ? "free in XSIUnloadPlugin (or its items' _Term) what the plug-in allocates "
                    "as it loads"
                  : "close in XSIUnloadPlugin every file or handle the plug-in opens");
    }
  }
  // Registrations: every load against the first.
  if (first) {
    const shape::Plugin base = shape::FromJson(first->value("shape", json::object()));
    for (const json* facts : loaded) {
      if (facts == first) continue;
      const std::vector<shape::Change> changes =
          shape::Compare(base, shape::FromJson(facts->value("shape", json::object())));
      if (changes.empty()) continue;
      std::vector<std::string> lines;
      for (const shape::Change& c : changes) lines.push_back(c.text);
      add("registrations-differ",
          "cycle " + std::to_string(facts->value("cycle", 0)) + " registers otherwise than cycle " +
              std::to_string(first->value("cycle", 0)) + ": " + Joined(lines, "; "),
          facts->value("cycle", 0),
          "register the same items on every load: keep what XSILoadPlugin registers from "
          "depending on state that outlives an unload");
      break;
    }
  }
  if (!ending.empty()) {
    const bool hang = ending.find("timeout") != std::string::npos;
    std::string detail = ending + " in cycle " + std::to_string(startedCycle);
    const std::string running = WhileRunning(report);
    if (!running.empty()) detail += ", while running " + running;
    const std::string fault = FirstLine(report);
    if (!fault.empty() && !hang) detail += ": " + fault;
    // Only a report with the host's heading is one; a host killed from
    // outside, or one whose handler could not run, wrote none.
    const bool reported = xsisim::FindReport(report) != std::string::npos;
    add(hang ? "hang" : "crash", detail, startedCycle,
        reported ? "see the report above: the backtrace names the function and line"
                 : "the host wrote no report: run the cycle's code under a debugger");
  }
  return out;
}

void PrintFindings(const CheckOptions& options, const std::string& plugin, int cyclesRun,
                   const std::vector<Finding>& findings, std::ostream& out) {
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
    if (!f.fix.empty()) out << "    fix: " << Printable(f.fix) << "\n";
  }
}

json FindingsJson(const CheckOptions& options, const std::string& plugin, int cyclesRun,
                  const std::vector<Finding>& findings, const std::vector<json>& cycles) {
  json list = json::array();
  for (const Finding& f : findings)
    list.push_back({{"kind", f.kind}, {"detail", f.detail}, {"cycle", f.cycle}, {"fix", f.fix}});
  json figures = json::array();
  for (const json& facts : cycles)
    if (facts.contains("usage")) {
      json figure = facts["usage"];
      figure["cycle"] = facts.value("cycle", 0);
      figures.push_back(figure);
    }
  return {{"file", options.file},   {"plugin", plugin},          {"cycles", options.cycles},
          {"cyclesRun", cyclesRun}, {"clean", findings.empty()}, {"findings", list},
          {"figures", figures}};
}

std::string FindingsJUnit(const CheckOptions& options, const std::string& plugin, int cyclesRun,
                          const std::vector<Finding>& findings) {
  std::ostringstream out;
  const std::string suite = "xsisim check " + (plugin.empty() ? options.file : plugin);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<testsuites name=\"xsisim check\" tests=\"" << kFindingKinds.size() << "\" failures=\"";
  std::set<std::string> failed;
  for (const Finding& f : findings) failed.insert(f.kind);
  out << failed.size() << "\">\n"
      << "  <testsuite name=\"" << XmlEscaped(suite) << "\" tests=\"" << kFindingKinds.size()
      << "\" failures=\"" << failed.size() << "\" errors=\"0\" skipped=\"0\">\n"
      << "    <properties><property name=\"file\" value=\"" << XmlEscaped(options.file)
      << "\"/><property name=\"cycles\" value=\"" << cyclesRun << "\"/></properties>\n";
  for (const std::string& kind : kFindingKinds) {
    out << "    <testcase classname=\"" << XmlEscaped(suite) << "\" name=\""
        << XmlEscaped(KindTitle(kind)) << "\"";
    std::vector<const Finding*> mine;
    for (const Finding& f : findings)
      if (f.kind == kind) mine.push_back(&f);
    if (mine.empty()) {
      out << "/>\n";
      continue;
    }
    out << ">\n      <failure type=\"" << kind << "\" message=\"" << XmlEscaped(mine[0]->detail)
        << "\">";
    for (const Finding* f : mine)
      out << XmlEscaped(f->detail + (f->fix.empty() ? "" : "\nfix: " + f->fix) + "\n");
    out << "</failure>\n    </testcase>\n";
  }
  out << "  </testsuite>\n</testsuites>\n";
  return out.str();
}

int SuperviseCheck(const std::vector<std::string>& args, const CheckOptions& options,
                   std::ostream& out) {
  supervisor::ForwardStops();
  // The host's log in the child: only what the plug-in warns of, or fails with.
  // Its text goes to standard error: standard output is the findings'.
  supervisor::Supervised host(args, std::cerr);
  std::string why;
  std::vector<json> cycles;
  int startedCycle = 0;
  std::string ending, report, plugin;
  bool done = false;
  if (!host.Start({"-q"}, why)) {
    ending = "the host could not start: " + why;
  } else {
    json message;
    while (host.Next(message) == supervisor::Child::Got::kMessage) {
      protocol::CycleBegins begins;
      protocol::LoadedAs loaded;
      protocol::CycleFacts facts;
      if (protocol::Read(message, begins)) startedCycle = begins.cycle;
      if (protocol::Read(message, loaded)) plugin = loaded.plugin;
      if (protocol::Read(message, facts)) cycles.push_back(std::move(facts.facts));
      if (protocol::Is<protocol::CyclesDone>(message)) done = true;
    }
    const supervisor::Ending end = host.Wait();
    if (end.Lost())
      ending = end.What(), report = end.report;
    else if (!done)
      ending = end.What() + " before its cycles ended";
    if (!done && !end.Lost() && end.status == 2) return 2;  // a usage mistake, said above
    if (supervisor::StopRequested() || end.status == 130 || end.stopped) return 130;
  }
  std::vector<Finding> findings = Analyze(cycles, startedCycle, ending, report);
  if (!ending.empty() && findings.empty()) findings.push_back({"host-failed", ending, 0, ""});
  // A cycle that crashed counts as run.
  const int cyclesRun = std::max(static_cast<int>(cycles.size()), startedCycle);
  if (!options.junit.empty()) {
    const std::string xml = FindingsJUnit(options, plugin, cyclesRun, findings);
#if defined(_WIN32)
    std::FILE* file = _wfopen(Wide(options.junit).c_str(), L"wb");
#else
    std::FILE* file = std::fopen(options.junit.c_str(), "wb");
#endif
    int error = file ? 0 : errno;
    const bool written = file && std::fwrite(xml.data(), 1, xml.size(), file) == xml.size();
    if (file && !written) error = errno;
    const bool closed = file && std::fclose(file) == 0;
    if (file && written && !closed) error = errno;
    if (!written || !closed) {
      std::fprintf(stderr, "xsisim: check: cannot write %s: %s\n", Printable(options.junit).c_str(),
                   cli::SystemError(error).c_str());
      return 2;
    }
  }
  if (options.json)
    out << FindingsJson(options, plugin, cyclesRun, findings, cycles)
               .dump(2, ' ', false, json::error_handler_t::replace)
        << "\n";
  else
    PrintFindings(options, plugin, cyclesRun, findings, out);
  out << std::flush;
  return findings.empty() ? 0 : 1;
}
