#!/usr/bin/env bash
# Compares the text of tests/c_api/bits_host.c from several platforms, line
# for line: each line a quantity of a case (a figure's bits in hex, a
# per-bin array's length and hash of its bits).
#
#   compare.sh REFERENCE=FILE OTHER=FILE [OTHER=FILE...]
#
# Prints, for each other platform, that it has the reference's bits, or how
# many lines differ and the first of them, each side's (each names its case
# and quantity).  Exit status 0 when every platform has the reference's text, 1
# otherwise, 2 on a usage error.
set -uo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 REFERENCE=FILE OTHER=FILE [OTHER=FILE...]" >&2
  exit 2
fi
ref_name=${1%%=*}
ref=${1#*=}
shift
[ -s "$ref" ] || { echo "compare.sh: $ref is empty or missing" >&2; exit 2; }
status=0
for arg in "$@"; do
  name=${arg%%=*}
  file=${arg#*=}
  if [ ! -s "$file" ]; then
    echo "== $name: $file is empty or missing"
    status=1
  elif cmp -s "$ref" "$file"; then
    echo "== $name: the bits of $ref_name, $(wc -l <"$ref") quantities"
  else
    status=1
    echo "== $name: differs from $ref_name in $(diff "$ref" "$file" | grep -c '^<') of $(wc -l <"$ref") lines"
    diff "$ref" "$file" | grep '^[<>]' | head -n 20 | sed "s/^</   $ref_name:/; s/^>/   $name:/"
  fi
done
exit $status
