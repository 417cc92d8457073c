# Cross toolchain for the 32-bit Windows build (Debian's mingw-w64, i686).
#
# The posix thread flavour of the compiler gives the full C++ thread library;
# its runtime DLLs are copied next to the binaries (see WindowsRuntime.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(TOVARIN_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TOVARIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOVARIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TOVARIN_MINGW_TRIPLE}-windres)

# Libraries, headers and packages come from the cross sysroot only; programs
# (code generators, the emulator) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TOVARIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debug information as DWARF 4: Wine's dbghelp, which the host's crash report
# asks for function names and source lines, reads that version and not the
# DWARF 5 that GCC 12 writes by default.
set(CMAKE_C_FLAGS_DEBUG_INIT "-g -gdwarf-4")
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-g -gdwarf-4")
set(CMAKE_C_FLAGS_RELWITHDEBINFO_INIT "-O2 -g -gdwarf-4 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO_INIT "-O2 -g -gdwarf-4 -DNDEBUG")
