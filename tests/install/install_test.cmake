# Installs the built tree into a fresh prefix, moves the prefix elsewhere (the
# installed files must not depend on where they were put), then uses it from
# outside the tree: a host project through find_package(Kavo), the installed
# Python module without KAVO_LIBRARY, and through pkg-config a C host and the
# host of the README's "A C++ host", built and run by the README's own
# commands (an rpath, no LD_LIBRARY_PATH).
#
# cmake -DBUILD_DIR=... -DCONFIG=... -DSOURCE_DIR=<consumer> -DREADME=...
#       -DWORK_DIR=... -DLIBDIR=lib -DBINDIR=bin -DPYTHONDIR=lib/python
#       -DVERSION=x.y.z -DCXX=... -DCC=... -DGENERATOR=...
#       [-DCXX_FLAGS=... -DC_FLAGS=... -DEXE_LINKER_FLAGS=... -DPYTHON=...]
#       -P install_test.cmake
# The hosts are built with the compilers and flags of the library's build
# (a sanitized library needs sanitized hosts).  A part that cannot run here
# says SKIPPED (the test then counts as skipped) and the others still run.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(staging ${WORK_DIR}/staging)
set(prefix ${WORK_DIR}/moved/kavo-prefix)

# 1. Install, then move the whole prefix.
set(config_args)
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${staging} ${config_args})
file(MAKE_DIRECTORY ${WORK_DIR}/moved)
file(RENAME ${staging} ${prefix})

if(WIN32)
  set(lib_files ${BINDIR}/Kavo.dll)
else()
  set(lib_files ${LIBDIR}/libKavo.so ${LIBDIR}/libKavo.so.1)
endif()
foreach(f include/kavo.h ${lib_files} ${LIBDIR}/cmake/Kavo/KavoConfig.cmake
          ${LIBDIR}/cmake/Kavo/KavoConfigVersion.cmake ${LIBDIR}/cmake/Kavo/KavoTargets.cmake
          ${LIBDIR}/pkgconfig/kavo.pc ${PYTHONDIR}/kavo/__init__.py
          ${PYTHONDIR}/kavo/retrieval.py)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# The retrieval core's C API, when the core was built: its library, header
# and pkg-config file beside libKavo's.
set(retrieve OFF)
if(EXISTS ${prefix}/include/kavo_retrieve.h)
  set(retrieve ON)
  if(WIN32)
    set(retrieve_files ${BINDIR}/KavoRetrieve.dll)
  else()
    set(retrieve_files ${LIBDIR}/libKavoRetrieve.so ${LIBDIR}/libKavoRetrieve.so.1)
  endif()
  foreach(f ${retrieve_files} ${LIBDIR}/pkgconfig/kavo-retrieve.pc)
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
endif()

