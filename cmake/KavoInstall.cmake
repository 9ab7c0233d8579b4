# Install rules: the shared library, its header, its licence, a CMake package
# (find_package(Kavo) gives the imported target Kavo::Kavo, with a version
# file) and a pkg-config file kavo.pc, all under the GNUInstallDirs layout
# and relocatable: nothing installed names the install prefix, every path is
# found from the location of the file that needs it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KAVO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kavo
    CACHE STRING "Where the CMake package files go, relative to the prefix")

install(TARGETS Kavo EXPORT KavoTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kavo.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

install(EXPORT KavoTargets NAMESPACE Kavo:: FILE KavoTargets.cmake
  DESTINATION ${KAVO_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KavoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KavoConfig.cmake
  INSTALL_DESTINATION ${KAVO_INSTALL_CMAKEDIR})
# 1.x hosts take any 1.y library: the fourteen exports keep their names,
# parameters and results within a major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KavoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KavoConfig.cmake ${PROJECT_BINARY_DIR}/KavoConfigVersion.cmake
  DESTINATION ${KAVO_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: the prefix is found from the .pc file's own directory
# (${pcfiledir}), so the installed tree may be moved as a whole.
set(KAVO_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${KAVO_PC_DIR}")
  set(KAVO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}") # a fixed libdir cannot be relocated
else()
  file(RELATIVE_PATH KAVO_PC_UP /root-of-prefix/${KAVO_PC_DIR} /root-of-prefix)
  string(REGEX REPLACE "/$" "" KAVO_PC_UP "${KAVO_PC_UP}")
  set(KAVO_PC_PREFIX "\${pcfiledir}/${KAVO_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KAVO_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(KAVO_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kavo.pc.in ${PROJECT_BINARY_DIR}/kavo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kavo.pc DESTINATION ${KAVO_PC_DIR} COMPONENT development)

# The retrieval core's C API (core/CMakeLists.txt calls this once its
# shared library exists): the library beside libKavo in the same CMake
# package (Kavo::KavoRetrieve), its header, and kavo-retrieve.pc.
function(kavo_install_retrieve target)
  install(TARGETS ${target} EXPORT KavoTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
            NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/include/kavo_retrieve.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kavo-retrieve.pc.in
    ${PROJECT_BINARY_DIR}/kavo-retrieve.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/kavo-retrieve.pc DESTINATION ${KAVO_PC_DIR}
    COMPONENT development)
endfunction()

# The Python package kavo, beside the library: kavo/__init__.py is installed
# with the library's directory written into it relative to the directory
# that holds the package, so the installed tree still moves as a whole (an
# absolute libdir or module dir cannot be relocated: the library's absolute
# directory is written).  The package's other modules are installed as they
# are.
set(KAVO_INSTALL_PYTHONDIR ${CMAKE_INSTALL_LIBDIR}/python
    CACHE STRING "Where the Python package kavo/ goes, relative to the prefix")
if(WIN32)
  set(kavo_py_libdir ${CMAKE_INSTALL_BINDIR}) # Kavo.dll is a runtime file
else()
  set(kavo_py_libdir ${CMAKE_INSTALL_LIBDIR})
endif()
if(IS_ABSOLUTE "${kavo_py_libdir}")
  set(kavo_py_libref "${kavo_py_libdir}")
elseif(IS_ABSOLUTE "${KAVO_INSTALL_PYTHONDIR}")
  set(kavo_py_libref "${CMAKE_INSTALL_PREFIX}/${kavo_py_libdir}")
else()
  file(RELATIVE_PATH kavo_py_libref /root-of-prefix/${KAVO_INSTALL_PYTHONDIR}
       /root-of-prefix/${kavo_py_libdir})
  string(REGEX REPLACE "/$" "" kavo_py_libref "${kavo_py_libref}")
  if(kavo_py_libref STREQUAL "")
    set(kavo_py_libref .)
  endif()
endif()
set(kavo_py_package ${PROJECT_SOURCE_DIR}/python/kavo)
set(kavo_py_source ${kavo_py_package}/__init__.py)
set(kavo_py_marker "_INSTALLED_LIBDIR = None")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kavo_py_source})
file(READ ${kavo_py_source} kavo_py_text)
string(FIND "${kavo_py_text}" "\n${kavo_py_marker}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${kavo_py_source}: no line \"${kavo_py_marker}\" to set at install")
endif()
string(REPLACE "\n${kavo_py_marker}" "\n_INSTALLED_LIBDIR = \"${kavo_py_libref}\""
       kavo_py_text "${kavo_py_text}")
set(kavo_py_installed ${PROJECT_BINARY_DIR}/python-install/kavo/__init__.py)
set(kavo_py_old "")
if(EXISTS ${kavo_py_installed})
  file(READ ${kavo_py_installed} kavo_py_old)
endif()
if(NOT kavo_py_old STREQUAL kavo_py_text)
  file(WRITE ${kavo_py_installed} "${kavo_py_text}")
endif()
file(GLOB kavo_py_modules CONFIGURE_DEPENDS ${kavo_py_package}/*.py)
list(REMOVE_ITEM kavo_py_modules ${kavo_py_source})
install(FILES ${kavo_py_installed} ${kavo_py_modules}
  DESTINATION ${KAVO_INSTALL_PYTHONDIR}/kavo COMPONENT python)

# The out-of-tree consumer test: install into a fresh prefix, move it, then
# build and run a tiny host through find_package and through pkg-config, and
# import the installed Python module.
if(KAVO_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME install.consumer
    COMMAND ${CMAKE_COMMAND}
            -DBUILD_DIR=${PROJECT_BINARY_DIR}
            -DCONFIG=$<CONFIG>
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/tests/install/consumer
            -DREADME=${PROJECT_SOURCE_DIR}/README.md
            -DWORK_DIR=${PROJECT_BINARY_DIR}/install-test
            -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
            -DBINDIR=${CMAKE_INSTALL_BINDIR}
            -DPYTHONDIR=${KAVO_INSTALL_PYTHONDIR}
            -DVERSION=${PROJECT_VERSION}
            -DCXX=${CMAKE_CXX_COMPILER}
            -DCC=${CMAKE_C_COMPILER}
            "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}" "-DC_FLAGS=${CMAKE_C_FLAGS}"
            "-DEXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
            -DGENERATOR=${CMAKE_GENERATOR}
            -P ${PROJECT_SOURCE_DIR}/tests/install/install_test.cmake)
  set_tests_properties(install.consumer PROPERTIES LABELS install
    SKIP_REGULAR_EXPRESSION "SKIPPED the")
endif()
