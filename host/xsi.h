// The host's SDK as a plug-in sees it: include this one header.
//
// A plug-in is built against this folder and nothing else, and may rely on
// this much:
//  (1) The host calls a plug-in on one thread only, and the plug-in calls the
//      host back on that thread, from inside one of its callbacks. Nothing
//      here is safe to call from another thread.
//  (2) Every callback gets its context or registrar as a reference; the
//      objects behind references belong to the host, which may delete them
//      between callbacks (an unload, a new scene). A reference to a deleted
//      object reads as invalid; it never dangles. Keep data across callbacks
//      in the item's user data, not in host objects.
//  (3) Values and strings (CValue, CString and their arrays) are the
//      plug-in's own copies; wrappers hold a reference and the kind they
//      accept, never a copy of the object's state (see xsi_objects.h).
//  (4) The classes are exported from the host library with their layout
//      fixed and no standard library members, so a plug-in and a host built
//      separately still agree: a value class (CString, CValue, CRef and
//      their arrays) holds one pointer to data the host library allocates
//      and frees; a wrapper (CBase and every class derived from it) holds a
//      CRef and the kind it accepts; CStatus holds a 32-bit code, and
//      CScriptErrorDescriptor a CStatus, a CString and a line number.
//  (5) Items are registered from XSILoadPlugin, through the registrar it
//      is given.
#pragma once

#include "xsi_decl.h"
#include "xsi_export.h"
#include "xsi_objects.h"
#include "xsi_ref.h"
#include "xsi_status.h"
#include "xsi_string.h"
#include "xsi_value.h"
