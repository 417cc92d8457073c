// The live page as one action lends it to another: the page action's server
// and its work on a page in the host (page/), for watch --serve, which
// serves a page of the host it supervises itself. Actions include none of
// each other's headers: xsisim.cpp hands the page action's parts to watch's
// maker.
#pragma once

#include <iosfwd>

#include "action/action.h"
#include "child/page_link.h"
#include "child/protocol.h"
#include "xsisim/control.h"

namespace cli {

struct LiveParts {
  // Serves the host's page on 127.0.0.1 at port (0: a free one) until its
  // quit button, a stop or the host gone: page_server.h's ServeLink.
  int (*serve)(int port, PageLink& host, std::ostream& out, std::ostream& err) = nullptr;
  // In the host: the page as it stands (PageState without ready and epoch),
  // and one request taken on it as the page action's child takes it
  // (page_child.h).
  protocol::PageState (*state)(const xsisim::Page& page) = nullptr;
  protocol::PageAnswer (*take)(xsisim::Page page, const protocol::PageRequest& request,
                               std::ostream& out, LogTap& tap) = nullptr;
};

}  // namespace cli
