# Each warning is printed once: on standard error as it is found, never
# again in the summary on standard output, which counts them.  Both streams
# are captured into one, as a terminal shows them.  The warnings still reach
# the CSV's header and the netCDF file, and --strict still exits 3.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/run_helpers.cmake)

# kr_both(STATUS ARGS...): PROGRAM run in WORK with standard output and
# standard error into one variable, `both`.
function(kr_both expect)
  execute_process(COMMAND ${PROGRAM} ${ARGN} WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE rc OUTPUT_VARIABLE both ERROR_VARIABLE both)
  if(NOT rc EQUAL expect)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "kavo-retrieve ${cmd}: exit ${rc}, expected ${expect}\n${both}")
  endif()
  set(both "${both}" PARENT_SCOPE)
endfunction()

# once(TEXT PATTERN): PATTERN matches TEXT exactly once (a semicolon of
# TEXT, CMake's list separator, read as a comma).
function(once text pattern)
  string(REPLACE ";" "," safe "${text}")
  string(REGEX MATCHALL "${pattern}" found "${safe}")
  list(LENGTH found n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "expected '${pattern}' once, found it ${n} times in:\n${text}")
  endif()
endfunction()

# counted(TEXT): every warning printed appears once in TEXT (its text
# nowhere else), and the summary's count is the number printed, at least
# one.  The texts hold semicolons, CMake's list separator: they are
# replaced first.
function(counted text)
  string(REPLACE ";" "<semicolon>" safe "${text}")
  string(REGEX MATCHALL "kavo-retrieve: warning: [^\n]*" lines "${safe}")
  list(LENGTH lines n)
  if(n EQUAL 0)
    message(FATAL_ERROR "no warning in:\n${text}")
  endif()
  string(LENGTH "${safe}" all)
  foreach(line IN LISTS lines)
    string(REPLACE "kavo-retrieve: warning: " "" warning "${line}")
    string(REPLACE "${warning}" "" rest "${safe}")
    string(LENGTH "${rest}" left)
    string(LENGTH "${warning}" one)
    math(EXPR times "(${all} - ${left}) / ${one}")
    if(NOT times EQUAL 1)
      message(FATAL_ERROR "the warning '${warning}' appears ${times} times in:\n${text}")
    endif()
  endforeach()
  once("${text}" "(^|\n)warnings: ${n} \\(on standard error\\)\n")
endfunction()

function(absent text pattern)
  if(text MATCHES "${pattern}")
    message(FATAL_ERROR "did not expect '${pattern}' in:\n${text}")
  endif()
endfunction()

# One profile: a reference ratio below clean air gives a negative optical
# depth.  The warning once, the count in the summary, the text in the CSV.
set(negative "the aerosol optical depth over the retrieval range is -[0-9.]+, below zero")
foreach(strict "" "--strict")
  if(strict)
    set(status 3)
  else()
    set(status 0)
  endif()
  kr_both(${status} --ratio-ref 0.5 --csv w.csv ${strict})
  once("${both}" "${negative}")
  once("${both}" "kavo-retrieve: warning: ${negative}")
  counted("${both}")
  file(STRINGS ${WORK}/w.csv lines REGEX "^# warning: ")
  once("${lines}" "${negative}")
endforeach()
# Standard error alone holds the warning; standard output the count.
kr(0 --ratio-ref 0.5 --csv w.csv)
expect("${err}" "^kavo-retrieve: warning: ${negative}")
absent("${out}" "warning: ")
string(REGEX MATCHALL "kavo-retrieve: warning: " lines "${err}")
list(LENGTH lines n)
expect("${out}" "\nwarnings: ${n} \\(on standard error\\)\n")
# No warning, no count.
kr_both(0 --csv clean.csv)
absent("${both}" "warning")

# A series: a text file among the raw ones (skipped before reading) and a
# warning of every profile.  Each once, the summary's count is the number
# of warnings standard error holds, --quiet leaves them all.
kr(0 --write-synthetic-series ${WORK}/night --count 3 --bins 2000 --noise-seed 3)
file(WRITE ${WORK}/night/notes.txt "1\n2\n3\n")
kr_both(4 ${WORK}/night --ratio-ref 0.5 --netcdf s.nc --quiet)
once("${both}" "notes.txt: skipped: not a raw recorder file")
expect("${both}" "2026-12-23T18:00:00Z: ${negative}")
once("${both}" "series: 3 profiles from 3 files, 3 retrieved, 0 not. 1 file skipped")
counted("${both}")
kr(4 ${WORK}/night --ratio-ref 0.5 --netcdf s.nc --quiet)
absent("${out}" "warning: |skipped: ")
find_program(NCDUMP ncdump)
if(NCDUMP AND EXISTS ${WORK}/s.nc)
  # Every profile warned of on standard error has its status in the file.
  execute_process(COMMAND ${NCDUMP} -v retrieval_status ${WORK}/s.nc OUTPUT_VARIABLE data)
  string(REGEX MATCH "retrieval_status = [0-9, \n]+;" values "${data}")
  string(REGEX MATCHALL "[1-9][0-9]*" flagged "${values}")
  string(REGEX MATCHALL "warning: 2026-[0-9T:-]+Z" printed "${err}")
  list(REMOVE_DUPLICATES printed)
  list(LENGTH flagged a)
  list(LENGTH printed b)
  if(NOT a EQUAL b)
    message(FATAL_ERROR "s.nc has ${a} profiles with a status, standard error warns of ${b}")
  endif()
endif()

# A series of one file that cannot be retrieved is an error, told once.
file(GLOB raw ${WORK}/night/a*)
list(SORT raw)
list(GET raw 0 first)
kr_both(1 ${first} --z-ref 20)
once("${both}" "reference altitude 20 km is outside the profile")
absent("${both}" "warning")
