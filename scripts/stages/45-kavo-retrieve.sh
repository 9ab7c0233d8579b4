#!/usr/bin/env bash
# kavo-retrieve: its CTest cases again with rsvg-convert at hand (the SVG
# render check skips without it), then the README's main command,
# scripts/run.sh, into a scratch directory, with its plot rendered.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/packages.sh

render=1
if ! kavo_require_packages librsvg2-bin; then
  echo "== SKIPPED: the SVG render check needs rsvg-convert (librsvg2-bin)"
  render=0
fi
ctest --preset ci -L kavo-retrieve

out=build/run-check
rm -rf "$out"
KAVO_RUN_OUT=$out scripts/run.sh
for f in "$out/kavo-retrieve.csv" "$out/kavo-retrieve.svg"; do
  [ -s "$f" ] || { echo "scripts/run.sh did not write $f" >&2; exit 1; }
done
if [ "$render" = 1 ]; then
  rsvg-convert --format=png --output="$out/kavo-retrieve.png" "$out/kavo-retrieve.svg"
  echo "== rendered $out/kavo-retrieve.png"
fi
