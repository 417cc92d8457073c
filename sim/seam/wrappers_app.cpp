// The seam's wrappers for the application, contexts, commands, plug-ins,
// preferences and utilities. Each finds its object through its reference and
// does nothing harmful when that reference is not valid.
#include <cstdlib>

#include "host/host.h"
#include "platform/paths.h"
#include "seam/wrapping.h"

namespace XSI {

using sim::seam::Get;
using sim::seam::RefsOf;
using sim::seam::Str;
using sim::seam::W;

// ---- CBase, SIObject ---------------------------------------------------

CBase& CBase::operator=(const CBase& other) {
  // Only the reference is copied. m_kind stays as this wrapper was built, so assigning a wrapper
  // of another kind does not widen what this one accepts.
  m_ref = other.m_ref;
  return *this;
}
// A wrapper is valid when its reference is of the wrapper's own kind. A reference of the wrong
// kind is therefore not refused when it is assigned; it shows here, as an invalid wrapper.
bool CBase::IsValid() const { return m_ref.IsA(m_kind); }
// Answers for the referenced object, not for m_kind, so the two can differ in a wrapper that is
// not valid.
siClassID CBase::GetClassID() const { return m_ref.GetClassID(); }

namespace {
// A registrar's name is the name of the plug-in it registers.
std::shared_ptr<sim::Object> Named(const CBase& wrapper) {
  auto o = Get<sim::Object>(wrapper);
  // The kind first: a cast that fails walks the class hierarchy, and most
  // objects named are not registrars.
  if (o && o->kind == siPluginRegistrarID)
    if (auto registrar = std::dynamic_pointer_cast<sim::RegistrarObj>(o)) return registrar->plugin;
  return o;
}
}  // namespace

CString SIObject::GetName() const {
  auto o = Named(*this);
  return o ? Str(o->name) : CString();
}
CStatus SIObject::PutName(const CString& name) {
  SIM_TRACE(L"SIObject::PutName(" + W(name) + L")");
  // A plug-in is named while it registers, not after.
  auto registrar = Get<sim::RegistrarObj>(*this);
  if (registrar && !registrar->open) return CStatus::Fail;
  auto o = Named(*this);
  if (!o) return CStatus::Fail;
  o->name = W(name);
  // A property finds its parameters by name through an index, and the
  // plug-in manager its plug-ins, items and commands.
  if (o->kind == siParameterID) {
    if (auto property = std::dynamic_pointer_cast<sim::PropertyObj>(o->parent.lock()))
      property->Reindex();
  } else if (!registrar &&
             (o->kind == siPluginID || o->kind == siPluginItemID || o->kind == siCommandID)) {
    // A plug-in named as it registers is not indexed yet.
    sim::Host::Get().plugins().NamesChanged();
  }
  return CStatus::OK;
}
CString SIObject::GetFullName() const {
  auto o = Get<sim::Object>(*this);
  return o ? Str(o->FullName()) : CString();
}
CString SIObject::GetType() const {
  auto o = Get<sim::Object>(*this);
  return o ? Str(o->Type()) : CString();
}
CRef SIObject::GetParent() const {
  auto o = Get<sim::Object>(*this);
  return o ? sim::MakeRef(o->parent.lock()) : CRef();
}
CString SIObject::GetHelp() const {
  auto o = Get<sim::Object>(*this);
  return o ? Str(o->Help()) : CString();
}
CStringArray SIObject::GetCategories() const {
  auto o = Get<sim::Object>(*this);
  const std::wstring_view text = o ? o->CategoriesText() : std::wstring_view();
  // The parts found in one walk and kept where they lie, then each made
  // straight into its place; a text of more parts than the few kept (items
  // have one or two) is walked again for them.
  constexpr long kFew = 8;
  std::wstring_view few[kFew];
  long count = 0;
  sim::VisitCategories(text, [&](std::wstring_view part) {
    if (count < kFew) few[count] = part;
    ++count;
  });
  CStringArray out(count);
  if (count <= kFew) {
    for (long i = 0; i < count; ++i) out[i] = Str(few[i]);
    return out;
  }
  long at = 0;
  sim::VisitCategories(text, [&](std::wstring_view part) { out[at++] = Str(part); });
  return out;
}
siInstallationPath SIObject::GetOrigin() const {
  auto o = Get<sim::Object>(*this);
  return o ? o->Origin() : siUnknownPath;
}

// ---- Context -----------------------------------------------------------

CRef Context::GetSource() const {
  auto c = Get<sim::ContextObj>(*this);
  return c ? sim::MakeRef(c->source) : CRef();
}
CValue Context::GetAttribute(const CString& name) const {
  auto c = Get<sim::ContextObj>(*this);
  if (!c) return CValue();
  // The result points into the context's own attributes and is null when the name is absent, so it
  // is copied out while c still holds the context. A caller cannot tell a missing attribute from
  // one stored as an empty value.
  const CValue* v = sim::FindAttribute(c->attributes, name.GetWideString());
  return v ? *v : CValue();
}
CStatus Context::PutAttribute(const CString& name, const CValue& value) {
  SIM_TRACE(L"Context::PutAttribute(" + W(name) + L")");
  auto c = Get<sim::ContextObj>(*this);
  if (!c) return CStatus::Fail;
  // An empty name is not refused here, unlike in PPGItem::PutAttribute.
  sim::SetAttribute(c->attributes, name.GetWideString(), value);
  return CStatus::OK;
}
CValue Context::GetUserData() const {
  SIM_TRACE(L"Context::GetUserData");
  auto c = Get<sim::ContextObj>(*this);
  // The user data sits on the plug-in item, not on the context. Contexts that point at the same
  // item therefore share one value, and it outlasts each of them.
  auto item = c ? c->item.lock() : nullptr;
  return item ? item->userData : CValue();
}
CStatus Context::PutUserData(const CValue& value) {
  SIM_TRACE(L"Context::PutUserData");
  auto c = Get<sim::ContextObj>(*this);
  auto item = c ? c->item.lock() : nullptr;
  // Covers an invalid wrapper, a context without an item, and an item that has since gone. The
  // value is not kept anywhere in these cases.
  if (!item) return CStatus::Fail;
  item->userData = value;
  return CStatus::OK;
}
siPPGEventID PPGEventContext::GetEventID() const {
  auto c = Get<sim::ContextObj>(*this);
  // An invalid context also answers siOnInit, so a caller that must tell it from the real event
  // has to test IsValid first.
  return c ? c->eventId : siOnInit;
}

// ---- Commands ----------------------------------------------------------

CValue Argument::GetValue() const {
  auto a = Get<sim::ArgumentObj>(*this);
  return a ? a->defaultValue : CValue();
}

Argument ArgumentArray::Add(const CString& name, const CValue& defaultValue) {
  SIM_TRACE(L"ArgumentArray::Add(" + W(name) + L")");
  auto array = Get<sim::ArgumentArrayObj>(*this);
  // Without an array nothing is created, and the caller gets an invalid Argument to test. Names
  // are not checked, so two arguments may share one.
  if (!array) return Argument();
  auto argument = std::make_shared<sim::ArgumentObj>();
  argument->name = W(name);
  argument->defaultValue = defaultValue;
  // A weak link back to the array. The array owns its arguments through the list below, so a
  // strong link here would keep both alive for good.
  argument->parent = array;
  array->arguments.push_back(argument);
  return Argument(sim::MakeRef(argument));
}
long ArgumentArray::GetCount() const {
  auto array = Get<sim::ArgumentArrayObj>(*this);
  return array ? static_cast<long>(array->arguments.size()) : 0;
}
Argument ArgumentArray::GetItem(long index) const {
  auto array = Get<sim::ArgumentArrayObj>(*this);
  // The range is tested while the index is still signed. A negative index cast to size_t would
  // become a huge position. With three arguments, 0 to 2 are accepted and 3 gives an invalid
  // Argument.
  if (!array || index < 0 || index >= static_cast<long>(array->arguments.size())) return Argument();
  return Argument(sim::MakeRef(array->arguments[static_cast<size_t>(index)]));
}

CString Command::GetScriptingName() const {
  auto c = Get<sim::CommandObj>(*this);
  return c ? Str(c->scriptingName) : CString();
}
CStatus Command::EnableReturnValue(bool enable) {
  SIM_TRACE(L"Command::EnableReturnValue");
  auto c = Get<sim::CommandObj>(*this);
  if (!c) return CStatus::Fail;
  c->returnsValue = enable;
  return CStatus::OK;
}
bool Command::ReturnsValue() const {
  auto c = Get<sim::CommandObj>(*this);
  return c && c->returnsValue;
}
ArgumentArray Command::GetArguments() const {
  auto c = Get<sim::CommandObj>(*this);
  if (!c) return ArgumentArray();
  if (!c->arguments) c->arguments = std::make_shared<sim::ArgumentArrayObj>();
  return ArgumentArray(sim::MakeRef(c->arguments));
}

// ---- Plug-ins ----------------------------------------------------------

CStatus PluginItem::PutCategories(const CString& categories) {
  auto i = Get<sim::PluginItemObj>(*this);
  if (!i) return CStatus::Fail;
  // Kept as one unsplit text; SIObject::GetCategories does its splitting when it reads. No
  // registrar is consulted, so an item's categories and help can still be changed after
  // XSILoadPlugin has returned.
  i->categories = categories.GetWideString();
  return CStatus::OK;
}
CStatus PluginItem::PutHelp(const CString& help) {
  auto i = Get<sim::PluginItemObj>(*this);
  if (!i) return CStatus::Fail;
  i->help = W(help);
  return CStatus::OK;
}

CString Plugin::GetFilename() const {
  auto p = Get<sim::PluginObj>(*this);
  // This is the canonical path of the file. CUtils::ResolvePath returns the same text for a loaded
  // plug-in, so the two can be compared.
  return p ? Str(p->file.Path()) : CString();
}
CString Plugin::GetAuthor() const {
  auto p = Get<sim::PluginObj>(*this);
  return p ? Str(p->author) : CString();
}
CString Plugin::GetEmail() const {
  auto p = Get<sim::PluginObj>(*this);
  return p ? Str(p->email) : CString();
}
CString Plugin::GetURL() const {
  auto p = Get<sim::PluginObj>(*this);
  return p ? Str(p->url) : CString();
}
CString Plugin::GetLanguage() const {
  auto p = Get<sim::PluginObj>(*this);
  return p ? Str(p->language) : CString();
}
CStatus Plugin::GetVersion(long& major, long& minor) const {
  auto p = Get<sim::PluginObj>(*this);
  if (!p) {
    // Both outputs are set even on failure, so a caller that ignores the status does not read
    // uninitialised numbers.
    major = minor = 0;
    return CStatus::Fail;
  }
  major = p->major;
  minor = p->minor;
  return CStatus::OK;
}
CRefArray Plugin::GetItems() const {
  auto p = Get<sim::PluginObj>(*this);
  return p ? RefsOf(p->items) : CRefArray();
}

namespace {
// The plug-in a registrar stands for.
std::shared_ptr<sim::PluginObj> Owner(const CBase& registrar) {
  // Does not look at the open flag, so what only reads through a registrar goes on working after
  // loading has ended.
  auto r = Get<sim::RegistrarObj>(registrar);
  return r ? r->plugin : nullptr;
}
// The same, for a call that registers: null (logged) once XSILoadPlugin has
// returned, since the host is no longer taking the plug-in's registrations.
std::shared_ptr<sim::PluginObj> Registering(const CBase& registrar, const wchar_t* call) {
  auto r = Get<sim::RegistrarObj>(registrar);
  // An invalid reference gives null without a message. Only a real registrar that has closed is
  // logged below, because only then is there a plug-in to name.
  if (!r) return nullptr;
  if (!r->open) {
    sim::Host::Get().log().Message(std::wstring(L"PluginRegistrar::") + call +
                                       L" refused: the registrar of " + r->plugin->name +
                                       L" is valid only while its XSILoadPlugin runs.",
                                   siErrorMsg);
    return nullptr;
  }
  return r->plugin;
}
}  // namespace

CString PluginRegistrar::GetFilename() const {
  auto p = Owner(*this);
  return p ? Str(p->file.Path()) : CString();
}
CString PluginRegistrar::GetOriginPath() const {
  auto r = Get<sim::RegistrarObj>(*this);
  return r && r->hasOrigin && r->plugin ? Str(r->plugin->file.Folder()) : CString();
}
CStatus PluginRegistrar::PutAuthor(const CString& author) {
  SIM_TRACE(L"PluginRegistrar::PutAuthor");
  auto p = Registering(*this, L"PutAuthor");
  if (!p) return CStatus::Fail;
  p->author = W(author);
  return CStatus::OK;
}
CStatus PluginRegistrar::PutEmail(const CString& email) {
  SIM_TRACE(L"PluginRegistrar::PutEmail");
  auto p = Registering(*this, L"PutEmail");
  if (!p) return CStatus::Fail;
  p->email = W(email);
  return CStatus::OK;
}
CStatus PluginRegistrar::PutURL(const CString& url) {
  SIM_TRACE(L"PluginRegistrar::PutURL");
  auto p = Registering(*this, L"PutURL");
  if (!p) return CStatus::Fail;
  p->url = W(url);
  return CStatus::OK;
}
CStatus PluginRegistrar::PutVersion(long major, long minor) {
  SIM_TRACE(L"PluginRegistrar::PutVersion");
  auto p = Registering(*this, L"PutVersion");
  if (!p) return CStatus::Fail;
  p->major = major;
  p->minor = minor;
  return CStatus::OK;
}
CStatus PluginRegistrar::PutCategories(const CString& categories) {
  SIM_TRACE(L"PluginRegistrar::PutCategories");
  auto p = Registering(*this, L"PutCategories");
  if (!p) return CStatus::Fail;
  p->categories = categories.GetWideString();
  return CStatus::OK;
}
CStatus PluginRegistrar::PutHelp(const CString& help) {
  SIM_TRACE(L"PluginRegistrar::PutHelp");
  auto p = Registering(*this, L"PutHelp");
  if (!p) return CStatus::Fail;
  p->help = W(help);
  return CStatus::OK;
}

namespace {
// Makes an item, links it to its plug-in and lists it there. The item is listed before its command
// or layout exists, so the caller must attach that part before returning. A name already in use is
// not looked for, so registering it twice gives two items.
std::shared_ptr<sim::PluginItemObj> NewItem(const std::shared_ptr<sim::PluginObj>& plugin,
                                            std::wstring name, std::wstring_view type) {
  auto item = std::make_shared<sim::PluginItemObj>();
  item->name = std::move(name);
  item->itemType = type;
  item->plugin = plugin;
  item->parent = plugin;
  // Room for the usual plug-in's few items at the first, not a regrowth each.
  if (plugin->items.empty()) plugin->items.reserve(4);
  // From here on the plug-in's list keeps the item alive.
  plugin->items.push_back(item);
  return item;
}
}  // namespace

PluginItem PluginRegistrar::RegisterCommand(const CString& name, const CString& scriptingName) {
  SIM_TRACE(L"PluginRegistrar::RegisterCommand(" + W(name) + L")");
  auto p = Registering(*this, L"RegisterCommand");
  // The registrar is tested first, so a late call is logged even when its name is empty. An empty
  // name alone is refused without a message.
  if (!p || name.IsEmpty()) return PluginItem();
  auto item = NewItem(p, W(name), L"Command");
  item->command = std::make_shared<sim::CommandObj>();
  item->command->name = item->name;
  // Registering "Bake" with an empty scripting name makes "Bake" the scripting name as well.
  item->command->scriptingName = scriptingName.IsEmpty() ? item->name : W(scriptingName);
  // The item owns the command, and the command points back to the item, so either can be reached
  // from the other.
  item->command->item = item;
  item->command->parent = item;
  return PluginItem(sim::MakeRef(item));
}
PluginItem PluginRegistrar::RegisterProperty(const CString& name) {
  SIM_TRACE(L"PluginRegistrar::RegisterProperty(" + W(name) + L")");
  auto p = Registering(*this, L"RegisterProperty");
  if (!p || name.IsEmpty()) return PluginItem();
  auto item = NewItem(p, W(name), L"Property");
  // The layout is made once, here, and belongs to the property type. LayoutOfType later finds it
  // through the type's name, so all instances of the type get this one object.
  item->layout = std::make_shared<sim::LayoutObj>();
  item->layout->name = item->name;
  item->layout->parent = item;
  return PluginItem(sim::MakeRef(item));
}

// ---- Preferences -------------------------------------------------------

CStatus Preferences::GetPreferenceValue(const CString& name, CValue& out) const {
  SIM_TRACE(L"Preferences::GetPreferenceValue(" + W(name) + L")");
  if (!IsValid()) return CStatus::Fail;
  // Read into a local first, so out receives a value only on success. On failure it is cleared,
  // and an old value left in it cannot pass for the preference.
  CValue value;
  if (!sim::Host::Get().preferences().Get(W(name), value)) {
    out.Clear();
    return CStatus::Fail;
  }
  out = value;
  return CStatus::OK;
}
CStatus Preferences::SetPreferenceValue(const CString& name, const CValue& value) {
  // The wrapper holds no values itself; the host's store does. An invalid wrapper must still be
  // refused, or it would write there all the same.
  if (!IsValid() || name.IsEmpty()) return CStatus::Fail;
  sim::Host::Get().preferences().Set(W(name), value);
  return CStatus::OK;
}

// ---- Application -------------------------------------------------------

CScriptErrorDescriptor::CScriptErrorDescriptor() : m_status(CStatus::OK), m_line(0) {}
CScriptErrorDescriptor::CScriptErrorDescriptor(CStatus status, const CString& description,
                                               long line)
    : m_status(status), m_description(description), m_line(line) {}

// The reference comes from the host, not from the caller, so a default-built Application needs no
// further setting up.
Application::Application()
    : SIObject(siApplicationID, sim::MakeRef(sim::Host::Get().ApplicationObject())) {}

Model Application::GetActiveSceneRoot() const {
  SIM_TRACE(L"Application::GetActiveSceneRoot");
  return Model(sim::MakeRef(sim::Host::Get().scene().Root()));
}
CRefArray Application::GetPlugins() const {
  SIM_TRACE(L"Application::GetPlugins");
  return RefsOf(sim::Host::Get().plugins().Plugins());
}
Plugin Application::LoadPlugin(const CString& path) {
  SIM_TRACE(L"Application::LoadPlugin(" + W(path) + L")");
  return Plugin(sim::MakeRef(sim::Host::Get().plugins().Load(W(path))));
}
CStatus Application::UnloadPlugin(const CString& path, bool flag) {
  // The host acts on no flag; the trace keeps one that was set.
  SIM_TRACE(L"Application::UnloadPlugin(" + W(path) + (flag ? L", true" : L"") + L")");
  return sim::Host::Get().plugins().Unload(W(path));
}
CStatus Application::ExecuteCommand(const CString& name, const CValueArray& args, CValue& out) {
  SIM_TRACE(L"Application::ExecuteCommand(" + W(name) + L", " + sim::seam::Shown(CValue(args)) +
            L")");
  return sim::Host::Get().commands().Execute(std::wstring_view(name.GetWideString(), name.Length()),
                                             args, out);
}
CScriptErrorDescriptor Application::ExecuteScriptCode(const CString& code,
                                                      const CString& language) {
  SIM_TRACE(L"Application::ExecuteScriptCode(" + W(language) + L")");
  return sim::Host::Get().languages().Run(W(code), W(language));
}
CStatus Application::LogMessage(const CString& text, siSeverityType severity) const {
  SIM_TRACE(L"Application::LogMessage");
  sim::Host::Get().log().Message(W(text), severity);
  return CStatus::OK;
}
Preferences Application::GetPreferences() const {
  return Preferences(sim::MakeRef(sim::Host::Get().PreferencesObject()));
}
CString Application::GetInstallationPath(siInstallationPath kind) const {
  SIM_TRACE(L"Application::GetInstallationPath");
  return Str(sim::Host::Get().folders().Get(kind));
}

// ---- CUtils -------------------------------------------------------------

CString CUtils::ResolvePath(const CString& path) {
  SIM_TRACE(std::wstring(L"CUtils::ResolvePath(") + W(path) + L")");
  // An empty path is answered before the host or the resolver is asked.
  if (path.IsEmpty()) return CString();
  sim::Host& host = sim::Host::Get();
  // Comparing this canonical form with each plug-in's file settles whether they are one file. If a
  // plug-in was loaded as a.dll and b.dll is a hard link to it, asking for b.dll returns the path
  // of a.dll.
  const sim::CanonicalFile file = sim::ResolveTyped(W(path), host.fileNames());
  // A loaded plug-in's file under another name (a hard link to it) is that
  // file: the plug-in's own name for it, so that a caller comparing names
  // sees one file where the system sees one.
  for (const auto& plugin : host.plugins().Plugins())
    if (plugin->file == file) return Str(plugin->file.Path());
  // No loaded plug-in has this file, so its own resolved path is the answer.
  return Str(file.Path());
}

bool CUtils::IsScriptingLanguageInstalled(const CString& language) {
  SIM_TRACE(L"CUtils::IsScriptingLanguageInstalled(" + W(language) + L")");
  return sim::Host::Get().languages().IsInstalled(W(language));
}

}  // namespace XSI

namespace sim::seam {

// ---- The trace's view of values -------------------------------------------

std::wstring Shown(const XSI::CValue& value) {
  // The marks keep values with the same text apart in the trace: the string 1 shows in quotes, the
  // double with d: in front, and an integer as the bare number.
  switch (value.GetType()) {
    case XSI::CValue::siEmpty:
      return L"empty";
    case XSI::CValue::siString:
      return L"\"" + W(value.GetAsText()) + L"\"";
    case XSI::CValue::siDouble:
      return L"d:" + W(value.GetAsText());
    case XSI::CValue::siRef:
      return L"ref:" + W(value.GetAsText());
    case XSI::CValue::siArray: {
      const XSI::CValueArray items = static_cast<XSI::CValueArray>(value);
      std::wstring out = L"[";
      // The separator goes before each element except the first, so an empty array shows as [].
      // Arrays inside arrays are handled by the recursion: ["a", [empty]].
      for (long i = 0; i < items.GetCount(); ++i) out += (i ? L", " : L"") + Shown(items[i]);
      return out + L"]";
    }
    default:
      return W(value.GetAsText());
  }
}

}  // namespace sim::seam
