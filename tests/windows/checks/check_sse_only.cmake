# 32-bit x86: the library's own arithmetic runs on SSE2, never on the x87
# stack, whose precision the host sets.  Disassembles the library's objects
# and fails on any x87 arithmetic instruction.  (Loads and stores of the x87
# stack stay: the 32-bit calling convention returns a double in st(0), and
# those are exact at every precision.  exp, log and pow are the library's
# own, src/math/, among these objects: the same SSE2 rule holds for them.)
# Usage: cmake -DOBJDUMP=... -DOBJECTS=a.obj|b.obj|... -P check_sse_only.cmake
string(REPLACE "|" ";" objects "${OBJECTS}")
set(found "")
set(count 0)
foreach(obj IN LISTS objects)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${obj} OUTPUT_VARIABLE out
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -d ${obj} failed")
  endif()
  string(REPLACE ";" "," out "${out}")
  string(REPLACE "\n" ";" lines "${out}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *[0-9a-f]+:\t([a-z0-9]+)")
      math(EXPR count "${count} + 1")
      set(op "${CMAKE_MATCH_1}")
      if(op MATCHES "^fi?(add|sub|subr|mul|div|divr)[pls]?$" OR
         op MATCHES "^f(sqrt|prem|prem1|scale|rndint|sin|cos|sincos|ptan|patan|2xm1|yl2x|yl2xp1|xtract)$")
        get_filename_component(name ${obj} NAME)
        list(APPEND found "${name}: ${line}")
      endif()
    endif()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " found)
  message(FATAL_ERROR "x87 arithmetic in the library (build with -msse2 -mfpmath=sse):\n  ${found}")
endif()
list(LENGTH objects n)
message(STATUS "${n} objects, ${count} instructions, no x87 arithmetic")
