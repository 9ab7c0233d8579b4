#!/usr/bin/env bash
# Runs a Windows program under Wine for the tests:
#   wine-run.sh PREFIX PROGRAM [ARGS...]
#   wine-run.sh PREFIX --init      only create the prefix and start its server
# PREFIX is a private Wine prefix, created on first use (serialised by a lock,
# as ctest starts several programs at once) and reused after that.  Wine is
# kept quiet and never offers to install Mono or Gecko nor starts its
# debugger on a crash.  Carriage returns are stripped from the program's
# output; the exit status is the program's.
set -uo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 PREFIX PROGRAM [ARGS...]" >&2
  exit 2
fi
prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wine wineboot -i </dev/null >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$WINEPREFIX.lock"
fi

# The prefix's server (and the helper processes it starts) must not hold
# this script's output open, or whoever reads it waits for the server to
# exit: start the server detached, kept for a minute between programs
# (status 2 when it already runs).
wineserver -p60 </dev/null >/dev/null 2>&1 || true
if [ "$1" = "--init" ]; then
  exit 0
fi

out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
wine "$@" >"$out" 2>"$err"
status=$?
tr -d '\r' <"$out"
tr -d '\r' <"$err" >&2
exit "$status"
