# The built-in record written out (--write-synthetic) and read back as a
# two-column CSV, as a tab-separated file with CRLF line ends, and as one
# column of samples, gives the same retrieval as the built-in run.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(retrieve name)
  execute_process(COMMAND ${PROGRAM} ${ARGN} --out ${WORK}/${name}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: exit status ${rc}\n${out}\n${err}")
  endif()
  # The lines from the bin grid to the layer coefficients.
  string(REGEX MATCH "bins: .*layer S coefficient of aerosol extinction: [^\n]*" core "${out}")
  if(NOT core)
    message(FATAL_ERROR "${name}: no summary\n${out}")
  endif()
  set(${name} "${core}" PARENT_SCOPE)
endfunction()

retrieve(builtin --write-synthetic ${WORK}/record.csv)
set(window --bins 2000 --bg-first 2000 --bg-bins 200 --layer 2.5,4.5)
retrieve(two_column ${WORK}/record.csv ${window})

file(STRINGS ${WORK}/record.csv lines)
list(POP_FRONT lines header)
if(NOT header STREQUAL "range_km,sample")
  message(FATAL_ERROR "record.csv header: ${header}")
endif()
set(tabbed "range_km\tsample\r\n")
set(single "# one column: raw samples, 7.5 m bins\r\n")
foreach(line IN LISTS lines)
  string(REPLACE "," "\t" t "${line}")
  string(APPEND tabbed "${t}\r\n")
  string(REGEX REPLACE "^[^,]*," "" sample "${line}")
  string(APPEND single "${sample}\n")
endforeach()
file(WRITE ${WORK}/record.tsv "${tabbed}")
file(WRITE ${WORK}/record.txt "${single}")
retrieve(tab_crlf ${WORK}/record.tsv ${window})
retrieve(one_column ${WORK}/record.txt --bin-width 0.0075 ${window})

# By default the background window ends with the file.
retrieve(defaults ${WORK}/record.txt --bins 2000 --bg-bins 200 --layer 2.5,4.5)

foreach(v two_column tab_crlf one_column defaults)
  if(NOT "${${v}}" STREQUAL "${builtin}")
    message(FATAL_ERROR "${v} differs from the built-in run:\n${${v}}\n---\n${builtin}")
  endif()
endforeach()

# Standard input works like a file.
execute_process(COMMAND ${PROGRAM} - --bin-width 0.0075 ${window} --out ${WORK}/stdin
  INPUT_FILE ${WORK}/record.txt RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "profile: -")
  message(FATAL_ERROR "standard input: exit ${rc}\n${out}\n${err}")
endif()
message(STATUS "${builtin}")
