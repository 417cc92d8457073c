// CStatus: the result code of every host call and plug-in callback.
#pragma once

#include <cstdint>

#include "xsi_export.h"

namespace XSI {

// A plain 32-bit code: 0 is success, codes with the high bit set are
// failures (the HRESULT convention). Trivially copyable, so it crosses the
// plug-in boundary by value.
class CStatus {
 public:
  enum Code : std::uint32_t {
    OK = 0,
    False = 1,
    NotImpl = 0x80004001u,
    Fail = 0x80004005u,
    AccessDenied = 0x80070005u,
    MemoryError = 0x8007000Eu,
    InvalidArgument = 0x80070057u,
    Unexpected = 0x8000FFFFu,
  };

  constexpr CStatus() : m_code(OK) {}
  constexpr CStatus(Code code) : m_code(code) {}  // NOLINT: codes convert freely
  constexpr explicit CStatus(std::uint32_t code) : m_code(code) {}

  constexpr std::uint32_t GetCode() const { return m_code; }
  constexpr bool Succeeded() const { return (m_code & 0x80000000u) == 0; }
  constexpr bool operator==(const CStatus& other) const { return m_code == other.m_code; }
  constexpr bool operator!=(const CStatus& other) const { return m_code != other.m_code; }
  constexpr bool operator==(Code code) const { return m_code == code; }
  constexpr bool operator!=(Code code) const { return m_code != code; }

 private:
  std::uint32_t m_code;
};

}  // namespace XSI
