// VARIANT to CValue and back, for the Active Scripting engines.
#include "scripting/variant.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/text.h"
#include "scripting/bridge.h"

namespace sim::engines::activescript {

namespace {

// Deeper arrays than this are taken for an array that holds itself.
constexpr int kMaxDepth = 64;

// Frees what a VARIANT holds when it goes out of scope.
struct Owned {
  VARIANT value;
  // Starting as VT_EMPTY lets the destructor clear the value even when a conversion throws before
  // anything was stored.
  Owned() { VariantInit(&value); }
  ~Owned() { VariantClear(&value); }
  // A copy would leave two owners clearing the same string, array or object.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

// Gives an integer only when none of the value is lost: 3.0 becomes the integer 3, while 2.5,
// 3000000000 and negative zero stay doubles. NaN fails the range comparisons and stays a double
// too. The range is tested before the cast, which is undefined for a double outside it.
XSI::CValue FromNumber(double number) {
  if (number >= INT32_MIN && number <= INT32_MAX && number == std::trunc(number) &&
      !(number == 0 && std::signbit(number)))
    return XSI::CValue(static_cast<int>(number));
  return XSI::CValue(number);
}

// The length comes from the caller, since a BSTR may hold a NUL before its end. A null BSTR counts
// as an empty string.
XSI::CValue FromText(const wchar_t* text, UINT length) {
  const std::wstring value(text ? text : L"", text ? length : 0);
  // The host's text ends at a NUL: it would quietly become another text.
  if (value.find(L'\0') != std::wstring::npos)
    throw ScriptError("cannot pass a string holding a NUL character to the host");
  return XSI::CValue(value.c_str());
}

XSI::CValue From(const VARIANT& value, int depth);

// A property of a script's object by name, read with a property get; false
// when the object has no such name.
bool ReadMember(IDispatch* object, const wchar_t* name, VARIANT* out) {
  // out must already be initialised, as an Owned is. A missing name gives false, while a property
  // that exists but fails to read throws, so a failing getter is not taken for a hole in an array.
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return false;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  EXCEPINFO error = {};
  const HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                                    out, &error, nullptr);
  // The three strings of EXCEPINFO belong to the caller. The description is copied first and then
  // all three are freed, before the throw below can leave the function.
  std::wstring message = error.bstrDescription ? error.bstrDescription : L"";
  SysFreeString(error.bstrSource);
  SysFreeString(error.bstrDescription);
  SysFreeString(error.bstrHelpFile);
  if (FAILED(hr)) {
    if (message.empty()) message = FromUtf8(StatusText(XSI::CStatus(static_cast<long>(hr))));
    throw ScriptError("reading an argument failed: " + ToUtf8(message));
  }
  return true;
}

bool HasMember(IDispatch* object, const wchar_t* name) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  return SUCCEEDED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
}

// The order of the tests decides the outcome: host objects go back as the value they wrap,
// functions are refused, and what remains must have a length to pass as an array. The object is
// borrowed; the caller keeps its reference.
XSI::CValue FromObject(IDispatch* object, int depth) {
  if (!object) return XSI::CValue();
  XSI::CValue own;
  if (HostValueOf(object, own)) return own;
  // A JScript function has a length too (its arity): call and apply tell it
  // from an array.
  if (HasMember(object, L"call") && HasMember(object, L"apply"))
    throw ScriptError("cannot pass a function to the host");
  Owned length;
  if (!ReadMember(object, L"length", &length.value))
    throw ScriptError("cannot pass an object to the host");
  // The outermost array is at depth 0, so 64 levels pass and the 65th throws. Without this limit,
  // an array that holds itself would recurse until the stack ran out.
  if (depth >= kMaxDepth) throw ScriptError("an array nested too deep to pass to the host");
  Owned count;
  // The length may be of whatever type the engine chose, so it is brought to a double first. A
  // length that cannot become a number means the object is no array.
  if (FAILED(VariantChangeType(&count.value, &length.value, 0, VT_R8)))
    throw ScriptError("cannot pass an object to the host");
  XSI::CValueArray items;
  // A negative or NaN length fails the comparison and gives an empty array.
  const long size = count.value.dblVal > 0 ? static_cast<long>(count.value.dblVal) : 0;
  for (long i = 0; i < size; ++i) {
    Owned item;
    // A hole in the array reads as an empty value.
    const std::wstring index = std::to_wstring(i);
    if (ReadMember(object, index.c_str(), &item.value))
      items.Add(From(item.value, depth + 1));
    else
      items.Add(XSI::CValue());
  }
  return XSI::CValue(items);
}

XSI::CValue FromArray(SAFEARRAY* array, VARTYPE type, int depth) {
  if (!array) return XSI::CValue(XSI::CValueArray());
  if (SafeArrayGetDim(array) != 1)
    throw ScriptError("cannot pass an array of more than one dimension to the host");
  if (depth >= kMaxDepth) throw ScriptError("an array nested too deep to pass to the host");
  // These starting bounds describe an empty array, so the loop does not run if the bounds cannot
  // be read.
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  XSI::CValueArray items;
  // The lower bound need not be 0. Items are added in order, so an array running from 1 to 3
  // arrives with indexes 0 to 2.
  for (LONG i = lower; i <= upper; ++i) {
    Owned item;
    HRESULT hr;
    if (type == VT_VARIANT) {
      hr = SafeArrayGetElement(array, &i, &item.value);
    } else {
      // The element lands in the union, whose members all start at its
      // address; the type then says what it is.
      hr = SafeArrayGetElement(array, &i, &item.value.llVal);
      // The type is set only after a successful read. On failure the value stays VT_EMPTY, and
      // Owned does not try to free a string or object that was not stored.
      if (SUCCEEDED(hr)) item.value.vt = type;
    }
    if (FAILED(hr)) throw ScriptError("cannot read an element of the array");
    items.Add(From(item.value, depth + 1));
  }
  return XSI::CValue(items);
}

// References are resolved first, since a type can carry both VT_BYREF and VT_ARRAY and its union
// then holds a pointer to the array, not the array. The depth passes through unchanged here; it
// grows only for the elements of an array.
XSI::CValue From(const VARIANT& value, int depth) {
  if (value.vt == (VT_BYREF | VT_VARIANT))
    return value.pvarVal ? From(*value.pvarVal, depth) : XSI::CValue();
  if (value.vt & VT_BYREF) {
    // VariantCopyInd makes a copy that no longer refers to the script's variable, and Owned frees
    // that copy once it is converted.
    Owned plain;
    if (FAILED(VariantCopyInd(&plain.value, const_cast<VARIANT*>(&value))))
      throw ScriptError("cannot pass that value to the host");
    return From(plain.value, depth);
  }
  if (value.vt & VT_ARRAY) {
    VARTYPE type = VT_EMPTY;
    if (value.parray) SafeArrayGetVartype(value.parray, &type);
    return FromArray(value.parray, type, depth);
  }
  switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return XSI::CValue();
    case VT_ERROR:
      // A skipped argument: it takes its default.
      if (value.scode == DISP_E_PARAMNOTFOUND) return XSI::CValue();
      throw ScriptError("cannot pass an error value to the host");
    case VT_BOOL:
      return XSI::CValue(value.boolVal != VARIANT_FALSE);
    case VT_I1:
      return XSI::CValue(static_cast<int>(value.cVal));
    case VT_UI1:
      return XSI::CValue(static_cast<int>(value.bVal));
    case VT_I2:
      return XSI::CValue(static_cast<int>(value.iVal));
    case VT_UI2:
      return XSI::CValue(static_cast<int>(value.uiVal));
    case VT_I4:
      return XSI::CValue(static_cast<int>(value.lVal));
    case VT_INT:
      return XSI::CValue(static_cast<int>(value.intVal));
    case VT_UI4:
      return FromNumber(static_cast<double>(value.ulVal));
    case VT_UINT:
      return FromNumber(static_cast<double>(value.uintVal));
    case VT_I8:
      return FromNumber(static_cast<double>(value.llVal));
    case VT_UI8:
      return FromNumber(static_cast<double>(value.ullVal));
    case VT_R4:
      return FromNumber(static_cast<double>(value.fltVal));
    case VT_R8:
      // JScript's numbers are all doubles: whole ones go as integers, as the
      // host's commands expect.
      return FromNumber(value.dblVal);
    case VT_BSTR:
      return FromText(value.bstrVal, SysStringLen(value.bstrVal));
    case VT_DISPATCH:
      return FromObject(value.pdispVal, depth);
    case VT_UNKNOWN: {
      if (!value.punkVal) return XSI::CValue();
      // QueryInterface hands back a reference of its own, which has to be released on both the
      // normal and the throwing path.
      IDispatch* object = nullptr;
      if (FAILED(value.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object))))
        throw ScriptError("cannot pass an object to the host");
      try {
        XSI::CValue out = FromObject(object, depth);
        object->Release();
        return out;
      } catch (...) {
        object->Release();
        throw;
      }
    }
    default: {
      // Currency, decimals and dates: as the system writes them, numbers
      // where it can.
      Owned number;
      // This result skips FromNumber, so a currency amount of 5 arrives as the double 5.0 and not
      // as an integer.
      if (SUCCEEDED(VariantChangeType(&number.value, const_cast<VARIANT*>(&value), 0, VT_R8)))
        return XSI::CValue(number.value.dblVal);
      Owned text;
      if (SUCCEEDED(VariantChangeType(&text.value, const_cast<VARIANT*>(&value), 0, VT_BSTR)))
        return FromText(text.value.bstrVal, SysStringLen(text.value.bstrVal));
      throw ScriptError("cannot pass that value to the host");
    }
  }
}

}  // namespace

