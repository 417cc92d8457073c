// The plug-in manager: loading files for real, registration, item
// callbacks, unloading.
#include "model/plugin_manager.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <exception>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "model/log.h"
#include "model/settings.h"
#include "platform/binary.h"
#include "platform/guard.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/private_copy.h"
#include "platform/text.h"

namespace sim {

namespace {

using EntryPoint = XSI::CStatus (*)(XSI::PluginRegistrar&);
using ExitPoint = XSI::CStatus (*)(const XSI::PluginRegistrar&);
using ItemCallback = XSI::CStatus (*)(XSI::CRef&);

template <class F>
F ToFunction(void* address) {
  F f;
  static_assert(sizeof(f) == sizeof(address), "function and data pointers differ");
  std::memcpy(&f, &address, sizeof(f));
  return f;
}

std::wstring Hex(std::uint32_t code) {
  wchar_t buffer[16];
  std::swprintf(buffer, 16, L"0x%08X", code);
  return buffer;
}

std::wstring BaseName(const std::wstring& path) {
  size_t slash = path.find_last_of(L"/\\");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of(L'.');
  return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}

// A name as EqualNoCase compares it, letter by letter.
std::wstring Folded(const std::wstring& name) {
  std::wstring out(name);
  for (wchar_t& c : out)
    c = c < 0x80 ? (c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c)
                 : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

// No other plug-ins, for a walk of a plug-in's own commands.
const std::vector<std::shared_ptr<PluginObj>> kNone;

template <typename T>
std::shared_ptr<T> Shared(T* object) {
  return std::static_pointer_cast<T>(object->shared_from_this());
}

// One name a command answers to, folded into a hash as EqualNoCase folds.
struct ClaimedName {
  std::uint64_t hash;
  std::wstring_view text;
  size_t judged;  // the place of the command it is the scripting name of, or kNotJudged
};
constexpr size_t kNotJudged = static_cast<size_t>(-1);

std::uint64_t FoldedHash(std::wstring_view text) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (wchar_t c : text) {
    const wint_t folded =
        c < 0x80 ? (c >= L'A' && c <= L'Z' ? c + 32 : c) : std::towlower(static_cast<wint_t>(c));
    hash = (hash ^ static_cast<std::uint64_t>(folded)) * 1099511628211ull;
  }
  return hash;
}

// The places, among the commands of the plug-in's items in order, of those
// whose scripting name is one that a command before them answers to
// (another plug-in's, or an earlier one of its own); the earlier command
// keeps it. The same answer as FindCommand per item, without its scan of
// every command (n squared for a plug-in with n commands), judged at once
// from the names as they stand before any Init runs. A few commands are
// compared in turn (nothing made: the usual plug-in has a command or two);
// many go through one flat table of the names' places, no text copied.
std::vector<size_t> TakenScriptingNames(const std::vector<std::shared_ptr<PluginObj>>& plugins,
                                        const PluginObj& plugin,
                                        const std::vector<std::shared_ptr<PluginItemObj>>& items) {
  std::vector<size_t> taken;
  // Every command in order, the other plug-ins' first; each(command, its own).
  const auto visit = [&](auto&& each) {
    for (const auto& p : plugins)
      if (p.get() != &plugin)
        for (const auto& item : p->items)
          if (item->command) each(*item->command, false);
    for (const auto& item : items)
      if (item->command) each(*item->command, true);
  };
  size_t earlier = 0, total = 0;
  visit([&](const CommandObj&, bool own) {
    earlier += own ? 0 : 1;
    ++total;
  });
  constexpr size_t kFew = 16;
  if (total <= kFew) {
    std::array<const CommandObj*, kFew> few{};
    size_t k = 0;
    visit([&](const CommandObj& command, bool) {
      const std::wstring& name = command.scriptingName;
      if (k >= earlier &&
          std::any_of(few.begin(), few.begin() + k, [&name](const CommandObj* each) {
            return EqualNoCase(each->scriptingName, name) || EqualNoCase(each->name, name);
          }))
        taken.push_back(k - earlier);
      few[k++] = &command;
    });
    return taken;
  }
  std::vector<ClaimedName> names;
  names.reserve(2 * total);
  size_t k = 0;
  visit([&](const CommandObj& c, bool) {
    names.push_back({FoldedHash(c.scriptingName), c.scriptingName, k < earlier ? kNotJudged : k});
    if (!EqualNoCase(c.name, c.scriptingName))
      names.push_back({FoldedHash(c.name), c.name, kNotJudged});
    ++k;
  });
  // Open addressing, at most half full: each slot holds a name's place + 1.
  size_t capacity = 16;
  while (capacity < 2 * names.size()) capacity *= 2;
  std::vector<std::uint32_t> slots(capacity, 0);
  const size_t mask = capacity - 1;
  for (size_t i = 0; i < names.size(); ++i) {
    const ClaimedName& name = names[i];
    size_t slot = static_cast<size_t>(name.hash) & mask;
    bool claimed = false;
    for (; slots[slot] != 0; slot = (slot + 1) & mask) {
      const ClaimedName& other = names[slots[slot] - 1];
      if (other.hash == name.hash && EqualNoCase(other.text, name.text)) {
        claimed = true;
        break;
      }
    }
    if (!claimed)
      slots[slot] = static_cast<std::uint32_t>(i + 1);
    else if (name.judged != kNotJudged)
      taken.push_back(name.judged - earlier);
  }
  return taken;
}

// Marks a registrar as taking registrations while XSILoadPlugin runs; a
// registrar kept past it registers nothing.
class Registering {
 public:
  explicit Registering(RegistrarObj& registrar) : registrar_(registrar) { registrar_.open = true; }
  ~Registering() { registrar_.open = false; }
  Registering(const Registering&) = delete;
  Registering& operator=(const Registering&) = delete;

