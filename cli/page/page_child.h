// The live page's host: the child xsisim that holds the host and the page
// for the server (page_server.h), which runs in its parent and relays the
// browser's actions to it, one JSON object a line (supervisor.h).
#pragma once

#include <functional>
#include <iosfwd>

#include "action/action.h"
#include "child/protocol.h"
#include "page/page_views.h"
#include "xsisim/control.h"

namespace cli {

// Sends {"ready": true, "html", "log", "open"} (the drawing, every message
// logged so far, whether the page is open), then reads requests from in,
// one a line, and answers each with one message:
//
//   {"action": "state"}                    {"html", "log", "open"}
//   {"action": "set", "name", "value"}     {"ok", "refused", "log", "html",
//   {"action": "press", "button"}           "quit"}: the server's answer
//   {"action": "quit"}                      to the browser, log holding
//                                           this action's messages
//
// Each message an action logs is also sent as {"logged": {"severity",
// "text"}} as it comes, so that the server has them when the host crashes
// before its answer. The actions are taken as a page session takes them
// (SetOnPage, PressOnPage) and said on out ("page: set NAME VALUE"); with
// views.html the drawing is written after each. Returns after "quit" or
// at the end of the input (Ctrl-C ends it too), having sent {"over": true}:
// 0, or 1 when an action was refused.
int ServePageChild(xsisim::Page page, const PageViews& views, std::istream& in, std::ostream& out,
                   std::ostream& err, LogTap& tap);

// What ServePageChild answers, for another host that serves a page (watch
// --serve): the page as it stands (not ready, no epoch), and one request
// taken on it, said on out, each message it logs sent on as it comes.
protocol::PageState PageStateOf(const xsisim::Page& page);
protocol::PageAnswer TakePageRequest(xsisim::Page page, const protocol::PageRequest& request,
                                     std::ostream& out, LogTap& tap);

}  // namespace cli
