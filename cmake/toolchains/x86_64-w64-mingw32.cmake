# Cross build for 64-bit Windows (x64) with the MinGW-w64 GCC toolchain.
#   cmake --preset windows-x64   (or -DCMAKE_TOOLCHAIN_FILE=this file)
set(KAVO_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
