#!/usr/bin/env bash
# Derives the export names of Kavo.dll from the public header with clang's
# MSVC target and compares them with the module-definition file and the
# expected export list, so that no name rests on typing alone:
#   - a translation unit that takes the address of every listed export,
#     compiled for <arch>-pc-windows-msvc: its undefined symbols are the
#     names an MSVC-built host binds (the x86 C names less the leading
#     underscore of the C convention);
#   - llvm-undname turns the decorated name back into the declaration
#     void __cdecl B_Correction(double *, unsigned int, unsigned int, double *);
#   - KAVO_B_CORRECTION_SYMBOL of the header is that name;
#   - the .def file exports exactly these names, under LIBRARY "Kavo.dll",
#     and aliases the decorated one to the symbol that the MinGW compiler
#     gives the library's definition of B_Correction.
#
# check_decorated_names.sh ARCH INCLUDE_DIR DEF_FILE EXPORTS_LIST CLANG LLVM_NM LLVM_UNDNAME
#                          MINGW_CXX WORK_DIR
set -euo pipefail
if [ $# -ne 9 ]; then
  echo "usage: $0 ARCH INCLUDE_DIR DEF_FILE EXPORTS_LIST CLANG LLVM_NM LLVM_UNDNAME MINGW_CXX WORK_DIR" >&2
  exit 2
fi
arch=$1 include=$2 def=$3 list=$4 clang=$5 nm=$6 undname=$7 mingw_cxx=$8 work=$9
case $arch in
  x86) target=i686-pc-windows-msvc ;;
  x64) target=x86_64-pc-windows-msvc ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
mkdir -p "$work"
errors=0
fail() { echo "FAIL: $*"; errors=$((errors + 1)); }

expected=$(grep -v '^#' "$list" | sed '/^$/d')

# 1. What an MSVC-built host binds, from the header.
tu=$work/refs_$arch.cpp
{
  echo '#include "kavo.h"'
  echo 'extern void *const kavo_refs[] = {'
  echo '    (void *)&B_Correction,'
  grep -v '^?' <<<"$expected" | sed 's/.*/    (void *)\&&,/'
  echo '};'
  echo 'extern const char kavo_symbol[] = KAVO_B_CORRECTION_SYMBOL;'
} >"$tu"
"$clang" --target="$target" -ffreestanding -c -x c++ -std=c++17 \
  -I"$include" "$tu" -o "$work/refs_$arch.obj"
derived=$("$nm" --undefined-only --format=just-symbols "$work/refs_$arch.obj" |
  sed '/^__imp_/d' | { if [ "$arch" = x86 ]; then sed 's/^_\([^?]\)/\1/'; else cat; fi } |
  LC_ALL=C sort)
if [ "$derived" != "$(LC_ALL=C sort <<<"$expected")" ]; then
  fail "names derived from the header differ from $list"
  diff <(echo "$derived") <(LC_ALL=C sort <<<"$expected") || true
fi

decorated=$(grep '^?' <<<"$derived" || true)
if [ "$(wc -l <<<"$decorated")" != 1 ] || [ -z "$decorated" ]; then
  fail "expected one decorated name, found: $decorated"
fi
declaration=$("$undname" "$decorated" | sed -n '2p')
want_declaration='void __cdecl B_Correction(double *, unsigned int, unsigned int, double *)'
[ "$declaration" = "$want_declaration" ] ||
  fail "$decorated demangles to \"$declaration\", expected \"$want_declaration\""

header_symbol=$("$clang" --target="$target" -ffreestanding -E -dM -x c++ -I"$include" "$tu" |
  sed -n 's/^#define KAVO_B_CORRECTION_SYMBOL "\(.*\)"$/\1/p')
[ "$header_symbol" = "$decorated" ] ||
  fail "KAVO_B_CORRECTION_SYMBOL is \"$header_symbol\" for $target, expected \"$decorated\""

# 2. The .def file: the library name, the same names, the alias.
tr -d '\r' <"$def" | sed 's/;.*//' >"$work/def_$arch.txt"
grep -q '^LIBRARY "Kavo.dll"[[:space:]]*$' "$work/def_$arch.txt" || fail "$def lacks LIBRARY \"Kavo.dll\""
def_names=$(sed -n '/^EXPORTS/,$p' "$work/def_$arch.txt" | sed '1d;/^[[:space:]]*$/d' |
  sed 's/^[[:space:]]*//;s/[[:space:]]*=.*//;s/"//g;s/[[:space:]]*$//' | LC_ALL=C sort)
if [ "$def_names" != "$derived" ]; then
  fail "export names of $def differ from those derived from the header"
  diff <(echo "$def_names") <(echo "$derived") || true
fi

alias_target=$(sed -n 's/^[[:space:]]*"\(?[^"]*\)"[[:space:]]*=[[:space:]]*\([A-Za-z0-9_]*\).*/\2/p' \
  "$work/def_$arch.txt")
cat >"$work/definition_$arch.cpp" <<'EOF'
#include "kavo.h"
void KAVO_CALL B_Correction(double *, unsigned int, unsigned int, double *) {}
EOF
"$mingw_cxx" -DKAVO_BUILDING_LIBRARY -c -I"$include" "$work/definition_$arch.cpp" \
  -o "$work/definition_$arch.o"
gcc_symbol=$("$nm" --defined-only --format=just-symbols "$work/definition_$arch.o" |
  grep 'B_Correction' | { if [ "$arch" = x86 ]; then sed 's/^_//'; else cat; fi })
[ "$alias_target" = "$gcc_symbol" ] ||
  fail "$def aliases the decorated name to \"$alias_target\"; the compiler names the definition \"$gcc_symbol\""

if [ "$errors" -ne 0 ]; then
  exit 1
fi
echo "$arch: $decorated = $declaration; $def agrees (14 names, alias $alias_target)"
