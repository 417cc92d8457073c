# The Windows build's package as its user meets it: installed, the template
# cross-compiled with the package's toolchain file and no build type, as
# own-plugin.md builds it, then run under Wine through the package's
# xsisim-wine. A crashing command put into the copy shows that the crash
# report names its source line (Wine's dbghelp reads DWARF up to version 4).
#   cmake -DBUILD=<win32 build folder> -DWORK=<scratch folder>
#         -DWINEPREFIX=<the tests' Wine prefix> -P template_win32.cmake
foreach(var BUILD WORK WINEPREFIX)
  if(NOT ${var})
    message(FATAL_ERROR "template_win32.cmake needs -D${var}=...")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
set(ENV{XSISIM_WINEPREFIX} ${WINEPREFIX})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 120)
  set(output "${out}${err}" PARENT_SCOPE)
  set(status "${rc}" PARENT_SCOPE)
endfunction()
function(need what)
  run("${what}" ${ARGN})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

need("install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
file(COPY ${prefix}/share/xsisim/template/ DESTINATION ${WORK}/mine)
file(READ ${WORK}/mine/my_plugin.cpp source)
string(REPLACE "in_reg.RegisterProperty(L\"MyProperty\");"
       "in_reg.RegisterProperty(L\"MyProperty\");\n  in_reg.RegisterCommand(L\"Boom\", L\"Boom\");"
       source "${source}")
string(APPEND source "
XSIPLUGINCALLBACK CStatus Boom_Execute(CRef&) {
  int* volatile nowhere = nullptr;
  *nowhere = 1;  // the line the report names
  return CStatus::OK;
}
")
file(WRITE ${WORK}/mine/my_plugin.cpp "${source}")
need("configure the template" ${CMAKE_COMMAND} -S ${WORK}/mine -B ${WORK}/mine/build-win32 -G Ninja
     -DCMAKE_TOOLCHAIN_FILE=${prefix}/lib/cmake/XsiSim/mingw-w64-i686.cmake
     -DXsiSim_DIR=${prefix}/lib/cmake/XsiSim)
need("build the template" ${CMAKE_COMMAND} --build ${WORK}/mine/build-win32)
set(dll ${WORK}/mine/build-win32/MyPlugin.dll)
if(NOT EXISTS ${dll})
  message(FATAL_ERROR "the build made no ${dll}")
endif()

need("the template's command" ${prefix}/bin/xsisim-wine --plugin Z:${dll} run MyCommand you)
string(FIND "${output}" "Hello, you!" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the template's command did not answer \"Hello, you!\":\n${output}")
endif()

run("the crashing command" ${prefix}/bin/xsisim-wine --plugin Z:${dll} run Boom)
if(NOT status EQUAL 70)
  message(FATAL_ERROR "the crash ended with status ${status}, not 70:\n${output}")
endif()
if(NOT output MATCHES "#0 Boom_Execute at [^\n]*my_plugin\\.cpp:[0-9]+ \\(MyPlugin\\.dll\\+0x")
  message(FATAL_ERROR "the crash report names no source line of the template:\n${output}")
endif()
message(STATUS "the Windows template builds, runs and its crash names its line:\n${output}")
