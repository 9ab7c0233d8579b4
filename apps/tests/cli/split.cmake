# A series split by UTC period (--split): a night from 23:30 to 00:30 UTC,
# a file a minute, written as two days' files, each with its own profiles
# and input_files, the same bytes for any -j, and each the series of its
# own files alone (but for the averaging attribute, which says the split);
# an --average count cut at midnight; hours named by %H; the files skipped
# told in the file of their day; a day without a profile retrieved written
# nowhere; and a run that fails on the second day keeping the first.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/run_helpers.cmake)

# The names in dir, temporaries included.
function(names_in dir var)
  file(GLOB names RELATIVE ${dir} ${dir}/* ${dir}/.*)
  list(SORT names)
  string(REPLACE ";" " " names "${names}")
  set(${var} "${names}" PARENT_SCOPE)
endfunction()

# The distinct times of a series CSV's rows, space-separated.
function(csv_times file var)
  file(STRINGS ${file} rows REGEX "^2026")
  set(times)
  foreach(row IN LISTS rows)
    string(REGEX MATCH "^[^,]+" t "${row}")
    list(APPEND times ${t})
  endforeach()
  list(REMOVE_DUPLICATES times)
  string(REPLACE ";" " " times "${times}")
  set(${var} "${times}" PARENT_SCOPE)
endfunction()

kr(0 --write-synthetic-series ${WORK}/night --count 60 --bins 2000 --start 2026-12-23T23:30:00)

# 20-minute slots, aligned to the clock: 23:20 (its files from 23:30),
# 23:40, then 00:00 and 00:20 of the next day.  The first day's files are
# committed when the first profile of the second comes.
foreach(j 8 1)
  file(MAKE_DIRECTORY ${WORK}/j${j})
  kr(0 night --split day --out j${j}/night_%Y%m%d --csv j${j}/night_%Y%m%d.csv --average 20min
       -j ${j} --quiet)
  expect("${out}" "2026-12-23T23:40:00Z  20 files[^\n]*\nwrote: j${j}/night_20261223.nc j${j}/night_20261223.csv j${j}/night_20261223.png\n2026-12-24T00:00:00Z  20 files")
  expect("${out}" "\nwrote: j${j}/night_20261224.nc j${j}/night_20261224.csv j${j}/night_20261224.png\nseries: 4 profiles from 60 files, 4 retrieved, 0 not")
  names_in(${WORK}/j${j} made)
  if(NOT made STREQUAL "night_20261223.csv night_20261223.nc night_20261223.png night_20261224.csv night_20261224.nc night_20261224.png")
    message(FATAL_ERROR "-j ${j} wrote: ${made}")
  endif()
endforeach()
foreach(f night_20261223.nc night_20261223.csv night_20261223.png night_20261224.nc
          night_20261224.csv night_20261224.png)
  file(SHA256 ${WORK}/j8/${f} a)
  file(SHA256 ${WORK}/j1/${f} b)
  if(NOT a STREQUAL b)
    message(FATAL_ERROR "${f} depends on -j")
  endif()
endforeach()
# Each day's profiles, by the middles of their slots.
csv_times(${WORK}/j8/night_20261223.csv t)
if(NOT t STREQUAL "2026-12-23T23:35:00.0Z 2026-12-23T23:50:00.0Z")
  message(FATAL_ERROR "the first day's CSV holds the profiles ${t}")
endif()
csv_times(${WORK}/j8/night_20261224.csv t)
if(NOT t STREQUAL "2026-12-24T00:10:00.0Z 2026-12-24T00:25:00.0Z")
  message(FATAL_ERROR "the second day's CSV holds the profiles ${t}")
endif()

# An --average count is cut at midnight: 23:30, ... 23:51, then 23:58 and
# 23:59 alone; unsplit, the profile of 23:58 takes the files to 00:04.
kr(0 night --split day --netcdf c7_%Y%m%d.nc --average 7 --quiet)
expect("${out}" "\n2026-12-23T23:58:00Z  2 files[^\n]*\nwrote: c7_20261223.nc\n2026-12-24T00:00:00Z  7 files")
expect("${out}" "series: 10 profiles from 60 files")
kr(0 night --netcdf c7.nc --average 7 --quiet)
expect("${out}" "\n2026-12-23T23:58:00Z  7 files")
# Hours, named by %H.
kr(0 night --split hour --netcdf h_%Y%m%dT%H.nc --average 20min --quiet)
expect("${out}" "wrote: h_20261223T23.nc\n.*wrote: h_20261224T00.nc\n")

# Files skipped: one that is no raw file has no time and is named in both
# days' files, a copy of a file of the second day in that day's alone.
file(MAKE_DIRECTORY ${WORK}/skip)
file(GLOB files ${WORK}/night/*)
file(COPY ${files} DESTINATION ${WORK}/skip)
file(COPY_FILE ${WORK}/night/a26122400.1000 ${WORK}/skip/copy-of-a26122400.1000)
file(WRITE ${WORK}/skip/notes.txt "1\n2\n3\n")
kr(4 skip --split day --netcdf s_%Y%m%d.nc --average 20min --quiet)
expect("${out}" "series: 4 profiles from 60 files, 4 retrieved, 0 not. 2 files skipped")

# A day whose profiles all fail (its files of another layout, skipped as
# they are read) writes no file, and says so; the other day's is written.
file(MAKE_DIRECTORY ${WORK}/layout)
file(GLOB first_day ${WORK}/night/a26122323.*)
file(COPY ${first_day} DESTINATION ${WORK}/layout)
kr(0 --write-synthetic-series ${WORK}/layout --count 3 --bins 500 --start 2026-12-24T00:00:00)
file(MAKE_DIRECTORY ${WORK}/l)
kr(4 layout --split day --out l/l_%Y%m%d --average 20min --quiet)
expect("${err}" "warning: the UTC day 2026-12-24: no profile retrieved. l/l_20261224.nc, l/l_20261224.png not written\n")
names_in(${WORK}/l made)
if(NOT made STREQUAL "l_20261223.nc l_20261223.png")
  message(FATAL_ERROR "a day without a profile retrieved: ${made}")
endif()

# A run that fails on the second day: the first day's files were
# committed, whole; nothing of the second is left, no temporary either.
file(MAKE_DIRECTORY ${WORK}/fail)
set(ENV{KAVO_RETRIEVE_TEST_FAIL_AT} a26122400.1000)
execute_process(COMMAND ${PROGRAM} night --split day --netcdf fail/f_%Y%m%d.nc --average 20min
                        --quiet
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
unset(ENV{KAVO_RETRIEVE_TEST_FAIL_AT})
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "a run failing on the second day: exit ${rc}\n${out}\n${err}")
endif()
expect("${err}" "a26122400.1000: the run fails here")
names_in(${WORK}/fail made)
if(NOT made STREQUAL "f_20261223.nc")
  message(FATAL_ERROR "a run failing on the second day left: ${made}")
endif()

find_program(NCDUMP ncdump)
if(NOT NCDUMP)
  message("SKIPPED the ncdump checks: ncdump not found (Debian: netcdf-bin)")
  return()
endif()
# input_files: each day the 30 files of its profiles.
foreach(day 20261223:a26122323 20261224:a26122400)
  string(REPLACE ":" ";" parts ${day})
  list(GET parts 0 date)
  list(GET parts 1 stem)
  execute_process(COMMAND ${NCDUMP} -h ${WORK}/j8/night_${date}.nc OUTPUT_VARIABLE header)
  expect("${header}" "time = UNLIMITED ; // \\(2 currently\\)")
  string(REGEX MATCH ":input_files = \"[^\n]*" used "${header}")
  string(REGEX MATCHALL "night/a[0-9.]+" used_files "${used}")
  list(LENGTH used_files n)
  string(REGEX MATCHALL "night/${stem}\\.[0-9]+" of_the_day "${used}")
  list(LENGTH of_the_day k)
  if(NOT n EQUAL 30 OR NOT k EQUAL 30)
    message(FATAL_ERROR "night_${date}.nc: input_files is not the day's 30 files: ${used}")
  endif()
  expect("${header}" ":averaging = \"1200 s slots aligned to the clock, cut at the start of each UTC day\" ;")
endforeach()
# The second day's file is that of a series of the second day's files
# alone, but for its averaging attribute.
kr(0 night/a26122400.* --netcdf alone.nc --average 20min --quiet)
foreach(f j8/night_20261224.nc alone.nc)
  execute_process(COMMAND ${NCDUMP} ${WORK}/${f} OUTPUT_VARIABLE text)
  string(REGEX REPLACE "\n[^\n]*:averaging = [^\n]*" "" text "${text}")
  string(REGEX REPLACE "^netcdf [^ ]+ " "" text "${text}")
  set(dump_${f} "${text}")
endforeach()
if(NOT "${dump_j8/night_20261224.nc}" STREQUAL "${dump_alone.nc}")
  message(FATAL_ERROR "the second day's file is not the series of its files")
endif()
# The files skipped, in their days' files.
execute_process(COMMAND ${NCDUMP} -h ${WORK}/s_20261223.nc OUTPUT_VARIABLE header)
string(REGEX MATCH ":skipped_input_files = \"[^\n]*" skipped "${header}")
expect("${skipped}" "= \"skip/notes.txt: not a raw recorder file\" ;$")
execute_process(COMMAND ${NCDUMP} -h ${WORK}/s_20261224.nc OUTPUT_VARIABLE header)
string(REGEX MATCH ":skipped_input_files = \"[^\n]*" skipped "${header}")
expect("${skipped}" "= \"skip/notes.txt: not a raw recorder file\\\\nskip/copy-of-a26122400.1000: it holds the same bytes as skip/a26122400.1000. a file is not counted twice\" ;$")
