# Installs the built tree into a fresh prefix, moves the prefix elsewhere (the
# installed files must not depend on where they were put), then builds and
# runs a host project outside the tree against it: once through
# find_package(Kavo) and once through pkg-config.
#
# cmake -DBUILD_DIR=... -DCONFIG=... -DSOURCE_DIR=<consumer> -DWORK_DIR=...
#       -DLIBDIR=lib -DBINDIR=bin -DVERSION=x.y.z -DCXX=... -DCC=...
#       -DGENERATOR=... [-DCXX_FLAGS=... -DC_FLAGS=... -DEXE_LINKER_FLAGS=...]
#       -P install_test.cmake
# The hosts are built with the compilers and flags of the library's build
# (a sanitized library needs sanitized hosts).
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
          ${LIBDIR}/pkgconfig/kavo.pc)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# No installed package file names the place it was installed to or built in.
file(GLOB_RECURSE package_files ${prefix}/*.cmake ${prefix}/*.pc)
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
    "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}" -DCMAKE_PREFIX_PATH=${prefix}
    -DKAVO_REQUIRED_VERSION=${VERSION} -DCMAKE_BUILD_TYPE=Release)
if(NOT run_out MATCHES "Kavo ${VERSION} from ${prefix}/")
  message(FATAL_ERROR "find_package(Kavo) did not find the moved prefix:\n${run_out}")
endif()
run(${CMAKE_COMMAND} --build ${cmake_build} --config Release)
find_program(host NAMES kavo_consumer PATHS ${cmake_build} ${cmake_build}/Release NO_DEFAULT_PATH)
run(${host})
message(STATUS "find_package: ${run_out}")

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

# 3. pkg-config, with nothing but the .pc file's directory to go by.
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
run(${CC} -std=c99 ${build_c_flags} ${cflags} ${SOURCE_DIR}/host.c -o ${pc_host}
    ${build_link_flags} ${libs})
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
run(${pc_host})
message(STATUS "pkg-config: ${run_out}")
