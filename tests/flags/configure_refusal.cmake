# Configures the project in a scratch directory with one floating-point flag
# put in one place, and checks that the configuration is refused with a
# message naming the flag and where it was found (EXPECT=refused), or that
# it succeeds (EXPECT=accepted).
#
#   cmake -DSOURCE_DIR=... -DSCRATCH_DIR=... -DGENERATOR=... [-DMAKE_PROGRAM=...]
#         -DC_COMPILER=... -DCXX_COMPILER=... -DEXPECT=refused|accepted
#         [-DPLACE=cache:<VAR>|env:<VAR>|toolchain:<VAR> -DFLAG=... -DFOUND_IN=<VAR>]
#         -P configure_refusal.cmake
#
# cache: the flag given as -D<VAR>=...; env: in the environment of a first
# configure (CFLAGS, CXXFLAGS, LDFLAGS); toolchain: set(<VAR> ...) in a
# toolchain file.  FOUND_IN is the variable the message must name.
foreach(var SOURCE_DIR SCRATCH_DIR GENERATOR C_COMPILER CXX_COMPILER EXPECT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

# Only the flag under test reaches the configuration.
foreach(var CFLAGS CXXFLAGS LDFLAGS CC CXX CMAKE_TOOLCHAIN_FILE CMAKE_BUILD_TYPE
            CMAKE_CONFIGURATION_TYPES CMAKE_GENERATOR)
  unset(ENV{${var}})
endforeach()

file(REMOVE_RECURSE ${SCRATCH_DIR})
file(MAKE_DIRECTORY ${SCRATCH_DIR})
set(args -S ${SOURCE_DIR} -B ${SCRATCH_DIR}/build -G ${GENERATOR}
         -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
         -DKAVO_BUILD_TESTS=OFF -DKAVO_BUILD_APPS=OFF)
if(MAKE_PROGRAM)
  list(APPEND args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()

if(DEFINED PLACE)
  if(NOT PLACE MATCHES "^(cache|env|toolchain):([A-Za-z0-9_]+)$")
    message(FATAL_ERROR "PLACE ${PLACE}: not cache:, env: or toolchain:")
  endif()
  set(kind ${CMAKE_MATCH_1})
  set(var ${CMAKE_MATCH_2})
  if(kind STREQUAL "cache")
    list(APPEND args "-D${var}=${FLAG}")
  elseif(kind STREQUAL "env")
    set(ENV{${var}} "${FLAG}")
  else()
    file(WRITE ${SCRATCH_DIR}/toolchain.cmake "set(${var} \"${FLAG}\")\n")
    list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${SCRATCH_DIR}/toolchain.cmake)
  endif()
endif()

execute_process(COMMAND ${CMAKE_COMMAND} ${args}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(log "${out}${err}")
# The message is word-wrapped by CMake; the lines naming the flags are not.
string(REGEX REPLACE "[ \t\r\n]+" " " flat "${log}")

if(EXPECT STREQUAL "accepted")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure with '${FLAG}' in ${PLACE} failed (status ${rc}):\n${log}")
  endif()
  if(DEFINED PLACE)
    message(STATUS "accepted: '${FLAG}' in ${PLACE}")
  else()
    message(STATUS "accepted: a configuration without flags")
  endif()
elseif(EXPECT STREQUAL "refused")
  if(rc EQUAL 0)
    message(FATAL_ERROR "configure with '${FLAG}' in ${PLACE} succeeded:\n${log}")
  endif()
  string(FIND "${flat}" "Kavo: a flag that changes floating-point semantics" at_message)
  string(FIND "${flat}" " ${FLAG} in ${FOUND_IN} " at_flag)
  if(at_message EQUAL -1 OR at_flag EQUAL -1)
    message(FATAL_ERROR
      "configure with '${FLAG}' in ${PLACE} failed, but not with the message naming "
      "'${FLAG} in ${FOUND_IN}':\n${log}")
  endif()
  message(STATUS "refused: '${FLAG}' in ${PLACE}, named in ${FOUND_IN}")
else()
  message(FATAL_ERROR "EXPECT=${EXPECT}: not refused or accepted")
endif()
file(REMOVE_RECURSE ${SCRATCH_DIR})
