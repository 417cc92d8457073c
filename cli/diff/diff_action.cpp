/*
 * Takes the shape of two plug-in files, one after the other, and reports how the later differs
 * from the earlier, as text or JSON on standard output and, when asked, as JUnit XML in a file.
 * Run drives it: ShapeOf loads and unloads each file, shape::Compare lists the changes, and
 * WriteJUnit runs before anything is printed. The exit status is 0 when nothing breaks callers, 1
 * for a breaking change or a file that did not load, and 2 when the JUnit file could not be
 * written.
 */
#include "diff/diff_action.h"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "shape/shape.h"
#include "text/printable.h"
#include "text/text.h"
#include "xsi.h"
#include "xsisim/control.h"

namespace cli {

// The extern declaration in the header gives this array external linkage; a const at namespace
// scope would otherwise be visible in this file alone.
const char kDiffAbout[] =
    R"TEXT(Compare two builds of a plug-in: its name and version,
each command's arguments (names, defaults, order) and
return value, each property's parameters (script
name, type, default, capabilities). Each change is
compatible or breaking; exit status 1 when any
breaks callers, and a warning when a breaking change
keeps the version. --json and --junit FILE for CI.)TEXT";

namespace {

// The shape of a plug-in file: loaded, read, unloaded. False when it did not
// load (the log says why).
bool ShapeOf(const std::string& file, shape::Plugin& out) {
  XSI::Application app;
  const XSI::Plugin plugin = app.LoadPlugin(xsisim::Wide(file).c_str());
  if (!plugin.IsValid()) {
    std::cerr << "xsisim: diff: " << Printable(file) << " did not load (see the log)\n";
    return false;
  }
  // The shape is taken while the plug-in is loaded, because Run compares it after the unload. The
  // old build's unload is also asked for before the new one is loaded.
  out = shape::Take(plugin);
  app.UnloadPlugin(plugin.GetFilename());
  return true;
}

class DiffAction : public Action {
 public:
  // The options are bound to the members by reference and filled when the command line is parsed,
  // so this object must live until then and Run must come after.
  void AddOptions(CLI::App& command, CLI::App&) override {
    command.add_option("OLD", old_, "The earlier build's file.")->required()->check(NotAFolder());
    command.add_option("NEW", new_, "The later build's file.")->required()->check(NotAFolder());
    command.add_flag("--json", json_, "Print the changes as one JSON document.");
    command.add_option("--junit", junit_, "Also write the changes as JUnit XML to FILE.")
        ->type_name("FILE")
        ->check(NotAFolder());
  }

  // Each change, breaking ones first; 1 when any breaks callers.
  int Run(InHost&) override {
    std::ostream& out = std::cout;
    shape::Plugin before, after;
    // A failed load of the old file ends here without trying the new one. The status is 1, as for
    // a breaking change; the message on standard error tells the two apart.
    if (!ShapeOf(old_, before) || !ShapeOf(new_, after)) return 1;
    const std::vector<shape::Change> changes = shape::Compare(before, after);
    // Decides the exit status and whether a warning is possible. Versions are only tested for
    // equality: a breaking change from 1.2.0 to 1.2.0 warns, one from 1.2.0 to 1.2.1 does not.
    const bool breaking = shape::AnyBreaking(changes);
    // Callers tell builds apart by the version alone.
    const std::string warning =
        breaking && before.version == after.version
            ? "a breaking change keeps the version " + after.version +
                  ": scripts cannot tell the builds apart; raise the major version"
            : std::string();
    // Comes ahead of both reports, so a failed write returns 2 with nothing on standard output,
    // even when there are breaking changes.
    if (!junit_.empty() && !WriteJUnit(before, after, changes, warning)) return 2;
    if (json_) {
      nlohmann::json list = nlohmann::json::array();
      // Two passes put the breaking changes first and keep Compare's order within each group.
      for (const bool b : {true, false})
        for (const shape::Change& change : changes)
          if (change.breaking == b) list.push_back({{"text", change.text}, {"breaking", b}});
      nlohmann::json doc = {
          {"old", {{"file", old_}, {"plugin", before.name}, {"version", before.version}}},
          {"new", {{"file", new_}, {"plugin", after.name}, {"version", after.version}}},
          {"changes", list},
          {"breaking", breaking},
          {"warnings", nlohmann::json::array()}};
      // The warnings key is present in either case, as an empty array when there is nothing to
      // warn of.
      if (!warning.empty()) doc["warnings"].push_back(warning);
      // With the replace handler, bytes that are not valid UTF-8 become the replacement character;
      // the default handler would throw.
      out << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
      return breaking ? 1 : 0;
    }
    out << "diff: " << Printable(before.name + " " + before.version) << " (" << Printable(old_)
        << ") -> " << Printable(after.name + " " + after.version) << " (" << Printable(new_)
        << ")\n";
    if (changes.empty()) {
      out << "no change in name, version, items, arguments or parameters\n";
      return 0;
    }
    for (const bool b : {true, false}) {
      // The heading is held back until the first change of its group, so an empty group prints
      // none.
      bool any = false;
      for (const shape::Change& change : changes) {
        if (change.breaking != b) continue;
        if (!any) out << (b ? "breaking:\n" : "compatible:\n");
        any = true;
        out << "  " << Printable(change.text) << "\n";
      }
    }
    if (!warning.empty()) out << "warning: " << Printable(warning) << "\n";
    return breaking ? 1 : 0;
  }

