#!/usr/bin/env bash
# What `make test` costs a CI machine, in CPU-seconds (user + system of the whole process
# tree, as /usr/bin/time -v counts them), on fresh clones of the committed HEAD:
#   cold  a clone built with the compiler cache off;
#   warm  a clone built after the same commit was built in another folder, sharing one cache.
# The cache is a new one under the work folder, so the figures do not depend on what this
# machine's own cache holds. Uncommitted changes are not measured.
#
#   scripts/measure-ci.sh            both figures
#   MEASURE=cold scripts/measure-ci.sh   (or warm)
#   JOBS=4 (default) is passed to make; KEEP=1 keeps the work folder (its logs) afterwards.
#   SEED=shared  the warm clone uses this machine's own cache instead of a new one filled by
#                a first clone; only meaningful right after HEAD was built in another folder.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-4}
measure=${MEASURE:-both}
case "$measure" in cold | warm | both) ;; *) echo "measure-ci: MEASURE is cold, warm or both" >&2; exit 2 ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/measure-ci-XXXXXX")
keep=${KEEP:-0}
finish() {
  if [ "$keep" = 1 ]; then echo "measure-ci: logs kept in $work" >&2; else rm -rf "$work"; fi
}
trap finish EXIT
commit=$(git -C "$root" rev-parse HEAD)
echo "measure-ci: $(git -C "$root" log -1 --format='%h %s' "$commit"), JOBS=$jobs"

clone() {
  git clone -q "$root" "$work/$1"
  git -C "$work/$1" checkout -q --detach "$commit"
  # Dependencies the set-up already fetched are reused rather than fetched again.
  if [ -d "$root/.deps" ]; then ln -s "$(cd "$root/.deps" && pwd)" "$work/$1/.deps"; fi
}

# Runs `make test` in a clone under /usr/bin/time; leaves "<cpu> <user> <sys> <wall>" in
# $work/<clone>.cpu and removes the clone.
timed_test() {
  local name=$1
  if ! (cd "$work/$name" && /usr/bin/time -v -o "$work/$name.time" make test JOBS="$jobs") \
      >"$work/$name.log" 2>&1; then
    echo "measure-ci: make test failed in the $name clone; the end of its log:" >&2
    tail -n 40 "$work/$name.log" >&2
    keep=1
    exit 1
  fi
  awk -F': ' '/User time \(seconds\)/ { u = $2 } /System time \(seconds\)/ { s = $2 }
              /Elapsed \(wall clock\)/ { w = $2 }
              END { printf "%.0f %.0f %.0f %s\n", u + s, u, s, w }' "$work/$name.time" \
      >"$work/$name.cpu"
  rm -rf "${work:?}/$name"
}

report() {
  local cpu user sys wall
  read -r cpu user sys wall <"$work/$1.cpu"
  printf '%s: %s CPU-seconds (user %s + sys %s), wall %s\n' "$1" "$cpu" "$user" "$sys" "$wall"
}

seed=${SEED:-fresh}
case "$seed" in fresh | shared) ;; *) echo "measure-ci: SEED is fresh or shared" >&2; exit 2 ;; esac
if [ "$seed" = fresh ]; then export CCACHE_DIR="$work/ccache"; fi
if [ "$measure" != warm ]; then
  clone cold
  echo "measure-ci: cold build and tests, compiler cache off..."
  CCACHE_DISABLE=1 timed_test cold
  report cold
fi
if [ "$measure" != cold ]; then
  if [ "$seed" = fresh ]; then
    clone seed
    echo "measure-ci: the same commit built in another folder, filling the cache..."
    timed_test seed
  fi
  clone warm
  ccache --zero-stats >/dev/null
  echo "measure-ci: warm build and tests..."
  timed_test warm
  report warm
  ccache --print-stats | awk -F'\t' '
    $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
    $1 == "cache_miss" { misses = $2 }
    $1 == "unsupported_code_directive" { uncacheable = $2 }
    END { printf "warm: %d compiles from the cache, %d compiled (%d of them uncacheable)\n",
                 hits, misses + uncacheable, uncacheable }'
fi
echo "measure-ci: summary for $commit (JOBS=$jobs)"
for name in cold warm; do
  if [ -f "$work/$name.cpu" ]; then report "$name" | sed 's/^/  /'; fi
done
