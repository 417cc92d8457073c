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

// A command that failed, with its status: Active Scripting gives it to the
// script as the error's number.
class CommandFailure : public ScriptError {
 public:
  CommandFailure(const std::string& message, XSI::CStatus status)
      : ScriptError(message), status_(status) {}
  XSI::CStatus status() const { return status_; }

 private:
  XSI::CStatus status_;
};

// A status as scripts see it in messages: "0x80070057".
std::string StatusText(XSI::CStatus status);

// ---- Application ----

void LogMessage(const std::wstring& text, int severity);
// A script's request that the embedding program end with that status.
void RequestExit(int status);
// Runs a command by name or scripting name and gives its return value, empty
// when it has none. Missing and empty arguments take their defaults. Throws
// CommandFailure "<name> failed (<status>)" when the command fails.
XSI::CValue RunCommand(const std::wstring& name, const XSI::CValueArray& args);
// The command of a loaded plug-in that a name calls (name or scripting name,
// letter case ignored); null when none.
std::shared_ptr<CommandObj> CommandNamed(const std::wstring& name);
// True when a name calls a command: a loaded plug-in's (name or scripting
// name) or the host's own ("InspectObj"), letter case ignored.
bool IsCommand(const std::wstring& name);
// What the host says of a call of a name no command has, as a run of it
// logs: "Unknown command: Foo." and, for a near miss, " Did you mean Fooo?".
std::wstring UnknownCommandText(const std::wstring& name);
// The names scripts call the commands by: the loaded plug-ins' scripting
// names in load order, then the host's own commands.
std::vector<std::wstring> CommandNames();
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
// True for the fields WriteField sets.
bool IsWritableField(const XSI::CRef& ref, const std::wstring& field);
// Writes a field that scripts may set (a parameter's Value, through the
// seam's Parameter::PutValue, which converts it to the parameter's type).
// False when the kind has no such field to set; throws when the object no
// longer exists or the host refuses the value.
bool WriteField(const XSI::CRef& ref, const std::wstring& field, const XSI::CValue& value);

// ---- Collections ----
//
// Application.Plugins and the fields that list objects (Items, Properties,
// Parameters) are collections: callable and indexable by name or position,
// with Count and Item.

// True when that field of an object of the reference's kind is a collection.
bool IsCollectionField(const XSI::CRef& ref, const std::wstring& field);
// The position of what a key names in a collection: a whole number is a
// position, a text the exact name of an element. -1 when it names none;
// throws when the key is neither.
long CollectionIndex(const XSI::CValueArray& items, const XSI::CValue& key);

}  // namespace sim::engines
