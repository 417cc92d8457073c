// A property page worked from text lines: the command-line host's "page"
// action, interactive or read from a file.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "xsisim/control.h"

namespace cli {

// Reads actions one per line until "quit" or the end of the input:
//   set NAME VALUE   change a parameter (VALUE is the rest of the line, taken
//                    as it is, backslashes too; a check box takes true or
//                    false)
//   set NAME <<END   change a parameter to the lines that follow, up to a
//                    line that is END and nothing else (any word as the
//                    marker), joined with "\n"; a "\r" ending a line is
//                    dropped. The input ending first fails the action and
//                    sets nothing. Interactively those lines are prompted
//                    with "  ... ".
//   press BUTTON     press a button by its name
//   show             print the page
//   help             list the actions, then the page's shown parameters
//                    (script name, kind, value shortened) and its buttons
//                    (name, enabled or disabled) as the page has them now
//   quit             stop
// Blank lines and lines starting with '#' are skipped; the blanks around
// NAME and VALUE are dropped. The page is printed after each action that
// changed what it shows (the page as it stands when the session starts counts
// as seen) and on "show", its own groups framed as wide as the widest page
// printed so far (the page at the start counts), so that its width does not
// jump back and forth. Under it (or alone, when the page did not change)
// come the log messages the action caused, as "log:" and then one
// "// SEVERITY : text" line each, their control characters escaped; the
// log's sink (standard error in xsisim) still gets them as before. A mistake or a refused action (a
// line holding a NUL character among them) prints one line, its control characters escaped
// (printable.h), and the session goes on. The output is flushed before each
// line is read. A prompt is printed only when interactive. Returns 0, or 1
// when any action failed. afterAction, when given, is called after each
// action (not after blank lines, comments or quit).
int RunPageSession(xsisim::Page page, std::istream& in, std::ostream& out, bool interactive,
                   std::function<void()> afterAction = nullptr);

// One change or press as a user makes it on screen, for the session and the
// live page alike: the typed text goes to the host's page, which refuses
// what a user could not set (xsisim::Page::Set: a grid or a static text, a
// value not of the parameter's kind, a combo value not among its entries);
// only an enabled button of the page is pressed. Empty when the page took
// it; else the line that tells why not.
std::string SetOnPage(xsisim::Page page, const std::string& name, const std::string& value);
std::string PressOnPage(xsisim::Page page, const std::string& button);

}  // namespace cli
