// The host objects' common behaviour: kinds, names, references, and the text
// helpers the host library shares.
#include "model/objects.h"

#include <cwctype>

#include "model/internal.h"
#include "platform/library.h"

namespace sim {

namespace {
// The kind each kind derives from, as the wrappers' hierarchy has it.
XSI::siClassID BaseKind(XSI::siClassID kind) {
  using namespace XSI;
  switch (kind) {
    case siProjectItemID:
      return siSIObjectID;
    case siSceneItemID:
      return siProjectItemID;
    case siModelID:
      return siSceneItemID;
    case siApplicationID:
      return siSIObjectID;
    case siPPGEventContextID:
      return siContextID;
    case siCommandID:
      return siSIObjectID;
    case siArgumentID:
      return siSIObjectID;
    case siPluginID:
      return siSIObjectID;
    case siPluginItemID:
      return siSIObjectID;
    case siPluginRegistrarID:
      return siSIObjectID;
    case siPropertyID:
      return siProjectItemID;
    case siCustomPropertyID:
      return siPropertyID;
    case siParameterID:
      return siProjectItemID;
    case siGridDataID:
      return siSIObjectID;
    case siPreferencesID:
      return siSIObjectID;
    default:
      return siUnknownClassID;
  }
}
}  // namespace

bool IsKindOf(XSI::siClassID actual, XSI::siClassID wanted) {
  for (XSI::siClassID k = actual; k != XSI::siUnknownClassID; k = BaseKind(k))
    if (k == wanted) return true;
  return false;
}

Object::~Object() = default;

std::wstring Object::Type() const { return L""; }

std::wstring Object::FullName() const {
  auto owner = parent.lock();
  if (!owner) return name;
  std::wstring prefix = owner->FullName();
  return prefix.empty() ? name : prefix + L"." + name;
}

XSI::CRef MakeRef(const std::shared_ptr<Object>& object) {
  return XSI::CRef(new XSI::CRefData{object});
}

std::shared_ptr<Object> Deref(const XSI::CRef& ref) { return ref.GetData()->object.lock(); }

const XSI::CValue* FindAttribute(const AttributeList& list, const std::wstring& name) {
  for (const auto& [key, value] : list)
    if (EqualNoCase(key, name)) return &value;
  return nullptr;
}

void SetAttribute(AttributeList& list, const std::wstring& name, const XSI::CValue& value) {
  for (auto& [key, existing] : list)
    if (EqualNoCase(key, name)) {
      existing = value;
      return;
    }
  list.emplace_back(name, value);
}

PluginObj::PluginObj() : Object(XSI::siPluginID) {}
PluginObj::~PluginObj() = default;

// ---- Text ----------------------------------------------------------------

std::string ToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char32_t>(text[i]);
    // Windows' wchar_t is UTF-16: join surrogate pairs.
    if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      char32_t low = static_cast<char32_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring FromUtf8(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < n) {
    unsigned char b = byte(i);
    char32_t c = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
    }
    if (len > 1) {
      bool ok = i + len <= n;
      char32_t v = b & (0x7F >> len);
      for (size_t k = 1; ok && k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) ok = false;
        v = (v << 6) | (byte(i + k) & 0x3F);
      }
      if (ok && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        c = v;
      } else {
        len = 1;
        c = 0xFFFD;
      }
    } else if (b >= 0x80) {
      c = 0xFFFD;
    }
    if (sizeof(wchar_t) == 2 && c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
    i += len;
  }
  return out;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const wchar_t x = a[i], y = b[i];
    if (x == y) continue;
    // Names and paths are mostly ASCII; the locale's towlower is for the rest.
    if (x < 0x80 && y < 0x80) {
      const wchar_t lx = (x >= L'A' && x <= L'Z') ? x + 32 : x;
      const wchar_t ly = (y >= L'A' && y <= L'Z') ? y + 32 : y;
      if (lx != ly) return false;
    } else if (std::towlower(static_cast<wint_t>(x)) != std::towlower(static_cast<wint_t>(y))) {
      return false;
    }
  }
  return true;
}

std::vector<std::wstring> SplitCategories(const std::wstring& text) {
  std::vector<std::wstring> out;
  std::wstring current;
  auto flush = [&] {
    size_t first = current.find_first_not_of(L" \t");
    size_t last = current.find_last_not_of(L" \t");
    if (first != std::wstring::npos) out.push_back(current.substr(first, last - first + 1));
    current.clear();
  };
  for (wchar_t c : text) {
    if (c == L',' || c == L';')
      flush();
    else
      current += c;
  }
  flush();
  return out;
}

}  // namespace sim
