#!/usr/bin/env bash
# Runs every fuzzing harness of a build under AFL++ for FUZZ_SECONDS each (or
# FUZZ_EXECS executions each, when set), FUZZ_JOBS at a time, starting from its
# seed corpus, then prints the executions, corpus size, crashes and hangs (runs
# of over 2 s) of each, and fails when there is a crash or a hang. afl-fuzz
# skips a seed that crashes or runs over the time-out: each seed is replayed
# first (2 s of processor time), and one that does is counted as a crash or
# a hang. Findings
# stay in FUZZ_OUT (<build>/findings)/<parser>/default/{crashes,hangs}; a later
# run resumes there.
#   tests/fuzz/run.sh <harness directory> [parser ...]
set -uo pipefail
bin=${1:?harness directory}
shift
here=$(cd "$(dirname "$0")" && pwd)
out=${FUZZ_OUT:-$(cd "$bin/../.." && pwd)/findings}
limit=(-V "${FUZZ_SECONDS:-60}")
[ -n "${FUZZ_EXECS:-}" ] && limit=(-E "$FUZZ_EXECS")
jobs=${FUZZ_JOBS:-$(nproc)}
timeout=2000
wall=60

parsers=("$@")
if [ ${#parsers[@]} -eq 0 ]; then
  for h in "$bin"/fuzz_*; do [ -x "$h" ] && parsers+=("${h##*/fuzz_}"); done
fi

# A fatal error of the library is an exit(1): a clean run for AFL++. A
# sanitizer report aborts, which AFL++ counts as a crash.
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1:symbolize=0
export AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1 AFL_NO_UI=1 AFL_AUTORESUME=1
export AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_QUIET=1
# The harnesses' sandboxes go to a memory file system when there is one, in
# a directory of this run that goes when the run ends (under AFL++ every
# harness process leaves its sandbox behind).
base=${TMPDIR:-}
if [ -z "$base" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; fi
TMPDIR=$(mktemp -d "${base:-/tmp}/wren-fuzz-run-XXXXXX") || exit 1
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

# Replays each seed of a parser with the time-out, counted in processor time
# so that a busy machine does not make a sound seed a hang (with a bound of
# wall time for a seed that waits); prints the crashes and the hangs among
# them and names each on standard error. A harness aborts on a finding, as
# under afl-fuzz: a status above 1.
check_seeds() {
  local p=$1 crashes=0 hangs=0 seed status
  for seed in "$here/corpus/$p"/*; do
    [ -f "$seed" ] || continue
    (ulimit -t "$((timeout / 1000))" && exec timeout -s KILL "$wall" "$bin/fuzz_$p" "$seed") >/dev/null 2>&1
    status=$?
    if [ "$status" -eq 137 ] || [ "$status" -eq 152 ]; then
      echo "fuzz: $p: seed ${seed##*/} runs over $((timeout / 1000)) s" >&2
      hangs=$((hangs + 1))
    elif [ "$status" -gt 1 ]; then
      echo "fuzz: $p: seed ${seed##*/} ends with status $status" >&2
      crashes=$((crashes + 1))
    fi
  done
  echo "$crashes $hangs"
}

mkdir -p "$out"
declare -A seed_crashes seed_hangs
for p in "${parsers[@]}"; do
  [ -d "$here/corpus/$p" ] || continue
  read -r "seed_crashes[$p]" "seed_hangs[$p]" < <(check_seeds "$p")
done

running=0
for p in "${parsers[@]}"; do
  corpus=$here/corpus/$p
  [ -d "$corpus" ] || { echo "fuzz: no seed corpus for $p" >&2; continue; }
  dict=()
  [ -f "$here/dict/$p.dict" ] && dict=(-x "$here/dict/$p.dict")
  # A fixed time-out: with a "+" AFL++ derives it from the seeds' speed (tens
  # of milliseconds) and drops slower inputs unseen. A run over 2 s is a hang.
  afl-fuzz -i "$corpus" -o "$out/$p" -m none -t "$timeout" "${limit[@]}" "${dict[@]}" \
    -- "$bin/fuzz_$p" @@ >"$out/$p.log" 2>&1 &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

status=0
printf '%-12s %12s %8s %8s %8s\n' parser executions corpus crashes hangs
for p in "${parsers[@]}"; do
  stats=$out/$p/default/fuzzer_stats
  if [ ! -f "$stats" ]; then
    echo "$p: afl-fuzz did not run, see $out/$p.log"
    status=1
    continue
  fi
  value() { awk -F' *: *' -v k="$1" '$1 == k { print $2 }' "$stats"; }
  crashes=$(($(value saved_crashes) + ${seed_crashes[$p]:-0}))
  hangs=$(($(value saved_hangs) + ${seed_hangs[$p]:-0}))
  printf '%-12s %12s %8s %8s %8s\n' "$p" "$(value execs_done)" "$(value corpus_count)" "$crashes" "$hangs"
  [ "$crashes" = 0 ] && [ "$hangs" = 0 ] || status=1
done
exit $status
