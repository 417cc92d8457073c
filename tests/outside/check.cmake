# Installs the build into a scratch prefix, builds the plug-in in this folder
# against it as another project would, and reloads that plug-in through the
# installed Tovarin in the installed xsisim, running its command after the load.
#   cmake -DBUILD=<build folder> -DWORK=<scratch folder> -DSOURCE=<this folder>
#         -DSUFFIX=<a module's file suffix> -P check.cmake
foreach(var BUILD WORK SOURCE SUFFIX)
  if(NOT ${var})
    message(FATAL_ERROR "check.cmake needs -D${var}=...")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
run("configure" ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Debug)
run("build" ${CMAKE_COMMAND} --build ${WORK}/build)
set(plugin ${WORK}/build/Outside${SUFFIX})
if(NOT EXISTS ${plugin})
  message(FATAL_ERROR "the build made no ${plugin}")
endif()
# ldd finds the host library where the package lies.
run("ldd" ldd ${plugin})
if(output MATCHES "not found")
  message(FATAL_ERROR "the plug-in's libraries are not all found:\n${output}")
endif()
# The installed xsisim starts with the installed Tovarin: no --plugin.
run("xsisim" ${prefix}/bin/xsisim
    run Tovarin ${plugin} "Application.OutsideGreet()" JScript true)
foreach(expected "outside: hello from a plug-in built outside the tree" "Outside")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "xsisim did not print \"${expected}\":\n${output}")
  endif()
endforeach()
message(STATUS "built outside and reloaded through Tovarin:\n${output}")

# The installed template: copied, built as it comes, its command and its
# page work.
set(template ${prefix}/share/xsisim/template)
if(NOT EXISTS ${template}/CMakeLists.txt OR NOT EXISTS ${template}/my_plugin.cpp)
  message(FATAL_ERROR "the package holds no plug-in template in ${template}")
endif()
file(COPY ${template}/ DESTINATION ${WORK}/mine)
# Configured as the README does, with no build type: the plug-in still has
# the debug information a crash report's source lines come from.
run("configure the template" ${CMAKE_COMMAND} -S ${WORK}/mine -B ${WORK}/mine/build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_FLAGS=-Wall\ -Wextra\ -Werror)
run("build the template" ${CMAKE_COMMAND} --build ${WORK}/mine/build)
set(mine ${WORK}/mine/build/MyPlugin${SUFFIX})
run("the template's sections" readelf -S --wide ${mine})
if(NOT output MATCHES "\\.debug_info")
  message(FATAL_ERROR "the template built with no build type has no debug information:\n${output}")
endif()
run("the template's command" ${prefix}/bin/xsisim --plugin ${mine} run MyCommand you)
string(FIND "${output}" "Hello, you!" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the template's command did not answer \"Hello, you!\":\n${output}")
endif()
file(WRITE ${WORK}/mine/page.txt "set greeting hi there\npress greet\nquit\n")
run("the template's page" ${prefix}/bin/xsisim --plugin ${mine} page MyProperty
    --actions ${WORK}/mine/page.txt)
string(FIND "${output}" "// INFO : hi there" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the template's page did not greet:\n${output}")
endif()
# Its own script test, through ctest as its user runs it.
run("the template's ctest" ${CMAKE_CTEST_COMMAND} --test-dir ${WORK}/mine/build --output-on-failure)
string(FIND "${output}" "MyPlugin_script_tests" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the template's ctest ran no script test:\n${output}")
endif()
if(NOT EXISTS ${WORK}/mine/build/MyPlugin_script_tests.xml)
  message(FATAL_ERROR "the template's script test wrote no JUnit file")
endif()
message(STATUS "the template builds and runs:\n${output}")

# The template passes the check's default level clean: every command,
# property, page, parameter and button driven, reloaded ten times.
run("the template's check" ${prefix}/bin/xsisim --no-installed-plugins check ${mine})
string(FIND "${output}" "reloads cleanly: 10 cycles of load and unload" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the template did not pass the check clean:\n${output}")
endif()
message(STATUS "the template passes the check:\n${output}")

# One line in the template's CMakeLists (xsi_add_check) makes `ctest` in its
# build folder build it and check it.
run("ctest in the template's build" ${CMAKE_CTEST_COMMAND} --test-dir ${WORK}/mine/build
    --output-on-failure)
foreach(expected "check_MyPlugin" "100% tests passed")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "ctest in the template's build did not say \"${expected}\":\n${output}")
  endif()
endforeach()
message(STATUS "ctest checks the template:\n${output}")
