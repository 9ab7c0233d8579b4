# Kavo.dll: the drop-in Windows library, 32-bit (x86) and 64-bit (x64).
#
# - The export table comes from a module-definition file per architecture
#   (windows/Kavo.x86.def, windows/Kavo.x64.def): exactly the fourteen
#   names, B_Correction under its MSVC-decorated name.  With a .def file GNU
#   ld exports nothing else.
# - MinGW-w64: the C and C++ runtime linked statically (-static), so the DLL
#   imports KERNEL32 and msvcrt only; no timestamp and a fixed image base,
#   so the same sources give the same bytes wherever they are built.
# - MSVC: the same .def files, with the GCC alias of B_Correction dropped
#   (there the decorated name is the symbol itself), the static CRT, /Brepro.
# - 32-bit arithmetic runs on SSE2 (cmake/KavoFlags.cmake).
#
# Included by the top CMakeLists.txt after the Kavo target exists.

# KavoRetrieve.dll (core/CMakeLists.txt), the C API of the retrieval core,
# has an image base of its own above Kavo.dll's.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KAVO_WINDOWS_ARCH x64)
  set(KAVO_IMAGE_BASE 0x180000000)
  set(KAVO_RETRIEVE_IMAGE_BASE 0x181000000)
else()
  set(KAVO_WINDOWS_ARCH x86)
  set(KAVO_IMAGE_BASE 0x10000000)
  set(KAVO_RETRIEVE_IMAGE_BASE 0x10800000)
endif()
set(KAVO_DEF_FILE ${PROJECT_SOURCE_DIR}/windows/Kavo.${KAVO_WINDOWS_ARCH}.def
    CACHE FILEPATH "Module-definition file of Kavo.dll")

if(MSVC)
  file(READ ${KAVO_DEF_FILE} def_text)
  string(REGEX REPLACE "(\"[^\"\n]+\")[ \t]*=[ \t]*[A-Za-z0-9_]+" "\\1" def_text "${def_text}")
  set(def_for_link ${CMAKE_CURRENT_BINARY_DIR}/Kavo.${KAVO_WINDOWS_ARCH}.msvc.def)
  file(CONFIGURE OUTPUT ${def_for_link} CONTENT "${def_text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KAVO_DEF_FILE})
  target_sources(Kavo PRIVATE ${def_for_link})
  set_property(TARGET kavo_objects Kavo PROPERTY MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  target_compile_options(kavo_objects PRIVATE /Brepro)
  target_link_options(Kavo PRIVATE /Brepro /BASE:${KAVO_IMAGE_BASE})
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_sources(Kavo PRIVATE ${KAVO_DEF_FILE})
  target_link_options(Kavo PRIVATE
    -static
    -Wl,--no-insert-timestamp
    -Wl,--disable-auto-image-base
    -Wl,--image-base,${KAVO_IMAGE_BASE}
    -Wl,--no-undefined
    $<$<CONFIG:Release,MinSizeRel>:-s>)
  # Programs of this build (tests, hosts) also carry their runtime, so they
  # start under Wine or on a bare Windows without MinGW's DLLs.
  add_link_options(-static)
endif()

# The DLL, the test programs and the hosts in one folder: Windows finds a
# program's DLLs in the program's own folder.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set_target_properties(Kavo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Cross build on Linux: the tests run under Wine, in one private prefix
# (created on first use and then reused; both architectures may share it).
if(CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX)
  find_program(KAVO_WINE wine)
  set(KAVO_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix CACHE PATH "Wine prefix for the test runs")
  if(KAVO_WINE AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/windows/wine-run.sh ${KAVO_WINEPREFIX})
  endif()
endif()
