// Parameter values as a parameter of a given type stores them.
#pragma once

#include "xsi.h"

namespace sim {

// A value as a parameter of that type stores it: text for strings, bool,
// 32-bit integer or double; other types unchanged.
XSI::CValue ConvertToType(const XSI::CValue& value, XSI::CValue::DataType type);

}  // namespace sim
