// The "page" action of the command-line host: set parameters, press buttons
// and see the page redrawn.
#include "page/page_session.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "text/printable.h"
#include "text/text.h"
#include "xsi.h"
#include "xsisim/control.h"

namespace cli {

namespace {

const char kHelp[] =
    "Actions, one per line:\n"
    "  set NAME VALUE   change a parameter; VALUE is the rest of the line\n"
    "                   (true or false for a check box; nothing for an empty text)\n"
    "  set NAME <<END   change a parameter to the lines that follow, up to a line\n"
    "                   END (any word as the marker), joined with newlines\n"
    "  press BUTTON     press a button by its name\n"
    "  show             print the page\n"
    "  help             this list\n"
    "  quit             leave the page\n"
    "The objects the page's code sees: docs/scripting.md, \"The scripting model\".\n"
    "Blank lines and lines starting with # are skipped.\n";

using cli::SeverityName;
using cli::Trim;
using xsisim::Utf8;
using xsisim::Wide;

// The host's text as the bytes it came from: Utf8 shows a byte that was not
// UTF-8 (Wide kept it as a lone U+DC80..U+DCFF) as U+FFFD, but a refusal
// quotes what was typed.
std::string Typed(const std::wstring& text) {
  std::string out;
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned long>(text[i]);
    // In UTF-16 a low surrogate after a high one is half of a character.
    const bool paired =
        sizeof(wchar_t) == 2 && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF;
    if (c < 0xDC80 || c > 0xDCFF || paired) continue;
    out += Utf8(text.substr(from, i - from));
    out += static_cast<char>(c - 0xDC00);
    from = i + 1;
  }
  return out + Utf8(text.substr(from));
}

// True when a set's value starts a here-document, "<<WORD": one word, no
// blanks; marker is WORD.
bool HereDocument(const std::string& value, std::string& marker) {
  if (value.size() < 3 || value.compare(0, 2, "<<") != 0) return false;
  marker = value.substr(2);
  return marker.find_first_of(" \t") == std::string::npos;
}

// Splits "WORD rest" into the word and the trimmed rest.
void SplitWord(const std::string& text, std::string& word, std::string& rest) {
  const std::string trimmed = Trim(text);
  const size_t blank = trimmed.find_first_of(" \t");
  word = trimmed.substr(0, blank);
  rest = blank == std::string::npos ? std::string() : Trim(trimmed.substr(blank));
}

// The widest frame of a drawing: its groups' lines ("+- name ---+", "| ...
// |"). The lines outside the groups (the title, a long value, the buttons
// under them) keep their own widths: counted, they would widen the frames of
// every later drawing.
size_t Width(const std::wstring& drawing) {
  size_t widest = 0;
  for (size_t start = 0; start < drawing.size();) {
    size_t end = drawing.find(L'\n', start);
    if (end == std::wstring::npos) end = drawing.size();
    if (end > start && (drawing[start] == L'+' || drawing[start] == L'|'))
      widest = std::max(widest, end - start);
    start = end + 1;
  }
  return widest;
}

// A value as one short line of the help.
std::string Shortened(const std::wstring& text) {
  const size_t kMost = 40;
  if (text.empty()) return "(empty)";
  if (text.size() <= kMost) return Printable(Utf8(text));
  return Printable(Utf8(text.substr(0, kMost - 3))) + "...";
}

std::string Column(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// What the page holds, by the names set and press take: its shown
// parameters (kind and value) and its buttons, read as the host has them.
std::string PageHelp(const xsisim::Page& page) {
  XSI::CustomProperty property(page.Property());
  if (!property.IsValid()) return "The page's property no longer exists.\n";
  const XSI::PPGLayout layout = property.GetPPGLayout();
  std::vector<std::vector<std::string>> params;
  const XSI::CRefArray refs = property.GetParameters();
  for (long i = 0; i < refs.GetCount(); ++i) {
    const XSI::Parameter param(refs[i]);
    const std::wstring name = param.GetName().GetWideString();
    if (!param.IsValid() || !page.Shown(name)) continue;
    const XSI::PPGItem item = layout.GetItem(name.c_str());
    const bool control = item.IsValid() && item.GetType() == XSI::siItemParameter;
    const XSI::GridData grid(XSI::CRef(param.GetValue()));
    std::string kind, value;
    if (grid.IsValid()) {
      kind = "grid";
      value = "(" + std::to_string(grid.GetRowCount()) + " rows; a run fills it)";
    } else if (control && item.GetControlType().IsEqualNoCase(XSI::siControlStatic)) {
      kind = "static text";
      value = Shortened(param.GetValue().GetAsText().GetWideString());
    } else if (param.GetValueType() == XSI::CValue::siBool) {
      kind = "check box";
      value = static_cast<bool>(param.GetValue()) ? "true" : "false";
    } else if (param.GetValueType() == XSI::CValue::siInt4 ||
               param.GetValueType() == XSI::CValue::siDouble) {
      kind = param.GetValueType() == XSI::CValue::siInt4 ? "whole number" : "number";
      value = Shortened(param.GetValue().GetAsText().GetWideString());
    } else {
      kind = control && item.GetControlType().IsEqualNoCase(XSI::siControlCombo) ? "combo" : "text";
      value = Shortened(param.GetValue().GetAsText().GetWideString());
    }
    params.push_back({Printable(Utf8(name)), kind, value});
  }
  std::vector<std::vector<std::string>> buttons;
  for (long i = 0; i < layout.GetCount(); ++i) {
    const XSI::PPGItem item = layout.GetItem(i);
    if (item.GetType() != XSI::siItemButton) continue;
    const std::wstring name = item.GetName().GetWideString();
    buttons.push_back({Printable(Utf8(name)), page.ButtonEnabled(name) ? "enabled" : "disabled"});
  }
  size_t nameWidth = 0, kindWidth = 0;
  for (const auto& row : params) {
    nameWidth = std::max(nameWidth, row[0].size());
    kindWidth = std::max(kindWidth, row[1].size());
  }
  for (const auto& row : buttons) nameWidth = std::max(nameWidth, row[0].size());
  std::string out = "The page's parameters (set NAME VALUE):\n";
  if (params.empty()) out += "  (none shown)\n";
  for (const auto& row : params)
    out +=
        "  " + Column(row[0], nameWidth) + "  " + Column(row[1], kindWidth) + "  " + row[2] + "\n";
  out += "The page's buttons (press BUTTON):\n";
  if (buttons.empty()) out += "  (none)\n";
  for (const auto& row : buttons) out += "  " + Column(row[0], nameWidth) + "  " + row[1] + "\n";
  return out;
}

}  // namespace

std::string SetOnPage(xsisim::Page page, const std::string& name, const std::string& value) {
  if (name.empty()) return "set: give a parameter and a value: set NAME VALUE";
  // The text goes as typed, a NUL in it too: the host reads it as the
  // parameter's kind and says why a user could not set it.
  std::wstring why;
  const XSI::CStatus status = page.Set(Wide(name), xsisim::TextValue(Wide(value)), why);
  if (!why.empty()) return "set: " + Printable(Typed(why));
  if (!status.Succeeded()) return "set " + name + ": failed (" + cli::Hex(status.GetCode()) + ")";
  return {};
}

std::string PressOnPage(xsisim::Page page, const std::string& button) {
  if (button.empty()) return "press: give the name of a button: press BUTTON";
  // As on screen: only a button the page shows, and only while it is enabled.
  if (!page.HasButton(Wide(button))) return "press: the page has no button \"" + button + "\"";
  if (!page.ButtonEnabled(Wide(button))) return "press: \"" + button + "\" is disabled";
  XSI::CStatus status = page.Press(Wide(button));
  if (!status.Succeeded())
    return "press " + button + ": failed (" + cli::Hex(status.GetCode()) + ")";
  return {};
}

namespace {

// The longest line a session reads: a here-document carries longer text.
constexpr size_t kMaxLineBytes = 1 << 20;

class Session {
 public:
  Session(xsisim::Page page, std::ostream& out, std::function<void()> afterAction)
      : page_(page),
        out_(out),
        shown_(page.Render()),
        width_(Width(shown_)),
        afterAction_(std::move(afterAction)) {}

