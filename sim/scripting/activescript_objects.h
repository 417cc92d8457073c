// The scripting model as COM objects, for the Active Scripting engines of the
// Windows build ("JScript" and "VBScript").
//
// Scripts see the same Application as in the Python and Duktape engines, its
// work done by bridge.h. Host objects stand for references (CRef), so a kept
// object reads as gone once the host deletes what it stood for. The model's
// lists of objects (Application.Plugins, a plug-in's Items, a scene item's
// Properties, a property's Parameters) are collections: Count, Item(index or
// name), and _NewEnum for "For Each" in VBScript and "new Enumerator(...)" in
// JScript. A parameter's Value can be set. Commands are members of
// Application and globals, called by name or scripting name.
//
// Every object counts itself while it lives; an engine closed releases them
// all, and LiveObjects() reads 0 again.
#pragma once

#include <memory>
#include <string>

#include "xsi.h"

// After the seam's headers: the system's macros (GetObject, LoadLibrary...)
// must not rename the seam's own names.
// clang-format off
#include <windows.h>
#include <oaidl.h>
// clang-format on

namespace sim::engines::activescript {

// What the objects need from the language they serve: its own kind of array.
class Language {
 public:
  virtual ~Language();
  // Puts the language's own array of these items into out, taking the
  // array over; never fails (at worst out holds the SAFEARRAY itself).
  virtual void MakeArray(SAFEARRAY* items, VARIANT* out) = 0;
};

// COM objects made for scripts that are alive now, of every engine.
long LiveObjects();

// One of them: counted from its making to its end, or until Uncount.
class LiveObject {
 public:
  LiveObject();
  virtual ~LiveObject();
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;

 protected:
  // No longer counted: it holds nothing of the host's any more.
  void Uncount();

 private:
  bool counted_ = true;
};
// The engine that made objects for this language closed: what a closed
// engine failed to release lets go of what it holds and stops counting.
void EngineClosed(const Language* language);

// New objects, each with one reference for the caller.
IDispatch* NewApplication(const std::shared_ptr<Language>& language);
// The members scripts call without an object: print(...) and the commands
// by name.
IDispatch* NewGlobals(const std::shared_ptr<Language>& language);
// sim, the host's controls for scripts, as Python's sim module: page(property)
// drives a property's page (open, close, set, press, render, shown,
// button_enabled, value, grid, redraws); new_scene, clear_log,
// set_preference.
IDispatch* NewHostControls(const std::shared_ptr<Language>& language);
// Null for an invalid reference: a script's null (JScript) or Nothing
// (VBScript).
IDispatch* NewHostObject(const XSI::CRef& ref, const std::shared_ptr<Language>& language);
IDispatch* NewCollection(const XSI::CValueArray& refs, const std::shared_ptr<Language>& language);

// What one of these objects stands for when a script hands it back to the
// host: a host object its reference, a collection an array of references.
// False for any other object.
bool HostValueOf(IDispatch* object, XSI::CValue& out);

}  // namespace sim::engines::activescript
