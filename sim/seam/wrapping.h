// What the seam's wrappers share: from a wrapper to its object, text
// between the seam's strings and the host's, and the trace of seam calls.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "model/log.h"
#include "model/objects.h"
#include "xsi.h"

namespace XSI {
// The kind a wrapper accepts, which CBase::IsValid tests.
struct CBaseAccess {
  static siClassID Kind(const CBase& wrapper) { return wrapper.m_kind; }
};
}  // namespace XSI

namespace sim::seam {

// The wrapper's object as T, or null when the wrapper itself is not valid.
// The wrapper's own kind is tested first, so a CustomProperty that was
// assigned a parameter's reference stays invalid for the ProjectItem calls
// too. The object is taken once for both, as CBase::IsValid would take it
// again: every seam call comes this way.
template <class T>
std::shared_ptr<T> Get(const XSI::CBase& wrapper) {
  std::shared_ptr<Object> object = Deref(wrapper.GetRef());
  if (!object || !IsKindOf(object->kind, XSI::CBaseAccess::Kind(wrapper))) return nullptr;
  return Cast<T>(std::move(object));
}

// The host's words as a seam string, made at their known length.
XSI::CString Str(std::wstring_view s);

// to[i] = from[i] for the first count values of from (count <= both sizes),
// without handing out references into from.
void CopyValues(const XSI::CValueArray& from, size_t count, std::vector<XSI::CValue>& to);

// An array of the references given, taken whole.
XSI::CRefArray RefArray(std::vector<XSI::CRef> refs);

// An array of references to each of the objects, made at its full size.
template <class Objects>
XSI::CRefArray RefsOf(const Objects& objects) {
  std::vector<XSI::CRef> refs;
  refs.reserve(objects.size());
  for (const auto& object : objects) refs.push_back(MakeRef(object));
  return RefArray(std::move(refs));
}
inline std::wstring W(const XSI::CString& s) { return s.GetWideString(); }

// A value as the trace shows it, with its kind where its text would hide it:
// "text" for a string, 312 for an integer, d:1.5 for a double, true, a
// reference by its object's name (ref:Scene_Root.Tovarin), [a, b] for an
// array, empty for an empty value.
std::wstring Shown(const XSI::CValue& value);

}  // namespace sim::seam

// Shorthand for tracing a seam call when the trace is on.
#define SIM_TRACE(...)                                   \
  do {                                                   \
    ::sim::Log& sim_log_ = ::sim::Host::Get().log();     \
    if (sim_log_.Tracing()) sim_log_.Trace(__VA_ARGS__); \
  } while (0)
