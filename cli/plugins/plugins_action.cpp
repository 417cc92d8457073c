/*
 * Prints the loaded plug-ins on standard output, each as one line with its name, version and file,
 * then one indented line per item with its type and name. The data is read straight from the
 * application object, so Run leaves its host unused.
 */
#include "plugins/plugins_action.h"

#include <iostream>

#include "text/printable.h"
#include "text/text.h"
#include "xsi.h"

namespace cli {

const char kPluginsAbout[] = "List the loaded plug-ins and their items.";

namespace {

class PluginsAction : public Action {
 public:
  void AddOptions(CLI::App&, CLI::App&) override {}

  int Run(InHost&) override {
    std::ostream& out = std::cout;
    const XSI::CRefArray plugins = XSI::Application().GetPlugins();
    // Having none is not a failure: the loop below then does nothing and the action still returns
    // 0.
    if (plugins.GetCount() == 0) out << "No plug-ins are loaded (give one with --plugin FILE).\n";
    for (long i = 0; i < plugins.GetCount(); ++i) {
      const XSI::Plugin plugin(plugins[i]);
      long major = 0, minor = 0;
      plugin.GetVersion(major, minor);
      // Names go through Printable so that a line break inside one cannot split its line.
      out << Printable(Text(plugin.GetName())) << "  " << major << "." << minor << "  "
          << Printable(Text(plugin.GetFilename())) << "\n";
      const XSI::CRefArray items = plugin.GetItems();
      for (long j = 0; j < items.GetCount(); ++j) {
        const XSI::PluginItem item(items[j]);
        out << "    " << Printable(Text(item.GetType())) << " " << Printable(Text(item.GetName()))
            << "\n";
      }
    }
    return 0;
  }
};

}  // namespace

std::unique_ptr<Action> MakePluginsAction() { return std::make_unique<PluginsAction>(); }

}  // namespace cli