  bool failed() const { return failed_; }
  // The session cannot go on reading its input: it ends failed.
  void InputFailed(const std::string& why) { Fail(why); }

  // False when the session should end. readLine gives the next line of the
  // input (a here-document's); false at its end.
  bool Run(const std::string& line, const std::function<bool(std::string&)>& readLine) {
    std::string command, rest;
    SplitWord(line, command, rest);
    if (command.empty() || command[0] == '#') return true;
    // The host's text ends at a NUL: what follows it would quietly be lost.
    if (line.find('\0') != std::string::npos) {
      Fail("refused: the line holds a NUL character, and the host's text ends at one");
      return true;
    }
    if (command == "quit" || command == "exit") return false;
    const size_t logged = xsisim::LogEntries().size();
    if (command == "set") {
      Set(rest, readLine);
    } else if (command == "press") {
      Press(rest);
    } else if (command == "show") {
      Show();
    } else if (command == "help") {
      out_ << kHelp << PageHelp(page_);
    } else {
      Fail("unknown action \"" + command + "\"; type help for the list of actions");
    }
    ShowLog(logged);
    if (afterAction_) afterAction_();
    return true;
  }

 private:
  void Fail(const std::string& message) {
    out_ << Printable(message) << "\n";
    failed_ = true;
  }

