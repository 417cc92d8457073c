// The control interface over the host's model: handles and references in,
// the model's objects stay inside.
#include "xsisim/control.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "host/host.h"
#include "model/page.h"
#include "model/pages.h"
#include "pages/render_html.h"
#include "pages/render_text.h"
#include "platform/guard.h"
#include "platform/library.h"
#include "platform/private_copy.h"
#include "platform/text.h"
#include "scripting/engines.h"
#include "scripting/interrupt.h"
#include "scripting/script_engine.h"
#include "seam/wrapping.h"

namespace xsisim {

namespace {

sim::Host& H() { return sim::Host::Get(); }

// The result is null when the reference does not lead to a property; Live and Page::Find test for
// that before they use it.
std::shared_ptr<sim::PropertyObj> PropertyOf(const XSI::CRef& ref) {
  return sim::As<sim::PropertyObj>(ref, XSI::siCustomPropertyID);
}

std::shared_ptr<sim::PluginItemObj> ItemOf(const XSI::CRef& ref) {
  return sim::As<sim::PluginItemObj>(ref, XSI::siPluginItemID);
}

// The presence of an event ID picks the kind of context: with one the callback gets a page event
// context, without one a plain context. The attributes are copied in, so what a callback writes
// lands in the new object and not in the caller's ItemContext.
std::shared_ptr<sim::ContextObj> MakeContext(const std::shared_ptr<sim::PluginItemObj>& item,
                                             const ItemContext& context) {
  const bool event = context.eventId.has_value();
  auto made =
      std::make_shared<sim::ContextObj>(event ? XSI::siPPGEventContextID : XSI::siContextID);
  if (event) made->eventId = static_cast<XSI::siPPGEventID>(*context.eventId);
  made->source = sim::Deref(context.source);
  made->item = item;
  made->attributes = context.attributes;
  return made;
}

}  // namespace

void Reset() { H().Reset(); }

const std::vector<LogEntry>& LogEntries() { return H().log().Entries(); }
void ClearLog() { H().log().Clear(); }
void SetLogSink(std::function<void(const LogEntry&)> sink) { H().log().SetSink(std::move(sink)); }

void EnableTrace(bool on) { H().log().EnableTrace(on); }
const std::vector<std::wstring>& TraceEntries() { return H().log().TraceEntries(); }
void ClearTrace() { H().log().ClearTrace(); }

void SetPreference(const std::wstring& key, const XSI::CValue& value) {
  H().preferences().Set(key, value);
}
bool GetPreference(const std::wstring& key, XSI::CValue& value) {
  return H().preferences().Get(key, value);
}
void ClearPreference(const std::wstring& key) { H().preferences().Clear(key); }

void SetInstallationPath(XSI::siInstallationPath kind, const std::wstring& path) {
  H().folders().Set(kind, path);
}

std::vector<std::wstring> EngineLanguages() { return H().languages().EngineLanguages(); }
void PretendInstalled(const std::wstring& language, bool installed) {
  H().languages().PretendInstalled(language, installed);
}
void SetInstalledLanguages(const std::vector<std::wstring>& languages) {
  H().languages().SetInstalled(languages);
}
bool InterruptScripts() { return sim::interrupt::Request(); }
bool ExitRequested(int& status) { return H().languages().ExitRequested(status); }

std::vector<std::wstring> ScriptFunctions(const std::wstring& language) {
  return H().languages().Functions(language);
}
ScriptCall CallScriptFunction(const std::wstring& language, const std::wstring& function) {
  ScriptCall call;
  const XSI::CScriptErrorDescriptor result = H().languages().Call(function, language, call.value);
  call.status = result.GetStatus();
  if (!call.status.Succeeded()) call.error = result.GetDescription().GetWideString();
  return call;
}

// Builds without the ActiveScript engine report 0, so callers need no build condition of their
// own.
long ScriptObjectsAlive() {
#if defined(TOVARIN_HAVE_ACTIVESCRIPT)
  return sim::engines::ActiveScriptObjectsAlive();
#else
  return 0;
#endif
}
// Copies the engine's records into the interface's own type, so the returned list does not change
// when later scripts run.
std::vector<RecordedRun> RecordedRuns() {
  std::vector<RecordedRun> out;
  for (const auto& run : sim::RecordingEngine::Runs()) out.push_back({run.language, run.code});
  return out;
}

// Goes through the user, workgroup and factory folders in that order and returns how many files
// loaded, not how many were found. A folder with no path set is skipped, and a file that fails to
// load does not stop the rest.
int LoadInstalledPlugins() {
  namespace fs = std::filesystem;
#if defined(_WIN32)
  const std::wstring suffix = L".dll";
#else
  const std::wstring suffix = L".so";
#endif
  int loaded = 0;
  for (XSI::siInstallationPath kind : {XSI::siUserPath, XSI::siWorkgroupPath, XSI::siFactoryPath}) {
    const std::wstring folder = H().folders().Get(kind);
    if (folder.empty()) continue;
    std::error_code error;
    const fs::path plugins = fs::u8path(sim::NameToSystem(folder)) / "Application" / "Plugins";
    std::vector<std::wstring> files;
    // The error_code forms keep a missing or unreadable folder from throwing: the error ends this
    // folder's scan and the next folder is tried. Files are gathered before the first one loads,
    // so a load that changes the folder cannot disturb the scan.
    for (fs::directory_iterator it(plugins, error), end; !error && it != end; it.increment(error)) {
      const std::wstring name = sim::FromUtf8(it->path().filename().u8string());
      // A private copy another host has loaded, or one a dead host left.
      if (sim::IsPrivateCopyName(name)) continue;
      // The length test comes first because the subtraction would wrap on a shorter name. On
      // Windows "Tool.DLL" has 8 characters and the suffix 4, so the text from index 4, ".DLL", is
      // compared and matches without regard to case. A name that is nothing but the suffix is left
      // out.
      if (name.size() > suffix.size() &&
          sim::EqualNoCase(name.substr(name.size() - suffix.size()), suffix) &&
          it->is_regular_file(error))
        files.push_back(sim::FromUtf8(it->path().u8string()));
    }
    // Directory iteration has no set order; sorting makes the load order within a folder
    // repeatable.
    std::sort(files.begin(), files.end());
    for (const std::wstring& file : files)
      if (H().plugins().Load(file)) ++loaded;
  }
  return loaded;
}

XSI::CRef FindPluginByFile(const std::wstring& path) {
  return sim::MakeRef(H().plugins().FindByFile(path));
}
bool IsLibraryMapped(const std::wstring& path) { return sim::IsLibraryMapped(path); }
std::wstring MiscasedCallback(const XSI::CRef& plugin, const std::wstring& callback) {
  const std::shared_ptr<sim::PluginObj> loaded = sim::As<sim::PluginObj>(plugin, XSI::siPluginID);
  if (!loaded) return std::wstring();
  const auto found = loaded->miscased.find(callback);
  return found == loaded->miscased.end() ? std::wstring() : found->second;
}
void LoadPrivateCopies(bool on) { H().plugins().LoadPrivateCopies(on); }
bool LoadsPrivateCopies() { return H().plugins().LoadsPrivateCopies(); }

static_assert(kCrashStatus == sim::kCrashStatus && kTimeoutStatus == sim::kTimeoutStatus);
bool ReportCrashes(const std::wstring& reporter) { return sim::EnableCrashReports(reporter); }
void SetCallTimeout(double seconds) { sim::SetCallTimeout(seconds); }
bool InPluginCode() { return sim::RunningCode::Depth() > 0; }

size_t FindReport(const std::string& text) { return sim::FindReport(text); }

void ReportAsSupervisedHost(bool on) { sim::ReportAsSupervisedHost(on); }
void ReportEveryFrame(bool on) { sim::ReportEveryFrame(on); }
XSI::CRef FindCommand(const std::wstring& name) { return sim::MakeRef(H().commands().Find(name)); }
XSI::CRef ItemCommand(const XSI::CRef& item) {
  const std::shared_ptr<sim::PluginItemObj> target = ItemOf(item);
  return target ? sim::MakeRef(target->command) : XSI::CRef();
}
long CommandArgumentCount(const XSI::CRef& command) {
  const auto found = sim::As<sim::CommandObj>(command, XSI::siCommandID);
  return found ? static_cast<long>(found->ArgumentCount()) : 0;
}
namespace {
// The host's text as UTF-8 into out, up to a first NUL; ASCII, the usual
// name, copied as it is.
void NarrowInto(std::wstring_view text, std::string& out, bool append = false) {
  text = text.substr(0, text.find(L'\0'));
  if (!append) out.clear();
  for (const wchar_t c : text)
    if (static_cast<std::make_unsigned_t<wchar_t>>(c) >= 0x80) {
      out += sim::ToUtf8(std::wstring(text));
      return;
    }
  const size_t at = out.size();
  out.resize(at + text.size());
  for (size_t i = 0; i < text.size(); ++i) out[at + i] = static_cast<char>(text[i]);
}
}  // namespace

unsigned long ThisProcess() { return sim::ThisProcess(); }
bool ProcessRuns(unsigned long pid) { return sim::ProcessRuns(pid); }

bool ReadItemShape(const XSI::CRef& ref, ItemShape& out) {
  const std::shared_ptr<sim::PluginItemObj> item = ItemOf(ref);
  if (!item) return false;
  NarrowInto(item->itemType, out.type);
  NarrowInto(item->name, out.name);
  NarrowInto(item->help, out.help);
  out.categories.clear();
  bool first = true;
  sim::VisitCategories(item->categories, [&](std::wstring_view part) {
    if (!first) out.categories += ',';
    first = false;
    NarrowInto(part, out.categories, true);
  });
  out.command = sim::MakeRef(item->command);
  out.scriptingName.clear();
  out.returnsValue = false;
  out.arguments = 0;
  if (item->command) {
    NarrowInto(item->command->scriptingName, out.scriptingName);
    out.returnsValue = item->command->returnsValue;
    out.arguments = static_cast<long>(item->command->ArgumentCount());
  }
  return true;
}

XSI::CRef FindPropertyType(const std::wstring& type) {
  return sim::MakeRef(H().plugins().FindPropertyType(type));
}

std::vector<std::wstring> HostCommandNames() { return sim::PageCommandNames(); }
long HostCommandArgumentCount(const std::wstring& name) {
  return sim::PageCommandArgumentCount(name);
}

// Execute fills the value and the opened pages in place, so whatever it wrote before failing is
// still returned beside the failing status.
CommandRun RunCommand(const std::wstring& name, const XSI::CValueArray& args) {
  CommandRun run;
  run.status = H().commands().Execute(name, args, run.value, &run.pagesOpened);
  return run;
}

void NewScene() { H().scene().New(); }
bool DeleteProperty(const XSI::CRef& property) {
  return H().scene().DeleteProperty(PropertyOf(property));
}

// Runs one named callback of an item; a reference that is not a plug-in item gives Fail before
// anything is called. The local shared pointer keeps the item object alive until the callback is
// over.
XSI::CStatus CallItem(const XSI::CRef& item, const std::wstring& callback, ItemContext& context) {
  std::shared_ptr<sim::PluginItemObj> target = ItemOf(item);
  if (!target) return XSI::CStatus::Fail;
  std::shared_ptr<sim::ContextObj> made = MakeContext(target, context);
  XSI::CStatus status = H().plugins().CallItem(*target, callback, made);
  // Copied back whatever the status, so a caller can read what a failing callback had already set.
  // The other fields of the ItemContext stay as the caller gave them.
  context.attributes = made->attributes;
  return status;
}

// Lends a context to fn without calling the plug-in. Attribute changes made by fn are not copied
// back, unlike in CallItem, and the local pointer keeps the context alive until fn returns.
void WithContext(const XSI::CRef& item, const ItemContext& context,
                 const std::function<void(const XSI::CRef& context)>& fn) {
  std::shared_ptr<sim::ContextObj> made = MakeContext(ItemOf(item), context);
  fn(sim::MakeRef(made));
}

// Null means either that the reference is no plug-in item or that the item holds no data. The
// pointer still belongs to the plug-in, as with the list TovarinProp_Term deletes, so a caller
// must not free it.
void* ItemUserData(const XSI::CRef& item) {
  std::shared_ptr<sim::PluginItemObj> target = ItemOf(item);
  return target ? static_cast<void*>(target->userData) : nullptr;
}

ParameterText DescribeParameter(const XSI::CRef& parameter) {
  std::shared_ptr<sim::ParameterObj> param =
      sim::As<sim::ParameterObj>(parameter, XSI::siParameterID);
  return param ? ParameterText{param->label, param->description} : ParameterText();
}

// ---- Pages ----

namespace {
// The host's page behind a handle, null when it has gone (closed for good,
// its property deleted, or a new page made since).
sim::Page* Live(const XSI::CRef& property, unsigned long id) {
  std::shared_ptr<sim::PropertyObj> prop = PropertyOf(property);
  if (!prop) return nullptr;
  sim::Page* page = H().pages().Find(*prop);
  // Find looks up by property alone, so the ID tells an old page from its successor: a handle with
  // ID 3 gets null once the property's page has ID 4, instead of steering the new one.
  return page && page->Id() == id ? page : nullptr;
}
}  // namespace

// The handle stores the property and the page's ID, not the page's address, so each later call
// looks the page up again through Live and cannot follow a dangling pointer.
Page Page::Open(const XSI::CRef& property) {
  sim::Page* page = H().pages().Open(PropertyOf(property));
  return page ? Page(property, page->Id()) : Page();
}

// Unlike Open, this opens nothing: it gives a handle to the page the host already has, or an empty
// handle.
Page Page::Find(const XSI::CRef& property) {
  std::shared_ptr<sim::PropertyObj> prop = PropertyOf(property);
  sim::Page* page = prop ? H().pages().Find(*prop) : nullptr;
  return page ? Page(property, page->Id()) : Page();
}

bool Page::IsValid() const { return Live(property_, id_) != nullptr; }
// A page can still be the host's while closed, so a valid handle is not enough and the page itself
// is asked.
bool Page::IsOpen() const {
  sim::Page* page = Live(property_, id_);
  return page && page->IsOpen();
}
void Page::Close() {
  if (sim::Page* page = Live(property_, id_)) page->Close();
}
// Once the page has gone this gives an invalid reference, even if the property itself still
// exists.
XSI::CRef Page::Property() const { return IsValid() ? property_ : XSI::CRef(); }

XSI::CStatus Page::Set(const std::wstring& scriptName, const XSI::CValue& value) {
  sim::Page* page = Live(property_, id_);
  return page ? page->Set(scriptName, value) : XSI::CStatus::Fail;
}
XSI::CStatus Page::Set(const std::wstring& scriptName, const XSI::CValue& value,
                       std::wstring& why) {
  if (sim::Page* page = Live(property_, id_)) return page->Set(scriptName, value, why);
  why = sim::NulRefusal(scriptName, value);
  if (why.empty()) why = L"the page's property no longer exists";
  return XSI::CStatus::Fail;
}
XSI::CStatus Page::Press(const std::wstring& button) {
  sim::Page* page = Live(property_, id_);
  return page ? page->Press(button) : XSI::CStatus::Fail;
}
XSI::CStatus Page::SendEvent(int eventId) {
  sim::Page* page = Live(property_, id_);
  return page ? page->SendEvent(eventId) : XSI::CStatus::Fail;
}

std::wstring Page::Render() const { return Render(0); }
std::wstring Page::Render(size_t width) const {
  sim::Page* page = Live(property_, id_);
  return page ? sim::RenderText(*page, H().plugins(), width) : std::wstring();
}
std::wstring Page::RenderHtml() const {
  sim::Page* page = Live(property_, id_);
  return page ? sim::RenderHtml(*page, H().plugins()) : std::wstring();
}
// False also when the page has gone, as with ButtonEnabled and HasButton; IsValid tells the two
// cases apart.
bool Page::Shown(const std::wstring& scriptName) const {
  sim::Page* page = Live(property_, id_);
  return page && page->Shown(scriptName);
}
bool Page::ButtonEnabled(const std::wstring& name) const {
  sim::Page* page = Live(property_, id_);
  return page && page->ButtonEnabled(name);
}
bool Page::HasButton(const std::wstring& name) const {
  sim::Page* page = Live(property_, id_);
  return page && page->HasButton(name);
}
// An empty value can also mean that the page has gone.
XSI::CValue Page::Value(const std::wstring& scriptName) const {
  sim::Page* page = Live(property_, id_);
  return page ? page->Value(scriptName) : XSI::CValue();
}
std::vector<std::vector<std::wstring>> Page::Grid(const std::wstring& scriptName) const {
  sim::Page* page = Live(property_, id_);
  return page ? page->Grid(scriptName) : std::vector<std::vector<std::wstring>>();
}
std::vector<std::vector<XSI::CValue>> Page::GridValues(const std::wstring& scriptName) const {
  sim::Page* page = Live(property_, id_);
  return page ? page->GridValues(scriptName) : std::vector<std::vector<XSI::CValue>>();
}
// A page that has gone reads 0, so a difference between two counts means something just while the
// handle stays valid.
int Page::Redraws() const {
  sim::Page* page = Live(property_, id_);
  return page ? page->Redraws() : 0;
}

std::string Utf8(const std::wstring& text) { return sim::ToUtf8(text); }
std::wstring Wide(const std::string& text) { return sim::FromUtf8(text); }
XSI::CValue TextValue(const std::wstring& text) { return XSI::CValue(sim::seam::Str(text)); }

}  // namespace xsisim
