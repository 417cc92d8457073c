# What the Windows build needs beyond the compiler: the mingw runtime DLLs next
# to the binaries, and Wine to run them when the build machine is not Windows.
#
# libgcc and libstdc++ are linked as DLLs, not statically: a plug-in DLL may
# throw from XSILoadPlugin and the host DLL catch it, which needs one unwinder
# and one exception runtime shared by every module of the process.

# Windows names a DLL as it is: xsihost.dll, not libxsihost.dll.
set(CMAKE_SHARED_LIBRARY_PREFIX "")

set(_tovarin_runtime_dlls libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
set(TOVARIN_RUNTIME_DLLS "")
foreach(dll IN LISTS _tovarin_runtime_dlls)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE _path
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  # The compiler echoes the bare name back when it has no such file.
  if(IS_ABSOLUTE "${_path}" AND EXISTS "${_path}")
    get_filename_component(_path "${_path}" REALPATH)
    list(APPEND TOVARIN_RUNTIME_DLLS "${_path}")
  elseif(dll STREQUAL "libwinpthread-1.dll")
    # The compiler's own search path does not always cover the sysroot.
    find_file(_winpthread libwinpthread-1.dll PATH_SUFFIXES lib bin NO_CACHE)
    if(_winpthread)
      list(APPEND TOVARIN_RUNTIME_DLLS "${_winpthread}")
    endif()
  endif()
endforeach()
if(NOT TOVARIN_RUNTIME_DLLS)
  message(WARNING "No mingw runtime DLLs found; the programs will not start without them.")
endif()

# Copied at configure time so that the folder is complete from the start, and
# by a target so that a build after cleaning the folder puts them back.
file(COPY ${TOVARIN_RUNTIME_DLLS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
add_custom_target(mingw_runtime ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TOVARIN_RUNTIME_DLLS} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  COMMENT "Copying the mingw runtime DLLs"
  VERBATIM)

# Tests and other programs run through Wine with a prefix of this build's own.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(TOVARIN_WINE wine)
  if(TOVARIN_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh ${PROJECT_BINARY_DIR}/.wine)
  else()
    message(WARNING "wine not found: the Windows tests can be built but not run here.")
  endif()
endif()
