#!/usr/bin/env bash
# Compares the outputs of kavo-retrieve built from an earlier commit with
# those of the work tree (or of a second commit), byte for byte: for a
# refactoring that must not change any output.
#
#   scripts/compare-outputs.sh OLD [NEW] [--allow-version]
#
# OLD is a commit (21d0c4b, HEAD~3, a branch).  NEW is a second commit, or by
# default the work tree as it stands, uncommitted changes included.  A
# commit is exported with git archive (no worktree is registered, the
# caller's work tree is not touched) to build/compare/commit-HASH/src and
# built in build/compare/commit-HASH/build, which later runs reuse; the work
# tree is built in build/compare/new.  Only the kavo-retrieve target is
# built, Release, without tests or benchmarks, on KAVO_COMPARE_JOBS jobs
# (default 2).
#
# The inputs are written once, by the OLD program, to build/compare/run/inputs:
# a text profile (--write-synthetic, noise seed 3) and a night of 20 raw
# recorder files (--write-synthetic-series).  Each command of the list below
# then runs with each program at -j 1 and at -j 8, each in a fresh directory
# build/compare/run/{old,new}/NAME-jN with relative file names, so the paths
# the outputs record (inputs, file lists) are the same on both sides; its
# stdout, stderr and exit status are kept there beside its output files.
# Every file of a run is compared with cmp against the other side's (a text
# file's difference is shown as the first lines of a unified diff, a netCDF
# file's as a diff of its ncdump text when ncdump is there), and each side's
# -j 1 run against its -j 8 run.  Nothing is replaced before comparing.  The
# --version lines of the two programs are compared first; if they differ,
# the outputs that differ only by that line are listed apart, and
# --allow-version accepts them as a known difference.
#
# Exit status: 0 when nothing differs, 1 when an output differs (between the
# sides, or between -j 1 and -j 8), 2 on a usage or build error.  On two
# cores a run takes about 30 s when both programs are built from scratch
# (26 s of it building) and 3 s when both builds are reused.
set -euo pipefail
export LC_ALL=C

me=compare-outputs.sh
usage() {
  cat <<'EOF'
Usage: scripts/compare-outputs.sh OLD [NEW] [--allow-version]
Builds kavo-retrieve from commit OLD and from NEW (a commit, default the work
tree with its uncommitted changes), runs a fixed list of commands with both
at -j 1 and -j 8 and compares every output byte for byte.  Exit status: 0 no
difference, 1 a difference, 2 a usage or build error.
EOF
}
fail() {
  echo "$me: $*" >&2
  exit 2
}

allow_version=0
sides=()
for a in "$@"; do
  case $a in
  --allow-version) allow_version=1 ;;
  -h | --help) usage; exit 0 ;;
  -*) usage >&2; fail "unknown option '$a'" ;;
  *) sides+=("$a") ;;
  esac