 private:
  RegistrarObj& registrar_;
};

// Marks a file's load as in progress for its length.
class Loading {
 public:
  Loading(std::vector<CanonicalFile>& loading, const CanonicalFile& file) : loading_(loading) {
    loading_.push_back(file);
  }
  ~Loading() { loading_.pop_back(); }
  Loading(const Loading&) = delete;
  Loading& operator=(const Loading&) = delete;

 private:
  std::vector<CanonicalFile>& loading_;
};

// Marks a plug-in's code as on the stack for the length of a call, and
// notes which code runs for a crash or timeout report.
class Running {
 public:
  Running(PluginObj& plugin, const std::wstring* item, const wchar_t* callback)
      : plugin_(plugin),
        code_(RunningCode::Kind::Callback, &plugin.name, &plugin.file.Path(), item, callback) {
    ++plugin_.running;
  }
  ~Running() { --plugin_.running; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  PluginObj& plugin_;
  RunningCode code_;
};

// Why a library has no XSILoadPlugin: none at all, or one exported under a
// decorated or mangled name, which the host does not take for it.
std::wstring NoEntryPoint(const Library& library) {
  const std::string exported = ExportedAs(library.ExportedNames(), "XSILoadPlugin");
  if (exported.empty()) return L"it has no XSILoadPlugin entry point";
  return L"it exports XSILoadPlugin only as " + FromUtf8(exported) +
         L": declare it with XSIPLUGINCALLBACK (extern \"C\", the default calling convention)";
}

// The names asked for at every load and unload, made once.
const std::wstring kInit = L"Init", kTerm = L"Term", kExecute = L"Execute", kDefine = L"Define";

}  // namespace

PluginManager::PluginManager(Log& log, FileNames& names, const Folders& folders,
                             std::shared_ptr<ApplicationObj> application)
    : log_(log), names_(names), folders_(folders), application_(std::move(application)) {}

std::shared_ptr<PluginObj> PluginManager::FindByName(const std::wstring& name) const {
  if (!indexed_) {
    for (const auto& p : plugins_)
      if (EqualNoCase(p->name, name)) return p;
    return nullptr;
  }
  const auto found = byName_.find(Folded(name));
  return found == byName_.end() ? nullptr : Shared(found->second);
}

std::shared_ptr<PluginObj> PluginManager::FindByFile(const std::wstring& path) const {
  // The name the host gave out (Plugin::GetFilename) names its plug-in, and
  // needs no resolving.
  if (!indexed_) {
    for (const auto& p : plugins_)
      if (p->file.Path() == path) return p;
  } else {
    const auto given = byFileName_.find(CanonicalFile::ComparedName(path));
    if (given != byFileName_.end() && given->second->file.Path() == path)
      return Shared(given->second);
  }
  if (path.empty() || plugins_.empty()) return nullptr;
  return FindByCanonicalFile(names_.Of(path));
}

std::shared_ptr<PluginObj> PluginManager::FindByCanonicalFile(const CanonicalFile& file) const {
  if (!indexed_) {
    for (const auto& p : plugins_)
      if (p->file == file) return p;
    return nullptr;
  }
  // At most one loaded plug-in per name and one per identity: a load finds
  // the earlier one. Of the two found, the earlier loaded, as the walk finds.
  PluginObj* found = nullptr;
  const auto byName = byFileName_.find(file.ComparedName());
  if (byName != byFileName_.end()) found = byName->second;
  if (file.Identified()) {
    const auto byIdentity = byFileIdentity_.find(file.Identity());
    if (byIdentity != byFileIdentity_.end() &&
        (!found || byIdentity->second->loadOrder < found->loadOrder))
      found = byIdentity->second;
  }
  return found ? Shared(found) : nullptr;
}

std::shared_ptr<PluginItemObj> PluginManager::FindPropertyType(const std::wstring& type) const {
  if (!indexed_) {
    for (const auto& p : plugins_)
      for (const auto& item : p->items)
        if (item->itemType == L"Property" && EqualNoCase(item->name, type)) return item;
    return nullptr;
  }
  const auto found = byPropertyType_.find(Folded(type));
  return found == byPropertyType_.end() ? nullptr : Shared(found->second);
}

void PluginManager::Listed(PluginObj& plugin) {
  plugin.loadOrder = loads_++;
  plugins_.push_back(Shared(&plugin));
  if (indexed_)
    Index(plugin);
  else if (plugins_.size() > kIndexedFrom)
    NamesChanged();
}

void PluginManager::Index(const PluginObj& plugin) {
  PluginObj* self = const_cast<PluginObj*>(&plugin);
  byName_.emplace(Folded(plugin.name), self);
  byFileName_.emplace(plugin.file.ComparedName(), self);
  if (plugin.file.Identified()) byFileIdentity_.emplace(plugin.file.Identity(), self);
  for (const auto& item : plugin.items) {
    if (item->itemType == L"Property") byPropertyType_.emplace(Folded(item->name), item.get());
    if (!item->command) continue;
    const CommandObj& command = *item->command;
    ++commandNames_[Folded(command.scriptingName)];
    if (!EqualNoCase(command.name, command.scriptingName)) ++commandNames_[Folded(command.name)];
  }
}

void PluginManager::Unindex(const PluginObj& plugin) {
  const auto drop = [](auto& index, const std::wstring& key, const auto* mine) {
    const auto found = index.find(key);
    if (found != index.end() && found->second == mine) index.erase(found);
  };
  drop(byName_, Folded(plugin.name), &plugin);
  drop(byFileName_, plugin.file.ComparedName(), &plugin);
  const auto identity = byFileIdentity_.find(plugin.file.Identity());
  if (plugin.file.Identified() && identity != byFileIdentity_.end() && identity->second == &plugin)
    byFileIdentity_.erase(identity);
  const auto release = [this](const std::wstring& name) {
    const auto found = commandNames_.find(Folded(name));
    if (found != commandNames_.end() && --found->second == 0) commandNames_.erase(found);
  };
  for (const auto& item : plugin.items) {
    if (item->itemType == L"Property") drop(byPropertyType_, Folded(item->name), item.get());
    if (!item->command) continue;
    const CommandObj& command = *item->command;
    release(command.scriptingName);
    if (!EqualNoCase(command.name, command.scriptingName)) release(command.name);
  }
}

void PluginManager::NamesChanged() {
  byName_.clear();
  byPropertyType_.clear();
  commandNames_.clear();
  byFileName_.clear();
  byFileIdentity_.clear();
  indexed_ = plugins_.size() > kIndexedFrom;
  if (indexed_)
    for (const auto& p : plugins_) Index(*p);
}

void PluginManager::Forget(const std::shared_ptr<PluginObj>& plugin) {
  const auto listed = std::find(plugins_.begin(), plugins_.end(), plugin);
  if (listed == plugins_.end()) return;
  plugins_.erase(listed);
  if (!indexed_) return;
  // Back to the walk well below the size the index starts at, not at it:
  // reloads at that size do not make the index each time.
  if (plugins_.size() < kIndexedFrom / 2)
    NamesChanged();
  else
    Unindex(*plugin);
}

namespace {
// True when ASCII text reads as the wide text does.
bool SameAscii(std::string_view narrow, std::wstring_view wide) {
  return narrow.size() == wide.size() &&
         std::equal(narrow.begin(), narrow.end(), wide.begin(), [](char a, wchar_t b) {
           return static_cast<wchar_t>(static_cast<unsigned char>(a)) == b;
         });
}

// Where a callback's name stands in kItemCallbacks; kItemCallbackCount for a
// name the host never calls on its own.
size_t CallbackIndex(std::wstring_view callback) {
  size_t index = 0;
  while (index < kItemCallbackCount && callback != kItemCallbacks[index]) ++index;
  return index;
}

// The address of "<item>_<callback>" in the item's library, null when it has
// none. The host's own callbacks were read from the library's exports at
// load; where they could not be, found ones are kept as they are looked up
// (misses are not: most are one-off, and a plug-in may register very many
// items).
void* CallbackAddress(const PluginItemObj& item, const PluginObj& plugin,
                      const std::wstring& callback) {
  const size_t index = CallbackIndex(callback);
  if (index < kItemCallbackCount && (item.callbacksRead || item.callbacks[index]))
    return item.callbacks[index];
  std::string symbol = ToUtf8(item.name);
  symbol += '_';
  symbol += ToUtf8(callback);
  void* address = plugin.library->Symbol(symbol.c_str());
  if (index < kItemCallbackCount) item.callbacks[index] = address;
  return address;
}
}  // namespace

bool PluginManager::HasCallback(const PluginItemObj& item, const std::wstring& callback) const {
  auto plugin = item.plugin.lock();
  return plugin && plugin->library && CallbackAddress(item, *plugin, callback) != nullptr;
}

XSI::CStatus PluginManager::CallItem(PluginItemObj& item, const std::wstring& callback,
                                     const std::shared_ptr<ContextObj>& context) {
  std::shared_ptr<PluginObj> plugin = item.plugin.lock();
  if (!plugin || !plugin->library) return XSI::CStatus::Fail;
  void* address = CallbackAddress(item, *plugin, callback);
  if (!address) return XSI::CStatus::OK;
  const auto name = [&] { return item.name + L"_" + callback; };
  context->item = std::static_pointer_cast<PluginItemObj>(item.shared_from_this());
  XSI::CRef ref = MakeRef(context);
  Running running(*plugin, &item.name, callback.c_str());
  try {
    return ToFunction<ItemCallback>(address)(ref);
  } catch (const std::exception& e) {
    log_.Message(name() + L" threw an exception: " + FromUtf8(e.what()), XSI::siErrorMsg);
  } catch (...) {
    log_.Message(name() + L" threw an exception.", XSI::siErrorMsg);
  }
  return XSI::CStatus::Fail;
}

std::shared_ptr<PluginObj> PluginManager::Load(const std::wstring& path) {
  const auto say = [this](std::wstring text, int severity) {
    log_.Message(std::move(text), severity);
  };
  if (path.empty()) {
    say(L"Cannot load a plug-in: no file given.", XSI::siErrorMsg);
    return nullptr;
  }
  if (path.find(L'\0') != std::wstring::npos) {
    // The system would read the name only up to it: another file.
    say(L"Cannot load plug-in " + path.substr(0, path.find(L'\0')) +
            L"...: the file name holds a NUL character.",
        XSI::siErrorMsg);
    return nullptr;
  }
  if (shuttingDown_) {
    say(L"Cannot load plug-in " + path + L": the host is shutting down.", XSI::siErrorMsg);
    return nullptr;
  }
  // The file's identity, made once: every check below and the plug-in's key.
  const CanonicalFile canonical = names_.Of(path);
  const std::wstring& file = canonical.Path();
  // Made only for a refusal: a load that goes through says nothing of it.
  const auto refused = [&file] { return L"Cannot load plug-in " + file + L": "; };
  if (auto loaded = FindByCanonicalFile(canonical)) {
    say(L"Plug-in " + loaded->name + L" is already loaded from " + loaded->file.Path() +
            L"; it was not loaded again.",
        XSI::siWarningMsg);
    return loaded;
  }
  for (const CanonicalFile& other : loading_)
    if (other == canonical) {
      say(refused() + L"its load is in progress (its XSILoadPlugin loads it again).",
          XSI::siErrorMsg);
      return nullptr;
    }
  // Loads nest as command and script runs do: an XSILoadPlugin that loads
  // another file, which loads another... ends with a message, not with the
  // stack.
  if (loading_.size() >= static_cast<size_t>(Nesting::kLimit)) {
    say(refused() + L"loads are nested " + std::to_wstring(Nesting::kLimit) +
            L" deep (each plug-in's XSILoadPlugin loading the next), the host's limit.",
        XSI::siErrorMsg);
    return nullptr;
  }
#if defined(_WIN32)
  const bool absolute = std::filesystem::path(file).is_absolute();
#else
  const bool absolute = !file.empty() && file[0] == L'/';
#endif
  if (!absolute) {
    say(refused() + L"the working folder cannot be read, so a relative name names no file.",
        XSI::siErrorMsg);
    return nullptr;
  }
  switch (canonical.kind()) {
    case CanonicalFile::Kind::Missing:
      say(refused() + (canonical.Problem().empty()
                           ? L"the file does not exist."
                           : L"the system cannot reach it (" + canonical.Problem() + L")."),
          XSI::siErrorMsg);
      return nullptr;
    case CanonicalFile::Kind::Folder:
      say(refused() + L"it is a folder, not a plug-in file.", XSI::siErrorMsg);
      return nullptr;
    case CanonicalFile::Kind::Other:
      // A pipe or a device: opening it could wait forever.
      say(refused() + L"it is not a regular file.", XSI::siErrorMsg);
      return nullptr;
    case CanonicalFile::Kind::Regular:
      break;
  }
  const Loading loading(loading_, canonical);

  std::wstring failure;
  // Declared before the library: a load that fails closes the library, then
  // deletes its copy.
  std::unique_ptr<PrivateCopy> copy;
  // A folder the host may not write (an installation's) takes no copy: the
  // file itself is loaded, as without copies.
  if (privateCopies_) {
    copy = std::make_unique<PrivateCopy>();
    if (!copy->Make(file, failure))
      say(L"Plug-in file " + file + L": " + failure + L"; the file itself is loaded.",
          XSI::siWarningMsg);
  }
  const bool copied = copy && !copy->Path().empty();
  const std::wstring& loadFrom = copied ? copy->Path() : file;
  if (stayedMapped_.count(file) && copied)
    say(L"Plug-in file " + file +
            L": an earlier copy of its library stayed loaded after its unload; its unique "
            L"symbols still bind that copy's, so some of the old code and data may be used.",
        XSI::siWarningMsg);
  else if (stayedMapped_.count(file) && IsOpenedLibraryMapped(file))
    say(L"Plug-in file " + file +
            L": its library stayed loaded after its last unload, so the old code may run "
            L"instead of the file's.",
        XSI::siWarningMsg);
  std::unique_ptr<Library> library;
  {
    const RunningCode code(RunningCode::Kind::LibraryLoad, nullptr, &file, nullptr, nullptr);
    library = OpenLibrary(loadFrom, failure);
  }
  if (!library) {
    say(refused() + failure + L".", XSI::siErrorMsg);
    return nullptr;
  }
  void* entry = library->Symbol("XSILoadPlugin");
  if (!entry) {
    say(refused() + NoEntryPoint(*library) + L".", XSI::siErrorMsg);
    return nullptr;
  }

  auto plugin = std::make_shared<PluginObj>();
  plugin->file = canonical;
  plugin->parent = application_;
  if (copied) plugin->copy = std::move(copy);
  plugin->library = std::move(library);
  plugin->origin = folders_.OriginOf(file);
  auto registrar = std::make_shared<RegistrarObj>();
  registrar->plugin = plugin;
  registrar->hasOrigin = true;
  XSI::PluginRegistrar reg(MakeRef(registrar));

  XSI::CStatus status = XSI::CStatus::Fail;
  std::wstring thrown;
  {
    Running running(*plugin, nullptr, L"XSILoadPlugin");
    const Registering registering(*registrar);
    try {
      status = ToFunction<EntryPoint>(entry)(reg);
    } catch (const std::exception& e) {
      thrown = FromUtf8(e.what());
    } catch (...) {
      thrown = L"an unknown exception";
    }
  }
  // Whatever went wrong, the half-registered plug-in is dropped whole and
  // its library closed; nothing of it reached the host's tables.
  if (!thrown.empty()) {
    say(refused() + L"XSILoadPlugin threw " + thrown + L".", XSI::siErrorMsg);
    return nullptr;
  }
  if (!status.Succeeded()) {
    say(refused() + L"XSILoadPlugin failed (" + Hex(status.GetCode()) + L").", XSI::siErrorMsg);
    return nullptr;
  }
  if (plugin->name.empty()) plugin->name = BaseName(file);
  if (auto other = FindByName(plugin->name)) {
    say(refused() + L"a plug-in named " + plugin->name + L" is already loaded from " +
            other->file.Path() + L".",
        XSI::siErrorMsg);
    if (void* exit = plugin->library->Symbol("XSIUnloadPlugin")) {
      Running running(*plugin, nullptr, L"XSIUnloadPlugin");
      try {
        ToFunction<ExitPoint>(exit)(reg);
      } catch (const std::exception& e) {
        say(L"XSIUnloadPlugin of the refused " + plugin->name + L" threw " + FromUtf8(e.what()) +
                L".",
            XSI::siErrorMsg);
      } catch (...) {
        say(L"XSIUnloadPlugin of the refused " + plugin->name + L" threw an exception.",
            XSI::siErrorMsg);
      }
    }
    return nullptr;
  }

  DropTakenPropertyTypes(*plugin);
  plugin->miscased = ReadCallbacks(*plugin);
  WarnOfMissingCallbacks(*plugin, plugin->miscased);
  InitCommands(*plugin);
  say(Concat(L"Loaded plug-in ", plugin->name, L" from ", file, L"."), XSI::siVerboseMsg);
  return plugin;
}

void PluginManager::InitCommands(PluginObj& plugin) {
  // The walk below calls Init, which may change what the host holds, but
  // not this list: a plug-in's items change only as it loads, before this,
  // and as it unloads, which its running Init refuses. Each item called is
  // held for the length of its call.
  const std::vector<std::shared_ptr<PluginItemObj>>& items = plugin.items;
  // Few plug-ins: every command walked, as they stand. Many: its own
  // commands among themselves, then against the other plug-ins' through
  // the index; taken either way, in order.
  std::vector<size_t> taken = TakenScriptingNames(indexed_ ? kNone : plugins_, plugin, items);
  if (indexed_ && !commandNames_.empty()) {
    size_t place = 0;
    for (const auto& item : items) {
      if (!item->command) continue;
      if (commandNames_.count(Folded(item->command->scriptingName))) taken.push_back(place);
      ++place;
    }
    std::sort(taken.begin(), taken.end());
    taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
  }
  // Listed and indexed before any Init runs: an Init that loads or unloads
  // finds it.
  Listed(plugin);
  auto nextTaken = taken.begin();
  size_t command = 0;
  for (size_t at = 0; at < items.size(); ++at) {
    PluginItemObj* item = items[at].get();
    if (!item->command) continue;
    if (nextTaken != taken.end() && *nextTaken == command) {
      ++nextTaken;
      log_.Message(L"Command " + item->name + L" of " + plugin.name + L": the name " +
                       item->command->scriptingName +
                       L" is already taken; the earlier command keeps it.",
                   XSI::siWarningMsg);
    }
    ++command;
    // Most items of a large plug-in export no Init: no context for those.
    if (!HasCallback(*item, kInit)) {
      item->command->initialized = true;
      continue;
    }
    const std::shared_ptr<PluginItemObj> held = items[at];
    auto context = std::make_shared<ContextObj>();
    context->source = item->command;
    XSI::CStatus init = CallItem(*item, kInit, context);
    item->command->initialized = init.Succeeded();
    if (!init.Succeeded())
      log_.Message(L"Command " + item->name + L": Init failed (" + Hex(init.GetCode()) + L").",
                   XSI::siWarningMsg);
  }
}

XSI::CStatus PluginManager::Unload(const std::wstring& path) {
  const auto say = [this](std::wstring text, int severity) {
    log_.Message(std::move(text), severity);
  };
  if (path.find(L'\0') != std::wstring::npos) {
    say(L"Cannot unload " + path.substr(0, path.find(L'\0')) +
            L"...: the file name holds a NUL character.",
        XSI::siErrorMsg);
    return XSI::CStatus::Fail;
  }
  std::shared_ptr<PluginObj> plugin = FindByFile(path);
  if (!plugin) {
    say(Concat(L"Nothing to unload: no plug-in is loaded from ", path, L"."), XSI::siVerboseMsg);
    return XSI::CStatus::Fail;
  }
  if (plugin->running > 0) {
    say(L"Cannot unload plug-in " + plugin->name + L" while its code is running.", XSI::siErrorMsg);
    return XSI::CStatus::Fail;
  }
  {
    // One walk over the items: each property type's pages close (the hook,
    // which may call the plug-in's page events; they cannot change this
    // list, whose plug-in unloads only when none of its code runs), and the
    // items with a Term (few, in a plug-in of many items) are noted for after.
    std::vector<std::shared_ptr<PluginItemObj>> terms;
    const auto& items = plugin->items;
    for (size_t at = 0; at < items.size(); ++at) {
      if (HasCallback(*items[at], kTerm)) terms.push_back(items[at]);
      if (items[at]->itemType == L"Property" && beforePropertyTypeUnloads_) {
        const std::shared_ptr<PluginItemObj> held = items[at];
        beforePropertyTypeUnloads_(held->name);
      }
    }
    for (const auto& item : terms) {
      auto context = std::make_shared<ContextObj>();
      context->source = item->command ? std::static_pointer_cast<Object>(item->command) : item;
      CallItem(*item, kTerm, context);
    }
  }
  void* exit =
      plugin->exitPointRead ? plugin->exitPoint : plugin->library->Symbol("XSIUnloadPlugin");
  if (exit) {
    auto registrar = std::make_shared<RegistrarObj>();
    registrar->plugin = plugin;
    const XSI::PluginRegistrar reg(MakeRef(registrar));
    Running running(*plugin, nullptr, L"XSIUnloadPlugin");
    try {
      ToFunction<ExitPoint>(exit)(reg);
    } catch (...) {
      say(L"XSIUnloadPlugin of " + plugin->name + L" threw an exception.", XSI::siErrorMsg);
    }
  }
  Forget(plugin);
  // Out of the host's list, so nothing renames it while its library closes.
  const std::wstring& name = plugin->name;
  // Items go before the library: nothing may point into unmapped code.
  plugin->items.clear();
  [[maybe_unused]] const std::uintptr_t mappedAt = plugin->library->MappedAt();
  {
    const RunningCode code(RunningCode::Kind::LibraryUnload, &name, &plugin->file.Path(), nullptr,
                           nullptr);
    plugin->library.reset();
  }
  say(Concat(L"Unloaded plug-in ", name, L" from ", plugin->file.Path(), L"."), XSI::siVerboseMsg);
  // The system may keep a library mapped past its close; then its code and
  // its statics live on, and the next load of the file runs the old code.
#if !defined(XSIHOST_KEEP_LIBRARIES_MAPPED)
  const bool stillMapped =
      IsOpenedLibraryMapped(plugin->copy ? plugin->copy->Path() : plugin->file.Path(), mappedAt);
  if (stillMapped) {
    stayedMapped_.insert(plugin->file.Path());
    say(L"The library of plug-in " + name + L" (" + plugin->file.Path() +
            L") is still loaded after its unload: it holds a unique global symbol (a static "
            L"in an inline function or a template, built without -fno-gnu-unique) or another "
            L"reference to it is open. Its next load may run the old code; build it with "
            L"-fno-gnu-unique (xsi_add_plugin does).",
        XSI::siWarningMsg);
  }
#endif
  if (plugin->copy) plugin->copy->Remove();
  return XSI::CStatus::OK;
}

std::map<std::wstring, std::wstring> PluginManager::ReadCallbacks(PluginObj& plugin) const {
  std::map<std::wstring, std::wstring> meant;
  // Walked with no items too: it gives the plug-in's own XSIUnloadPlugin.
  if (!plugin.library) return meant;
  // A cut where no item's name ends names no item: most cuts of most names.
  // The lengths of the usual names are kept in a word, longer ones beside.
  std::uint64_t shortLengths = 0;
  std::vector<bool> longLengths;
  size_t longest = 0;
  for (const auto& item : plugin.items) {
    const size_t length = item->name.size();
    longest = std::max(longest, length);
    if (length < 64) {
      shortLengths |= std::uint64_t{1} << length;
      continue;
    }
    if (length >= longLengths.size()) longLengths.resize(length + 1);
    longLengths[length] = true;
  }
  const auto endsAnItem = [&](size_t cut) {
    return cut < 64 ? (shortLengths >> cut & 1) != 0 : cut < longLengths.size() && longLengths[cut];
  };
  const size_t itemLengths = longest + 1;  // no cut at or past it ends an item
  // The items by name: a few are looked through, many get a table, made
  // for the first cut that may name one (a plug-in of many items whose
  // exports name none of them pays for none).
  constexpr size_t kFew = 16;
  std::unordered_map<std::wstring_view, PluginItemObj*> byName;
  std::unordered_map<std::wstring, PluginItemObj*> byFolded;
  const auto findExact = [&](std::wstring_view prefix) -> PluginItemObj* {
    if (plugin.items.size() <= kFew) {
      for (const auto& item : plugin.items)
        if (item->name == prefix) return item.get();
      return nullptr;
    }
    if (byName.empty())
      for (const auto& item : plugin.items) byName.emplace(item->name, item.get());
    const auto exact = byName.find(prefix);
    return exact == byName.end() ? nullptr : exact->second;
  };
  const auto findFolded = [&](std::wstring_view prefix) -> PluginItemObj* {
    if (plugin.items.size() <= kFew) {
      for (const auto& item : plugin.items)
        if (EqualNoCase(item->name, prefix)) return item.get();
      return nullptr;
    }
    if (byFolded.empty())
      for (const auto& item : plugin.items) byFolded.emplace(Folded(item->name), item.get());
    const auto folded = byFolded.find(Folded(std::wstring(prefix)));
    return folded == byFolded.end() ? nullptr : folded->second;
  };
  // An export that differs from a callback's name only in letter case, and
  // the name meant: judged once every export is known, since the meant name
  // may be exported too.
  struct Suspect {
    size_t exported;  // its place in the export table
    std::wstring name, intended;
    const PluginItemObj* item;
  };
  std::vector<Suspect> suspects;
  size_t place = 0;
  void* exitPoint = nullptr;
  std::wstring name;  // reused from name to name
  // "<item>_<callback>", cut at each "_" since item names may hold one too.
  auto visit = [&](std::string_view narrow, void* address) {
    const size_t exported = place++;
    // The plug-in's own exit point, for its unload.
    if (narrow == "XSIUnloadPlugin") {
      exitPoint = address ? address : plugin.library->Symbol("XSIUnloadPlugin");
      return;
    }
    // ASCII up to past the longest item name with no cut where an item's
    // name ends: the export names no item's callback in any letter case (a
    // library's own C++ exports, mostly), and is passed over at once.
    const size_t reach = std::min(narrow.size(), itemLengths);
    size_t ahead = 0;
    while (ahead < reach && static_cast<unsigned char>(narrow[ahead]) < 0x80 &&
           !(narrow[ahead] == '_' && endsAnItem(ahead)))
      ++ahead;
    if (ahead == reach) return;
    // An ASCII name is as long in wide text: its cuts are judged unconverted,
    // and among a few items the usual export, an item's callback spelled
    // exactly, is taken without a word of text made.
    if (std::all_of(narrow.begin(), narrow.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      bool cutAtItem = false, allCallbacks = plugin.items.size() <= kFew;
      for (size_t cut = narrow.find('_'); cut != std::string_view::npos;
           cut = narrow.find('_', cut + 1)) {
        if (!endsAnItem(cut)) continue;
        cutAtItem = true;
        if (!allCallbacks) break;
        const std::string_view prefix = narrow.substr(0, cut), suffix = narrow.substr(cut + 1);
        PluginItemObj* item = nullptr;
        for (const auto& each : plugin.items)
          if (SameAscii(prefix, each->name)) {
            item = each.get();
            break;
          }
        size_t callback = 0;
        while (item && callback < kItemCallbackCount &&
               !SameAscii(suffix, kItemCallbacks[callback]))
          ++callback;
        if (!item || callback == kItemCallbackCount) {
          allCallbacks = false;
          break;
        }
        void*& slot = item->callbacks[callback];
        if (!slot) slot = address ? address : plugin.library->Symbol(std::string(narrow).c_str());
      }
      if (!cutAtItem || allCallbacks) return;
      name.assign(narrow.begin(), narrow.end());
    } else {
      name = FromUtf8(std::string(narrow));
    }
    for (size_t cut = name.find(L'_'); cut != std::wstring::npos; cut = name.find(L'_', cut + 1)) {
      if (!endsAnItem(cut)) continue;
      const std::wstring_view whole(name), prefix = whole.substr(0, cut),
                                           suffix = whole.substr(cut + 1);
      PluginItemObj* exact = findExact(prefix);
      const PluginItemObj* found = exact ? exact : findFolded(prefix);
      if (!found) continue;
      // Spelled exactly as a callback is: the callback itself.
      const size_t callback = exact ? CallbackIndex(suffix) : kItemCallbackCount;
      if (callback < kItemCallbackCount) {
        void*& slot = exact->callbacks[callback];
        if (!slot) slot = address ? address : plugin.library->Symbol(std::string(narrow).c_str());
        continue;
      }
      std::wstring_view known;
      for (const std::wstring_view each : kItemCallbacks)
        if (EqualNoCase(suffix, each)) known = each;
      // Another export of the item's, spelled as meant: no text made.
      if (exact && known.empty()) continue;
      std::wstring intended = found->name + L"_" + std::wstring(known.empty() ? suffix : known);
      if (intended != name) suspects.push_back({exported, name, std::move(intended), found});
    }
  };
  using Visit = decltype(visit);
  const bool read = plugin.library->VisitExports(
      [](std::string_view narrow, void* address, void* context) {
        (*static_cast<Visit*>(context))(narrow, address);
      },
      &visit);
  if (read) {
    for (const auto& item : plugin.items) item->callbacksRead = true;
    plugin.exitPoint = exitPoint;
    plugin.exitPointRead = true;
  }
  if (suspects.empty()) return meant;
  std::unordered_set<std::wstring> exportedNames;
  for (const std::string& each : plugin.library->ExportedNames())
    exportedNames.insert(FromUtf8(each));
  // One warning an export at most: the first of its cuts that names a
  // callback not exported as meant.
  size_t warned = static_cast<size_t>(-1);
  for (const Suspect& suspect : suspects) {
    if (suspect.exported == warned || exportedNames.count(suspect.intended) ||
        !meant.emplace(suspect.intended, suspect.name).second)
      continue;
    warned = suspect.exported;
    log_.Message(std::wstring(suspect.item->itemType) + L" " + suspect.item->name + L" of " +
                     plugin.name + L": its library exports " + suspect.name +
                     L", which differs from " + suspect.intended +
                     L" only in letter case; the host finds callbacks by their exact name, so "
                     L"it never calls it.",
                 XSI::siWarningMsg);
  }
  return meant;
}

void PluginManager::WarnOfMissingCallbacks(
    const PluginObj& plugin, const std::map<std::wstring, std::wstring>& miscased) const {
  for (const auto& item : plugin.items) {
    const std::wstring* needed = item->command                   ? &kExecute
                                 : item->itemType == L"Property" ? &kDefine
                                                                 : nullptr;
    if (!needed || HasCallback(*item, *needed)) continue;
    if (!miscased.empty() && miscased.count(item->name + L"_" + *needed))
      continue;  // said already, with its cause
    // Built in place: a plug-in of many items may have as many of these.
    std::wstring text;
    text.reserve(2 * item->name.size() + plugin.name.size() + 80);
    text.append(item->itemType).append(L" ").append(item->name).append(L" of ");
    text.append(plugin.name).append(L": its library exports no ").append(item->name);
    text.append(L"_").append(*needed).append(L", so the host cannot call it.");
    log_.Message(std::move(text), XSI::siWarningMsg);
  }
}

void PluginManager::DropTakenPropertyTypes(PluginObj& plugin) {
  auto& items = plugin.items;
  for (auto it = items.begin(); it != items.end();) {
    std::shared_ptr<PluginItemObj> other =
        (*it)->itemType == L"Property" ? FindPropertyType((*it)->name) : nullptr;
    if (!other) {
      ++it;
      continue;
    }
    std::shared_ptr<PluginObj> owner = other->plugin.lock();
    log_.Message(L"Property " + (*it)->name + L" of " + plugin.name + L": the type is taken by " +
                     (owner ? owner->name : std::wstring(L"another plug-in")) +
                     L"; it keeps it, and this one is not registered.",
                 XSI::siWarningMsg);
    it = items.erase(it);
  }
}

void PluginManager::UnloadAll() {
  // What the plug-ins' unload code loads meanwhile is refused, so this ends.
  shuttingDown_ = true;
  while (!plugins_.empty()) {
    std::shared_ptr<PluginObj> last = plugins_.back();
    if (!Unload(last->file.Path()).Succeeded()) {
      // Only a running callback refuses; a reset from inside one is a test bug.
      Forget(last);
    }
  }
  shuttingDown_ = false;
}

}  // namespace sim
