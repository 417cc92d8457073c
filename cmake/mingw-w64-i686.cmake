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
