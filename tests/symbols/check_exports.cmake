# Compares the defined dynamic symbols of LIBRARY with the union of the
# lists in EXPECTED_DIR/*.txt (one symbol a line, one file per subsystem).
# Usage: cmake -DLIBRARY=... -DEXPECTED_DIR=... [-DNM=nm] -P check_exports.cmake
if(NOT NM)
  set(NM nm)
endif()
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(actual "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; every defined symbol counts, whatever its type.
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^ ]+)$")
    list(APPEND actual "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT actual)

file(GLOB lists ${EXPECTED_DIR}/*.txt)
set(expected "")
foreach(f IN LISTS lists)
  file(STRINGS ${f} names REGEX "^[^#]")
  list(APPEND expected ${names})
endforeach()
list(SORT expected)

if(NOT actual STREQUAL expected)
  set(extra ${actual})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${actual})
  message(FATAL_ERROR "Exported symbols differ.\n  unexpected: ${extra}\n  missing: ${missing}")
endif()
list(LENGTH actual n)
message(STATUS "${n} exports, as expected: ${actual}")
