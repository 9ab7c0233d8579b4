#!/usr/bin/env bash
# Fuzzing: every libFuzzer target (fuzz/, one per subsystem) under
# AddressSanitizer and UndefinedBehaviorSanitizer for a bounded time
# (KAVO_FUZZ_SECONDS, default 45 s a target, two targets at a time on two
# processors), after replaying its seed corpus and every input that ever
# failed; then the release build replays all of it.  fuzz/run.sh does the
# work and is the script to run by hand.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/packages.sh

if ! kavo_require_packages clang libclang-rt-14-dev llvm-14; then
  echo "== fuzz: SKIPPED (packages missing)"
  exit 0
fi
fuzz/run.sh -t "${KAVO_FUZZ_SECONDS:-45}"
