// CRef and CRefArray: references to host objects.
#pragma once

#include "xsi_export.h"
#include "xsi_status.h"
#include "xsi_string.h"

namespace XSI {

// The kinds of host object. A wrapper accepts a reference whose object is of
// its kind or of a kind derived from it.
enum siClassID : int {
  siUnknownClassID = 0,
  siSIObjectID,
  siProjectItemID,
  siSceneItemID,
  siModelID,
  siApplicationID,
  siContextID,
  siPPGEventContextID,
  siCommandID,
  siArgumentID,
  siArgumentArrayID,
  siPluginID,
  siPluginItemID,
  siPluginRegistrarID,
  siPropertyID,
  siCustomPropertyID,
  siParameterID,
  siGridDataID,
  siPPGLayoutID,
  siPPGItemID,
  siPreferencesID,
};

struct CRefData;
struct CRefArrayData;

// A reference to a host object. It does not keep the object alive: once the
// host deletes the object (a plug-in unloaded, a property removed, a new
// scene) the reference turns invalid, and every wrapper built from it is
// invalid too. A default-built reference is invalid.
class XSIHOST_API CRef {
 public:
  CRef();
  CRef(const CRef& other);
  CRef(CRef&& other) noexcept;
  ~CRef();
  CRef& operator=(const CRef& other);
  CRef& operator=(CRef&& other) noexcept;

  // True while the referenced object exists.
  bool IsValid() const;
  // The object's kind, siUnknownClassID when invalid.
  siClassID GetClassID() const;
  // True when the object is of the kind given or of one derived from it.
  bool IsA(siClassID kind) const;
  // The object's full name ("Scene_Root.Tovarin"), empty when invalid.
  CString GetAsText() const;

  // Same object; two invalid references are equal.
  bool operator==(const CRef& other) const;
  bool operator!=(const CRef& other) const;

 private:
  friend struct CRefAccess;  // the host library's side of the handle
  // The host's reference kept in place (it is two pointers wide): making,
  // copying and dropping a handle allocates nothing.
  alignas(void*) unsigned char m_data[2 * sizeof(void*)];
};

// An indexed array of references, as the host hands out collections.
class XSIHOST_API CRefArray {
 public:
  CRefArray();
  CRefArray(const CRefArray& other);
  ~CRefArray();
  CRefArray& operator=(const CRefArray& other);

  long GetCount() const;
  void Add(const CRef& ref);
  void Clear();
  // Out of range gives an invalid reference.
  CRef operator[](long index) const;
  // The first element whose name (SIObject::GetName) equals the given name;
  // an invalid reference when none does, an empty name included.
  CRef GetItem(const CString& name) const;
  // The first element whose type (SIObject::GetType) equals the given type,
  // written to out. CStatus::OK when found; CStatus::Fail otherwise, with out
  // left as it was.
  CStatus Find(const CString& type, CRef& out) const;

 private:
  friend struct CRefArrayAccess;  // the host library's side of the array
  CRefArrayData* m_p;
};

}  // namespace XSI
