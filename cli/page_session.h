// A property page worked from text lines: the command-line host's "page"
// action, interactive or read from a file.
#pragma once

#include <iosfwd>

namespace sim {
class Page;
}

// Reads actions one per line until "quit" or the end of the input:
//   set NAME VALUE   change a parameter (VALUE is the rest of the line; a
//                    check box takes true or false)
//   press BUTTON     press a button by its name
//   show             print the page
//   help             list the actions
//   quit             stop
// Blank lines and lines starting with '#' are skipped. The page is printed
// after each action that changed it. A prompt is printed only when
// interactive. Returns 0, or 1 when any action failed.
int RunPageSession(sim::Page& page, std::istream& in, std::ostream& out, bool interactive);