// Recurses for arrays. A failed string or array allocation throws with out still VT_EMPTY, because
// the type is set after the memory is obtained.
void ToVariant(const XSI::CValue& value, const std::shared_ptr<Language>& language, VARIANT* out) {
  VariantInit(out);
  switch (value.GetType()) {
    case XSI::CValue::siString: {
      const std::wstring text = value.GetAsText().GetWideString();
      out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (!out->bstrVal) throw std::bad_alloc();
      out->vt = VT_BSTR;
      break;
    }
    case XSI::CValue::siBool:
      out->vt = VT_BOOL;
      // COM's true is -1, not 1, so the C++ value cannot be stored directly.
      out->boolVal = static_cast<bool>(value) ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case XSI::CValue::siInt4:
      out->vt = VT_I4;
      out->lVal = static_cast<int>(value);
      break;
    case XSI::CValue::siDouble:
      out->vt = VT_R8;
      out->dblVal = static_cast<double>(value);
      break;
    case XSI::CValue::siRef:
      out->vt = VT_DISPATCH;
      out->pdispVal = NewHostObject(static_cast<XSI::CRef>(value), language);
      break;
    case XSI::CValue::siArray: {
      // Being const, this copy uses the read-only index operator, which neither splits the shared
      // item list nor marks it as lent.
      const XSI::CValueArray items = value;
      SAFEARRAYBOUND bound = {static_cast<ULONG>(items.GetCount()), 0};
      SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
      if (!array) throw std::bad_alloc();
      VARIANT* slots = nullptr;
      SafeArrayAccessData(array, reinterpret_cast<void**>(&slots));
      try {
        for (long i = 0; i < items.GetCount(); ++i) ToVariant(items[i], language, &slots[i]);
      } catch (...) {
        // The array has to be unlocked before it can be destroyed. Destroying it also clears the
        // elements converted so far; the slots not yet reached are still VT_EMPTY.
        SafeArrayUnaccessData(array);
        SafeArrayDestroy(array);
        throw;
      }
      SafeArrayUnaccessData(array);
      language->MakeArray(array, out);
      break;
    }
    case XSI::CValue::siPtr:
      out->vt = VT_NULL;  // scripts cannot use raw pointers
      break;
    default:
      break;  // empty
  }
}

