# Fails when a C or C++ file of the tree is not clang-formatted.
file(GLOB_RECURSE files RELATIVE ${ROOT}
  ${ROOT}/include/*.h ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/tests/*.h ${ROOT}/tests/*.cpp
  ${ROOT}/tests/*.c ${ROOT}/core/*.h ${ROOT}/core/*.cpp ${ROOT}/bench/*.cpp ${ROOT}/bench/*.h
  ${ROOT}/apps/*.cpp ${ROOT}/apps/*.h ${ROOT}/fuzz/*.cpp ${ROOT}/fuzz/*.h ${ROOT}/windows/*.c
  ${ROOT}/windows/*.cpp)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files}
  WORKING_DIRECTORY ${ROOT} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Not clang-formatted (run clang-format -i on them):\n${err}")
endif()
