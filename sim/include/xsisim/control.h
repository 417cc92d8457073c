// The simulated host's control interface: what a program that embeds the
// host (the command-line host, tests, the fuzzer, benchmarks) may do beyond
// what a plug-in can do through the seam (xsi.h).
//
// Plug-ins, commands, properties and parameters are reached through the seam
// itself (XSI::Application and the object wrappers); this interface adds what
// only the host's owner controls: a fresh start, the log and the trace,
// preferences, installed languages, installation folders, scenes, the pages
// the host shows, direct calls of plug-in items, and the text conversions the
// host uses. The host is single-threaded: call it from one thread only
// (InterruptScripts excepted).
//
// Unlike the seam, this interface passes standard library types (strings,
// vectors, std::function, std::optional) across the library's boundary: a
// program that uses it must be built with the same compiler, standard
// library and runtime as the host library (on Windows, the same mingw-w64
// runtime DLLs), as this project's build and its installed package do.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "xsi.h"
#include "xsisim/log_entry.h"

namespace xsisim {

// ---- The host as a whole ---------------------------------------------------

// Unloads every plug-in, drops the scene, the log, the trace, preferences,
// pretend languages, recorded runs and open pages, and restores the default
// folders: the host as it starts.
XSIHOST_API void Reset();

// ---- Log and trace ---------------------------------------------------------

// Every message logged since the last Reset or ClearLog, oldest first.
XSIHOST_API const std::vector<LogEntry>& LogEntries();
XSIHOST_API void ClearLog();
// Called for every message as it is logged; nullptr stops it.
XSIHOST_API void SetLogSink(std::function<void(const LogEntry&)> sink);

// The trace names every seam call a plug-in makes ("Application::LoadPlugin
// <file>", "PPGLayout::AddItem filepath"); it is off until enabled.
XSIHOST_API void EnableTrace(bool on);
XSIHOST_API const std::vector<std::wstring>& TraceEntries();
XSIHOST_API void ClearTrace();

// ---- Preferences and folders -----------------------------------------------

XSIHOST_API void SetPreference(const std::wstring& key, const XSI::CValue& value);
// False, and value untouched, when the preference is not set.
XSIHOST_API bool GetPreference(const std::wstring& key, XSI::CValue& value);
XSIHOST_API void ClearPreference(const std::wstring& key);

// Plug-ins read the folder as given; the host tells origins by its canonical
// form, made as it is set.
XSIHOST_API void SetInstallationPath(XSI::siInstallationPath kind, const std::wstring& path);

// ---- Script languages ------------------------------------------------------

// The languages that have a real engine in this build ("Python" and
// "JScript" on Linux, "JScript" and "VBScript" on Windows).
XSIHOST_API std::vector<std::wstring> EngineLanguages();
// Makes a language count as installed (or not) with the recording engine
// running its code, in place of the build's engine for it if it has one.
XSIHOST_API void PretendInstalled(const std::wstring& language, bool installed);
// The COM objects (the Application, host objects, collections, their
// enumerators, the engines' sites) that the Active Scripting engines of the
// Windows build were given and that are still alive; always 0 in a build without them.
// A reset closes those engines, which releases every one: right after
// Reset() this reads 0, unless a reference leaks. (An enumerator the system's
// engine never releases, as Wine's JScript does with those of its Enumerator
// objects, lets go of what it holds at the close and no longer counts.)
XSIHOST_API long ScriptObjectsAlive();
// Only the languages named count as installed from now on (until Reset).
XSIHOST_API void SetInstalledLanguages(const std::vector<std::wstring>& languages);

// Asks the script code running now to stop: the run fails ("Python error:
// KeyboardInterrupt ...", "JScript error: interrupted"), and so does every run
// it is nested in; the host goes on, and its next run starts clear. False,
// and nothing asked, when no script code runs. The one call that may come
// from another thread or from a signal handler (Ctrl-C): it only sets flags.
XSIHOST_API bool InterruptScripts();

// True once a script asked to end the program (Python's sys.exit, raise
// SystemExit), with the status it asked for: 0 for sys.exit() or
// sys.exit(0), the number given, 1 for a message. Reset forgets it.
XSIHOST_API bool ExitRequested(int& status);

// The functions that the code run so far in a language defined at its top
// level (Python: those of __main__), in the order of their definitions, so
// that a program can run a script file and then call its functions one by
// one. Empty for a language this build has no engine for, or a pretend one.
XSIHOST_API std::vector<std::wstring> ScriptFunctions(const std::wstring& language);

struct ScriptCall {
  XSI::CStatus status;  // OK when the function returned
  std::wstring error;   // else the engine's message ("AssertionError: ... (line 3)")
  XSI::CValue value;    // what it returned; empty for nothing (None, undefined, a Sub)
};
// Calls one of those functions with no arguments, as a run of code is made:
// bounded by the call timeout, stopped by InterruptScripts, named by a crash
// report ("Python function test_load"); a failure is logged as a run's is.
XSIHOST_API ScriptCall CallScriptFunction(const std::wstring& language,
                                          const std::wstring& function);

struct RecordedRun {
  std::wstring language, code;
};
// Every run of a pretend language since the last Reset, oldest first.
XSIHOST_API std::vector<RecordedRun> RecordedRuns();

// ---- Plug-ins, commands and scenes -----------------------------------------

// Loads the plug-ins the application would find as it starts: every library
// file (.so; .dll on Windows) in the Application/Plugins folder of the user,
// workgroup and factory folders, in that order and by name within a folder.
// The number that loaded.
XSIHOST_API int LoadInstalledPlugins();

// The loaded plug-in from that file (named as LoadPlugin takes it), an
// invalid reference when none is.
XSIHOST_API XSI::CRef FindPluginByFile(const std::wstring& path);
// True while the library of that file is mapped in the process: an unload
// that really unloaded leaves it false.
XSIHOST_API bool IsLibraryMapped(const std::wstring& path);
// The export of a loaded plug-in's library that differs from the callback
// named ("MyCmd_Execute") only in letter case ("Mycmd_Execute"): the near
// miss its load warned of, which the host never calls. Empty when none.
XSIHOST_API std::wstring MiscasedCallback(const XSI::CRef& plugin, const std::wstring& callback);
// On, each plug-in loads from a private copy of its file, a sibling named
// ".~NAME.PID-TOKEN-SIZE.EXT" (a new file under a random name, never one
// already there) deleted at its unload (copies a dead process left are
// deleted at the next load of that file: regular files of this user's of
// the size their name records), while the plug-in, Tovarin, its
// page and the log know it by the file's own name (Plugin::GetFilename). The
// file is then never held: it may be rewritten in place or replaced while
// its plug-in is loaded, and on Windows it is never locked. It cannot help a
// library that loads itself again by its own name (a DLL importing itself),
// and a library whose unique symbols kept an earlier copy mapped still binds
// those to that copy. Off by default and after a Reset.
XSIHOST_API void LoadPrivateCopies(bool on);
XSIHOST_API bool LoadsPrivateCopies();
// The command (siCommandID) of that name or scripting name, an invalid
// reference when there is none.
XSIHOST_API XSI::CRef FindCommand(const std::wstring& name);
// The command (siCommandID) a plug-in item registered: that plug-in's own,
// whatever another plug-in registered under the same name. An invalid
// reference for a property's item or what is no plug-in item.
XSIHOST_API XSI::CRef ItemCommand(const XSI::CRef& item);
// How many arguments a command (siCommandID) has, 0 for what is no command:
// counted without the list that Command::GetArguments makes when first
// asked, so that reading a command leaves it as it was.
XSIHOST_API long CommandArgumentCount(const XSI::CRef& command);
// This process's id, and whether the process of an id runs (one that may
// not be asked about is taken as running, a zombie as ended), as the host
// judges them when it sweeps the files that dead hosts left.
XSIHOST_API unsigned long ThisProcess();
XSIHOST_API bool ProcessRuns(unsigned long pid);

// A plug-in item (siPluginItemID) as the tools read its shape, in one call
// and in UTF-8 (each text up to a first NUL, as the host's text reads): its
// type, name, help and categories (their parts joined by ","), and for a
// command item its own command, that command's scripting name, whether it
// returns a value and its count of arguments. False, out untouched, for what
// is no plug-in item.
struct ItemShape {
  std::string type, name, help, categories;
  XSI::CRef command;  // invalid for a property's item
  std::string scriptingName;
  bool returnsValue = false;
  long arguments = 0;
};
XSIHOST_API bool ReadItemShape(const XSI::CRef& item, ItemShape& out);
// The plug-in item (siPluginItemID) that registered a property type, an
// invalid reference when no loaded plug-in did.
XSIHOST_API XSI::CRef FindPropertyType(const std::wstring& type);

// The names of the host's own commands (InspectObj), which no plug-in
// registers and a plug-in's command of the same name shadows.
XSIHOST_API std::vector<std::wstring> HostCommandNames();
// The count of arguments the host's own command of that name declares
// (letter case aside); -1 when the host has no command of that name.
XSIHOST_API long HostCommandArgumentCount(const std::wstring& name);

struct CommandRun {
  XSI::CStatus status;
  XSI::CValue value;
  // The properties whose pages "InspectObj" opened during the run, in order
  // (a run of Tovarin with no file opens its page this way).
  std::vector<XSI::CRef> pagesOpened;
};
// Runs a command by name or scripting name, as Application::ExecuteCommand
// does, and reports what it did.
XSIHOST_API CommandRun RunCommand(const std::wstring& name, const XSI::CValueArray& args);

// Drops every property of the scene; their pages close first.
XSIHOST_API void NewScene();
// Removes a property from the scene (its page closes first); references to it
// turn invalid. False when the reference is not a property in the scene.
XSIHOST_API bool DeleteProperty(const XSI::CRef& property);

// ---- Crashes and hangs of plug-in code -------------------------------------

// What the process ends with after a crash report, and after a timeout.
constexpr int kCrashStatus = 70;
constexpr int kTimeoutStatus = 124;

// From now on a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT; on
// Windows an unhandled exception) while plug-in code runs (a callback,
// XSILoadPlugin or XSIUnloadPlugin, a library's static initializers or
// destructors, a script run) writes a report to standard error: the code
// that ran, the calls above it, the fault with its module and offset, and a
// backtrace with functions and source lines where the modules have debug
// information. The process then ends with kCrashStatus. On Linux the
// backtrace comes from reporter (the xsisim-report program, given by its
// path), which reads the crashed process from outside; without it the
// report has no backtrace. Call it from the host's thread. False when the
// system refused the handlers.
XSIHOST_API bool ReportCrashes(const std::wstring& reporter);
// Bounds every call into plug-in code and every script run, in seconds (0:
// unbounded, as at start). Past it, the code still running is reported as a
// crash is, and the process ends with kTimeoutStatus.
XSIHOST_API void SetCallTimeout(double seconds);
// True while plug-in code runs (a callback, a load, a script run): a log
// sink tells a plug-in's messages from the host's own by it.
XSIHOST_API bool InPluginCode();
// Where the last crash or timeout report in text (a process's standard
// error, as written) starts: the start of its heading line. npos when the
// text holds none.
XSIHOST_API size_t FindReport(const std::string& text);
// From now on a crash or timeout report ends "This host ends with status
// 70: plug-in code crashed; its supervisor goes on." instead of "The process
// ends ...": for a host that a supervisor runs and replaces (watch, check,
// the live page, test), whose session goes on.
XSIHOST_API void ReportAsSupervisedHost(bool on);
// A report's backtrace shows the plug-ins' frames and the host's frames that
// called them and that they called; the frames between (the host's, its
// script engines', the system's) are folded into one line with their count,
// "… 24 frames of the host and its engines". On, every frame is shown: it
// sets XSISIM_FULL_BACKTRACE=1 in the process's environment, which asks
// the same of a host started with it.
XSIHOST_API void ReportEveryFrame(bool on);

// ---- Calling plug-in items directly ----------------------------------------

// A context as the host makes one for a callback of a plug-in item.
struct ItemContext {
  XSI::CRef source;  // what Context::GetSource gives
  // An event id makes it a PPGEventContext: a page event's (an
  // XSI::siPPGEventID) or any other, negative ones too, as a newer host might
  // send. No id makes a plain Context.
  std::optional<int> eventId;
  // Attributes in (for example "Button") and, after the call, out (for
  // example "Refresh").
  std::vector<std::pair<std::wstring, XSI::CValue>> attributes;
};
// Calls "<item>_<callback>" of a loaded plug-in item with that context. OK
// when the plug-in does not export the callback; Fail when its code throws or
// item is not a plug-in item.
XSIHOST_API XSI::CStatus CallItem(const XSI::CRef& item, const std::wstring& callback,
                                  ItemContext& context);
// Makes that context for the item and hands it to fn while it lives (a
// reference does not keep its object alive).
XSIHOST_API void WithContext(const XSI::CRef& item, const ItemContext& context,
                             const std::function<void(const XSI::CRef& context)>& fn);
// What the item's contexts store with PutUserData (null at first).
XSIHOST_API void* ItemUserData(const XSI::CRef& item);

// ---- Parameters ------------------------------------------------------------

// What a parameter was given beside its script name when it was added: the
// name argument of CustomProperty::AddParameter (the label a page shows when
// its layout gives none) and the description.
struct ParameterText {
  std::wstring label, description;
};
// Empty texts when the reference is not a parameter.
XSIHOST_API ParameterText DescribeParameter(const XSI::CRef& parameter);

// ---- Pages -----------------------------------------------------------------

// A property page as the host shows it. A Page is a handle: copies name the
// same page, and a handle outlives what it names (its calls then fail or
// read empty). Opening builds the property type's layout and sends the
// page-open event; Set changes a parameter and sends the parameter-change
// event; Press sends the button event. A callback that sets "Refresh" on its
// context makes the page redraw.
class XSIHOST_API Page {
 public:
  // No page.
  Page() = default;
  // The page of a property: the one already open, or a new one. An invalid
  // handle (logged) when the reference is not a custom property or its type
  // is not loaded.
  static Page Open(const XSI::CRef& property);
  // The page the host has for that property (open or closed), or no page.
  static Page Find(const XSI::CRef& property);

