# run_paths: no program or module of the build has an empty entry in its
# run path, which the loader takes as the current folder, so that a library
# lying where xsisim is started is never loaded in place of the host's.
#   cmake -DREADELF=<readelf> -DFILES=<file;file...> -P run_paths.cmake
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${READELF} -d ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf -d ${file} failed (${rc}): ${err}")
  endif()
  if(out MATCHES "R(UN)?PATH\\)[^\n]*\\[([^]\n]*)\\]")
    set(path "${CMAKE_MATCH_2}")
    if(path MATCHES "(^:|::|:$)" OR path STREQUAL "")
      message(FATAL_ERROR "${file} has an empty entry in its run path [${path}]: the loader "
                          "would search the current folder")
    endif()
    message(STATUS "${file}: [${path}]")
  endif()
endforeach()
