// The host's object wrappers.
//
// Rules every wrapper follows:
//  (1) A wrapper holds one CRef and the kind of object it accepts; nothing
//      else. Copying a wrapper copies the reference.
//  (2) A wrapper built from a reference to an object of another kind, from an
//      invalid reference, or whose object the host has since deleted, is not
//      valid (CBase::IsValid false). Calling it is harmless: operations return
//      CStatus::Fail, an empty value, an empty string or an invalid wrapper.
//  (3) Host objects belong to the host. A wrapper never frees anything.
//  (4) Assigning one wrapper to another copies the reference only: the target
//      keeps accepting its own kind.
#pragma once

#include "xsi_decl.h"
#include "xsi_export.h"
#include "xsi_ref.h"
#include "xsi_status.h"
#include "xsi_string.h"
#include "xsi_value.h"

// Constructors every wrapper has: empty, and from a reference (accepted when
// the object is of this kind or derived from it).
#define XSI_WRAPPER_CTORS(Name, Base, Kind)                  \
 public:                                                     \
  Name() : Base(Kind, CRef()) {}                             \
  Name(const CRef& ref) : Base(Kind, ref) {} /* NOLINT */    \
                                                             \
 protected:                                                  \
  Name(siClassID kind, const CRef& ref) : Base(kind, ref) {} \
                                                             \
 public:

namespace XSI {

class ArgumentArray;
class Argument;
class CustomProperty;
class GridData;
class Model;
class Parameter;
class Plugin;
class PluginItem;
class PPGItem;
class PPGLayout;
class Preferences;
class Property;

class XSIHOST_API CBase {
 public:
  CBase(const CBase& other) = default;
  CBase& operator=(const CBase& other);

  bool IsValid() const;
  // The kind of the referenced object (siUnknownClassID when gone).
  siClassID GetClassID() const;
  const CRef& GetRef() const { return m_ref; }
  // Writable, for host calls that fill a reference in place (CRefArray::Find).
  CRef& GetRef() { return m_ref; }

 protected:
  CBase(siClassID kind, const CRef& ref) : m_ref(ref), m_kind(kind) {}

