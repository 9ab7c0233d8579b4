# The C host's inputs, written by kavo-retrieve: the built-in profile's
# record (--write-synthetic) and one raw file of the synthetic night.
# cmake -DPROGRAM=... -DWORK=... [-DEMULATOR=...] -P make_inputs.cmake
file(REMOVE_RECURSE ${WORK}/night)
foreach(args "--write-synthetic;${WORK}/builtin.csv;--out;${WORK}/kavo-retrieve"
             "--write-synthetic-series;${WORK}/night;--count;1")
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${args}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "kavo-retrieve ${args} failed (${rc}):\n${out}\n${err}")
  endif()
endforeach()
