# The retrieval core takes its exp and log from the library's own math
# (src/math/, linked in), not from the C library, so that its results are
# the same bits on every platform.  Checks the core's objects and the shared
# library of the C API:
# - every function of <math.h> the objects reference is an exact one (its
#   result is the one correctly rounded value on every platform: sqrt,
#   fabs, floor, ...) or one of KEPT_OUT, the functions the core's promise
#   of the same bits leaves out (docs/c-api.md names them); and every name
#   of KEPT_OUT is referenced, so the list cannot go stale;
# - ELF: the shared library imports no other function of <math.h>;
# - PE: its import table names none at all (MinGW links them statically
#   from its runtime; what is linked in is what the objects reference).
# With SYSTEM_MATH=ON (a KAVO_SYSTEM_MATH build) exp and log are the C
# library's, as the library's: the objects must reference them.
# Usage: cmake -DFORMAT=elf|pe -DNM=... -DOBJECTS=a.o|b.o|... -DLIBRARY=...
#              [-DOBJDUMP=...] [-DKEPT_OUT=cos|...] [-DSYSTEM_MATH=ON|OFF]
#              -P check_core_math.cmake

include(${CMAKE_CURRENT_LIST_DIR}/../../tests/symbols/math_symbols.cmake)

# Exact on every IEEE platform: the correctly rounded square root, and
# functions whose result is representable (or a fixed rounding of one).
set(exact_functions sqrt fabs floor ceil trunc round lround llround rint lrint llrint nearbyint
  copysign fmax fmin fdim frexp ldexp scalbn scalbln ilogb logb modf nextafter fmod remainder)

string(REPLACE "|" ";" kept_out "${KEPT_OUT}")
set(allowed ${exact_functions} ${kept_out})
set(required ${kept_out})
if(SYSTEM_MATH)
  list(APPEND allowed exp log pow)
  list(APPEND required exp log)
endif()

set(errors "")

set(unexpected ${referenced})
list(REMOVE_ITEM unexpected ${allowed})
if(unexpected)
  string(APPEND errors "the core's objects reference [${unexpected}] of the C library, "
         "which may round differently on another platform\n")
endif()
set(missing ${required})
list(REMOVE_ITEM missing ${referenced})
if(missing)
  string(APPEND errors "the core's objects do not reference [${missing}]: "
         "not the functions expected (KEPT_OUT, or KAVO_SYSTEM_MATH's exp and log)\n")
endif()

if(FORMAT STREQUAL "elf")
  run(lines ${NM} -D --undefined-only ${LIBRARY})
  set(imports "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ +[A-Za-z] ([^ @]+)(@+([^ ]+))?$")
      list(APPEND imports "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  math_names(imported ${imports})
  set(unexpected ${imported})
  list(REMOVE_ITEM unexpected ${allowed})
  if(unexpected)
    string(APPEND errors "${LIBRARY} imports [${unexpected}] of <math.h>\n")
  endif()
elseif(FORMAT STREQUAL "pe")
  run(lines ${OBJDUMP} -p ${LIBRARY})
  set(dll "")
  set(imports "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^\tDLL Name: (.+)$")
      set(dll "${CMAKE_MATCH_1}")
    elseif(dll AND line MATCHES "^\t[0-9a-fA-F]+\t +[0-9]+ +([^ ]+)$")
      list(APPEND imports "${CMAKE_MATCH_1}")
    elseif(line STREQUAL "")
      set(dll "")
    endif()
  endforeach()
  if(NOT imports)
    string(APPEND errors "no imported function found in ${LIBRARY}\n")
  endif()
  math_names(imported ${imports})
  if(imported)
    string(APPEND errors "${LIBRARY} imports [${imported}] of <math.h>\n")
  endif()
else()
  message(FATAL_ERROR "FORMAT must be elf or pe")
endif()

if(errors)
  message(FATAL_ERROR "${errors}")
endif()
list(LENGTH objects n)
message(STATUS "${n} core objects reference [${referenced}] of <math.h>; kept out of the "
               "same bits: [${kept_out}]; ${LIBRARY} imports [${imported}]")