done
if [ ${#sides[@]} -lt 1 ] || [ ${#sides[@]} -gt 2 ]; then
  usage >&2
  fail "expected one or two commits"
fi

root=$(git -C "$(dirname "$0")" rev-parse --show-toplevel) || fail "not in a git checkout"
cd "$root"
scratch=build/compare
jobs=${KAVO_COMPARE_JOBS:-2}
t_start=$(date +%s)

commit_of() {
  git rev-parse --verify --quiet "$1^{commit}" || fail "'$1' is not a commit"
}

# build SRC BIN LOG: configures (a plain Release build, no tests) and builds
# the kavo-retrieve target only.
build() {
  local src=$1 bin=$2 log=$3
  if ! { cmake -S "$src" -B "$bin" -DCMAKE_BUILD_TYPE=Release -DKAVO_BUILD_TESTS=OFF \
    -DKAVO_BUILD_APPS=ON -DKAVO_BUILD_BENCH=OFF -DKAVO_BUILD_FUZZ=OFF &&
    cmake --build "$bin" -j "$jobs" --target kavo-retrieve; } >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    fail "the build in $bin failed (log: $log)"
  fi
  [ -x "$bin/apps/kavo-retrieve" ] || fail "no $bin/apps/kavo-retrieve after the build"
}

# build_commit HASH: exports the commit once (git archive; a partial export
# is never reused) and builds it; prints the program's path.
build_commit() {
  local hash=$1 dir=$scratch/commit-${1:0:12}
  if [ ! -f "$dir/src/.compare-commit" ] || [ "$(cat "$dir/src/.compare-commit")" != "$hash" ]; then
    rm -rf "$dir/src" "$dir/src.part" "$dir/build"
    mkdir -p "$dir/src.part"
    git archive --format=tar "$hash" | tar -x -C "$dir/src.part" || fail "git archive $hash failed"
    echo "$hash" >"$dir/src.part/.compare-commit"
    mv "$dir/src.part" "$dir/src"
  fi
  build "$dir/src" "$dir/build" "$dir/build.log"
  echo "$root/$dir/build/apps/kavo-retrieve"
}

old_hash=$(commit_of "${sides[0]}")
old_name="commit $(git rev-parse --short "$old_hash")"
mkdir -p "$scratch"
echo "== building kavo-retrieve of $old_name"
old_prog=$(build_commit "$old_hash")
if [ ${#sides[@]} -eq 2 ]; then
  new_hash=$(commit_of "${sides[1]}")
  new_name="commit $(git rev-parse --short "$new_hash")"
  echo "== building kavo-retrieve of $new_name"
  new_prog=$(build_commit "$new_hash")
else
  new_name="the work tree at HEAD $(git rev-parse --short HEAD)"
  if [ -n "$(git status --porcelain --untracked-files=normal)" ]; then
    new_name="$new_name, with uncommitted changes"
  else
    new_name="$new_name, clean"
  fi
  echo "== building kavo-retrieve of $new_name"
  build . "$scratch/new" "$scratch/new.log"
  new_prog=$root/$scratch/new/apps/kavo-retrieve
fi
t_built=$(date +%s)

# The commands, NAME|ARGUMENTS, run from build/compare/run/SIDE/NAME-jN; the
# shared inputs are ../../inputs.  -j N is appended.  The built-in profile has
# no noise (sigma 0), so builtin-mc's realisations are all alike;
# builtin-mc-noise adds noise and draws the two settings too.  text-ref-outside is an error
# (status 1).  series-each-auto retrieves the 20 files one by one (more
# profiles than threads) with the reference searched in each; the photon
# channel takes the Poisson draws.  The two writers make the inputs again.
in=../../inputs
first_raw=a26122318.0000
commands=(
  "builtin|--csv builtin.csv --plot builtin.svg"
  "builtin-mc|--mc 200 --seed 5 --csv builtin-mc.csv --plot builtin-mc.svg"
  "builtin-mc-noise|--noise-seed 3 --mc 200 --seed 5 --ratio-ref-sigma 0.02 --lidar-ratio-sigma 10 --csv builtin-mc-noise.csv --plot builtin-mc-noise.svg"
  "text-auto|$in/profile.csv --z-ref auto --csv text-auto.csv --plot text-auto.svg"
  "text-ref-outside|$in/profile.csv --z-ref 20 --csv text-ref-outside.csv"
  "raw|--raw $in/night/$first_raw --csv raw.csv"
  "series|$in/night --average 10min --netcdf series.nc --quicklook series.png --csv series.csv"
  "series-each-auto|$in/night --z-ref auto --netcdf series-each-auto.nc --csv series-each-auto.csv"
  "series-mc|$in/night --average 10min --mc 200 --seed 5 --netcdf series-mc.nc --quicklook series-mc.png --csv series-mc.csv"
  "series-mc-photon|$in/night --channel 532:photon --average 10min --mc 200 --seed 5 --netcdf series-mc-photon.nc --csv series-mc-photon.csv"
  "write-profile|--write-synthetic profile.csv --noise-seed 3 --csv write-profile.csv --plot write-profile.svg"
  "write-series|--write-synthetic-series night --count 20"
)

run=$scratch/run
rm -rf "$run"
mkdir -p "$run/inputs" "$run/old" "$run/new"
echo "== inputs, written by the program of $old_name, in $run/inputs"
if ! (cd "$run/inputs" &&
  "$old_prog" --write-synthetic profile.csv --noise-seed 3 --csv writer.csv --plot writer.svg &&
  "$old_prog" --write-synthetic-series night --count 20) >"$run/inputs/writer.log" 2>&1; then
  cat "$run/inputs/writer.log" >&2
  fail "the program of $old_name could not write the inputs"
fi
[ -f "$run/inputs/night/$first_raw" ] || fail "the synthetic night has no file $first_raw"

echo "== running ${#commands[@]} commands at -j 1 and -j 8 with each program"
set -f # the arguments are split on spaces, never globbed
for side in old new; do
  if [ $side = old ]; then prog=$old_prog; else prog=$new_prog; fi
  for c in "${commands[@]}"; do
    name=${c%%|*}
    for j in 1 8; do
      d=$run/$side/$name-j$j
      mkdir -p "$d"
      # shellcheck disable=SC2086
      (cd "$d" && {
        status=0
        "$prog" ${c#*|} -j $j </dev/null >stdout.txt 2>stderr.txt || status=$?
        echo "$status" >status.txt
      })
    done
  done
done
set +f

old_version=$("$old_prog" --version 2>&1 | head -n 1)
new_version=$("$new_prog" --version 2>&1 | head -n 1)
version_moved=0
[ "$old_version" = "$new_version" ] || version_moved=1

have_ncdump=0
command -v ncdump >/dev/null && have_ncdump=1

is_text() { [ ! -s "$1" ] || grep -Iq . "$1"; }
# text_of FILE VERSION: the file as text (ncdump for netCDF), with the
# version line replaced by <version> when VERSION is given.
text_of() {
  case $1 in
  *.nc) ncdump "$1" 2>&1 ;;
  *) cat "$1" ;;
  esac | if [ -n "$2" ]; then V=$2 perl -pe 's/\Q$ENV{V}\E/<version>/g'; else cat; fi
}
show_diff() { # A B LABEL_A LABEL_B
  diff -u --label "$3" --label "$4" "$1" "$2" | head -n 20 | cut -c1-200 | sed 's/^/    /' || true
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
differ=0 compared=0 version_only=0
j_differ=0 j_compared=0

# compare_dirs KIND LABEL DIR_A DIR_B NAME_A NAME_B: every file of either
# directory against the other's.  KIND is sides (old against new: version
# lines may differ) or jobs (-j 1 against -j 8 of one program).
compare_dirs() {
  local kind=$1 label=$2 a=$3 b=$4 na=$5 nb=$6 f va="" vb="" what
  if [ "$kind" = sides ] && [ $version_moved = 1 ]; then va=$old_version vb=$new_version; fi
  while IFS= read -r f; do
    what=""
    if [ "$kind" = sides ]; then compared=$((compared + 1)); else j_compared=$((j_compared + 1)); fi
    if [ ! -e "$a/$f" ] || [ ! -e "$b/$f" ]; then
      if [ -e "$a/$f" ]; then what="only $na wrote it"; else what="only $nb wrote it"; fi
    elif cmp -s "$a/$f" "$b/$f"; then
      continue
    elif [[ $f == *.nc ]]; then
      if [ $have_ncdump = 1 ]; then
        text_of "$a/$f" "$va" >"$tmp/a"
        text_of "$b/$f" "$vb" >"$tmp/b"
        if cmp -s "$tmp/a" "$tmp/b"; then
          if [ -n "$va" ]; then what=version; else what="bytes differ; the ncdump text is the same"; fi
        else
          what="bytes differ; ncdump text:"
        fi
      else
        what="bytes differ (no ncdump to show how)"
      fi
    elif is_text "$a/$f" && is_text "$b/$f"; then
      text_of "$a/$f" "$va" >"$tmp/a"
      text_of "$b/$f" "$vb" >"$tmp/b"
      if [ -n "$va" ] && cmp -s "$tmp/a" "$tmp/b"; then what=version; else what="text differs:"; fi
    else
      what="bytes differ"
    fi
    if [ "$what" = version ]; then
      version_only=$((version_only + 1))
      echo "VERSION $label: $f: differs only by the version line"
      continue
    fi
    if [ "$kind" = sides ]; then differ=$((differ + 1)); else j_differ=$((j_differ + 1)); fi
    echo "DIFF $label: $f: $what"
    if [ "${what: -1}" = : ]; then
      if [[ $f == *.nc ]]; then
        show_diff "$tmp/a" "$tmp/b" "$na/$f (ncdump)" "$nb/$f (ncdump)"
      else
        show_diff "$tmp/a" "$tmp/b" "$na/$f" "$nb/$f"
      fi
    fi
  done < <({ (cd "$a" && find . -type f); (cd "$b" && find . -type f); } | sed 's|^\./||' | sort -u)
}

echo "== comparing"
echo "version lines:"
echo "  old, $old_name: $old_version"
echo "  new, $new_name: $new_version"
if [ $version_moved = 1 ]; then
  echo "  the version lines differ: a known difference with --allow-version"
fi
for c in "${commands[@]}"; do
  name=${c%%|*}
  for j in 1 8; do
    compare_dirs sides "$name -j $j" "$run/old/$name-j$j" "$run/new/$name-j$j" \
      "old/$name-j$j" "new/$name-j$j"
  done
done
for side in old new; do
  for c in "${commands[@]}"; do
    name=${c%%|*}
    compare_dirs jobs "$side $name -j 1 vs -j 8" "$run/$side/$name-j1" "$run/$side/$name-j8" \
      "$side/$name-j1" "$side/$name-j8"
  done
done

t_end=$(date +%s)
echo "== summary: ${#commands[@]} commands, each at -j 1 and -j 8 with both programs" \
  "($((4 * ${#commands[@]})) runs)"
if [ $version_moved = 1 ]; then
  echo "old against new: $compared outputs compared, $differ differ, and" \
    "$version_only differ only by the version line"
else
  echo "old against new: $compared outputs compared, $differ differ"
fi
echo "-j 1 against -j 8 (each program): $j_compared outputs compared, $j_differ differ"
echo "time: $((t_built - t_start)) s building, $((t_end - t_built)) s running and comparing;" \
  "outputs in $run"
status=0
[ $differ -eq 0 ] && [ $j_differ -eq 0 ] || status=1
if [ $version_only -gt 0 ] && [ $allow_version = 0 ]; then status=1; fi
if [ $status = 0 ] && [ $version_only -gt 0 ]; then
  echo "no difference but the version line (--allow-version)"
elif [ $status = 0 ]; then
  echo "no difference"
elif [ $differ -eq 0 ] && [ $j_differ -eq 0 ]; then
  echo "outputs differ only by the version line (--allow-version accepts that)"
else
  echo "outputs differ"
fi
exit $status
