// fx_params: a property, FxParams, with as many parameters as
// FX_PARAM_COUNT says (10 when unset or not a number), named p000000,
// p000001, ... (one length for every count, so that a larger count is more
// of the same work, not longer names), each with a control on its page, in
// order.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "xsi.h"

using namespace XSI;

namespace {

long ParamCount() {
  const long fallback = 10;
  const char* text = std::getenv("FX_PARAM_COUNT");
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  errno = 0;
  long count = std::strtol(text, &end, 10);
  if (*end != '\0' || errno == ERANGE || count < 0 || count > INT_MAX) return fallback;
  return count;
}

// The i-th parameter's name.
std::wstring Name(long i) {
  std::wstring digits = std::to_wstring(i);
  return L"p" + std::wstring(digits.size() < 6 ? 6 - digits.size() : 0, L'0') + digits;
}

}  // namespace

XSIPLUGINCALLBACK CStatus XSILoadPlugin(PluginRegistrar& in_reg) {
  in_reg.PutAuthor(L"bench");
  in_reg.PutName(L"FxParams");
  in_reg.PutVersion(1, 0);
  in_reg.RegisterProperty(L"FxParams");
  return CStatus::OK;
}

XSIPLUGINCALLBACK CStatus XSIUnloadPlugin(const PluginRegistrar&) { return CStatus::OK; }

XSIPLUGINCALLBACK CStatus FxParams_Define(CRef& in_ctxt) {
  CustomProperty prop(Context(in_ctxt).GetSource());
  const long count = ParamCount();
  Parameter param;
  for (long i = 0; i < count; ++i) {
    const std::wstring name = Name(i);
    prop.AddParameter(name.c_str(), CValue::siInt4, siPersistable, name.c_str(), L"", CValue(i),
                      param);
  }
  return CStatus::OK;
}

XSIPLUGINCALLBACK CStatus FxParams_DefineLayout(CRef& in_ctxt) {
  PPGLayout layout(Context(in_ctxt).GetSource());
  layout.Clear();
  const long count = ParamCount();
  for (long i = 0; i < count; ++i) {
    const std::wstring name = Name(i);
    layout.AddItem(name.c_str(), name.c_str());
  }
  return CStatus::OK;
}
