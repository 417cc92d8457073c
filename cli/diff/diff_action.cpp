#include "diff/diff_action.h"

#include <iostream>
#include <string>
#include <vector>

#include "shape/shape.h"
#include "text/printable.h"
#include "xsi.h"
#include "xsisim/control.h"

namespace cli {

const char kDiffAbout[] =
    R"TEXT(Compare two builds of a plug-in: its name and version,
each command's arguments (names, defaults, order) and
return value, each property's parameters (script
name, type, default, capabilities). Each change is
compatible or breaking; exit status 1 when any
breaks callers.)TEXT";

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
  out = shape::Take(plugin);
  app.UnloadPlugin(plugin.GetFilename());
  return true;
}

class DiffAction : public Action {
 public:
  void AddOptions(CLI::App& command, CLI::App&) override {
    command.add_option("OLD", old_, "The earlier build's file.")->required()->check(NotAFolder());
    command.add_option("NEW", new_, "The later build's file.")->required()->check(NotAFolder());
  }

  // Each change, breaking ones first; 1 when any breaks callers.
  int Run(InHost&) override {
    std::ostream& out = std::cout;
    shape::Plugin before, after;
    if (!ShapeOf(old_, before) || !ShapeOf(new_, after)) return 1;
    const std::vector<shape::Change> changes = shape::Compare(before, after);
    out << "diff: " << Printable(before.name + " " + before.version) << " (" << Printable(old_)
        << ") -> " << Printable(after.name + " " + after.version) << " (" << Printable(new_)
        << ")\n";
    if (changes.empty()) {
      out << "no change in name, version, items, arguments or parameters\n";
      return 0;
    }
    for (const bool breaking : {true, false}) {
      bool any = false;
      for (const shape::Change& change : changes) {
        if (change.breaking != breaking) continue;
        if (!any) out << (breaking ? "breaking:\n" : "compatible:\n");
        any = true;
        out << "  " << Printable(change.text) << "\n";
      }
    }
    return shape::AnyBreaking(changes) ? 1 : 0;
  }

 private:
  std::string old_, new_;
};

}  // namespace

std::unique_ptr<Action> MakeDiffAction() { return std::make_unique<DiffAction>(); }

}  // namespace cli
