# Shared by the checks that objects and libraries take no inexact function
# of <math.h> (check_math_imports.cmake for the library,
# core/tests/check_core_math.cmake for the retrieval core): the names of
# <math.h>, run() and math_names(), and `referenced`, the functions of
# <math.h> that the objects OBJECTS (a|b|...) reference, read with NM.
# Included by a script run with cmake -P.

# The functions of C99's <math.h>, and the few that glibc adds.
set(math_functions
  acos asin atan atan2 cos sin tan sincos acosh asinh atanh cosh sinh tanh
  exp exp2 exp10 expm1 pow10 frexp ilogb ldexp log log10 log1p log2 logb modf
  scalb scalbn scalbln cbrt fabs hypot pow sqrt erf erfc gamma lgamma tgamma
  j0 j1 jn y0 y1 yn ceil floor nearbyint rint lrint llrint round lround
  llround trunc fmod drem remainder remquo copysign nan nextafter nexttoward
  fdim fmax fmin fma significand)
list(JOIN math_functions "|" alternatives)
# Optional leading underscore (32-bit Windows decorates C names with one),
# glibc's __name_finite aliases, and the f and l forms.
set(math_regex "^_?(__)?((${alternatives})[fl]?)(_finite)?$")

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
