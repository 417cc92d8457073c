# xsi_add_plugin(<target> <sources>... [SANITIZE address|undefined...]): a
# plug-in module the host loads, named <target>.so / <target>.dll (no "lib"
# prefix), built against the seam. SANITIZE (or the cache variable
# XSI_PLUGIN_SANITIZE, for every plug-in) builds it with those sanitizers
# (GCC or Clang, Linux), for `xsisim check --sanitize`.
#
# xsi_add_check(<target> [LEVEL n] [CYCLES n] [SANITIZE address|undefined]
#               [ARGS ...]): a CTest test, check_<target>, that builds the
# plug-in and runs `xsisim check` on it (ARGS after the file), failing on
# any finding.
#
# xsi_add_plugin_tests(<target> <folder>): a CTest test, <target>_script_tests,
# that runs xsisim test on the folder's test files (test_*.py, test_*.js,
# test_*.vbs) with the built plug-in loaded anew in each case's host, and
# writes <target>_script_tests.xml (JUnit) in the build folder. Call
# enable_testing() first.
#
# xsi_plugin_exports(<target> <list file>): the module exports exactly the
# names in the list (one a line; blank lines and lines starting with # are
# skipped), through a .def file on Windows and a GNU version script elsewhere,
# both made from the list at configure time. The list's path is kept in the
# target's XSI_EXPORTS_FILE property for whatever checks the built module.

# In this tree plug-ins link the host library target itself; a project that
# found the installed package links XsiSim::xsihost (XsiSimConfig.cmake sets
# XSI_HOST_TARGET before it includes this file).
if(NOT DEFINED XSI_HOST_TARGET)
  set(XSI_HOST_TARGET xsihost)
endif()
if(WIN32 AND NOT MSVC AND NOT XSI_PACKAGE)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsRuntime.cmake)
endif()

set(XSI_PLUGIN_SANITIZE "" CACHE STRING
    "Sanitizers every xsi_add_plugin builds with (address, undefined; Linux)")

