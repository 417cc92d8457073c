// The live page: the page's HTML drawing served to a browser on this
// machine, whose changes and button presses go to the host as a page
// session's do. The server runs in xsisim; the host and the page in a child
// xsisim that it supervises (supervisor.h, page_child.h), so that plug-in
// code that crashes or hangs takes a child with it and not the server.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "child/page_link.h"
#include "page/page_views.h"

namespace cli {

// Starts xsisim again with args (its own, the page action's included) as
// the child that holds the host and opens the page, then serves that page on
// 127.0.0.1 at views.port (0: a free port the system picks) and prints its
// address, a random token in it, on out. Every request must carry that
// token (the "token" query parameter or the X-Tovarin-Token header), name
// this server in its Host header and, when it has an Origin, come from this
// server's origin; a request that does not is refused with 403 and changes
// nothing. Bodies past 64 KiB are refused. A request must arrive within 5 s
// of its first byte and its answer leave within 5 s; a connection waits 1 s
// idle for its next request.
//
//   GET  /          the drawing, with the script that makes it live and the
//                   log under it
//   GET  /state     {"html": drawing, "log": [{"severity", "text"}...],
//                    "open": bool} with every message the host has logged
//   GET  /files?dir=D  the browse button's picker: {"dir", "parent" (null at
//                   the top), "entries": [{"name", "kind": "folder" or "file",
//                   "path"}...], "truncated"}, D's folders and plug-in files;
//                   404 or 400 with a message when D is not a folder
//   POST /action    {"action": "set", "name": N, "value": text or bool},
//                   {"action": "press", "button": B} or {"action": "quit"};
//                   answers {"ok", "refused", "log" (this action's
//                   messages), "html", "quit"}
//
// The actions go to the child one at a time, from this function's thread:
// the HTTP threads only hand requests to it and wait. When plug-in code
// crashes in the child or runs past its call timeout (30 s unless --timeout
// says otherwise), the child's report is on standard error, a fresh child
// opens the page again, and the answer to the action that was running adds
// {"crashed": report}, its "html" the fresh page's, "log" what the action
// logged before. Runs until the page's quit button or Ctrl-C (SIGINT,
// SIGTERM), which go to the child as a Ctrl-C: it first interrupts the
// page's script code while it runs (and ends the serving while none runs,
// with 130 as xsisim's own Ctrl-C); 0, or 1 when an action was refused or
// lost with its host, the page could not open or the port could not be
// had. The same server on Linux and Windows (Boost.Beast over Boost.Asio).
int ServePage(const std::vector<std::string>& args, const PageViews& views, std::ostream& out,
              std::ostream& err);

// The same server before a host another supervises (watch --serve): asks
// host instead of a child of its own; runs on the calling thread until the
// page's quit button, a stop, or host.Gone().
int ServeLink(int port, PageLink& host, std::ostream& out, std::ostream& err);

}  // namespace cli
