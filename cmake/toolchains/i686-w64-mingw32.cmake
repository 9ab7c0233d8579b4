# Cross build for 32-bit Windows (x86) with the MinGW-w64 GCC toolchain.
#   cmake --preset windows-x86   (or -DCMAKE_TOOLCHAIN_FILE=this file)
set(KAVO_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
