// CValue and CValueArray: the host's variant and its array.
#pragma once

#include <cstddef>

#include "xsi_export.h"
#include "xsi_ref.h"
#include "xsi_string.h"

namespace XSI {

class CValueArray;
struct CValueData;
struct CValueArrayData;

// A variant: empty, a string, a bool, a 32-bit integer, a double, a CRef, a
// CValueArray or a raw pointer. Empty by default. A string value holding ""
// is a string, not an empty value.
//
// Conversions read the value as another type and never fail:
//   text     string as is; bool "true"/"false"; numbers in decimal; a CRef its
//            full name; an array its elements' texts joined by ","; empty and
//            pointer values "".
//   bool     bool as is; numbers non-zero; strings "true"/"1" (any case) true,
//            anything else false; a valid CRef true; a non-null pointer true.
//   integer  integers as is; doubles truncated (clamped to the 32-bit range);
//            bool 1/0; strings parsed as decimal (0 when not a number).
//   CRef     a CRef as is, anything else an invalid reference.
//   pointer  a pointer as is, anything else null.
//   array    an array as is, an empty value an empty array, anything else an
//            array of that one value.
class XSIHOST_API CValue {
 public:
  // Type codes, as the OLE Automation VARIANT codes where one exists.
  enum DataType {
    siEmpty = 0,
    siInt4 = 3,
    siDouble = 5,
    siString = 8,
    siBool = 11,
    siRef = 13,
    siPtr = 26,
    siArray = 8204,
  };

  CValue();
  CValue(const CValue& other);
  CValue(CValue&& other) noexcept;
  CValue(const CString& value);      // NOLINT
  CValue(const wchar_t* value);      // NOLINT
  CValue(bool value);                // NOLINT
  CValue(int value);                 // NOLINT
  CValue(long value);                // NOLINT: stored as a 32-bit integer
  CValue(double value);              // NOLINT
  CValue(const CRef& value);         // NOLINT
  CValue(const CValueArray& value);  // NOLINT
  CValue(void* value);               // NOLINT
  CValue(std::nullptr_t) : CValue(static_cast<void*>(nullptr)) {}  // NOLINT: a null pointer
  ~CValue();
  CValue& operator=(const CValue& other);
  CValue& operator=(CValue&& other) noexcept;

  DataType GetType() const;
  bool IsEmpty() const;
  void Clear();
  CString GetAsText() const;

  operator bool() const;
  operator int() const;
  operator long() const;
  operator double() const;
  operator CRef() const;
  operator CValueArray() const;
  operator void*() const;

  // Same type and same content (strings compared exactly, arrays element by
  // element, references by object); two empty values are equal.
  bool operator==(const CValue& other) const;
  bool operator!=(const CValue& other) const;

 private:
  friend struct CValueAccess;  // the host library's side of the value
  CValueData* m_p;
};

// An indexed array of values. CValueArray(n) holds n empty values.
// Out-of-range reads give an empty value; out-of-range writes go to a
// scratch value that is dropped.
class XSIHOST_API CValueArray {
 public:
  CValueArray();
  explicit CValueArray(long count);
  CValueArray(const CValueArray& other);
  CValueArray(CValueArray&& other) noexcept;
  ~CValueArray();
  CValueArray& operator=(const CValueArray& other);
  CValueArray& operator=(CValueArray&& other) noexcept;

  long GetCount() const;
  void Add(const CValue& value);
  void Clear();
  void Resize(long count);
  const CValue& operator[](long index) const;
  CValue& operator[](long index);
  bool operator==(const CValueArray& other) const;

 private:
  friend struct CValueArrayAccess;  // the host library's side of the array
  // The host's array kept in place (it is four pointers wide): making,
  // copying and dropping an array allocates nothing of its own.
  alignas(void*) unsigned char m_data[4 * sizeof(void*)];
};

}  // namespace XSI
