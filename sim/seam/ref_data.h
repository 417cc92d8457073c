// What a CRef holds, and the library's way to it: the host's side of the
// handle that plug-ins see only as a pointer to an incomplete type.
#pragma once

#include <memory>
#include <new>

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
    Data(ref).object = std::move(object);
    return ref;
  }
  static CRefData& Data(CRef& ref) {
    return *std::launder(reinterpret_cast<CRefData*>(ref.m_data));
  }
  static const CRefData& Data(const CRef& ref) {
    return *std::launder(reinterpret_cast<const CRefData*>(ref.m_data));
  }
  // Where a handle's data is built.
  static void* Storage(CRef& ref) {
    static_assert(sizeof(CRefData) <= sizeof(ref.m_data), "a reference does not fit its handle");
    static_assert(alignof(CRefData) <= alignof(CRef),
                  "a reference is aligned tighter than its handle");
    return ref.m_data;
  }
};

}  // namespace XSI
