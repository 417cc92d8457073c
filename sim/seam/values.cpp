// The seam's value types: CString, CStringArray, CValue, CValueArray, CRef,
// CRefArray. Storage lives in the host library; the classes hold a handle.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/objects.h"
#include "platform/text.h"
#include "seam/ref_data.h"
#include "seam/wrapping.h"
#include "xsi.h"

namespace XSI {

// ---- CString -----------------------------------------------------------

// A string's body: its text and the room it may grow into in one block,
// its UTF-8 form made when asked for. An empty string has no body.
struct CStringData {
  size_t size;
  size_t capacity;  // characters the block holds, the terminator not counted
  // Kept in the body so that the pointer GetAsciiString returns outlives the call.
  std::unique_ptr<std::string> utf8;
  // The characters follow in the block: size of them and a terminator.
  wchar_t* text() { return reinterpret_cast<wchar_t*>(this + 1); }
  const wchar_t* text() const { return reinterpret_cast<const wchar_t*>(this + 1); }
};

namespace {
// Gives one view for both forms of an empty string: no body, and a body whose size is 0 after
// Clear.
std::wstring_view View(const CStringData* p) {
  return p ? std::wstring_view(p->text(), p->size) : std::wstring_view();
}
void Free(CStringData* p) {
  if (!p) return;
  // The body was built by placement new in a raw block, so its destructor, which frees the UTF-8
  // text, has to be called by hand before the block is released.
  p->~CStringData();
  ::operator delete(p);
}
// A body holding text, with room for capacity characters; null for no text.
CStringData* Body(std::wstring_view text, size_t capacity = 0) {
  if (text.empty() && capacity == 0) return nullptr;
  capacity = std::max(capacity, text.size());
  // One block holds the header, capacity characters and the terminator. For "ab" with no extra
  // room asked, that is the header and 3 characters.
  void* block = ::operator new(sizeof(CStringData) + (capacity + 1) * sizeof(wchar_t));
  auto* p = new (block) CStringData{text.size(), capacity, nullptr};
  std::wmemcpy(p->text(), text.data(), text.size());
  p->text()[text.size()] = L'\0';
  return p;
}
// Reuses the block when the text fits, so a string that shrinks keeps its room. The move tolerates
// text that lies in this same block.
void Assign(CStringData*& p, std::wstring_view text) {
  if (p && p->capacity >= text.size()) {
    std::wmemmove(p->text(), text.data(), text.size());
    p->size = text.size();
    p->text()[p->size] = L'\0';
    return;
  }
  // Built before the old body is freed, so a failed allocation leaves the string as it was.
  CStringData* made = Body(text);
  Free(p);
  p = made;
}
void Append(CStringData*& p, std::wstring_view more) {
  if (more.empty()) return;
  if (!p) {
    p = Body(more);
    return;
  }
  // The new size is kept apart and stored at the end, because both branches still need the old
  // size to find where the added text begins.
  const size_t size = p->size + more.size();
  if (size <= p->capacity) {
    // more may be this very text: moved, not copied over itself.
    std::wmemmove(p->text() + p->size, more.data(), more.size());
  } else {
    // Room for more appends to follow, as a growing string keeps.
    CStringData* grown = Body(View(p), std::max(size, 2 * p->capacity));
    std::wmemcpy(grown->text() + grown->size, more.data(), more.size());
    // Freed only after the copy, since more may view this very text, as in s += s. With a capacity
    // of 3 and one more character, the new block has room for 6.
    Free(p);
    p = grown;
  }
  p->size = size;
  p->text()[size] = L'\0';
}
}  // namespace

struct CStringAccess {
  // Takes the length from the view, so NUL characters inside the text are kept, unlike the
  // constructor from a plain pointer, which stops at the first.
  static CString Made(std::wstring_view text) {
    CString out;
    out.m_p = Body(text);
    return out;
  }
};

CString::CString() : m_p(nullptr) {}
CString::CString(const wchar_t* text) : m_p(text ? Body(text) : nullptr) {}
// Copies the text but not the spare room: the new body has just the capacity its text needs.
CString::CString(const CString& other) : m_p(Body(View(other.m_p))) {}
CString::CString(CString&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
// The text's own storage taken over: no copy of what GetAsText just made.
CString::CString(const CValue& value) : m_p(nullptr) {
  CString text = value.GetAsText();
  std::swap(m_p, text.m_p);
}
CString::~CString() { Free(m_p); }
CString& CString::operator=(const CString& other) {
  if (this != &other) Assign(m_p, View(other.m_p));
  return *this;
}
// Swaps the bodies, so the old text lives on in other until that string is changed or destroyed.
CString& CString::operator=(CString&& other) noexcept {
  std::swap(m_p, other.m_p);
  return *this;
}
const wchar_t* CString::GetWideString() const { return m_p ? m_p->text() : L""; }
// The UTF-8 form is made anew on each call, because the text may have changed in place since the
// last one. A pointer from an earlier call is therefore good only until the next call or until the
// body is replaced.
const char* CString::GetAsciiString() const {
  if (!m_p) return "";
  if (!m_p->utf8) m_p->utf8 = std::make_unique<std::string>();
  *m_p->utf8 = sim::ToUtf8(std::wstring(View(m_p)));
  return m_p->utf8->c_str();
}
unsigned long CString::Length() const { return static_cast<unsigned long>(View(m_p).size()); }
bool CString::IsEmpty() const { return View(m_p).empty(); }
// Keeps the block for later text, so pointers from GetWideString then read an empty string.
void CString::Clear() {
  if (m_p) Assign(m_p, std::wstring_view());
}
bool CString::operator==(const CString& other) const { return View(m_p) == View(other.m_p); }
bool CString::operator==(const wchar_t* other) const {
  return View(m_p) == std::wstring_view(other ? other : L"");
}
bool CString::operator!=(const CString& other) const { return !(*this == other); }
bool CString::operator!=(const wchar_t* other) const { return !(*this == other); }
bool CString::operator<(const CString& other) const { return View(m_p) < View(other.m_p); }
bool CString::IsEqualNoCase(const CString& other) const {
  return sim::EqualNoCase(View(m_p), View(other.m_p));
}
CString& CString::operator+=(const CString& other) {
  Append(m_p, View(other.m_p));
  return *this;
}
// A null pointer adds nothing. In the comparison with a plain pointer, null equals an empty
// string.
CString& CString::operator+=(const wchar_t* other) {
  if (other) Append(m_p, other);
  return *this;
}
CString CString::operator+(const CString& other) const {
  CString out(*this);
  out += other;
  return out;
}
CString CString::operator+(const wchar_t* other) const {
  CString out(*this);
  out += other;
  return out;
}
// Passes through a plain pointer, so the result ends at the first NUL; null gives an empty string.
CString CString::FromUtf8(const char* text) {
  return CString(sim::FromUtf8(text ? text : "").c_str());
}
CString operator+(const wchar_t* left, const CString& right) { return CString(left) + right; }

// ---- CStringArray ------------------------------------------------------

// Items are a plain vector: a reference stays with its array. An index out
// of range reads an empty string that nothing writes, and a write to one
// goes to a string of its own, kept with the array, so that no reference
// handed out earlier sees it. That store is made at the first such write: a
// deque allocates as it is made, and most arrays (an item's categories,
// one per item of a report) never write out of range.
struct CStringArrayData {
  std::vector<CString> items;
  std::unique_ptr<std::deque<CString>> scratch;
};

namespace {
const CString& NoString() {
  static const CString none;
  return none;
}
}  // namespace

CStringArray::CStringArray() : m_p(new CStringArrayData) {}
CStringArray::CStringArray(long count) : m_p(new CStringArrayData) {
  m_p->items.resize(static_cast<size_t>(std::max(0L, count)));
}
CStringArray::CStringArray(const CStringArray& other)
    : m_p(new CStringArrayData{other.m_p->items, nullptr}) {}
CStringArray::~CStringArray() { delete m_p; }
CStringArray& CStringArray::operator=(const CStringArray& other) {
  if (this != &other) m_p->items = other.m_p->items;
  return *this;
}
long CStringArray::GetCount() const { return static_cast<long>(m_p->items.size()); }
void CStringArray::Add(const CString& item) { m_p->items.push_back(item); }
void CStringArray::Clear() { m_p->items.clear(); }
const CString& CStringArray::operator[](long index) const {
  if (index < 0 || index >= GetCount()) return NoString();
  return m_p->items[static_cast<size_t>(index)];
}
CString& CStringArray::operator[](long index) {
  if (index < 0 || index >= GetCount()) {
    if (!m_p->scratch) m_p->scratch = std::make_unique<std::deque<CString>>();
    return m_p->scratch->emplace_back();
  }
  return m_p->items[static_cast<size_t>(index)];
}

// ---- CRef --------------------------------------------------------------

CRef::CRef() { new (CRefAccess::Storage(*this)) CRefData; }
CRef::CRef(const CRef& other) {
  new (CRefAccess::Storage(*this)) CRefData{CRefAccess::Data(other).object};
}
// The moved-from reference is left empty, so it reads as invalid but can be assigned again.
CRef::CRef(CRef&& other) noexcept {
  new (CRefAccess::Storage(*this)) CRefData{std::move(CRefAccess::Data(other).object)};
}
CRef::~CRef() { CRefAccess::Data(*this).~CRefData(); }
CRef& CRef::operator=(const CRef& other) {
  if (this != &other) CRefAccess::Data(*this).object = CRefAccess::Data(other).object;
  return *this;
}
CRef& CRef::operator=(CRef&& other) noexcept {
  std::swap(CRefAccess::Data(*this).object, CRefAccess::Data(other).object);
  return *this;
}
bool CRef::IsValid() const { return !CRefAccess::Data(*this).object.expired(); }
siClassID CRef::GetClassID() const {
  // The lock keeps the object alive while its kind is read. A deleted object gives the unknown
  // class, not an error.
  auto object = CRefAccess::Data(*this).object.lock();
  return object ? object->kind : siUnknownClassID;
}
bool CRef::IsA(siClassID kind) const {
  auto object = CRefAccess::Data(*this).object.lock();
  return object && sim::IsKindOf(object->kind, kind);
}
CString CRef::GetAsText() const {
  auto object = CRefAccess::Data(*this).object.lock();
  return object ? CString(object->FullName().c_str()) : CString();
}
// Compares the objects themselves, not their names. Two invalid references are equal, even if they
// once named different objects, since both lock to null.
bool CRef::operator==(const CRef& other) const {
  auto a = CRefAccess::Data(*this).object.lock();
  auto b = CRefAccess::Data(other).object.lock();
  return a == b;
}
bool CRef::operator!=(const CRef& other) const { return !(*this == other); }

// ---- CRefArray ---------------------------------------------------------

struct CRefArrayData {
  std::vector<CRef> items;
};

struct CRefArrayAccess {
  static CRefArray Of(std::vector<CRef> items) {
    CRefArray out;
    out.m_p->items = std::move(items);
    return out;
  }
};

CRefArray::CRefArray() : m_p(new CRefArrayData) {}
CRefArray::CRefArray(const CRefArray& other) : m_p(new CRefArrayData{other.m_p->items}) {}
CRefArray::~CRefArray() { delete m_p; }
CRefArray& CRefArray::operator=(const CRefArray& other) {
  if (this != &other) m_p->items = other.m_p->items;
  return *this;
}
long CRefArray::GetCount() const { return static_cast<long>(m_p->items.size()); }
void CRefArray::Add(const CRef& ref) { m_p->items.push_back(ref); }
void CRefArray::Clear() { m_p->items.clear(); }
// Returns a copy, so writing to the result does not change the array. An index out of range gives
// an invalid reference.
CRef CRefArray::operator[](long index) const {
  if (index < 0 || index >= GetCount()) return CRef();
  return m_p->items[static_cast<size_t>(index)];
}
// The first match wins, and references to deleted objects are passed over.
CRef CRefArray::GetItem(const CString& name) const {
  for (const CRef& ref : m_p->items) {
    auto object = sim::Deref(ref);
    if (object && object->name == name.GetWideString()) return ref;
  }
  return CRef();
}
// out is written only on success; on failure it keeps what it held.
CStatus CRefArray::Find(const CString& type, CRef& out) const {
  for (const CRef& ref : m_p->items) {
    auto object = sim::Deref(ref);
    if (object && object->Type() == type.GetWideString()) {
      out = ref;
      return CStatus::OK;
    }
  }
  return CStatus::Fail;
}

// ---- CValue ------------------------------------------------------------

namespace {
struct Empty {};
bool operator==(const Empty&, const Empty&) { return true; }
// A string value's characters, which lie in the value's own body, after it
// and a terminator: a string value is one block, not a body and a string's.
struct Text {
  std::wstring_view view;
  const wchar_t* c_str() const { return view.data(); }
};
bool operator==(const Text& a, const Text& b) { return a.view == b.view; }
using Storage = std::variant<Empty, Text, bool, std::int32_t, double, CRef, CValueArray, void*>;

// Drops the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2. Values beyond the range stop
// at its ends and NaN gives 0, because casting them directly would be undefined.
std::int32_t ClampToInt(double d) {
  if (std::isnan(d)) return 0;
  if (d >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (d <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(d);
}

// The shortest digits that read back the same value, laid out as %g lays out
// that many: fixed from 1e-4 up to the digits' own length, else scientific.
std::wstring FormatDouble(double d) {
  // Written in scientific form first, to learn the exponent. 10 gives "1e+01", whose exponent 1
  // selects the fixed form "10"; 1e15 stays "1e+15".
  char scientific[32];
  char* end =
      std::to_chars(std::begin(scientific), std::end(scientific), d, std::chars_format::scientific)
          .ptr;
  char* e = std::find(scientific, end, 'e');
  if (e == end) return std::wstring(scientific, end);  // inf, nan
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  // As a person writes numbers: the shortest digits that read back as the
  // same value, in fixed notation from 1e-6 up to 1e15 ("10", "0.000001",
  // "123456789012345"), in scientific notation only outside.
  if (exponent < -6 || exponent >= 15) return std::wstring(scientific, end);
  char fixed[32];
  end = std::to_chars(std::begin(fixed), std::end(fixed), d, std::chars_format::fixed).ptr;
  return std::wstring(fixed, end);
}

std::int32_t ParseInt(const Text& text) {
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  double d = std::wcstod(begin, &end);
  if (end == begin) return 0;
  return ClampToInt(d);
}
}  // namespace

// A value's body never changes once made, so copies share it: a value copied
// into an array, a grid or a context costs a count, not an allocation. What
// changes a value gives it another body.
struct CValueData {
  Storage value;
  // Starts at 1 for the value that makes the body; Share adds to it and Release takes away.
  std::atomic<long> shares{1};
};

struct CValueAccess {
  static const CValueData* Body(const CValue& value) { return value.m_p; }
};

namespace {
// A body, a string's with its characters after it.
template <class T>
CValueData* ValueBody(T value) {
  return new CValueData{std::move(value)};
}
CValueData* ValueBody(std::wstring_view text) {
  void* block = ::operator new(sizeof(CValueData) + (text.size() + 1) * sizeof(wchar_t));
  auto* characters = reinterpret_cast<wchar_t*>(static_cast<CValueData*>(block) + 1);
  std::wmemcpy(characters, text.data(), text.size());
  characters[text.size()] = L'\0';
  return new (block) CValueData{Text{std::wstring_view(characters, text.size())}};
}
void Delete(CValueData* p) {
  const bool text = std::holds_alternative<Text>(p->value);
  if (!text) return delete p;
  p->~CValueData();
  ::operator delete(p);
}
// An empty value has no body: made, moved and dropped without allocating.
const Storage& Stored(const CValueData* p) {
  static const Storage empty;
  return p ? p->value : empty;
}
CValueData* Share(CValueData* p) {
  if (p) p->shares.fetch_add(1, std::memory_order_relaxed);
  return p;
}
void Release(CValueData* p) {
  if (p && p->shares.fetch_sub(1, std::memory_order_acq_rel) == 1) Delete(p);
}
}  // namespace

CValue::CValue() : m_p(nullptr) {}
CValue::CValue(const CValue& other) : m_p(Share(other.m_p)) {}
CValue::CValue(CValue&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
// The whole text, a NUL in it too: the host refuses such text where it
// would be cut (xsisim::TextValue makes one).
CValue::CValue(const CString& value)
    : m_p(ValueBody(std::wstring_view(value.GetWideString(), value.Length()))) {}
CValue::CValue(const wchar_t* value)
    : m_p(ValueBody(value ? std::wstring_view(value) : std::wstring_view())) {}
CValue::CValue(bool value) : m_p(ValueBody(value)) {}
CValue::CValue(int value) : m_p(ValueBody(static_cast<std::int32_t>(value))) {}
CValue::CValue(long value) : m_p(ValueBody(ClampToInt(static_cast<double>(value)))) {}
CValue::CValue(double value) : m_p(ValueBody(value)) {}
CValue::CValue(const CRef& value) : m_p(ValueBody(value)) {}
CValue::CValue(const CValueArray& value) : m_p(ValueBody(value)) {}
CValue::CValue(void* value) : m_p(ValueBody(value)) {}
CValue::~CValue() { Release(m_p); }
CValue& CValue::operator=(const CValue& other) {
  if (m_p == other.m_p) return *this;
  CValueData* was = m_p;
  m_p = Share(other.m_p);
  // Last: the old body may hold the array the new value came from.
  Release(was);
  return *this;
}
CValue& CValue::operator=(CValue&& other) noexcept {
  std::swap(m_p, other.m_p);
  return *this;
}

CValue::DataType CValue::GetType() const {
  // The numbers are positions in Storage's list of alternatives, so a change to that order has to
  // be made here too.
  switch (Stored(m_p).index()) {
    case 1:
      return siString;
    case 2:
      return siBool;
    case 3:
      return siInt4;
    case 4:
      return siDouble;
    case 5:
      return siRef;
    case 6:
      return siArray;
    case 7:
      return siPtr;
    default:
      return siEmpty;
  }
}
bool CValue::IsEmpty() const { return Stored(m_p).index() == 0; }
void CValue::Clear() {
  Release(m_p);
  m_p = nullptr;
}

CString CValue::GetAsText() const {
  const Storage& v = Stored(m_p);
  if (auto s = std::get_if<Text>(&v)) return CStringAccess::Made(s->view);
  if (auto b = std::get_if<bool>(&v)) return CString(*b ? L"true" : L"false");
  if (auto i = std::get_if<std::int32_t>(&v)) return CString(std::to_wstring(*i).c_str());
  if (auto d = std::get_if<double>(&v)) return CString(FormatDouble(*d).c_str());
  if (auto r = std::get_if<CRef>(&v)) return r->GetAsText();
  if (auto a = std::get_if<CValueArray>(&v)) {
    CString out;
    for (long i = 0; i < a->GetCount(); ++i) {
      if (i > 0) out += L",";
      out += (*a)[i].GetAsText();
    }
    return out;
  }
  return CString();
}

CValue::operator bool() const {
  const Storage& v = Stored(m_p);
  if (auto b = std::get_if<bool>(&v)) return *b;
  if (auto i = std::get_if<std::int32_t>(&v)) return *i != 0;
  if (auto d = std::get_if<double>(&v)) return *d != 0.0;
  if (auto s = std::get_if<Text>(&v))
    return sim::EqualNoCase(s->view, L"true") || s->view == L"1";
  if (auto r = std::get_if<CRef>(&v)) return r->IsValid();
  if (auto p = std::get_if<void*>(&v)) return *p != nullptr;
  return false;
}
CValue::operator int() const { return static_cast<int>(static_cast<long>(*this)); }
CValue::operator long() const {
  const Storage& v = Stored(m_p);
  if (auto i = std::get_if<std::int32_t>(&v)) return *i;
  if (auto d = std::get_if<double>(&v)) return ClampToInt(*d);
  if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto s = std::get_if<Text>(&v)) return ParseInt(*s);
  return 0;
}
CValue::operator double() const {
  const Storage& v = Stored(m_p);
  if (auto d = std::get_if<double>(&v)) return *d;
  if (auto i = std::get_if<std::int32_t>(&v)) return *i;
  if (auto b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
  if (auto s = std::get_if<Text>(&v)) return std::wcstod(s->c_str(), nullptr);
  return 0.0;
}
CValue::operator CRef() const {
  if (auto r = std::get_if<CRef>(&Stored(m_p))) return *r;
  return CRef();
}
CValue::operator CValueArray() const {
  const Storage& v = Stored(m_p);
  if (auto a = std::get_if<CValueArray>(&v)) return *a;
  CValueArray out;
  if (!IsEmpty()) out.Add(*this);
  return out;
}
CValue::operator void*() const {
  if (auto p = std::get_if<void*>(&Stored(m_p))) return *p;
  return nullptr;
}
bool CValue::operator==(const CValue& other) const { return Stored(m_p) == Stored(other.m_p); }
bool CValue::operator!=(const CValue& other) const { return !(*this == other); }

// ---- CValueArray -------------------------------------------------------

// Copies share one list of items until one of them changes it or hands out
// a reference into it (a command's arguments pass through the host several
// times on their way to the callback). A list an item reference was handed
// out of, for reading or writing, is this array's alone: copies of it take
// their own, so that the reference reads and writes this array alone, as
// long as it lives. An index out of range reads an empty value that nothing
// writes; a write to one goes to a value of its own, kept with the array.
struct CValueArrayData {
  using Items = std::vector<CValue>;
  mutable std::shared_ptr<Items> items;         // null for no items
  mutable bool lent = false;                    // an item reference was handed out
  std::unique_ptr<std::deque<CValue>> scratch;  // what writes out of range reach

  const Items& View() const {
    static const Items none;
    return items ? *items : none;
  }
  Items& Own() const {
    if (!items)
      items = std::make_shared<Items>();
    else if (items.use_count() > 1)
      items = std::make_shared<Items>(*items);
    return *items;
  }
  // The item, in items of this array's own, and no copy shares them after.
  CValue& Lend(size_t index) const {
    Items& own = Own();
    lent = true;
    return own[index];
  }
  std::shared_ptr<Items> Shared() const {
    return lent && items ? std::make_shared<Items>(*items) : items;
  }
  CValue& Scratch() {
    if (!scratch) scratch = std::make_unique<std::deque<CValue>>();
    return scratch->emplace_back();
  }
};

struct CValueArrayAccess {
  static CValueArrayData& Data(CValueArray& array) {
    return *std::launder(reinterpret_cast<CValueArrayData*>(array.m_data));
  }
  static const CValueArrayData& Data(const CValueArray& array) {
    return *std::launder(reinterpret_cast<const CValueArrayData*>(array.m_data));
  }
  // Where an array's data is built.
  static void* Storage(CValueArray& array) {
    static_assert(sizeof(CValueArrayData) <= sizeof(array.m_data),
                  "an array's data does not fit its handle");
    static_assert(alignof(CValueArrayData) <= alignof(CValueArray),
                  "an array's data is aligned tighter than its handle");
    return array.m_data;
  }
};

namespace {
CValueArrayData& Held(CValueArray& array) { return CValueArrayAccess::Data(array); }
const CValueArrayData& Held(const CValueArray& array) { return CValueArrayAccess::Data(array); }
}  // namespace

CValueArray::CValueArray() { new (CValueArrayAccess::Storage(*this)) CValueArrayData; }
CValueArray::CValueArray(long count) {
  new (CValueArrayAccess::Storage(*this)) CValueArrayData;
  if (count > 0) Held(*this).Own().resize(static_cast<size_t>(count));
}
CValueArray::CValueArray(const CValueArray& other) {
  new (CValueArrayAccess::Storage(*this)) CValueArrayData{Held(other).Shared(), false, nullptr};
}
// Everything moves, the lent flag and the scratch value too: references
// handed out stay good.
CValueArray::CValueArray(CValueArray&& other) noexcept {
  CValueArrayData& from = Held(other);
  new (CValueArrayAccess::Storage(*this))
      CValueArrayData{std::move(from.items), from.lent, std::move(from.scratch)};
  from.lent = false;
}
CValueArray::~CValueArray() { Held(*this).~CValueArrayData(); }
CValueArray& CValueArray::operator=(const CValueArray& other) {
  if (this == &other) return *this;
  // References lent out point into this array's own items: they stay its.
  if (Held(*this).lent)
    Held(*this).Own() = Held(other).View();
  else
    Held(*this).items = Held(other).Shared();
  return *this;
}
CValueArray& CValueArray::operator=(CValueArray&& other) noexcept {
  CValueArrayData &mine = Held(*this), &theirs = Held(other);
  std::swap(mine.items, theirs.items);
  std::swap(mine.lent, theirs.lent);
  std::swap(mine.scratch, theirs.scratch);
  return *this;
}
long CValueArray::GetCount() const { return static_cast<long>(Held(*this).View().size()); }
void CValueArray::Add(const CValue& value) { Held(*this).Own().push_back(value); }
void CValueArray::Clear() {
  if (Held(*this).items) Held(*this).Own().clear();
}
void CValueArray::Resize(long count) {
  Held(*this).Own().resize(static_cast<size_t>(std::max(0L, count)));
}
const CValue& CValueArray::operator[](long index) const {
  static const CValue none;
  if (index < 0 || index >= GetCount()) return none;
  return Held(*this).Lend(static_cast<size_t>(index));
}
CValue& CValueArray::operator[](long index) {
  if (index < 0 || index >= GetCount()) return Held(*this).Scratch();
  return Held(*this).Lend(static_cast<size_t>(index));
}
bool CValueArray::operator==(const CValueArray& other) const {
  const CValueArrayData::Items &a = Held(*this).View(), &b = Held(other).View();
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace XSI

// ---- References to the host's objects ------------------------------------

namespace sim {

// The reference does not keep the object alive; it reads as invalid once the last owner lets go.
XSI::CRef MakeRef(const std::shared_ptr<Object>& object) { return XSI::CRefAccess::Make(object); }

// Null when the object is gone or the reference was never set. The pointer returned keeps the
// object alive while the caller holds it.
std::shared_ptr<Object> Deref(const XSI::CRef& ref) {
  return XSI::CRefAccess::Data(ref).object.lock();
}

}  // namespace sim

namespace sim::seam {
XSI::CString Str(std::wstring_view s) { return XSI::CStringAccess::Made(s); }
void CopyValues(const XSI::CValueArray& from, size_t count, std::vector<XSI::CValue>& to) {
  const std::vector<XSI::CValue>& items = XSI::Held(from).View();
  // A large grid's old bodies, released here, and the new ones, counted,
  // were last touched long ago: each is asked for a few values ahead, so
  // that their loads overlap instead of waiting one after another.
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) {
      __builtin_prefetch(XSI::CValueAccess::Body(to[i + kAhead]));
      __builtin_prefetch(XSI::CValueAccess::Body(items[i + kAhead]));
    }
    to[i] = items[i];
  }
}
XSI::CRefArray RefArray(std::vector<XSI::CRef> refs) {
  return XSI::CRefArrayAccess::Of(std::move(refs));
}
}  // namespace sim::seam
