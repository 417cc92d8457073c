// A property page as the host shows it, and the driver that works it.
//
// Opening builds the property type's layout (<type>_DefineLayout) and sends
// the page-open event; Set changes a parameter and sends the
// parameter-change event with that parameter as source (Set with a reason
// only when a user could give that value there); Press sends the button
// event with the "Button" attribute. A callback that sets "Refresh" on its context makes the
// page redraw (counted in Redraws()).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/objects.h"
#include "xsi.h"

namespace sim {

class Log;
class PluginManager;

// Why a set of that name and value is refused for a NUL character (the
// host's text ends at one), empty when neither holds one; also asked where
// there is no page left to set.
std::wstring NulRefusal(const std::wstring& scriptName, const XSI::CValue& value);

class Page {
 public:
  Page(std::shared_ptr<PropertyObj> property, Log& log, PluginManager& plugins);
  ~Page();

  // What each call does is xsisim::Page's contract (control.h), which
  // forwards here; Open returns false (logged) where that gives no page.
  bool Open();
  void Close();
  bool IsOpen() const { return open_; }
  XSI::CStatus Set(const std::wstring& scriptName, const XSI::CValue& value);
  XSI::CStatus Set(const std::wstring& scriptName, const XSI::CValue& value, std::wstring& why);
  XSI::CStatus Press(const std::wstring& button);
  XSI::CStatus SendEvent(int eventId);
  bool Shown(const std::wstring& scriptName) const;
  bool ButtonEnabled(const std::wstring& name) const;
  bool HasButton(const std::wstring& name) const;
  XSI::CValue Value(const std::wstring& scriptName) const;
  std::vector<std::vector<std::wstring>> Grid(const std::wstring& scriptName) const;
  std::vector<std::vector<XSI::CValue>> GridValues(const std::wstring& scriptName) const;
  int Redraws() const { return redraws_; }
  // Tells this page from an earlier one of the same property.
  unsigned long Id() const { return id_; }
  // True while one of its callbacks runs: the page must outlive it.
  bool Busy() const { return calls_ > 0; }

  std::shared_ptr<PropertyObj> Property() const { return property_.lock(); }

 private:
  XSI::CStatus Send(XSI::siPPGEventID id, const std::shared_ptr<Object>& source,
                    const std::wstring& button);
  // The plug-in item of the page's property type, or null (logged) when the
  // property is gone or no loaded plug-in registers its type.
  std::shared_ptr<PluginItemObj> TypeItem(const std::wstring& action) const;
  // True (logged) when the action cannot go to this page.
  bool Refuses(const std::wstring& action) const;
  std::shared_ptr<LayoutObj> Layout() const;
  // Stores the value and sends the parameter-change event; shown is the
  // value's text for the trace.
  XSI::CStatus Change(const std::shared_ptr<ParameterObj>& param, const std::wstring& shown,
                      const XSI::CValue& stored);
  // The control of a parameter in the page's layout, or null.
  std::shared_ptr<PPGItemObj> Control(const std::wstring& scriptName) const;

  Log& log_;
  PluginManager& plugins_;
  std::weak_ptr<PropertyObj> property_;
  unsigned long id_;
  bool open_ = false;
  int redraws_ = 0;
  int calls_ = 0;
};

}  // namespace sim
