// One conversion between COM's VARIANT, what Active Scripting engines pass,
// and the host's CValue, used both ways by the Active Scripting engines.
#pragma once

#include <memory>
#include <string>

#include "scripting/activescript_objects.h"
#include "xsi.h"

namespace sim::engines::activescript {

// The host's value as the language's own: a text a string, numbers and
// booleans as such, a reference a host object (an invalid one null or
// Nothing), an array the language's array, empty an empty value, a raw
// pointer null. out is written over, not cleared first.
void ToVariant(const XSI::CValue& value, const std::shared_ptr<Language>& language, VARIANT* out);

// A value a script passed: strings, whole numbers as integers when they fit
// in 32 bits, other numbers as doubles, booleans; null, undefined, Empty,
// Nothing and a missing argument as an empty value (the argument's default);
// a host object its reference; arrays (a JScript array, a dispatch object
// with a "length" and indexed elements; a VBScript array, a SAFEARRAY) as
// arrays of values. Throws ScriptError for what the host cannot hold: a
// string holding a NUL, a function, any other object, an array nested too
// deep (one that holds itself).
XSI::CValue FromVariant(const VARIANT& value);

// A string argument's text, NUL characters kept (the host refuses them with
// its own message). Throws ScriptError ("<what> must be a string") for
// anything else; when optional, a missing or empty argument is "".
std::wstring StringArgument(const VARIANT* value, const char* what, bool optional = false);

// True for an argument that is not there: none given, or VBScript's
// skipped one ("f(, 2)").
bool IsMissing(const VARIANT* value);

}  // namespace sim::engines::activescript
