// The live page's host in the child xsisim: the server's requests as JSON
// lines (nlohmann/json), taken on the page as a page session takes them.
#include "page/page_child.h"

#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "child/supervisor.h"
#include "page/page_session.h"
#include "text/printable.h"

namespace cli {

namespace {

using nlohmann::json;

// How much of what a client sent an echo shows.
constexpr size_t kEchoed = 200;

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

}  // namespace

int ServePageChild(xsisim::Page page, const PageViews& views, std::istream& in, std::ostream& out,
                   std::ostream& err, LogTap& tap) {
  auto drawing = [&] { return xsisim::Utf8(page.RenderHtml()); };
  if (!views.html.empty()) WriteDrawing(page, views.html, err);
  auto state = [&](bool ready) {
    protocol::PageState now;
    now.ready = ready;
    now.html = drawing();
    now.log = LogSince(0);
    now.open = page.IsOpen();
    return now;
  };
  supervisor::SendToParent(state(true));
  int status = 0;
  for (std::string line; std::getline(in, line);) {
    protocol::PageRequest request;
    protocol::Read(json::parse(line, nullptr, false), request);
    const std::string& kind = request.action;
    if (kind == "state") {
      supervisor::SendToParent(state(false));
      continue;
    }
    const size_t first = xsisim::LogEntries().size();
    std::string refused;
    bool quit = false;
    tap = [](const xsisim::LogEntry& entry) {
      supervisor::SendToParent(protocol::Logged{Entry(entry)});
    };
    if (kind == "set") {
      // What a browser sent is echoed escaped, and cut: it must neither drive
      // the terminal nor fill it.
      out << "page: set " << PrintableCut(request.name, kEchoed) << " "
          << PrintableCut(request.value, kEchoed) << "\n";
      refused = SetOnPage(page, request.name, request.value);
    } else if (kind == "press") {
      out << "page: press " << PrintableCut(request.button, kEchoed) << "\n";
      refused = PressOnPage(page, request.button);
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
    protocol::PageAnswer answer;
    answer.ok = refused.empty();
    answer.refused = refused;
    answer.log = LogSince(first);
    answer.html = drawing();
    answer.quit = quit;
    supervisor::SendToParent(answer);
    if (quit) break;
  }
  // The host shuts down now: a crash from here on is not the page's.
  supervisor::SendToParent(protocol::ShuttingDown{});
  return status;
}

}  // namespace cli
