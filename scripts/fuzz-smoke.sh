#!/usr/bin/env bash
# Builds the fuzz preset (clang, ASan + UBSan) and runs every fuzz target with a seed corpus
# in fuzz/corpus/ for a while, a few at a time, then prints each target's final coverage.
# The corpus is copied to build/fuzz/corpus-run/ first, so what a run adds never lands in
# the repository; crashes and their inputs are kept there too. Fails if any target fails.
#
# Usage: scripts/fuzz-smoke.sh [TARGET...]        (default: every target with a corpus)
# Environment: FUZZ_SECONDS (60) per target, FUZZ_PARALLEL (3) targets at a time,
#              FUZZ_SEEDS=0 to start from an empty corpus instead and FUZZ_DICT=0 to run
#              without the dictionaries (for comparison), JOBS (4) build jobs.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
parallel=${FUZZ_PARALLEL:-3}
seeds=${FUZZ_SEEDS:-1}
use_dict=${FUZZ_DICT:-1}
cd "$root"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${JOBS:-4}" --target "${targets[@]}"

run=build/fuzz/corpus-run
# A recoverable UBSan report must fail the run like an ASan one.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export MERROW_FUZZ_STATS=1

fuzz_one() {
  local target=$1 bin corpus
  bin=$(find build/fuzz -name "$target" -type f -perm -u+x | head -n 1)
  [ -n "$bin" ] || { echo "$target: no fuzz executable built" >"$run/$target.log"; return 1; }
  corpus="$run/$target"
  rm -rf "$corpus" "$run/$target-artifacts"
  mkdir -p "$corpus" "$run/$target-artifacts"
  if [ "$seeds" != 0 ]; then cp -R "fuzz/corpus/$target/." "$corpus/"; fi
  local dict=()
  if [ "$use_dict" != 0 ] && [ -f "fuzz/corpus/$target.dict" ]; then
    dict=("-dict=fuzz/corpus/$target.dict")
  fi
  "$bin" "$corpus" "${dict[@]}" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$run/$target-artifacts/" >"$run/$target.log" 2>&1
}

mkdir -p "$run"
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  echo "fuzzing $target for ${seconds}s"
  rm -f "$run/$target.status"
  { if fuzz_one "$target"; then echo ok; else echo FAILED; fi >"$run/$target.status"; } &
done
wait

failed=0
for target in "${targets[@]}"; do
  status=$(cat "$run/$target.status" 2>/dev/null || echo FAILED)
  [ "$status" = ok ] || failed=1
  final=$(grep -E '(DONE|INITED|NEW|REDUCE|pulse).*cov:' "$run/$target.log" | tail -n 1 |
          sed -E 's/.*(cov: [0-9]+ ft: [0-9]+ corp: [^ ]+).*/\1/')
  printf '%-34s %-6s %s\n' "$target" "$status" "$final"
  grep -h 'stats:' "$run/$target.log" | tail -n 1 || true
  [ "$status" = ok ] || tail -n 30 "$run/$target.log"
done
exit "$failed"