 private:
  friend struct CBaseAccess;  // the host library's side of the wrapper
  CRef m_ref;
  siClassID m_kind;
};

class XSIHOST_API SIObject : public CBase {
  XSI_WRAPPER_CTORS(SIObject, CBase, siSIObjectID)
  CString GetName() const;
  CStatus PutName(const CString& name);
  CString GetFullName() const;
  // Plug-ins: "Plugin"; plug-in items: "Command" or "Property"; properties:
  // their registered type ("TovarinProp"); parameters: "Parameter".
  CString GetType() const;
  CRef GetParent() const;
  CString GetHelp() const;
  CStringArray GetCategories() const;
  siInstallationPath GetOrigin() const;
};

class XSIHOST_API ProjectItem : public SIObject {
  XSI_WRAPPER_CTORS(ProjectItem, SIObject, siProjectItemID)
  Parameter GetParameter(const CString& scriptName) const;
  CRefArray GetParameters() const;
  CValue GetParameterValue(const CString& scriptName, double time = 1.7976931348623157e308) const;
  CStatus PutParameterValue(const CString& scriptName, const CValue& value,
                            double time = 1.7976931348623157e308);
  PPGLayout GetPPGLayout() const;
};

class XSIHOST_API SceneItem : public ProjectItem {
  XSI_WRAPPER_CTORS(SceneItem, ProjectItem, siSceneItemID)
  CRefArray GetProperties() const;
  // Adds an instance of a registered property type; an invalid property when
  // the type is unknown. The branch flag is accepted and has no effect.
  Property AddProperty(const CString& type, bool branch = false, const CString& name = CString());
};

class XSIHOST_API Model : public SceneItem {
  XSI_WRAPPER_CTORS(Model, SceneItem, siModelID)
};

class XSIHOST_API Property : public ProjectItem {
  XSI_WRAPPER_CTORS(Property, ProjectItem, siPropertyID)
};

class XSIHOST_API CustomProperty : public Property {
  XSI_WRAPPER_CTORS(CustomProperty, Property, siCustomPropertyID)
  // type is a CValue::DataType code (siString 8, siBool 11, siInt4, siDouble).
  CStatus AddParameter(const CString& scriptName, CValue::DataType type, long capabilities,
                       const CString& name, const CString& description, const CValue& defaultValue,
                       Parameter& out);
  Parameter AddGridParameter(const CString& scriptName);
};

class XSIHOST_API Parameter : public ProjectItem {
  XSI_WRAPPER_CTORS(Parameter, ProjectItem, siParameterID)
  // A grid parameter's value is a CRef to its GridData.
  CValue GetValue(double time = 1.7976931348623157e308) const;
  CStatus PutValue(const CValue& value, double time = 1.7976931348623157e308);
  CValue GetDefault() const;
  CValue::DataType GetValueType() const;
  CStatus PutCapabilityFlag(siCapabilities flag, bool on);
  bool GetCapabilityFlag(siCapabilities flag) const;
  long GetCapabilities() const;
};

class XSIHOST_API GridData : public SIObject {
  XSI_WRAPPER_CTORS(GridData, SIObject, siGridDataID)
  // Bracket a batch of changes. Brackets nest; EndEdit without an open
  // BeginEdit fails. Changes take effect at once, inside a bracket or out:
  // a page drawn meanwhile shows the grid as it stands.
  CStatus BeginEdit();
  CStatus EndEdit();
  long GetColumnCount() const;
  CStatus PutColumnCount(long count);
  long GetRowCount() const;
  CStatus PutRowCount(long count);
  CString GetColumnLabel(long column) const;
  CStatus PutColumnLabel(long column, const CString& label);
  CString GetRowLabel(long row) const;
  CStatus PutRowLabel(long row, const CString& label);
  CValue GetCell(long column, long row) const;
  CStatus PutCell(long column, long row, const CValue& value);
  // Fills the cells from a flat array, row after row, each row's cells in
  // column order. Values past the last cell are ignored; cells past the last
  // value keep their content.
  CStatus PutData(const CValueArray& data);
};

class XSIHOST_API PPGItem : public CBase {
  XSI_WRAPPER_CTORS(PPGItem, CBase, siPPGItemID)
  CString GetName() const;
  CString GetLabel() const;
  siPPGItemType GetType() const;
  CString GetControlType() const;
  CValue GetAttribute(const CString& name) const;
  CStatus PutAttribute(const CString& name, const CValue& value);
  // A combo's entries: label, value, label, value...
  CValueArray GetUIItems() const;
  CStatus PutUIItems(const CValueArray& items);
};

class XSIHOST_API PPGLayout : public CBase {
  XSI_WRAPPER_CTORS(PPGLayout, CBase, siPPGLayoutID)
  CStatus Clear();
  PPGItem AddItem(const CString& scriptName, const CString& label = CString(),
                  const CString& controlType = CString());
  PPGItem AddEnumControl(const CString& scriptName, const CValueArray& items,
                         const CString& label = CString(), const CString& controlType = CString());
  PPGItem AddButton(const CString& scriptName, const CString& label = CString());
  // Opens a group that EndGroup closes, under its label. border asks for a
  // frame around the group, width for a width of its own (0: none). This
  // host's drawings frame a group that asks for a border and shows
  // something (an unlabelled group that shows nothing is spacing), draw one
  // without a border as its label and contents, unframed, and size groups by
  // their rows and contents; the trace records both values.
  PPGItem AddGroup(const CString& label = CString(), bool border = true, long width = 0);
  CStatus EndGroup();
  CStatus AddRow();
  CStatus EndRow();
  long GetCount() const;
  PPGItem GetItem(long index) const;
  // When several items share a script name, a button is preferred over a
  // parameter control; among equals the first one wins.
  PPGItem GetItem(const CString& scriptName) const;
};

class XSIHOST_API Context : public CBase {
  XSI_WRAPPER_CTORS(Context, CBase, siContextID)
  CRef GetSource() const;
  CValue GetAttribute(const CString& name) const;
  CStatus PutAttribute(const CString& name, const CValue& value);
  // One value per plug-in item, shared by every callback of that item; empty
  // until something is stored.
  CValue GetUserData() const;
  CStatus PutUserData(const CValue& value);
};

class XSIHOST_API PPGEventContext : public Context {
  XSI_WRAPPER_CTORS(PPGEventContext, Context, siPPGEventContextID)
  siPPGEventID GetEventID() const;
};

class XSIHOST_API Argument : public SIObject {
  XSI_WRAPPER_CTORS(Argument, SIObject, siArgumentID)
  CValue GetValue() const;
};

class XSIHOST_API ArgumentArray : public CBase {
  XSI_WRAPPER_CTORS(ArgumentArray, CBase, siArgumentArrayID)
  Argument Add(const CString& name, const CValue& defaultValue = CValue());
  long GetCount() const;
  Argument GetItem(long index) const;
};

class XSIHOST_API Command : public SIObject {
  XSI_WRAPPER_CTORS(Command, SIObject, siCommandID)
  CString GetScriptingName() const;
  CStatus EnableReturnValue(bool enable);
  bool ReturnsValue() const;
  ArgumentArray GetArguments() const;
};

class XSIHOST_API PluginItem : public SIObject {
  XSI_WRAPPER_CTORS(PluginItem, SIObject, siPluginItemID)
  // Categories are given as one text; the host splits it on "," and ";".
  CStatus PutCategories(const CString& categories);
  CStatus PutHelp(const CString& help);
};

class XSIHOST_API Plugin : public SIObject {
  XSI_WRAPPER_CTORS(Plugin, SIObject, siPluginID)
  CString GetFilename() const;
  CString GetAuthor() const;
  CString GetEmail() const;
  CString GetURL() const;
  CString GetLanguage() const;
  CStatus GetVersion(long& major, long& minor) const;
  CRefArray GetItems() const;
};

class XSIHOST_API PluginRegistrar : public SIObject {
  XSI_WRAPPER_CTORS(PluginRegistrar, SIObject, siPluginRegistrarID)
  CString GetFilename() const;
  CString GetOriginPath() const;
  CStatus PutAuthor(const CString& author);
  CStatus PutEmail(const CString& email);
  CStatus PutURL(const CString& url);
  CStatus PutVersion(long major, long minor);
  CStatus PutCategories(const CString& categories);
  CStatus PutHelp(const CString& help);
  PluginItem RegisterCommand(const CString& name, const CString& scriptingName);
  PluginItem RegisterProperty(const CString& name);
};

class XSIHOST_API Preferences : public SIObject {
  XSI_WRAPPER_CTORS(Preferences, SIObject, siPreferencesID)
  // CStatus::Fail and an empty value when no such preference is set.
  CStatus GetPreferenceValue(const CString& name, CValue& out) const;
  CStatus SetPreferenceValue(const CString& name, const CValue& value);
};

// What a script run reports. Succeeded when the code ran to its end.
class XSIHOST_API CScriptErrorDescriptor {
 public:
  CScriptErrorDescriptor();
  CScriptErrorDescriptor(CStatus status, const CString& description, long line = 0);
  CStatus GetStatus() const { return m_status; }
  CString GetDescription() const { return m_description; }
  long GetLine() const { return m_line; }