 private:
  // A test case per change, failed when it breaks callers; the version's
  // warning a failed case of its own.
  bool WriteJUnit(const shape::Plugin& before, const shape::Plugin& after,
                  const std::vector<shape::Change>& changes, const std::string& warning) {
    const std::string suite = "xsisim diff " + after.name;
    // The counts stand in the suite's opening tag, so they are worked out before any case is
    // written. Three changes, two of them breaking, plus a warning give 3 + 1 + 1 = 5 tests and 1
    // + 2 = 3 failures.
    size_t failures = warning.empty() ? 0 : 1;
    for (const shape::Change& change : changes) failures += change.breaking ? 1 : 0;
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"xsisim diff\">\n"
        << "  <testsuite name=\"" << XmlEscaped(suite) << "\" tests=\""
        << changes.size() + 1 + (warning.empty() ? 0 : 1) << "\" failures=\"" << failures
        << "\" errors=\"0\" skipped=\"0\" time=\"0\">\n"
        << "    <properties><property name=\"old\" value=\""
        << XmlEscaped(old_ + " " + before.version) << "\"/><property name=\"new\" value=\""
        << XmlEscaped(new_ + " " + after.version) << "\"/></properties>\n";
    // Appends one case to xml; an empty failure text means it passed and gives a self-closed
    // element.
    const auto testCase = [&](const std::string& name, const std::string& failure) {
      xml << "    <testcase classname=\"" << XmlEscaped(suite) << "\" name=\"" << XmlEscaped(name)
          << "\" time=\"0\"";
      if (failure.empty()) {
        xml << "/>\n";
        return;
      }
      xml << ">\n      <failure type=\"breaking\" message=\"" << XmlEscaped(failure) << "\">"
          << XmlEscaped(failure) << "</failure>\n    </testcase>\n";
    };
    // Passes by definition, since Run gets here only after both files loaded. It is the extra 1 in
    // the test count and keeps the suite from being empty when nothing changed.
    testCase("loads", "");
    for (const shape::Change& change : changes)
      testCase(change.text, change.breaking ? "breaks callers: " + change.text : "");
    if (!warning.empty()) testCase("version", warning);
    xml << "  </testsuite>\n</testsuites>\n";
    const std::string text = xml.str();
#if defined(_WIN32)
    // The wide call opens names that the narrow one could not express in the system's code page.
    std::FILE* file = _wfopen(xsisim::Wide(junit_).c_str(), L"wb");
#else
    std::FILE* file = std::fopen(junit_.c_str(), "wb");
#endif
    const bool written = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Closing flushes what is still buffered, so a full disk may show only here. It is tested
    // apart from the write so that the file is closed after a short write too.
    const bool closed = file && std::fclose(file) == 0;
    if (!written || !closed)
      std::cerr << "xsisim: diff: cannot write " << Printable(junit_) << "\n";
    return written && closed;
  }

  std::string old_, new_, junit_;
  bool json_ = false;
};

}  // namespace

std::unique_ptr<Action> MakeDiffAction() { return std::make_unique<DiffAction>(); }

}  // namespace cli
