# cmake -DROOT=<source folder> -P tool_includes.cmake
#
# The tools (cli/, tests/, fuzz/, bench/) reach the host through its control
# interface, xsisim/control.h with the types it includes, and the seam; every
# other header under sim/ is the host's own. The readers and the symboliser
# of binary/ lie outside sim/ so that the host and the tools both use them. Fails, naming each one, when a tool's #include names such a
# header: by its path from the including file's folder, or by the end of its
# path under sim/ as an include folder would find it ("host.h",
# "model/host.h", "sim/model/host.h").
#
# tests/build_checks/ is left out: its sources include host headers on
# purpose, to check that a plug-in cannot.
if(NOT ROOT OR NOT IS_DIRECTORY "${ROOT}/sim")
  message(FATAL_ERROR "tool_includes.cmake: ROOT must be the source folder (holding sim/)")
endif()
set(tool_folders cli tests fuzz bench)
set(left_out "tests/build_checks/")
set(allowed "sim/include/xsisim/control.h" "sim/include/xsisim/log_entry.h")

cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE host_headers RELATIVE "${ROOT}" "${ROOT}/sim/*.h" "${ROOT}/sim/*.hpp")
list(REMOVE_ITEM host_headers ${allowed})

set(sources "")
foreach(folder IN LISTS tool_folders)
  file(GLOB_RECURSE found RELATIVE "${ROOT}"
       "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.hpp" "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.cc")
  list(APPEND sources ${found})
endforeach()
list(FILTER sources EXCLUDE REGEX "^${left_out}")
if(NOT sources)
  message(FATAL_ERROR "tool_includes.cmake: no tool sources under ${ROOT}")
endif()

set(problems "")
foreach(source IN LISTS sources)
  file(STRINGS "${ROOT}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  get_filename_component(folder "${source}" DIRECTORY)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
      continue()
    endif()
    set(include "${CMAKE_MATCH_1}")
    set(named "")
    # Beside the including file first, as the compiler looks for a "..." include.
    get_filename_component(beside "${ROOT}/${folder}/${include}" ABSOLUTE)
    if(EXISTS "${beside}" AND NOT IS_DIRECTORY "${beside}")
      file(RELATIVE_PATH beside "${ROOT}" "${beside}")
      if(beside IN_LIST host_headers)
        set(named "${beside}")
      endif()
    else()
      string(LENGTH "/${include}" tail_length)
      foreach(header IN LISTS host_headers)
        string(LENGTH "${header}" length)
        set(tail "")
        if(length GREATER tail_length)
          math(EXPR start "${length} - ${tail_length}")
          string(SUBSTRING "${header}" ${start} -1 tail)
        endif()
        if(header STREQUAL include OR tail STREQUAL "/${include}")
          set(named "${header}")
          break()
        endif()
      endforeach()
    endif()
    if(named)
      string(APPEND problems "  ${source}: #include \"${include}\" is ${named}\n")
    endif()
  endforeach()
endforeach()

list(LENGTH sources count)
if(problems)
  message(FATAL_ERROR "Tools include the host's own headers (only xsisim/control.h is theirs):\n${problems}")
endif()
message(STATUS "${count} tool sources include no header of the host's own")
