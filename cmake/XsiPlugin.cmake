# xsi_add_plugin(<target> <sources>...): a plug-in module the host loads,
# named <target>.so / <target>.dll (no "lib" prefix), built against the seam.

if(WIN32 AND NOT MSVC)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsRuntime.cmake)
endif()

function(xsi_add_plugin target)
  add_library(${target} MODULE ${ARGN})
  target_link_libraries(${target} PRIVATE xsihost)
  set_target_properties(${target} PROPERTIES PREFIX "")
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