  // What the action logged, under the page, as the host's script editor
  // shows its log: a failed run is then seen where its page is.
  void ShowLog(size_t from) {
    const std::vector<xsisim::LogEntry>& log = xsisim::LogEntries();
    // A log cleared during the action holds only what it logged since.
    if (from > log.size()) from = 0;
    if (from == log.size()) return;
    out_ << "log:\n";
    for (size_t i = from; i < log.size(); ++i)
      out_ << "// " << SeverityName(log[i].severity) << " : " << Printable(Utf8(log[i].text))
           << "\n";
  }

  // The page as it stands, its groups as wide as the widest page printed so
  // far, so that the drawing does not jump from one width to another.
  void Show() {
    shown_ = page_.Render();
    const std::wstring drawn = page_.Render(width_);
    width_ = std::max(width_, Width(drawn));
    out_ << PrintableLines(Utf8(drawn));
  }

  // Prints the page when it differs from what the user last saw.
  void ShowIfChanged() {
    if (page_.Render() != shown_) Show();
  }

  void Set(const std::string& text, const std::function<bool(std::string&)>& readLine) {
    std::string name, value;
    SplitWord(text, name, value);
    std::string marker;
    if (HereDocument(value, marker) && !ReadHereDocument(name, marker, readLine, value)) return;
    const std::string refused = SetOnPage(page_, name, value);
    if (!refused.empty()) Fail(refused);
    ShowIfChanged();
  }

  // The lines up to the marker, joined with "\n". False (the failure
  // printed, nothing set) when the input ends first or a line holds a NUL.
  bool ReadHereDocument(const std::string& name, const std::string& marker,
                        const std::function<bool(std::string&)>& readLine, std::string& value) {
    value.clear();
    bool first = true, nul = false;
    std::string line;
    while (true) {
      if (!readLine(line)) {
        Fail("set " + name + ": the input ended before the line \"" + marker + "\"");
        return false;
      }
      if (line == marker) break;
      nul = nul || line.find('\0') != std::string::npos;
      if (!first) value += '\n';
      value += line;
      first = false;
    }
    if (nul) {
      Fail("refused: set " + name +
           ": a line holds a NUL character, and the host's text ends at one");
      return false;
    }
    return true;
  }

  void Press(const std::string& text) {
    const std::string refused = PressOnPage(page_, Trim(text));
    if (!refused.empty()) Fail(refused);
    ShowIfChanged();
  }

  xsisim::Page page_;
  std::ostream& out_;
  std::wstring shown_;  // the page as the user last saw it, at its own width
  size_t width_;        // the widest line printed so far
  std::function<void()> afterAction_;
  bool failed_ = false;
};

}  // namespace

int RunPageSession(xsisim::Page page, std::istream& in, std::ostream& out, bool interactive,
                   std::function<void()> afterAction) {
  Session session(page, out, std::move(afterAction));
  // A line without its end of line; a here-document's lines get a prompt of
  // their own.
  const char* prompt = "page> ";
  std::string unreadable;  // why the input cannot be read on, once it cannot
  const std::function<bool(std::string&)> readLine = [&](std::string& line) {
    // What the last action printed is out before the next line is awaited,
    // for a user and for a program that drives the session through a pipe.
    if (interactive) out << prompt;
    out << std::flush;
    if (!unreadable.empty()) return false;
    // A line is read up to its bound, so an input without line ends (a
    // device, a huge line) cannot take the host's memory.
    line.clear();
    std::streambuf* source = in.rdbuf();
    for (;;) {
      const std::istream::int_type c = source ? source->sbumpc() : std::istream::traits_type::eof();
      if (c == std::istream::traits_type::eof()) {
        if (line.empty()) return false;
        break;
      }
      if (c == '\n') break;
      if (line.size() == kMaxLineBytes) {
        unreadable = "the input holds a line longer than " + std::to_string(kMaxLineBytes) +
                     " bytes; the session reads no further";
        session.InputFailed(unreadable);
        return false;
      }
      line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  };
  std::string line;
  while (true) {
    prompt = "page> ";
    if (!readLine(line)) {
      if (interactive) out << "\n";
      break;
    }
    prompt = "  ... ";
    if (!session.Run(line, readLine)) break;
  }
  return session.failed() ? 1 : 0;
}

}  // namespace cli