 private:
  CStatus m_status;
  CString m_description;
  long m_line;
};

class XSIHOST_API Application : public SIObject {
 public:
  // The running host.
  Application();

  Model GetActiveSceneRoot() const;
  CRefArray GetPlugins() const;
  // Loads a plug-in file; an invalid Plugin (and a logged reason) when it
  // cannot be loaded. The path is a file name: made absolute with links
  // resolved, but no variable in it is expanded (see CUtils::ResolvePath).
  Plugin LoadPlugin(const CString& path);
  // Unloads the plug-in loaded from that file (made absolute as LoadPlugin
  // does; letter case ignored on Windows). The flag is accepted and has no effect.
  // CStatus::Fail when nothing is loaded from it or its code is running.
  CStatus UnloadPlugin(const CString& path, bool flag = false);
  // Runs a command by name or scripting name. Missing arguments take their
  // defaults; out receives the return value when the command has one.
  CStatus ExecuteCommand(const CString& name, const CValueArray& args, CValue& out);
  CScriptErrorDescriptor ExecuteScriptCode(const CString& code, const CString& language);
  CStatus LogMessage(const CString& text, siSeverityType severity = siInfoMsg) const;
  Preferences GetPreferences() const;
  CString GetInstallationPath(siInstallationPath kind) const;
};

class XSIHOST_API CUtils {
 public:
  // Environment variables expanded ($NAME, ${NAME}, %NAME%), made absolute
  // against the working folder, "." and ".." collapsed, symbolic links
  // resolved where the file exists. An empty path stays empty.
  static CString ResolvePath(const CString& path);
  static bool IsScriptingLanguageInstalled(const CString& language);
};

}  // namespace XSI

#undef XSI_WRAPPER_CTORS
