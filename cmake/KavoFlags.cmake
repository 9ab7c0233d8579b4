# Compiler settings that the numerics depend on, for every target.
#
# - No fast-math and no contraction into fused multiply-add: every formula
#   is evaluated as written, each operation rounded to double.
# - 32-bit x86: arithmetic on SSE2, never the x87 stack.
# - A flag from outside the project that changes floating-point semantics
#   refuses the configuration (below).
include(GNUInstallDirs)

# Flags that change what a floating-point operation gives, or the floating-
# point environment of the process that loads the library.  They arrive
# before the project's own flags, but -fno-fast-math does not take back what
# they do at link time: -ffast-math, -Ofast or -funsafe-math-optimizations
# on GCC's (or Clang's) link line links crtfastmath.o, whose constructor
# sets flush-to-zero and denormals-are-zero in MXCSR when the library is
# loaded, in the host's process, for the host's own arithmetic.  The others
# give up NaN, infinity, signed-zero and subnormal results or the order of
# evaluation (association, reciprocals, fused multiply-add), on which the
# bit-for-bit results of every export rest.  Their opposites
# (-fno-fast-math, -ffp-contract=off, -fsigned-zeros, -ftrapping-math) are
# fine.  Sets ${out} to the flag's name, or to "" when the flag is harmless.
function(kavo_fp_semantics_flag token out)
  string(REGEX REPLACE "^[-/]clang:" "" flag "${token}") # clang-cl passes these on
  set(name "")
  if(flag MATCHES "^-(ffast-math|Ofast|funsafe-math-optimizations|fassociative-math|freciprocal-math|ffinite-math-only|fno-signed-zeros|fno-trapping-math|fno-honor-nans|fno-honor-infinities|fapprox-func|mdaz-ftz)$"
     OR flag MATCHES "^-ffp-contract=(fast|fast-honor-pragmas|on)$"
     OR flag MATCHES "^-ffp-model=(fast|aggressive)$"
     OR flag MATCHES "^[-/]fp:(fast|contract)$"
     OR (flag MATCHES "^-fdenormal-fp-math(-f32)?=" AND NOT flag MATCHES "=ieee(,ieee)?$"))
    set(name "${token}")
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# Refuses the configuration when such a flag is in any variable that reaches
# a compile or link line: CMAKE_<LANG>_FLAGS and CMAKE_<LANG>_FLAGS_<CONFIG>
# for every configuration (the CFLAGS and CXXFLAGS of the environment are
# folded into CMAKE_<LANG>_FLAGS at the first configure, LDFLAGS into the
# linker flags), the CMAKE_<KIND>_LINKER_FLAGS[_<CONFIG>], their _INIT
# values (what a toolchain file sets), a compiler named with arguments
# (CC="gcc -ffast-math"), and options inherited from an enclosing project.
function(kavo_refuse_fp_semantics_flags)
  get_cmake_property(normal_vars VARIABLES)
  get_cmake_property(cache_vars CACHE_VARIABLES)
  set(names ${normal_vars} ${cache_vars})
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(sources "")
  foreach(name IN LISTS names)
    if(name MATCHES "^CMAKE_[A-Za-z0-9]+_FLAGS(_[A-Z0-9]+)?(_INIT)?$"
       OR name MATCHES "^CMAKE_(EXE|SHARED|MODULE|STATIC)_LINKER_FLAGS(_[A-Z0-9]+)?(_INIT)?$"
       OR name MATCHES "^CMAKE_[A-Za-z0-9]+_COMPILER_ARG1$")
      list(APPEND sources "${name}")
      set(value_${name} "${${name}}")
    endif()
  endforeach()
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_directory_property(value ${property})
    list(APPEND sources "${property}")
    set(value_${property} "${value}")
  endforeach()

  set(found "")
  foreach(source IN LISTS sources)
    foreach(item IN LISTS value_${source})
      string(REGEX REPLACE "^SHELL:" "" item "${item}")
      separate_arguments(tokens NATIVE_COMMAND "${item}")
      foreach(token IN LISTS tokens)
        kavo_fp_semantics_flag("${token}" flag)
        if(flag)
          list(APPEND found "  ${flag}  in ${source}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(found)
    list(REMOVE_DUPLICATES found) # CMake folds LDFLAGS into each _INIT once a language
    list(JOIN found "\n" found)
    message(FATAL_ERROR
      "Kavo: a flag that changes floating-point semantics was given to the build:\n${found}\n"
      "The exports give the same bits on every build only with IEEE double arithmetic "
      "evaluated as written, and the library must not change the floating-point "
      "environment of the process that loads it (-ffast-math links start-up code that "
      "sets flush-to-zero and denormals-are-zero in the host).  The project's own "
      "-fno-fast-math does not undo these flags.  Remove them (from the cache, the "
      "CFLAGS/CXXFLAGS/LDFLAGS environment of a fresh build directory, or the toolchain "
      "file) and configure again.")
  endif()
endfunction()
kavo_refuse_fp_semantics_flags()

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
    # dynamic symbol table, and record only the shared libraries the
    # library really uses (clang's driver adds libm whether it is used or
    # not; the library's exp and log are its own).
    target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined
                        -Wl,--as-needed)
  endif()
endfunction()
