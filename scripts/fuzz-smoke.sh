#!/usr/bin/env bash
# Builds the fuzz preset (clang, ASan + UBSan) and runs every fuzz target the build declares
# (build/fuzz/fuzz-targets.txt) from its seed corpus in fuzz/corpus/ for a while, a few at a
# time, then prints each target's inputs a second and final coverage. A target without
# seeds is reported and not run, the others still are, and the run then fails:
# scripts/make-fuzz-corpus.sh makes the seeds. The corpus is copied to
# build/fuzz/corpus-run/ first, so what a run adds never lands in the repository; crashes
# and their inputs are kept there too. Fails if any target fails.
#
# Usage: scripts/fuzz-smoke.sh [TARGET...]        (default: every fuzz target of the build)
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

cmake --preset fuzz >/dev/null
mapfile -t declared < build/fuzz/fuzz-targets.txt
declare -A is_target
for target in "${declared[@]}"; do is_target[$target]=1; done
requested=("$@")
[ ${#requested[@]} -gt 0 ] || requested=("${declared[@]}")
refused=0
targets=()
unseeded=()
for target in "${requested[@]}"; do
  if [ -z "${is_target[$target]:-}" ]; then
    echo "fuzz-smoke: $target is not a fuzz target of this build (build/fuzz/fuzz-targets.txt)" >&2
    refused=1
  elif [ "$seeds" != 0 ] && [ -z "$(find "fuzz/corpus/$target" -type f -print -quit 2>/dev/null)" ]; then
    echo "fuzz-smoke: $target has no seeds in fuzz/corpus/$target/ and is not run; make them with" \
         "scripts/make-fuzz-corpus.sh" >&2
    unseeded+=("$target")
  else
    targets+=("$target")
  fi
done
[ "$refused" = 0 ] || exit 1
for dir in fuzz/corpus/*/; do
  name=$(basename "$dir")
  [ -n "${is_target[$name]:-}" ] ||
    echo "fuzz-smoke: warning: fuzz/corpus/$name/ belongs to no fuzz target of this build" >&2
done

if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz-smoke: no target has seeds" >&2
  exit 1
fi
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
printf '%-34s %-6s %8s  %s\n' target status exec/s coverage
for target in "${targets[@]}"; do
  status=$(cat "$run/$target.status" 2>/dev/null || echo FAILED)
  [ "$status" = ok ] || failed=1
  final=$(grep -E '(DONE|INITED|NEW|REDUCE|pulse).*cov:' "$run/$target.log" | tail -n 1 |
          sed -E 's/.*(cov: [0-9]+ ft: [0-9]+ corp: [^ ]+).*/\1/')
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$run/$target.log" | tail -n 1)
  printf '%-34s %-6s %8s  %s\n' "$target" "$status" "${rate:--}" "$final"
  grep -h 'stats:' "$run/$target.log" | tail -n 1 || true
  [ "$status" = ok ] || tail -n 30 "$run/$target.log"
done
for target in "${unseeded[@]}"; do
  printf '%-34s %-6s %8s  %s\n' "$target" NOSEED - "no seeds in fuzz/corpus/$target/"
  failed=1
done
exit "$failed"
