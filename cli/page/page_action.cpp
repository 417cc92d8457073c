/*
 * Opens one property page and lets it be worked either by lines of text or by a browser. Mistake
 * settles which actions source and port count and must come before Prepare, which opens that
 * source; Run then opens the page, prints it and passes it to Work. With --serve the same class
 * plays two parts: the parent process runs the HTTP server through Supervise, and the child goes
 * through Prepare and Run to answer that server's requests.
 */
#include "page/page_action.h"

#include <cctype>
#include <filesystem>
#include <iostream>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include "os/ctrl_c.h"
#include "page/page_child.h"
#include "page/page_server.h"
#include "page/page_session.h"
#include "page/page_views.h"
#include "text/printable.h"
#include "xsi.h"
#include "xsisim/control.h"

#if defined(_WIN32)
#include <io.h>
// Windows names these two with an underscore; the aliases let Run make one terminal test for both
// systems.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace cli {

const char kPageAbout[] =
    R"TEXT(Open a property page (default TovarinProp: through the
Tovarin command with an empty path, as a user would)
and take page actions from standard input or
--actions: set NAME VALUE (set NAME <<END, then lines
up to END, for several), press BUTTON, show, help,
quit; or serve it to a browser with --serve. A
refused action is said, and the session goes on
to end with exit status 1.)TEXT";

namespace {

using xsisim::Utf8;
using xsisim::Wide;

// Tovarin's page as a user opens it: the command with no file; any other
// type is added to the scene and its page opened.
xsisim::Page OpenPage(const std::wstring& type) {
  // When the command is not registered, TovarinProp takes the general route below like any other
  // type.
  if (type == L"TovarinProp" && xsisim::FindCommand(L"Tovarin").IsValid()) {
    const xsisim::CommandRun run = xsisim::RunCommand(L"Tovarin", XSI::CValueArray());
    // A run that opened nothing yields a default Page, which Run tells by IsOpen; of several pages
    // opened, the first is taken.
    return run.pagesOpened.empty() ? xsisim::Page() : xsisim::Page::Find(run.pagesOpened.front());
  }
  const XSI::Property property =
      XSI::Application().GetActiveSceneRoot().AddProperty(type.c_str(), false, type.c_str());
  return property.IsValid() ? xsisim::Page::Open(property.GetRef()) : xsisim::Page();
}

class PageAction : public Action {
 public:
  void AddOptions(CLI::App& command, CLI::App&) override {
    const auto last = CLI::MultiOptionPolicy::TakeLast;
    command.add_option("TYPE", type_, "The property type (default TovarinProp).");
    actionsLast_ = command
                       .add_option("--actions", actionsAfter_,
                                   "Read actions from FILE instead of standard input.")
                       ->type_name("FILE")
                       ->multi_option_policy(last)
                       ->check(NotAFolder());
    command
        .add_option("--html", views_.html,
                    "Write the page's HTML drawing to FILE, again\nafter each action.")
        ->type_name("FILE")
        ->multi_option_policy(last);
    command
        .add_option("--png", views_.png,
                    "At the end, a screenshot of the drawing to FILE\n"
                    "(PNG, through headless Chromium).")
        ->type_name("FILE")
        ->multi_option_policy(last);
    serve_ = command
                 .add_option("--serve", views_.port,
                             "Serve the live page on 127.0.0.1 at PORT (default:\n"
                             "a free one) instead of reading actions; prints\n"
                             "its address. Its quit button or Ctrl-C stops it.")
                 ->type_name("[PORT]")
                 ->expected(0, 1)
                 ->default_str("0")
                 ->check(CLI::Validator(
                     [](std::string& v) {
                       // The server narrows the port to 16 bits, where 65536 would turn into 0 and
                       // bind a free port instead. An empty string means the value is accepted.
                       long long port = 0;
                       return ParseLong(v, port) && port >= 0 && port <= 65535
                                  ? std::string()
                                  : "wants a port number, got \"" + v + "\"";
                     },
                     ""));
  }

  // A page option given before the action: say where it goes.
  std::string After(const std::vector<std::string>& args) const override {
    // The search ends at the word "page", since the same options after it are in their right
    // place: "--png a.png page" is reported, "page --png a.png" is not.
    for (const std::string& arg : args) {
      if (arg == "page") break;
      if (arg == "--html" || arg == "--png" || arg == "--serve")
        return "xsisim: " + arg + " is an option of the page action: it goes after \"page\" " +
               "(xsisim page " + arg + " ...)";
    }
    return {};
  }

