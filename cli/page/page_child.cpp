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

protocol::PageState PageStateOf(const xsisim::Page& page) {
  protocol::PageState now;
  now.html = xsisim::Utf8(page.RenderHtml());
  now.log = LogSince(0);
  now.open = page.IsOpen();
  return now;
}

protocol::PageAnswer TakePageRequest(xsisim::Page page, const protocol::PageRequest& request,
                                     std::ostream& out, LogTap& tap) {
  const std::string& kind = request.action;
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
    refused = "the server sent what is not an action: " +
              protocol::ToJson(request).dump().substr(0, kEchoed);
  }
  tap = nullptr;
  if (!refused.empty()) out << Printable(refused) << "\n";
  protocol::PageAnswer answer;
  answer.ok = refused.empty();
  answer.refused = refused;
  answer.log = LogSince(first);
  answer.html = xsisim::Utf8(page.RenderHtml());
  answer.quit = quit;
  return answer;
}

int ServePageChild(xsisim::Page page, const PageViews& views, std::istream& in, std::ostream& out,
                   std::ostream& err, LogTap& tap) {
  if (!views.html.empty()) WriteDrawing(page, views.html, err);
  protocol::PageState ready = PageStateOf(page);
  ready.ready = true;
  supervisor::SendToParent(ready);
  int status = 0;
  for (std::string line; std::getline(in, line);) {
    protocol::PageRequest request;
    protocol::Read(json::parse(line, nullptr, false), request);
    if (request.action == "state") {
      supervisor::SendToParent(PageStateOf(page));
      continue;
    }
    protocol::PageAnswer answer = TakePageRequest(page, request, out, tap);
    if (!answer.ok) status = 1;
    if (!views.html.empty()) {
      WriteDrawing(page, views.html, err);
      answer.html = xsisim::Utf8(page.RenderHtml());
    }
    supervisor::SendToParent(answer);
    if (answer.quit) break;
  }
  // The host shuts down now: a crash from here on is not the page's.
  supervisor::SendToParent(protocol::ShuttingDown{});
  return status;
}

}  // namespace cli
