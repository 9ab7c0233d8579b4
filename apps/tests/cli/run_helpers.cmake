# Helpers of the CLI test scripts: kr(STATUS ARGS...) runs PROGRAM in WORK
# and expects the exit status, leaving its output in `out` and `err`;
# expect(TEXT PATTERN) fails unless TEXT matches PATTERN.
function(kr expect)
  execute_process(COMMAND ${PROGRAM} ${ARGN} WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expect)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "kavo-retrieve ${cmd}: exit ${rc}, expected ${expect}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect text pattern)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "expected '${pattern}' in:\n${text}")
  endif()
endfunction()