# No installed package file names the place it was installed to or built in.
file(GLOB_RECURSE package_files ${prefix}/*.cmake ${prefix}/*.pc ${prefix}/*.py)
foreach(f IN LISTS package_files)
  file(READ ${f} text)
  foreach(dir ${staging} ${BUILD_DIR})
    string(FIND "${text}" "${dir}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${f} names ${dir}: the install is not relocatable")
    endif()
  endforeach()
endforeach()

if(WIN32)
  set(ENV{PATH} "${prefix}/${BINDIR};$ENV{PATH}")
endif()

# The installed kavo-retrieve (when the example hosts are built) finds the
# moved library by itself.
set(program ${prefix}/${BINDIR}/kavo-retrieve${CMAKE_EXECUTABLE_SUFFIX})
if(EXISTS ${program})
  unset(ENV{LD_LIBRARY_PATH})
  execute_process(COMMAND ${program} --out ${WORK_DIR}/kavo-retrieve
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK_DIR}/kavo-retrieve.svg)
    message(FATAL_ERROR "installed kavo-retrieve failed (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "installed kavo-retrieve runs from the moved prefix")
endif()

# 2. find_package(Kavo <version>) from the moved prefix gives Kavo::Kavo.
set(cmake_build ${WORK_DIR}/cmake-host)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${cmake_build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    -DCMAKE_C_COMPILER=${CC} "-DCMAKE_C_FLAGS=${C_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}" -DCMAKE_PREFIX_PATH=${prefix}
    -DKAVO_REQUIRED_VERSION=${VERSION} -DKAVO_EXPECT_RETRIEVE=${retrieve}
    -DCMAKE_BUILD_TYPE=Release)
if(NOT run_out MATCHES "Kavo ${VERSION} from ${prefix}/")
  message(FATAL_ERROR "find_package(Kavo) did not find the moved prefix:\n${run_out}")
endif()
run(${CMAKE_COMMAND} --build ${cmake_build} --config Release)
find_program(host NAMES kavo_consumer PATHS ${cmake_build} ${cmake_build}/Release NO_DEFAULT_PATH)
run(${host})
message(STATUS "find_package: ${run_out}")
if(retrieve)
  # The C host of the C API: Kavo::KavoRetrieve from the moved prefix, which
  # finds libKavo beside it.
  find_program(retrieve_host NAMES kavo_retrieve_consumer PATHS ${cmake_build}
               ${cmake_build}/Release NO_DEFAULT_PATH)
  unset(ENV{LD_LIBRARY_PATH})
  run(${retrieve_host})
  if(NOT run_out MATCHES "status 0, aerosol optical depth")
    message(FATAL_ERROR "the C API host printed:\n${run_out}")
  endif()
  message(STATUS "find_package, C API: ${run_out}")
endif()

# The version file refuses the next major version.
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
math(EXPR next_major "${major} + 1")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/cmake-host-next
                -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
                -DKAVO_REQUIRED_VERSION=${next_major}.0
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "version")
  message(FATAL_ERROR "find_package(Kavo ${next_major}.0) should fail on ${VERSION}:\n${out}\n${err}")
endif()

# 3. The installed Python module loads the moved prefix's library by itself.
# Not with a sanitized library: its runtime would have to come first in an
# interpreter that was not built with it.
set(python "")
set(python_candidates ${PYTHON} python3 /usr/bin/python3) # Debian's has python3-numpy
if("${CXX_FLAGS} ${EXE_LINKER_FLAGS}" MATCHES "-fsanitize=")
  set(python_candidates "")
  message(STATUS "Python: the installed module is not imported, the library is sanitized")
endif()
foreach(candidate ${python_candidates})
  if(NOT IS_ABSOLUTE "${candidate}")
    find_program(found_${candidate} NAMES ${candidate})
    set(candidate "${found_${candidate}}")
  endif()
  if(EXISTS "${candidate}")
    execute_process(COMMAND ${candidate} -c "import numpy" RESULT_VARIABLE rc
                    OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
      set(python ${candidate})
      break()
    endif()
  endif()
endforeach()
if(python)
  unset(ENV{KAVO_LIBRARY})
  unset(ENV{LD_LIBRARY_PATH})
  set(ENV{PYTHONPATH} ${prefix}/${PYTHONDIR})
  set(ENV{PYTHONDONTWRITEBYTECODE} 1)
  # From WORK_DIR: no kavo/ in the current directory to shadow the package.
  # Its binding of the retrieval core comes from the installed package
  # too, and loads the core installed beside libKavo.
  string(CONCAT code "import os, kavo; print(kavo.library_path); "
         "print(kavo.Array_Integral([0, 1, 4, 9], 1.0)); "
         "import kavo.retrieval as u; print(os.path.dirname(u.__file__)); "
         "print(kavo.retrieve_library_path)")
  execute_process(COMMAND ${python} -c "${code}"
                  WORKING_DIRECTORY ${WORK_DIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  unset(ENV{PYTHONPATH})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the installed Python module does not load (${python}):\n${out}\n${err}")
  endif()
  string(STRIP "${out}" out)
  string(REPLACE "\r" "" out "${out}")
  string(REPLACE "\n" ";" out "${out}")
  list(GET out 0 loaded)
  list(GET out 1 integral)
  list(GET out 2 package)
  list(GET out 3 core)
  file(TO_CMAKE_PATH "${loaded}" loaded)
  file(TO_CMAKE_PATH "${core}" core)
  file(TO_CMAKE_PATH "${package}" package)
  if(WIN32)
    set(expected ${prefix}/${BINDIR}/Kavo.dll)
  else()
    set(expected ${prefix}/${LIBDIR}/libKavo.so)
  endif()
  if(NOT loaded STREQUAL expected OR NOT integral STREQUAL "9.5")
    message(FATAL_ERROR "the installed Python module loaded ${loaded} (integral ${integral}), "
                        "expected ${expected} (9.5)")
  endif()
  if(NOT package STREQUAL "${prefix}/${PYTHONDIR}/kavo")
    message(FATAL_ERROR "the installed package's modules came from ${package}, "
                        "expected ${prefix}/${PYTHONDIR}/kavo")
  endif()
  # The retrieval core beside libKavo, where it was built and installed;
  # without it the package has the fourteen exports alone.
  get_filename_component(core_dir "${core}" DIRECTORY)
  get_filename_component(expected_dir "${expected}" DIRECTORY)
  if(retrieve AND NOT core_dir STREQUAL expected_dir)
    message(FATAL_ERROR "the installed Python module loaded the retrieval core ${core}, "
                        "expected it beside ${expected}")
  elseif(NOT retrieve AND NOT core STREQUAL "None")
    message(FATAL_ERROR "the installed Python module loaded a retrieval core ${core} "
                        "where none was installed")
  endif()
  message(STATUS "Python (${python}): kavo loads ${loaded} and the core ${core}")
elseif(python_candidates)
  message("SKIPPED the Python module: no python3 with NumPy "
          "(Debian: apt-get install python3-numpy)")
endif()

# 4. pkg-config, with nothing but the .pc file's directory to go by.
if(WIN32)
  message(STATUS "SKIPPED the pkg-config host: not run on Windows")
  return()
endif()
find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(NOT PKG_CONFIG)
  message("SKIPPED the pkg-config host: no pkg-config (Debian: apt-get install pkg-config)")
  return()
endif()
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
unset(ENV{PKG_CONFIG_LIBDIR})
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
run(${PKG_CONFIG} --modversion kavo)
string(STRIP "${run_out}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config says kavo ${pc_version}, expected ${VERSION}")
endif()
run(${PKG_CONFIG} --cflags kavo)
string(STRIP "${run_out}" cflags)
run(${PKG_CONFIG} --libs kavo)
string(STRIP "${run_out}" libs)
if(NOT cflags MATCHES "${prefix}" OR NOT libs MATCHES "${prefix}")
  message(FATAL_ERROR "pkg-config flags do not point into the moved prefix:\n${cflags}\n${libs}")
endif()
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
set(pc_host ${WORK_DIR}/pkg-config-host)
separate_arguments(build_c_flags UNIX_COMMAND "${C_FLAGS}")
separate_arguments(build_link_flags UNIX_COMMAND "${EXE_LINKER_FLAGS}")
run(${PKG_CONFIG} --variable=libdir kavo)
string(STRIP "${run_out}" pc_libdir)
run(${CC} -std=c99 ${build_c_flags} ${cflags} ${SOURCE_DIR}/host.c -o ${pc_host}
    ${build_link_flags} ${libs} -Wl,-rpath,${pc_libdir})
unset(ENV{LD_LIBRARY_PATH}) # the rpath alone finds the library
run(${pc_host})
message(STATUS "pkg-config: ${run_out}")
if(retrieve)
  # kavo-retrieve.pc brings kavo's flags with its own (Requires: kavo).
  run(${PKG_CONFIG} --cflags --libs kavo-retrieve)
  string(STRIP "${run_out}" kr_flags)
  if(NOT kr_flags MATCHES "-lKavoRetrieve" OR NOT kr_flags MATCHES "-lKavo( |$)")
    message(FATAL_ERROR "pkg-config kavo-retrieve gives: ${kr_flags}")
  endif()
  separate_arguments(kr_flags UNIX_COMMAND "${kr_flags}")
  set(kr_pc_host ${WORK_DIR}/pkg-config-retrieve-host)
  run(${CC} -std=c99 ${build_c_flags} ${SOURCE_DIR}/retrieve_host.c -o ${kr_pc_host} ${kr_flags}
      -lm ${build_link_flags} -Wl,-rpath,${pc_libdir})
  unset(ENV{LD_LIBRARY_PATH})
  run(${kr_pc_host})
  message(STATUS "pkg-config, C API: ${run_out}")
endif()

# The README's host and its commands, as written there but for the prefix
# (the moved one for /opt/kavo) and the compiler (the library's, with its
# flags, for g++).
file(READ ${README} readme)
string(FIND "${readme}" "\n## A C++ host\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README}: no section \"A C++ host\"")
endif()
string(SUBSTRING "${readme}" ${at} -1 readme)
function(fenced_block text lang var)
  string(FIND "${text}" "\n```${lang}\n" begin)
  if(begin EQUAL -1)
    message(FATAL_ERROR "${README}: no ${lang} block in \"A C++ host\"")
  endif()
  string(LENGTH "\n```${lang}\n" skip)
  math(EXPR begin "${begin} + ${skip}")
  string(SUBSTRING "${text}" ${begin} -1 text)
  string(FIND "${text}" "\n```" end)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${text}" 0 ${end} text)
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
fenced_block("${readme}" cpp readme_source)
fenced_block("${readme}" sh readme_commands)
if(NOT readme_commands MATCHES "(^|\n)g\\+\\+ host\\.cpp [^\n]*-Wl,-rpath" OR
   NOT readme_commands MATCHES "/opt/kavo")
  message(FATAL_ERROR "${README}: the commands of \"A C++ host\" do not build host.cpp "
                      "with g++ and an rpath into /opt/kavo:\n${readme_commands}")
endif()
set(readme_host ${WORK_DIR}/readme-host)
file(MAKE_DIRECTORY ${readme_host})
file(WRITE ${readme_host}/host.cpp "${readme_source}")
string(REPLACE "/opt/kavo" "${prefix}" readme_commands "${readme_commands}")
string(REGEX REPLACE "(^|\n)g\\+\\+ " "\\1${CXX} ${CXX_FLAGS} ${EXE_LINKER_FLAGS} "
       readme_commands "${readme_commands}")
unset(ENV{PKG_CONFIG_PATH}) # the commands set it
execute_process(COMMAND sh -e -c "${readme_commands}" WORKING_DIRECTORY ${readme_host}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the README's host failed (${rc}):\n${readme_commands}\n${out}\n${err}")
endif()
# One line per bin centre, 1, 3, 5, 7 km, the backscatter falling with height.
string(REGEX MATCHALL "[0-9]+ km: [0-9.e+-]+ km\\^-1 sr\\^-1" lines "${out}")
set(altitudes "")
set(previous "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^([0-9]+) km: ([0-9.e+-]+) .*" "\\1" z "${line}")
  string(REGEX REPLACE "^([0-9]+) km: ([0-9.e+-]+) .*" "\\2" beta "${line}")
  list(APPEND altitudes ${z})
  if(NOT beta GREATER 0 OR (previous AND NOT beta LESS previous))
    message(FATAL_ERROR "the README's host printed a wrong profile:\n${out}")
  endif()
  set(previous ${beta})
endforeach()
if(NOT altitudes STREQUAL "1;3;5;7")
  message(FATAL_ERROR "the README's host printed a wrong profile:\n${out}")
endif()
# It is the moved prefix's library that the loader took, through the rpath.
find_program(LDD ldd)
if(LDD)
  run(${LDD} ${readme_host}/host)
  set(resolved "")
  if(run_out MATCHES "libKavo\\.so\\.1 => ([^ \t\n]+)")
    file(REAL_PATH "${CMAKE_MATCH_1}" resolved)
  endif()
  file(REAL_PATH ${prefix}/${LIBDIR}/libKavo.so.1 expected)
  if(NOT resolved STREQUAL expected)
    message(FATAL_ERROR "the README's host does not load the moved library:\n${run_out}")
  endif()
endif()
string(STRIP "${out}" out)
message(STATUS "the README's host (pkg-config, rpath):\n${out}")
