# The library takes no mathematical function from the C library: its exp,
# log and pow are its own (src/math/), the same code and the same bits on
# every platform.  Checks, for the library's objects and the linked library:
# - no object references a function of <math.h> (exp, log, pow, sqrt, ...,
#   their float and long double forms, glibc's __*_finite aliases), so none
#   can be linked in from a static C runtime either (MinGW's libmingwex);
# - ELF: the shared library imports none (nm -D --undefined-only) and does
#   not need libm (readelf -d); reports the newest GLIBC_ version it needs;
# - PE: the import table names none (objdump -p).
# With SYSTEM_MATH=ON (a KAVO_SYSTEM_MATH build) the objects must reference
# exactly exp, log and pow instead, and an ELF library must import exactly
# those and need libm: the option really gives the C library's functions.
# Usage: cmake -DFORMAT=elf|pe -DNM=... -DOBJECTS=a.o|b.o|... -DLIBRARY=...
#              [-DREADELF=...] [-DOBJDUMP=...] [-DSYSTEM_MATH=ON|OFF]
#              -P check_math_imports.cmake

include(${CMAKE_CURRENT_LIST_DIR}/math_symbols.cmake)

if(SYSTEM_MATH)
  set(expected exp log pow)
else()
  set(expected "")
endif()

set(errors "")

if(NOT referenced STREQUAL expected)
  string(APPEND errors "the library's objects reference the C library's [${referenced}], "
         "expected [${expected}]\n")
endif()

if(FORMAT STREQUAL "elf")
  run(lines ${NM} -D --undefined-only ${LIBRARY})
  set(imports "")
  set(glibc "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ +[A-Za-z] ([^ @]+)(@+([^ ]+))?$")
      list(APPEND imports "${CMAKE_MATCH_1}")
      if(CMAKE_MATCH_3 MATCHES "^GLIBC_([0-9.]+)$")
        list(APPEND glibc "${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()
  math_names(imported ${imports})
  if(NOT imported STREQUAL expected)
    string(APPEND errors "${LIBRARY} imports [${imported}], expected [${expected}]\n")
  endif()
  set(newest "none")
  foreach(version IN LISTS glibc)
    if(newest STREQUAL "none" OR version VERSION_GREATER newest)
      set(newest "${version}")
    endif()
  endforeach()

  run(lines ${READELF} -d ${LIBRARY})
  set(needs_libm OFF)
  set(needed "")
  foreach(line IN LISTS lines)
    if(line MATCHES "\\(NEEDED\\).*\\[(.+)\\]")
      list(APPEND needed "${CMAKE_MATCH_1}")
      if(CMAKE_MATCH_1 MATCHES "^libm\\.so")
        set(needs_libm ON)
      endif()
    endif()
  endforeach()
  if(needs_libm AND NOT SYSTEM_MATH)
    string(APPEND errors "${LIBRARY} needs libm: ${needed}\n")
  elseif(NOT needs_libm AND SYSTEM_MATH)
    string(APPEND errors "${LIBRARY} does not need libm (${needed}), but KAVO_SYSTEM_MATH "
           "takes exp, log and pow from it\n")
  endif()
  set(summary "imports [${imported}] of <math.h>, needs ${needed}, newest GLIBC_${newest}")
elseif(FORMAT STREQUAL "pe")
  run(lines ${OBJDUMP} -p ${LIBRARY})
  set(dll "")
  set(imports "")
  set(dlls "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^\tDLL Name: (.+)$")
      set(dll "${CMAKE_MATCH_1}")
      list(APPEND dlls "${dll}")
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
  # MinGW links exp, log and pow from its static runtime, not from msvcrt:
  # no import either way.
  if(imported)
    string(APPEND errors "${LIBRARY} imports [${imported}] of <math.h>\n")
  endif()
  list(LENGTH imports n)
  set(summary "${n} imported functions from ${dlls}, none of <math.h>")
else()
  message(FATAL_ERROR "FORMAT must be elf or pe")
endif()

if(errors)
  message(FATAL_ERROR "${errors}")
endif()
list(LENGTH objects n)
if(SYSTEM_MATH)
  set(math "KAVO_SYSTEM_MATH: the C library's exp, log and pow")
else()
  set(math "the library's own exp, log and pow")
endif()
message(STATUS "${math}; ${n} objects reference [${referenced}] of <math.h>; "
               "${LIBRARY}: ${summary}")