  // True while the host still has the page.
  bool IsValid() const;
  explicit operator bool() const { return IsValid(); }
  bool IsOpen() const;
  // Sends the page-closed event; the handle stays valid.
  void Close();
  XSI::CRef Property() const;

  // Sets a parameter from any value (converted to the parameter's type) and
  // sends the parameter-change event: how a program hands the page's
  // plug-in what no user could type. Fail, logged, when there is no such
  // parameter, it is a grid, the value is a text holding a NUL character
  // (see TextValue), or the page is closed.
  XSI::CStatus Set(const std::wstring& scriptName, const XSI::CValue& value);
  // The same change as a user makes it on the page: Fail, the value kept and
  // nothing logged, with why saying in words to show why a user could not
  // set it: the name or the text holds a NUL character, the handle names no
  // page any more, there is no such parameter, it is a grid (its plug-in
  // fills it), its control is a static text, the value is not of its kind,
  // or its control is a combo and the value (as the parameter stores it) is
  // none of its entries' values. Of its kind: for a check box a bool or the
  // text "true" or "false"; for a whole number a 32-bit integer, or a number
  // or decimal text that is one; for a number a number or decimal text,
  // finite; for a text any text, number or bool (as its text). why is empty
  // when the page took the value, and when it failed for its own state (a
  // closed page: logged as above).
  XSI::CStatus Set(const std::wstring& scriptName, const XSI::CValue& value, std::wstring& why);
  // Sends the button event. Any name is sent, known or not.
  XSI::CStatus Press(const std::wstring& button);
  // Sends a raw event id with the property as source.
  XSI::CStatus SendEvent(int eventId);

