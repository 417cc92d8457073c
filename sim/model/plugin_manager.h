// The plug-in manager: loads plug-in files for real, keeps what they
// registered, calls their items' callbacks, unloads them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/objects.h"
#include "xsi.h"

namespace sim {

class Folders;
class Log;

class PluginManager {
 public:
  // The application object is the parent of every plug-in.
  PluginManager(Log& log, FileNames& names, const Folders& folders,
                std::shared_ptr<ApplicationObj> application);
  PluginManager(const PluginManager&) = delete;
  PluginManager& operator=(const PluginManager&) = delete;

  // Loads a file; null with a logged reason when it cannot be loaded. Paths
  // here are file names: made canonical once, but no variable is expanded
  // (that is CUtils::ResolvePath's job).
  std::shared_ptr<PluginObj> Load(const std::wstring& path);
  // Unloads the plug-in from that file: items' Term, then XSIUnloadPlugin,
  // then the library. Fail when none is loaded from it (a verbose message)
  // or when a callback of that plug-in is running (an error message).
  XSI::CStatus Unload(const std::wstring& path);
  // Every plug-in unloaded, the newest first, as a host shutting down does.
  void UnloadAll();
  // Called with each property type of a plug-in that is about to unload,
  // before any of its callbacks (the host closes that type's pages there).
  void BeforePropertyTypeUnloads(std::function<void(const std::wstring& type)> hook) {
    beforePropertyTypeUnloads_ = std::move(hook);
  }

  // Load each plug-in from a private copy of its file (platform/private_copy.h)
  // while the plug-in, its page and the log know it by the file's own name:
  // the file is never held, and may be rewritten or replaced while loaded.
  void LoadPrivateCopies(bool on) { privateCopies_ = on; }
  bool LoadsPrivateCopies() const { return privateCopies_; }

  // In load order.
  const std::vector<std::shared_ptr<PluginObj>>& Plugins() const { return plugins_; }
  std::shared_ptr<PluginObj> FindByName(const std::wstring& name) const;
  // The plug-in loaded from that file: first by the exact name the host gave
  // out, else by the file's canonical name.
  std::shared_ptr<PluginObj> FindByFile(const std::wstring& path) const;
  // The plug-in item that registered a property type, null when none is loaded.
  std::shared_ptr<PluginItemObj> FindPropertyType(const std::wstring& type) const;

  // The names the host indexes (plug-ins', items', commands') changed in
  // place (SIObject::PutName): the index is made again from the plug-ins.
  void NamesChanged();

  // True when the item's plug-in exports "<item>_<callback>".
  bool HasCallback(const PluginItemObj& item, const std::wstring& callback) const;
  // Calls a plug-in item's callback ("<item>_<name>") with a context; OK
  // when the plug-in does not export it, Fail when its code throws.
  XSI::CStatus CallItem(PluginItemObj& item, const std::wstring& callback,
                        const std::shared_ptr<ContextObj>& context);

 private:
  std::shared_ptr<PluginObj> FindByCanonicalFile(const CanonicalFile& file) const;
  // Init of each new command; a name an earlier command holds stays its.
  void InitCommands(PluginObj& plugin);
  // A property type another loaded plug-in registered stays its; the new
  // plug-in's item of that name is dropped, with a warning.
  void DropTakenPropertyTypes(PluginObj& plugin);
  // Reads every item's callbacks from the library's exports in one walk, and
  // warns of each exported name that differs only in letter case from an
  // item's callback ("Mycmd_Execute" for the command MyCmd), which the host
  // never calls. Gives those callbacks' names as the host spells them, each
  // with the name exported.
  std::map<std::wstring, std::wstring> ReadCallbacks(PluginObj& plugin) const;
  // A warning for each item whose library lacks the callback it cannot do
  // without (a command's _Execute, a property's _Define), unless a miscased
  // one was warned of.
  void WarnOfMissingCallbacks(const PluginObj& plugin,
                              const std::map<std::wstring, std::wstring>& miscased) const;

  // Into plugins_, and the index, before its commands' Init.
  void Listed(PluginObj& plugin);
  // The index of what the loaded plug-ins hold, kept with plugins_ once
  // they are more than a few: a load among many plug-ins looks each name up
  // instead of walking them all (among a few the walk is cheaper).
  void Index(const PluginObj& plugin);
  void Unindex(const PluginObj& plugin);
  // plugins_ without that plug-in, and the index without what it held.
  void Forget(const std::shared_ptr<PluginObj>& plugin);
  static constexpr size_t kIndexedFrom = 16;

  Log& log_;
  FileNames& names_;
  const Folders& folders_;
  std::function<void(const std::wstring& type)> beforePropertyTypeUnloads_;
  std::shared_ptr<ApplicationObj> application_;
  std::vector<std::shared_ptr<PluginObj>> plugins_;
  std::vector<CanonicalFile> loading_;  // files whose XSILoadPlugin runs
  bool shuttingDown_ = false;
  bool privateCopies_ = false;
  bool indexed_ = false;
  std::uint64_t loads_ = 0;  // PluginObj::loadOrder
  // Folded as EqualNoCase folds: plug-in names, property types (the first
  // registered), and how many commands claim each name (a command's name
  // and its scripting name).
  std::unordered_map<std::wstring, PluginObj*> byName_;
  std::unordered_map<std::wstring, PluginItemObj*> byPropertyType_;
  std::unordered_map<std::wstring, size_t> commandNames_;
  // Files as CanonicalFile compares them: by name and by identity.
  std::unordered_map<std::wstring, PluginObj*> byFileName_;
  std::map<std::pair<unsigned long long, unsigned long long>, PluginObj*> byFileIdentity_;
  // Files whose library the system kept mapped after an unload.
  std::set<std::wstring> stayedMapped_;
};

}  // namespace sim
