// What a CRef holds, and the library's way to it: the host's side of the
// handle that plug-ins see only as a pointer to an incomplete type.
#pragma once

#include <memory>

#include "model/objects.h"
#include "xsi.h"

namespace XSI {

// A weak reference, so deleted objects read as invalid.
struct CRefData {
  std::weak_ptr<sim::Object> object;
};

// The host library's way into a reference's handle, which plug-ins never see.
struct CRefAccess {
  static CRef Make(std::weak_ptr<sim::Object> object) {
    CRef ref;
    ref.m_p->object = std::move(object);
    return ref;
  }
  static const CRefData& Data(const CRef& ref) { return *ref.m_p; }
};

}  // namespace XSI
