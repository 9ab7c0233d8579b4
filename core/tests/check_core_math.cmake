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

# The functions of C99's <math.h>, and the few that glibc adds.
set(math_functions
  acos asin atan atan2 cos sin tan sincos acosh asinh atanh cosh sinh tanh
  exp exp2 exp10 expm1 pow10 frexp ilogb ldexp log log10 log1p log2 logb modf
  scalb scalbn scalbln cbrt fabs hypot pow sqrt erf erfc gamma lgamma tgamma
  j0 j1 jn y0 y1 yn ceil floor nearbyint rint lrint llrint round lround
  llround trunc fmod drem remainder remquo copysign nan nextafter nexttoward
  fdim fmax fmin fma significand)
# Exact on every IEEE platform: the correctly rounded square root, and
# functions whose result is representable (or a fixed rounding of one).
set(exact_functions sqrt fabs floor ceil trunc round lround llround rint lrint llrint nearbyint
  copysign fmax fmin fdim frexp ldexp scalbn scalbln ilogb logb modf nextafter fmod remainder)
list(JOIN math_functions "|" alternatives)
# Optional leading underscore (32-bit Windows decorates C names with one),
# glibc's __name_finite aliases, and the f and l forms.
set(math_regex "^_?(__)?((${alternatives})[fl]?)(_finite)?$")

string(REPLACE "|" ";" kept_out "${KEPT_OUT}")
set(allowed ${exact_functions} ${kept_out})
set(required ${kept_out})
if(SYSTEM_MATH)
  list(APPEND allowed exp log pow)
  list(APPEND required exp log)
endif()

function(math_names out)
  set(found "")
  foreach(symbol IN LISTS ARGN)
    if(symbol MATCHES "${math_regex}")
      list(APPEND found "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found)
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed")
  endif()
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

set(errors "")

string(REPLACE "|" ";" objects "${OBJECTS}")
set(undefined "")
foreach(obj IN LISTS objects)
  run(lines ${NM} -u ${obj})
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *U ([^ ]+)$")
      list(APPEND undefined "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
math_names(referenced ${undefined})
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