  std::string Mistake(const Globals& globals) override {
    // The later one wins: after "page" it is nearer the action it is for.
    if (globals.actionsGiven) actions_ = globals.actions;
    if (actionsLast_->count()) actions_ = actionsAfter_;
    views_.serve = serve_->count() > 0;
    // In the child, the input that would hold actions carries the server's JSON requests, so an
    // actions file cannot share it.
    if (views_.serve && !actions_.empty())
      return "xsisim: --serve takes its actions from the browser, not --actions (see --help)";
    // The screenshot is a PNG file in a folder that is there, taken when a
    // session ends: refused before the host starts, with the reason.
    if (views_.png.empty()) return {};
    // Option text is taken as UTF-8; a plain path constructor would read it in the local code page
    // on Windows.
    const std::filesystem::path png = std::filesystem::u8path(views_.png);
    std::string extension = png.extension().u8string();
    // The cast to unsigned char matters because tolower is undefined for negative values, which
    // the bytes of a UTF-8 name can be. "shot.PNG" passes as ".png".
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A bare "shot.png" has no parent path, and testing an empty path would refuse it, so the
    // current folder stands in.
    const std::filesystem::path folder =
        png.has_parent_path() ? png.parent_path() : std::filesystem::path(".");
    // With an error code is_directory does not throw: a folder that cannot be examined counts as
    // absent.
    std::error_code error;
    std::string why;
    if (views_.serve)
      why =
          "the live page takes no screenshot (it ends when its user says so); use --html "
          "for its drawing";
    else if (extension != ".png")
      why = "a screenshot is written as PNG: give a file name ending in .png, not " +
            Printable(png.filename().u8string());
    else if (!std::filesystem::is_directory(folder, error))
      why = "the folder " + Printable(folder.u8string()) + " does not exist";
    return why.empty() ? std::string() : "xsisim: --png " + Printable(views_.png) + ": " + why;
  }

  // The live page's server runs here; its host, in the child.
  bool Supervised(const Globals& globals) const override { return !globals.child && views_.serve; }
  int Supervise(const std::vector<std::string>& args) override {
    return ServePage(args, views_, std::cout, std::cerr);
  }

  // The buffer stays in input_ because the stream made in Run only borrows it.
  bool Prepare(const Globals&) override {
    if ((input_ = ctrlc::OpenActions(actions_))) return true;
    std::cerr << "xsisim: cannot read " << Printable(actions_) << "\n";
    return false;
  }

  int Run(InHost& host) override {
    const xsisim::Page page = OpenPage(Wide(type_));
    if (!page.IsOpen()) {
      std::cerr << "xsisim: could not open a page of " << Printable(type_) << "\n";
      // Tells an unknown type, which a plug-in file may cure, from a known type whose page did not
      // open.
      if (!xsisim::FindPropertyType(Wide(type_)).IsValid())
        std::cerr << "xsisim: no loaded plug-in registers the property type " << Printable(type_)
                  << "; give its file with --plugin FILE\n";
      return 1;
    }
    std::cout << PrintableLines(Utf8(page.Render())) << std::flush;
    // Piped input and an actions file both count as not interactive.
    const bool interactive = actions_.empty() && isatty(fileno(stdin)) != 0;
    std::istream in(input_.get());
    return Work(page, in, interactive, host.tap) ? 1 : 0;
  }

 private:
  // The live page when asked (its host, in the child its server
  // supervises), else the text session, the drawing written after each of
  // its actions and the screenshot taken when it ends. The exit status.
  int Work(xsisim::Page page, std::istream& in, bool interactive, LogTap& tap) {
    if (views_.serve) return ServePageChild(page, views_, in, std::cout, std::cerr, tap);
    // Once a write fails this stays false: later drawings are skipped, and the exit status is 1
    // even if every action was taken.
    bool drawn = true;
    auto draw = [&] {
      // One complaint about a file that cannot be written is enough.
      if (drawn && !views_.html.empty()) drawn = WriteDrawing(page, views_.html, std::cerr);
    };
    // Drawn once before the session, so the file shows the page as opened even when no action
    // follows.
    draw();
    int status = RunPageSession(page, in, std::cout, interactive, draw);
    // Tried whatever the session's status; a failure turns 0 into 1, and a success leaves an
    // earlier 1 alone.
    if (!views_.png.empty() && !Screenshot(page, views_.png, std::cerr)) status = 1;
    return drawn ? status : 1;
  }

  std::string type_ = "TovarinProp";
  std::string actionsAfter_, actions_;
  // Both options belong to the CLI::App; these pointers are kept so that Mistake can ask whether
  // each was given.
  CLI::Option* actionsLast_ = nullptr;
  CLI::Option* serve_ = nullptr;
  PageViews views_;
  std::unique_ptr<std::streambuf> input_;
};

}  // namespace

std::unique_ptr<Action> MakePageAction() { return std::make_unique<PageAction>(); }

// The serve part runs the HTTP side over a PageLink, while state and take answer its requests
// beside the page: state for "state", take for set, press and quit.
LiveParts LivePageParts() {
  LiveParts parts;
  parts.serve = ServeLink;
  parts.state = PageStateOf;
  parts.take = TakePageRequest;
  return parts;
}

}  // namespace cli
