// What the host reads in a library file itself, to say why the system would
// not load it: the kind of file it is, the libraries it needs, the names it
// exports. Linux reads ELF through elfutils' libelf (binary_elf.cpp); Windows
// reads PE through the SDK's own header structures (binary_pe.cpp). A file
// that cannot be read, or reads as nonsense, gives no answer, never a crash.
#pragma once

#include <string>
#include <vector>

namespace sim {

// Why a file is the wrong kind of library for this host, from its headers
// ("it is a Windows DLL, not a Linux library"); empty when it is of this
// host's kind or of no kind known here.
std::wstring WrongKindOfLibrary(const std::wstring& path);

// Why the system loader did not load a library when a library it needs is
// missing: that library's name, the loader's words and the folders the loader
// searched, in its order. Empty when no needed library is missing.
// loaderWords is the system's reason as it gave it.
std::wstring MissingNeededLibrary(const std::wstring& path, const std::wstring& loaderWords);

#if defined(_WIN32)
// The names a loaded module exports, read from its image in memory.
std::vector<std::string> ImageExports(const void* module);
#else
// The names a library file exports (its dynamic symbols that it defines).
std::vector<std::string> FileExports(const std::wstring& path);
#endif

// The C name under an exported name that a compiler decorated or mangled:
// "XSILoadPlugin@4" and "_XSILoadPlugin@4" (__stdcall), "_Z13XSILoadPluginR..."
// (a C++ function), "?XSILoadPlugin@@YA..." (a C++ function, Microsoft's
// mangling). Empty when the name is plain.
std::string UndecoratedName(const std::string& exported);

// The name under which a library exports a C name it does not export as
// is: decorated or mangled. Empty when none of its exports is that.
std::string ExportedAs(const std::vector<std::string>& exports, const std::string& name);

}  // namespace sim
