# cmake -DROOT=<source folder> -P cli_layers.cmake
#
# The command-line host is a stack, like the simulated host: each subfolder
# of cli/ includes only its own headers and those of the floors below it
# (cli/README.md says what each floor holds). The actions share a floor:
# none includes another's headers, so each can change alone. Floors, bottom
# first, peers on one floor joined by "|"; "." is cli/ itself, the top:
#
#   text < os < child < shape < action < run|plugins|page|watch|check|diff|test < .
#
# Fails, naming each include, when a file includes a header of a floor above
# its own or of another folder on its floor, or when cli/ has a subfolder
# that is not on a floor (a new folder takes its place here first).
if(NOT ROOT OR NOT IS_DIRECTORY "${ROOT}/cli")
  message(FATAL_ERROR "cli_layers.cmake: ROOT must be the source folder (holding cli/)")
endif()
cmake_minimum_required(VERSION 3.25)

set(floors text os child shape action "run|plugins|page|watch|check|diff|test" ".")

# The floor (its index) of each folder.
set(folders "")
set(index 0)
foreach(floor IN LISTS floors)
  string(REPLACE "|" ";" peers "${floor}")
  foreach(peer IN LISTS peers)
    set(level_${peer} ${index})
    list(APPEND folders ${peer})
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()

file(GLOB entries RELATIVE "${ROOT}/cli" "${ROOT}/cli/*")
set(problems "")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${ROOT}/cli/${entry}" AND NOT entry IN_LIST folders)
    string(APPEND problems "  cli/${entry}/ is on no floor of the stack (cli_layers.cmake)\n")
  endif()
endforeach()

# The folder of cli/ a header lies in ("." for cli/ itself), by its path from
# the including file's folder, else from cli/ as the include folders find
# it. Empty for a header outside cli/.
function(folder_of_include from include out)
  set(found "")
  if(EXISTS "${ROOT}/cli/${from}/${include}")
    set(path "${from}/${include}")
  elseif(EXISTS "${ROOT}/cli/${include}")
    set(path "${include}")
  else()
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(path "${ROOT}/cli/${path}" ABSOLUTE)
  file(RELATIVE_PATH path "${ROOT}/cli" "${path}")
  if(path MATCHES "^([^/]+)/")
    set(found "${CMAKE_MATCH_1}")
  else()
    set(found ".")
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE "${ROOT}/cli" "${ROOT}/cli/*.h" "${ROOT}/cli/*.cpp")
set(count 0)
foreach(source IN LISTS sources)
  math(EXPR count "${count} + 1")
  get_filename_component(from "${source}" DIRECTORY)
  if(from MATCHES "^([^/]+)")
    set(folder "${CMAKE_MATCH_1}")
  else()
    set(folder ".")
  endif()
  if(NOT folder IN_LIST folders)
    continue()  # said above
  endif()
  if(NOT from)
    set(from ".")
  endif()
  file(STRINGS "${ROOT}/cli/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(include "${CMAKE_MATCH_1}")
    folder_of_include("${from}" "${include}" target)
    if(NOT target OR target STREQUAL folder OR NOT target IN_LIST folders)
      continue()
    endif()
    if(level_${target} GREATER level_${folder})
      string(APPEND problems
             "  cli/${source}: #include \"${include}\" reaches up from ${folder} to ${target}\n")
    elseif(level_${target} EQUAL level_${folder})
      string(APPEND problems
             "  cli/${source}: #include \"${include}\" reaches across from ${folder} to ${target}\n")
    endif()
  endforeach()
endforeach()

if(problems)
  string(REPLACE ";" " < " order "${floors}")
  message(FATAL_ERROR "cli/ is not stacked one way (floors: ${order}):\n${problems}")
endif()
message(STATUS "${count} sources of cli/ include only their own floor and the floors below")
