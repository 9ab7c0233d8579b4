# Outputs are written whole or not at all: a run that fails at its last
# file, and one stopped by SIGTERM once a temporary exists, each leave the
# previous outputs byte for byte as they were and no temporary behind.  The
# failure and the signal come from the program's test hooks, at a named
# point, never from a timed kill:
#   KAVO_RETRIEVE_TEST_FAIL_AT=FILE  the series fails when the profile of
#                                    raw file FILE reaches the outputs;
#   KAVO_RETRIEVE_TEST_SIGTERM=NAME  SIGTERM is raised as soon as the
#                                    temporary of output NAME exists.
# Also: the exit status 4 of a series with files skipped, a standard output
# that cannot be written (/dev/full), and the outputs checked before any
# input is read.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/run_helpers.cmake)

# run_env(VARIABLE VALUE STATUS ARGS...): kr() with one environment
# variable set; STATUS "signal" expects the process to end by SIGTERM.
function(run_env variable value expect)
  set(ENV{${variable}} "${value}")
  execute_process(COMMAND ${PROGRAM} ${ARGN} WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  unset(ENV{${variable}})
  if(expect STREQUAL "signal")
    # A process ended by a signal has no exit status: CMake names the signal.
    if(rc MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${variable}=${value} kavo-retrieve ${ARGN}: exit ${rc}, expected SIGTERM\n${out}\n${err}")
    endif()
  elseif(NOT rc EQUAL expect)
    message(FATAL_ERROR "${variable}=${value} kavo-retrieve ${ARGN}: exit ${rc}, expected ${expect}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# The files of dir as they are: names and hashes, temporaries included.
function(snapshot dir var)
  file(GLOB names RELATIVE ${dir} ${dir}/* ${dir}/.*)
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(s "")
  foreach(f IN LISTS names)
    if(NOT IS_DIRECTORY ${dir}/${f})
      file(SHA256 ${dir}/${f} h)
      string(APPEND s "${f} ${h}\n")
    endif()
  endforeach()
  set(${var} "${s}" PARENT_SCOPE)
endfunction()

function(expect_unchanged dir before what)
  snapshot(${dir} after)
  if(NOT after STREQUAL before)
    message(FATAL_ERROR "${what} changed the outputs:\nbefore:\n${before}\nafter:\n${after}")
  endif()
endfunction()

kr(0 --write-synthetic-series ${WORK}/night --count 4 --bins 2000 --noise-seed 2)
file(GLOB raw RELATIVE ${WORK}/night ${WORK}/night/*)
list(SORT raw)
list(GET raw -1 last)

# A series to every output, then again with other settings, stopped.
file(MAKE_DIRECTORY ${WORK}/out)
set(outputs --netcdf out/s.nc --quicklook out/s.png --csv out/s.csv --quiet)
kr(0 night ${outputs})
snapshot(${WORK}/out good)
if(NOT good MATCHES "s.csv .*s.nc .*s.png ")
  message(FATAL_ERROR "the series wrote:\n${good}")
endif()

run_env(KAVO_RETRIEVE_TEST_FAIL_AT ${last} 1 night ${outputs} --z-ref 5)
expect("${err}" "night/${last}: the run fails here")
expect_unchanged(${WORK}/out "${good}" "a series failing at its last file")

foreach(name s.nc s.csv s.png)
  run_env(KAVO_RETRIEVE_TEST_SIGTERM ${name} signal night ${outputs} --z-ref 5 -j 3)
  expect_unchanged(${WORK}/out "${good}" "SIGTERM once the temporary of ${name} existed")
endforeach()

# The same run unhindered replaces every output.
kr(0 night ${outputs} --z-ref 5)
snapshot(${WORK}/out replaced)
foreach(name s.nc s.csv s.png)
  string(REGEX MATCH "${name} [0-9a-f]+" a "${good}")
  string(REGEX MATCH "${name} [0-9a-f]+" b "${replaced}")
  if(a STREQUAL b OR NOT b)
    message(FATAL_ERROR "${name} was not replaced:\n${good}\n${replaced}")
  endif()
endforeach()

# One profile: the CSV, the plot and --write-synthetic commit together.
file(MAKE_DIRECTORY ${WORK}/profile)
set(profile --csv profile/p.csv --plot profile/p.svg --write-synthetic profile/w.csv)
kr(0 ${profile})
snapshot(${WORK}/profile good)
foreach(name p.csv p.svg w.csv)
  run_env(KAVO_RETRIEVE_TEST_SIGTERM ${name} signal ${profile} --ratio-ref 1.2 --noise-seed 4)
  expect_unchanged(${WORK}/profile "${good}" "SIGTERM once the temporary of ${name} existed")
endforeach()
kr(1 ${profile} --z-ref 20)
expect_unchanged(${WORK}/profile "${good}" "a retrieval that failed")

# The night writer: the files before the signal are whole, the one being
# written is not there, nor its temporary.
list(GET raw 2 third)
run_env(KAVO_RETRIEVE_TEST_SIGTERM ${third} signal --write-synthetic-series night2 --count 4
        --bins 2000 --noise-seed 2)
file(GLOB written RELATIVE ${WORK}/night2 ${WORK}/night2/* ${WORK}/night2/.*)
list(REMOVE_DUPLICATES written)
list(SORT written)
list(GET raw 0 1 expected)
if(NOT written STREQUAL expected)
  message(FATAL_ERROR "the stopped night writer left '${written}', expected '${expected}'")
endif()
foreach(f IN LISTS expected)
  file(SHA256 ${WORK}/night/${f} a)
  file(SHA256 ${WORK}/night2/${f} b)
  if(NOT a STREQUAL b)
    message(FATAL_ERROR "night2/${f} is not whole")
  endif()
endforeach()

# A bad quicklook name is refused before any file is read: no profile line.
kr(1 night --netcdf out/x.nc --quicklook out/x.jpeg)
if(out MATCHES "series:|2026-" OR err MATCHES "warning")
  message(FATAL_ERROR "the series ran before its quicklook was refused:\n${out}\n${err}")
endif()
# A hard link to an input is the input.
file(CREATE_LINK ${WORK}/night/${last} ${WORK}/out/linked RESULT linked)
if(linked EQUAL 0)
  kr(2 night --netcdf out/linked)
  expect("${err}" "--netcdf out/linked: the output is the input night/${last}")
endif()

# Files skipped: the series is written, the exit status is 4 and the
# closing line counts them.
file(MAKE_DIRECTORY ${WORK}/mixed)
foreach(f IN LISTS raw)
  file(COPY ${WORK}/night/${f} DESTINATION ${WORK}/mixed)
endforeach()
file(WRITE ${WORK}/mixed/notes.txt "1\n2\n3\n")
file(WRITE ${WORK}/mixed/readme.txt "not a raw file\n")
kr(4 mixed --netcdf out/mixed.nc --quiet --strict)
expect("${out}" "series: 4 profiles from 4 files, 4 retrieved, 0 not. 2 files skipped. channel")
if(NOT EXISTS ${WORK}/out/mixed.nc)
  message(FATAL_ERROR "the series with files skipped wrote no netCDF")
endif()

# Standard output that cannot be written is an error, with the reason.
if(EXISTS /dev/full)
  foreach(args "--version" "--help" "--csv;-" "night;--netcdf;out/full.nc;--quiet")
    execute_process(COMMAND ${PROGRAM} ${args} WORKING_DIRECTORY ${WORK}
      OUTPUT_FILE /dev/full RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 1)
      message(FATAL_ERROR "kavo-retrieve ${args} > /dev/full: exit ${rc}, expected 1\n${err}")
    endif()
    expect("${err}" "standard output: cannot write: no space left on the device")
  endforeach()
else()
  message("SKIPPED the standard output check: no /dev/full")
endif()
