// Export macros shared by the seam, the simulated host and the plug-ins.
//
// XSIHOST_API marks what the host library (the seam's implementation) exports
// to plug-ins and tools; XSIPLUGINCALLBACK marks a plug-in's entry points and
// item callbacks, which the host finds by their undecorated C names.
#pragma once

#if defined(_WIN32)
#if defined(XSIHOST_BUILDING)
#define XSIHOST_API __declspec(dllexport)
#else
#define XSIHOST_API __declspec(dllimport)
#endif
#define XSIPLUGINCALLBACK extern "C" __declspec(dllexport)
#else
#define XSIHOST_API __attribute__((visibility("default")))
#define XSIPLUGINCALLBACK extern "C" __attribute__((visibility("default")))
#endif

// Callbacks return the C++ status type across a C-named boundary; both sides
// are C++ built by the same compiler, so clang's C-compatibility note is noise.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
