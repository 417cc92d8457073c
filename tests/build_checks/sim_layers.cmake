# cmake -DROOT=<source folder> -P sim_layers.cmake
#
# The simulated host is a stack: each subfolder of sim/ includes only its
# own headers and those of the floors below it, so no include runs back up
# and no two folders need each other. The floors, bottom first, are
# `floors` below; sim/README.md says what each holds.
#
# Fails, naming each include, when a file includes a header of a floor above
# its own, or when sim/ has a subfolder that is not on a floor (a new folder
# takes its place here first).
if(NOT ROOT OR NOT IS_DIRECTORY "${ROOT}/sim")
  message(FATAL_ERROR "sim_layers.cmake: ROOT must be the source folder (holding sim/)")
endif()
cmake_minimum_required(VERSION 3.25)

set(floors include platform model pages scripting host seam control)

file(GLOB entries RELATIVE "${ROOT}/sim" "${ROOT}/sim/*")
set(problems "")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${ROOT}/sim/${entry}" AND NOT entry IN_LIST floors)
    string(APPEND problems "  sim/${entry}/ is on no floor of the stack (sim_layers.cmake)\n")
  endif()
endforeach()

# The floor of a header an include names: by its path from the including
# file's folder, else by its path under sim/ or sim/include/ as the host's
# include folders find it. Empty for a header outside sim/ (the seam, the
# standard library, third-party headers).
function(floor_of_include folder include out)
  set(found "")
  if(EXISTS "${ROOT}/sim/${folder}/${include}")
    set(found "${folder}")
  elseif(EXISTS "${ROOT}/sim/${include}" AND include MATCHES "^([^/]+)/")
    set(found "${CMAKE_MATCH_1}")
  elseif(EXISTS "${ROOT}/sim/include/${include}")
    set(found include)
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(count 0)
foreach(floor IN LISTS floors)
  list(FIND floors ${floor} level)
  file(GLOB_RECURSE sources RELATIVE "${ROOT}/sim/${floor}"
       "${ROOT}/sim/${floor}/*.h" "${ROOT}/sim/${floor}/*.cpp")
  foreach(source IN LISTS sources)
    math(EXPR count "${count} + 1")
    get_filename_component(sub "${source}" DIRECTORY)
    set(folder "${floor}")
    if(sub)
      set(folder "${floor}/${sub}")
    endif()
    file(STRINGS "${ROOT}/sim/${floor}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        continue()
      endif()
      set(include "${CMAKE_MATCH_1}")
      floor_of_include("${folder}" "${include}" target)
      if(NOT target OR NOT target IN_LIST floors)
        continue()
      endif()
      list(FIND floors ${target} target_level)
      if(target_level GREATER level)
        string(APPEND problems
               "  sim/${floor}/${source}: #include \"${include}\" reaches up from ${floor} to ${target}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  string(REPLACE ";" " < " order "${floors}")
  message(FATAL_ERROR "sim/ is not stacked one way (floors: ${order}):\n${problems}")
endif()
message(STATUS "${count} sources of sim/ include only their own floor and the floors below")
