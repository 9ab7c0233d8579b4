# Runs PROGRAM with ARGS (joined by "@@") and expects exit status STATUS and
# a message on standard error that matches PATTERN.  A run that has not
# ended after 60 s (one that opened a FIFO and waits there) fails.
string(REPLACE "@@" ";" args "${ARGS}")
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${PROGRAM} ${args} WORKING_DIRECTORY ${WORK} TIMEOUT 60
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${rc}, expected ${STATUS}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(NOT err MATCHES "^kavo-retrieve: ")
  message(FATAL_ERROR "the message does not name the program:\n${err}")
endif()
if(NOT err MATCHES "${PATTERN}")
  message(FATAL_ERROR "the message does not match '${PATTERN}':\n${err}")
endif()
message(STATUS "exit ${rc}: ${err}")
