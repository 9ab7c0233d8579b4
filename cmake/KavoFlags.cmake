# Compiler settings that the numerics depend on, for every target.
#
# - No fast-math and no contraction into fused multiply-add: every formula
#   is evaluated as written, each operation rounded to double.
# - 32-bit x86: arithmetic on SSE2, never the x87 stack.
include(GNUInstallDirs)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffp-contract=off -fno-fast-math)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$" OR
     (CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "86"))
    add_compile_options(-msse2 -mfpmath=sse)
  endif()
  set(KAVO_WARNINGS -Wall -Wextra -Wpedantic)
  if(KAVO_WERROR)
    list(APPEND KAVO_WARNINGS -Werror)
  endif()
elseif(MSVC)
  # /fp:precise keeps the order of operations; /fp:contract is off by default.
  add_compile_options(/fp:precise)
  set(KAVO_WARNINGS /W4)
  if(KAVO_WERROR)
    list(APPEND KAVO_WARNINGS /WX)
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    add_compile_options(/arch:SSE2)
  endif()
endif()
add_compile_options(${KAVO_WARNINGS})

# The library itself: no exceptions or RTTI, nothing of the C++ runtime
# crosses its boundary.  Loops start on a 64-byte boundary: a short loop
# that straddles one runs at half speed on processors that fetch decoded
# instructions in 64-byte windows (measured 0.55 against 0.30 ns a bin for
# the clearing loop), and where a loop lands otherwise changes with every
# edit of the code before it.
function(kavo_library_flags target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -falign-loops=64)
  endif()
endfunction()

function(kavo_shared_link_flags target)
  if(WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU")
    return() # set by the Windows toolchain part
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE)
    # Keep symbols of static archives (libgcc and the like) out of the
    # dynamic symbol table.
    target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  endif()
endfunction()