function(xsi_add_plugin target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SANITIZE")
  add_library(${target} MODULE ${arg_UNPARSED_ARGUMENTS})
  if(NOT arg_SANITIZE)
    set(arg_SANITIZE ${XSI_PLUGIN_SANITIZE})
  endif()
  if(arg_SANITIZE)
    if(WIN32)
      message(FATAL_ERROR "xsi_add_plugin(${target} SANITIZE ...): the sanitizers are Linux-only")
    endif()
    string(REPLACE ";" "," sanitizers "${arg_SANITIZE}")
    # Frames kept and lines known, so that each report names the line.
    target_compile_options(${target} PRIVATE -fsanitize=${sanitizers} -fno-omit-frame-pointer -g)
    target_link_options(${target} PRIVATE -fsanitize=${sanitizers})
    set_target_properties(${target} PROPERTIES XSI_SANITIZE "${arg_SANITIZE}")
  endif()
  target_link_libraries(${target} PRIVATE ${XSI_HOST_TARGET})
  # Only what XSIPLUGINCALLBACK marks leaves the module.
  set_target_properties(${target} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  if(XSI_PACKAGE AND NOT WIN32)
    # The host library is found where the package lies, also by ldd.
    set_target_properties(${target} PROPERTIES BUILD_RPATH "${XSI_PACKAGE_LIBDIR}"
                                               INSTALL_RPATH "${XSI_PACKAGE_LIBDIR}")
  endif()
  # A crash report gives the plug-in's source lines only where it has debug
  # information: a build that names no type (cmake -S . -B build) gets it.
  # Windows' symboliser (dbghelp, also Wine's) reads DWARF up to version 4.
  if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES AND NOT MSVC)
    target_compile_options(${target} PRIVATE -g $<$<BOOL:${WIN32}>:-gdwarf-4>)
  endif()
  if(WIN32)
    if(TARGET mingw_runtime)
      add_dependencies(${target} mingw_runtime)
    endif()
  else()
    # A unique global symbol would keep dlclose from unloading the library,
    # and the host must really unload a plug-in.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  endif()
endfunction()

function(xsi_add_plugin_tests target folder)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "xsi_add_plugin_tests: ${target} is not a target")
  endif()
  get_filename_component(folder "${folder}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR "xsi_add_plugin_tests: ${folder} is not a folder")
  endif()
  # The package's xsisim, or this tree's. A Windows build made on Linux runs
  # it under Wine (the package's xsisim-wine, this tree's emulator), which
  # reaches the build's files through its drive Z:.
  set(drive "")
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(drive "Z:")
  endif()
  if(XSI_PACKAGE)
    set(xsisim "${XSISIM_EXECUTABLE}")
    if(drive AND EXISTS "${_xsisim_prefix}/bin/xsisim-wine")
      set(xsisim "${_xsisim_prefix}/bin/xsisim-wine")
    endif()
  else()
    set(xsisim $<TARGET_FILE:xsisim>)
  endif()
  add_test(NAME ${target}_script_tests
           COMMAND ${xsisim} --no-installed-plugins test "${drive}${folder}"
                   --plugin "${drive}$<TARGET_FILE:${target}>"
                   --junit "${drive}${CMAKE_CURRENT_BINARY_DIR}/${target}_script_tests.xml")
endfunction()

function(xsi_plugin_exports target list_file)
  file(STRINGS ${list_file} lines)
  set(names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "${list_file}: \"${line}\" is not a plain C name")
    endif()
    list(APPEND names ${line})
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${list_file} names no export")
  endif()
  # Editing the list configures again, which makes both files anew.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  set_target_properties(${target} PROPERTIES XSI_EXPORTS_FILE ${list_file})

  get_target_property(module_name ${target} OUTPUT_NAME)
  if(NOT module_name)
    set(module_name ${target})
  endif()
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target})
  if(WIN32)
    list(JOIN names "\n  " body)
    # CONFIGURE writes only when the text changes, so the module does not
    # link again after every configure.
    file(CONFIGURE OUTPUT ${generated}.def @ONLY CONTENT
         "LIBRARY ${module_name}${CMAKE_SHARED_MODULE_SUFFIX}\nEXPORTS\n  ${body}\n")
    target_sources(${target} PRIVATE ${generated}.def)
  else()
    list(JOIN names ";\n    " body)
    file(CONFIGURE OUTPUT ${generated}.map @ONLY CONTENT
         "{\n  global:\n    ${body};\n  local:\n    *;\n};\n")
    target_link_options(${target} PRIVATE -Wl,--version-script=${generated}.map)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${generated}.map)
  endif()
endfunction()

# The xsisim a check runs: the installed package's (its Wine wrapper for a
# Windows build), or this tree's.
function(xsi_add_check target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LEVEL;CYCLES" "SANITIZE;ARGS")
  if(XSI_PACKAGE)
    set(xsisim ${XSISIM_CHECK_COMMAND})
  else()
    set(xsisim $<TARGET_FILE:xsisim>)
  endif()
  set(args --no-installed-plugins check $<TARGET_FILE:${target}>)
  if(arg_LEVEL)
    list(APPEND args --level ${arg_LEVEL})
  endif()
  if(arg_CYCLES)
    list(APPEND args --cycles ${arg_CYCLES})
  endif()
  if(NOT arg_SANITIZE)
    get_target_property(arg_SANITIZE ${target} XSI_SANITIZE)
  endif()
  if(arg_SANITIZE)
    list(GET arg_SANITIZE 0 sanitizer)
    list(APPEND args --sanitize ${sanitizer})
  endif()
  list(APPEND args ${arg_ARGS})
  # The plug-in is built first, as the check of a fresh build should be.
  add_test(NAME build_${target}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${target})
  set_tests_properties(build_${target} PROPERTIES FIXTURES_SETUP xsi_built_${target})
  add_test(NAME check_${target} COMMAND ${xsisim} ${args})
  set_tests_properties(check_${target} PROPERTIES FIXTURES_REQUIRED xsi_built_${target})
endfunction()
