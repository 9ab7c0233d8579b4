# Shared part of the MinGW-w64 toolchain files; KAVO_MINGW_TRIPLE names the
# target (i686-w64-mingw32 or x86_64-w64-mingw32).
#
# Debian ships two thread flavours of each compiler.  The posix one is taken
# when installed: only it has std::thread in GCC 12, which the test suite
# uses.  The DLL is linked with -static and comes out the same with either
# (it imports KERNEL32 and msvcrt only, and no threading library).
set(CMAKE_SYSTEM_NAME Windows)
if(KAVO_MINGW_TRIPLE MATCHES "^i686")
  set(CMAKE_SYSTEM_PROCESSOR i686)
else()
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
endif()

foreach(tool_var IN ITEMS C CXX RC)
  if(tool_var STREQUAL "C")
    set(names ${KAVO_MINGW_TRIPLE}-gcc-posix ${KAVO_MINGW_TRIPLE}-gcc)
  elseif(tool_var STREQUAL "CXX")
    set(names ${KAVO_MINGW_TRIPLE}-g++-posix ${KAVO_MINGW_TRIPLE}-g++)
  else()
    set(names ${KAVO_MINGW_TRIPLE}-windres)
  endif()
  if(NOT CMAKE_${tool_var}_COMPILER)
    find_program(KAVO_MINGW_${tool_var} NAMES ${names})
    if(KAVO_MINGW_${tool_var})
      set(CMAKE_${tool_var}_COMPILER ${KAVO_MINGW_${tool_var}})
    elseif(NOT tool_var STREQUAL "RC")
      message(FATAL_ERROR "${KAVO_MINGW_TRIPLE} compiler not found (Debian: g++-mingw-w64)")
    endif()
  endif()
endforeach()

# Target libraries and headers from the cross sysroot only; programs
# (cmake, clang, wine) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KAVO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
