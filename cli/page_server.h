// The live page: the page's HTML drawing served to a browser on this
// machine, whose changes and button presses go to the host as a page
// session's do.
#pragma once

#include <iosfwd>

#include "page_views.h"
#include "xsisim/control.h"

// Serves the page on 127.0.0.1 at views.port (0: a free port the system
// picks) and prints its address, a random token in it, on out. Every
// request must carry that token (the "token" query parameter or the
// X-Tovarin-Token header), name this server in its Host header and, when it
// has an Origin, come from this server's origin; a request that does not is
// refused with 403 and changes nothing. Bodies past 64 KiB are refused.
//
//   GET  /          the drawing, with the script that makes it live and the
//                   log under it
//   GET  /state     {"html": drawing, "log": [{"severity", "text"}...],
//                    "open": bool} with every message logged so far
//   POST /action    {"action": "set", "name": N, "value": text or bool},
//                   {"action": "press", "button": B} or {"action": "quit"};
//                   answers {"ok", "refused", "log" (this action's
//                   messages), "html", "quit"}
//
// Each action is taken as the page session takes it (SetOnPage,
// PressOnPage) on the thread that called ServePage, the host's: the HTTP
// threads only hand requests to it and wait. With views.html the drawing is
// also written there after each action. Runs until the page's quit button
// or Ctrl-C (SIGINT, SIGTERM), which first interrupt the page's script code
// while it runs (and end the serving while none does, xsisim quitting with
// 130 as on its own Ctrl-C); 0, or 1 when an action was refused or the
// port could not be had. A build without the server (the Windows build)
// says so and returns 1.
int ServePage(xsisim::Page page, const PageViews& views, std::ostream& out, std::ostream& err);
