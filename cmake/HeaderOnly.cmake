# Header-only libraries from Debian's packages as INTERFACE targets.
#
# Sources include them by their own folder (<utf8cpp/utf8.h>, <CLI/CLI.hpp>).
# A native build finds that folder under /usr/include already. A cross build
# must not see the Linux system include folder (its C library headers would
# shadow the cross compiler's), so there the target's include folder is one
# in the build tree that holds a link to the library's own folder and nothing
# else.
function(tovarin_header_only target folder package)
  if(TARGET ${target})
    return()
  endif()
  set(system_folder /usr/include/${folder})
  if(NOT EXISTS ${system_folder})
    message(FATAL_ERROR "${system_folder} not found: install the Debian package ${package} (scripts/setup.sh)")
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  if(CMAKE_CROSSCOMPILING)
    set(links ${CMAKE_BINARY_DIR}/header-only/${folder})
    file(MAKE_DIRECTORY ${links})
    file(CREATE_LINK ${system_folder} ${links}/${folder} SYMBOLIC)
    target_include_directories(${target} SYSTEM INTERFACE ${links})
  endif()
endfunction()

tovarin_header_only(tovarin::utfcpp utf8cpp libutfcpp-dev)
tovarin_header_only(tovarin::cli11 CLI libcli11-dev)
tovarin_header_only(tovarin::json nlohmann nlohmann-json3-dev)
tovarin_header_only(tovarin::boost boost libboost1.74-dev)
