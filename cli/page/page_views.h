// What the "page" action shows besides the text page: the HTML drawing as a
// file, a screenshot of it, or the live page in a browser.
#pragma once

#include <iosfwd>
#include <string>

#include "xsisim/control.h"

namespace cli {

struct PageViews {
  std::string html;    // --html FILE: the drawing, written after each action
  std::string png;     // --png FILE: a screenshot of the last drawing
  bool serve = false;  // --serve: the live page instead of a session
  int port = 0;        // its port; 0 lets the system pick a free one
};

// Writes the page's HTML drawing to a file; false, with the reason on err,
// when it cannot.
bool WriteDrawing(const xsisim::Page& page, const std::string& path, std::ostream& err);

// A screenshot of the page's drawing through headless Chromium, sized to the
// drawing; false, with the reason on err (Chromium not installed, for one).
bool Screenshot(const xsisim::Page& page, const std::string& png, std::ostream& err);

}  // namespace cli
