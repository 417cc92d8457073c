# cmake -DBUILD_DIR=... [-DCONFIG=...] -DBUILDS=<target>,... \
#       -DFAILS=<target>:<header>,... -P plugin_include_path.cmake
#
# Builds each target of BUILDS in the build folder BUILD_DIR and fails unless
# it builds; builds each target of FAILS and fails unless its build fails on
# the header named beside it not being found. A plug-in that fails for any
# other reason says nothing about its include path.
foreach(variable BUILD_DIR BUILDS FAILS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "plugin_include_path.cmake: ${variable} is not set")
  endif()
endforeach()

cmake_minimum_required(VERSION 3.25)

function(build_target target result output)
  set(config_args "")
  if(CONFIG)
    set(config_args --config ${CONFIG})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target} ${config_args}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

set(problems "")
string(REPLACE "," ";" builds "${BUILDS}")
foreach(target IN LISTS builds)
  build_target(${target} rc out)
  if(rc EQUAL 0)
    message(STATUS "${target}: builds, as it should")
  else()
    string(APPEND problems "${target} should build and does not:\n${out}\n")
  endif()
endforeach()

string(REPLACE "," ";" fails "${FAILS}")
foreach(pair IN LISTS fails)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 target)
  list(GET pair 1 header)
  build_target(${target} rc out)
  string(REPLACE "." "\\." header_pattern "${header}")
  # GCC: "model/host.h: No such file or directory"; clang: "'model/host.h' file not found".
  if(rc EQUAL 0)
    string(APPEND problems "${target} builds: a plug-in can include ${header}\n")
  elseif(out MATCHES "${header_pattern}'?:? (No such file or directory|file not found)")
    message(STATUS "${target}: fails, as it should: ${header} is not found")
  else()
    string(APPEND problems "${target} fails, but not on ${header} being not found:\n${out}\n")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "${problems}")
endif()
