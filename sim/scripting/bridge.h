// What the script engines' Application object does, in the host's terms.
//
// Python and JScript scripts see one object model, and this file is it: the
// same names, the same defaults, the same failures in both languages.
//  (1) Host objects reach scripts as references (CRef), never as pointers: a
//      script that keeps a plug-in past its unload, or anything past a
//      Host::Reset, holds a reference that reads as gone.
//  (2) Every failure a script should see throws ScriptError with the message
//      it gets; nothing else leaves these functions.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/objects.h"
#include "xsi.h"

namespace sim::engines {

class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A status as scripts see it in messages: "0x80070057".
std::string StatusText(XSI::CStatus status);

// ---- Application ----

void LogMessage(const std::wstring& text, int severity);
// A script's request that the embedding program end with that status.
void RequestExit(int status);
// Runs a command by name or scripting name and gives its return value, empty
// when it has none. Missing and empty arguments take their defaults. Throws
// "<name> failed (<status>)" when the command fails.
XSI::CValue RunCommand(const std::wstring& name, const XSI::CValueArray& args);
// The command of a loaded plug-in that a name calls (name or scripting name,
// letter case ignored); null when none.
std::shared_ptr<CommandObj> CommandNamed(const std::wstring& name);
// The position of a command's argument by name, -1 when it has none such.
long ArgumentIndex(const CommandObj& command, const std::wstring& argument);
// The loaded plug-in, or an invalid reference (the host logs why).
XSI::CRef LoadPlugin(const std::wstring& path);
// True when a plug-in was unloaded from that file.
bool UnloadPlugin(const std::wstring& path);
// References to the loaded plug-ins, in load order.
XSI::CValueArray Plugins();
XSI::CRef ActiveSceneRoot();
// A new property on a scene item, or an invalid reference when the type is
// unknown (logged by the host). Throws when owner is not a live scene item.
XSI::CRef AddProperty(const XSI::CRef& owner, const std::wstring& type, bool branch,
                      const std::wstring& name);

// ---- Objects ----

// What a script calls the object's class: "Plugin", "PluginItem", "Model",
// "CustomProperty", or "SIObject" for any other kind.
std::wstring ClassName(const XSI::CRef& ref);
bool IsSceneItem(const XSI::CRef& ref);
// The fields a script reads on an object of that reference's kind.
const std::vector<std::wstring>& FieldNames(const XSI::CRef& ref);
// Reads a field into out: a string, a number, or an array of strings or of
// references. False when the kind has no such field; throws when the object
// no longer exists.
bool ReadField(const XSI::CRef& ref, const std::wstring& field, XSI::CValue& out);

}  // namespace sim::engines