XSI::CValue FromVariant(const VARIANT& value) { return From(value, 0); }

// Looks at the value as it stands and does not follow a VT_BYREF, so a caller that may hold a
// reference has to resolve it first, as StringArgument does.
bool IsMissing(const VARIANT* value) {
  return !value || (value->vt == VT_ERROR && value->scode == DISP_E_PARAMNOTFOUND);
}

// Nothing is converted: a number such as 5 is refused, not turned into "5". Null and Empty give ""
// only when optional is set.
std::wstring StringArgument(const VARIANT* value, const char* what, bool optional) {
  const VARIANT* plain = value;
  if (plain && plain->vt == (VT_BYREF | VT_VARIANT)) plain = plain->pvarVal;
  // IsMissing is tested first because it also covers a null pointer, which the type tests after it
  // would read through.
  if (optional && (IsMissing(plain) || plain->vt == VT_EMPTY || plain->vt == VT_NULL))
    return std::wstring();
  if (plain && plain->vt == VT_BSTR)
    return std::wstring(plain->bstrVal ? plain->bstrVal : L"", SysStringLen(plain->bstrVal));
  if (plain && plain->vt == (VT_BYREF | VT_BSTR) && plain->pbstrVal)
    return std::wstring(*plain->pbstrVal ? *plain->pbstrVal : L"", SysStringLen(*plain->pbstrVal));
  throw ScriptError(std::string(what) + " must be a string");
}

}  // namespace sim::engines::activescript
