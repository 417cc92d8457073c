# cmake -DLIBRARY=<host library> -DFORMAT=ELF|PE -DNM=<nm> -DOBJDUMP=<objdump>
#       -DCXXFILT=<c++filt> -P host_exports.cmake
#
# The host library's binary face is as narrow as its headers: programs and
# plug-ins import the seam (namespace XSI) and the control interface
# (namespace xsisim), never the host's internals (namespace sim). Fails,
# naming them, when the library exports a sim:: symbol; prints the count of
# its exports either way. ELF: the dynamic symbols the library defines; PE:
# the DLL's export table.
foreach(var LIBRARY FORMAT CXXFILT)
  if(NOT ${var})
    message(FATAL_ERROR "host_exports.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "host_exports.cmake: ${LIBRARY} does not exist")
endif()

if(FORMAT STREQUAL "ELF")
  execute_process(COMMAND "${NM}" -D --defined-only --format=just-symbols "${LIBRARY}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE error)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${error}")
  endif()
  string(REGEX REPLACE "\n$" "" listing "${listing}")
  string(REPLACE "\n" ";" names "${listing}")
elseif(FORMAT STREQUAL "PE")
  execute_process(COMMAND "${OBJDUMP}" -p "${LIBRARY}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE error)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}: ${error}")
  endif()
  # The export names: the rows of the name pointer table, "[   N] name".
  string(REPLACE "\n" ";" rows "${listing}")
  set(names "")
  set(in_table OFF)
  foreach(row IN LISTS rows)
    if(row MATCHES "\\[Ordinal/Name Pointer\\] Table")
      set(in_table ON)
    elseif(in_table AND row MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(in_table)
      set(in_table OFF)
    endif()
  endforeach()
else()
  message(FATAL_ERROR "host_exports.cmake: FORMAT must be ELF or PE, not ${FORMAT}")
endif()

list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "No exports read from ${LIBRARY}: the listing was not understood")
endif()

# One name a line through c++filt, which reads the Itanium names that both
# GCC on Linux and mingw-w64 give.
string(REPLACE ";" "\n" mangled "${names}")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/host_exports_mangled.txt" "${mangled}\n")
execute_process(COMMAND "${CXXFILT}" INPUT_FILE "${CMAKE_CURRENT_BINARY_DIR}/host_exports_mangled.txt"
                OUTPUT_VARIABLE demangled RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${CXXFILT} failed")
endif()
string(REPLACE "\n" ";" demangled "${demangled}")
set(internal "")
foreach(name IN LISTS demangled)
  # sim:: as a namespace of its own, not the end of xsisim::.
  if(name MATCHES "(^|[^A-Za-z0-9_])sim::")
    string(APPEND internal "  ${name}\n")
  endif()
endforeach()
if(internal)
  message(FATAL_ERROR "${LIBRARY} exports the host's internals (namespace sim):\n${internal}"
          "Mark only the seam and the control interface for export (XSIHOST_API), and keep "
          "inline functions hidden.")
endif()
message(STATUS "${LIBRARY}: ${count} exports, none of namespace sim")