  // The page as text: groups and rows in layout order, shown parameters only.
  std::wstring Render() const;
  // The same with the page's own groups (those outside any group or row)
  // framed at least width characters wide, frame included, so that pages
  // drawn one after another can keep one width. Render() is Render(0).
  std::wstring Render(size_t width) const;
  // The page as one self-contained HTML document (inline CSS and JS, nothing
  // fetched), drawn from the same layout and state as Render: groups as
  // fieldsets with their labels, rows side by side, each control by its
  // kind, shown parameters only, widths as CSS pixels, every host text
  // escaped. Controls carry data-param="<script name>" and data-kind,
  // buttons data-button="<name>" (disabled while siUIButtonDisable is true),
  // groups data-group="<label>"; the page itself is the element with id
  // "page". The document ends with "</body>\n</html>\n", so a tool may add
  // its own parts before "</body>"; one that replaces the element "page"
  // with a newer drawing's calls window.xsisimPage.init on it. Empty when the
  // handle names no page.
  std::wstring RenderHtml() const;
  // A parameter is shown when its not-inspectable flag is clear.
  bool Shown(const std::wstring& scriptName) const;
  // A button is enabled unless its siUIButtonDisable attribute is true.
  bool ButtonEnabled(const std::wstring& name) const;
  bool HasButton(const std::wstring& name) const;
  XSI::CValue Value(const std::wstring& scriptName) const;
  // A grid's cells as text, row after row.
  std::vector<std::vector<std::wstring>> Grid(const std::wstring& scriptName) const;
  // A grid's cells as the host holds them (text, numbers, booleans...), row
  // after row.
  std::vector<std::vector<XSI::CValue>> GridValues(const std::wstring& scriptName) const;
  // How many times a callback asked the page to redraw.
  int Redraws() const;

  // Same page.
  bool operator==(const Page& other) const { return id_ == other.id_; }
  bool operator!=(const Page& other) const { return id_ != other.id_; }

 private:
  Page(XSI::CRef property, unsigned long id) : property_(std::move(property)), id_(id) {}
  XSI::CRef property_;
  unsigned long id_ = 0;
};

// ---- Text ------------------------------------------------------------------

// UTF-8 and the host's wide text, as the host converts them everywhere.
// Wide keeps each byte that is not UTF-8 as a lone surrogate (U+DC80 to
// U+DCFF), so a file name of such bytes names its own file; Utf8 gives text
// to show, always valid UTF-8, with such a byte as U+FFFD.
XSIHOST_API std::string Utf8(const std::wstring& text);
XSIHOST_API std::wstring Wide(const std::string& text);
// A string value of the whole text. CValue and CString made from a wchar_t*
// end at its first NUL, so text holding one would quietly become other
// text; made this way the NUL stays, and Page::Set refuses it.
XSIHOST_API XSI::CValue TextValue(const std::wstring& text);

}  // namespace xsisim
