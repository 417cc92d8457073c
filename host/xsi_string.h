// CString and CStringArray: the host's wide-character string types.
#pragma once

#include "xsi_export.h"

namespace XSI {

class CValue;
struct CStringData;
struct CStringArrayData;

// A wide-character string, empty by default. It holds one handle to storage
// owned by the host library, so a plug-in and the host built apart agree on
// its layout; every operation runs inside the host library.
class XSIHOST_API CString {
 public:
  CString();
  CString(const wchar_t* text);  // NOLINT: literals convert, as in the host's API
  CString(const CString& other);
  CString(CString&& other) noexcept;
  // The text of a value (see CValue::GetAsText): "" for an empty value.
  explicit CString(const CValue& value);
  ~CString();
  CString& operator=(const CString& other);
  CString& operator=(CString&& other) noexcept;

  // Never null: an empty string gives L"".
  const wchar_t* GetWideString() const;
  // The text as UTF-8, valid until the string changes.
  const char* GetAsciiString() const;
  unsigned long Length() const;
  bool IsEmpty() const;
  void Clear();

  bool operator==(const CString& other) const;
  bool operator==(const wchar_t* other) const;
  bool operator!=(const CString& other) const;
  bool operator!=(const wchar_t* other) const;
  bool operator<(const CString& other) const;
  // Compares ignoring letter case (Unicode simple case folding of the host's locale).
  bool IsEqualNoCase(const CString& other) const;

  CString& operator+=(const CString& other);
  CString& operator+=(const wchar_t* other);
  CString operator+(const CString& other) const;
  CString operator+(const wchar_t* other) const;

  // Builds a string from UTF-8 text (invalid bytes become U+FFFD).
  static CString FromUtf8(const char* text);

 private:
  friend struct CStringAccess;  // the host library's side of the string
  CStringData* m_p;
};

XSIHOST_API CString operator+(const wchar_t* left, const CString& right);

// An indexed array of strings. Out-of-range reads give an empty string.
class XSIHOST_API CStringArray {
 public:
  CStringArray();
  explicit CStringArray(long count);
  CStringArray(const CStringArray& other);
  ~CStringArray();
  CStringArray& operator=(const CStringArray& other);

  long GetCount() const;
  void Add(const CString& item);
  void Clear();
  const CString& operator[](long index) const;
  CString& operator[](long index);

 private:
  CStringArrayData* m_p;
};

}  // namespace XSI
