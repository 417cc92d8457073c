// The live page's host in the child xsisim: the server's requests as JSON
// lines (nlohmann/json), taken on the page as a page session takes them.
#include "page/page_child.h"

#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "page/page_session.h"
#include "text/printable.h"
#include "child/supervisor.h"

namespace {

using nlohmann::json;

json Entry(const xsisim::LogEntry& entry) {
  return {{"severity", entry.severity}, {"text", xsisim::Utf8(entry.text)}};
}

json LogSince(size_t first) {
  json out = json::array();
  const std::vector<xsisim::LogEntry>& entries = xsisim::LogEntries();
  for (size_t i = first < entries.size() ? first : entries.size(); i < entries.size(); ++i)
    out.push_back(Entry(entries[i]));
  return out;
}

std::string Text(const json& request, const char* key) {
  const auto found = request.find(key);
  return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

int ServePageChild(xsisim::Page page, const PageViews& views, std::istream& in, std::ostream& out,
                   std::ostream& err, LogTap& tap) {
  auto drawing = [&] { return xsisim::Utf8(page.RenderHtml()); };
  if (!views.html.empty()) WriteDrawing(page, views.html, err);
  supervisor::SendToParent(
      {{"ready", true}, {"html", drawing()}, {"log", LogSince(0)}, {"open", page.IsOpen()}});
  int status = 0;
  for (std::string line; std::getline(in, line);) {
    const json request = json::parse(line, nullptr, false);
    const std::string kind = request.is_object() ? Text(request, "action") : std::string();
    if (kind == "state") {
      supervisor::SendToParent(
          {{"html", drawing()}, {"log", LogSince(0)}, {"open", page.IsOpen()}});
      continue;
    }
    const size_t first = xsisim::LogEntries().size();
    std::string refused;
    bool quit = false;
    tap = [](const xsisim::LogEntry& entry) {
      supervisor::SendToParent({{"logged", Entry(entry)}});
    };
    if (kind == "set") {
      // What a browser sent is echoed escaped: it must not drive the terminal.
      out << "page: set " << Printable(Text(request, "name")) << " "
          << Printable(Text(request, "value")) << "\n";
      refused = SetOnPage(page, Text(request, "name"), Text(request, "value"));
    } else if (kind == "press") {
      out << "page: press " << Printable(Text(request, "button")) << "\n";
      refused = PressOnPage(page, Text(request, "button"));
    } else if (kind == "quit") {
      out << "page: quit\n";
      quit = true;
    } else {
      refused = "the server sent what is not an action: " + line.substr(0, 200);
    }
    tap = nullptr;
    if (!refused.empty()) {
      out << Printable(refused) << "\n";
      status = 1;
    }
    if (!views.html.empty()) WriteDrawing(page, views.html, err);
    supervisor::SendToParent({{"ok", refused.empty()},
                              {"refused", refused},
                              {"log", LogSince(first)},
                              {"html", drawing()},
                              {"quit", quit}});
    if (quit) break;
  }
  // The host shuts down now: a crash from here on is not the page's.
  supervisor::SendToParent({{"over", true}});
  return status;
}
