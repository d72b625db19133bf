#!/usr/bin/env bash
# Runs every fuzzing harness of a build under AFL++ for FUZZ_SECONDS each (or
# FUZZ_EXECS executions each, when set), FUZZ_JOBS at a time, starting from its
# seed corpus, then prints the executions, corpus size, crashes and hangs (runs
# of over 2 s) of each, and fails when there is a crash or a hang. Findings
# stay in FUZZ_OUT (<build>/findings)/<parser>/default/{crashes,hangs}; a later
# run resumes there, and afl-fuzz then moves the earlier findings aside
# (crashes.<date>, hangs.<date>) and counts from zero. So before afl-fuzz
# starts, every seed and every saved finding of every earlier run is replayed
# (2 s of processor time each; afl-fuzz would skip a seed that crashes or
# hangs): each that still crashes or hangs is named and counted. With
# FUZZ_REPLAY_ONLY=1 the run stops after these replays, without afl-fuzz.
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

# Replays the seeds and the saved findings of a parser with the time-out,
# counted in processor time so that a busy machine does not make a sound
# input a hang (the harness's own limit, which ends it by SIGXCPU, with a
# bound of wall time for an input that waits); prints the crashes and the
# hangs among them and names each on standard error. A harness aborts on a
# finding, as under afl-fuzz: a status above 1.
check_inputs() {
  local p=$1 crashes=0 hangs=0 input name status
  while IFS= read -r -d '' input; do
    case $input in
      "$here/corpus/$p"/*) name="seed ${input##*/}" ;;
      *) name="finding ${input#"$out"/}" ;;
    esac
    FUZZ_CPU_SECONDS=$((timeout / 1000)) timeout -s KILL "$wall" "$bin/fuzz_$p" "$input" >/dev/null 2>&1
    status=$?
    if [ "$status" -eq 137 ] || [ "$status" -eq 152 ]; then
      echo "fuzz: $p: $name runs over $((timeout / 1000)) s" >&2
      hangs=$((hangs + 1))
    elif [ "$status" -gt 1 ]; then
      echo "fuzz: $p: $name ends with status $status" >&2
      crashes=$((crashes + 1))
    fi
  done < <(
    [ -d "$here/corpus/$p" ] && find "$here/corpus/$p" -maxdepth 1 -type f -print0 | sort -z
    [ -d "$out/$p" ] && find "$out/$p" -type f -name 'id:*' \( -path '*/crashes*/*' -o -path '*/hangs*/*' \) \
      -print0 | sort -z
  )
  echo "$crashes $hangs"
}

mkdir -p "$out"
declare -A replay_crashes replay_hangs
for p in "${parsers[@]}"; do
  read -r "replay_crashes[$p]" "replay_hangs[$p]" < <(check_inputs "$p")
done

if [ "${FUZZ_REPLAY_ONLY:-0}" = 1 ]; then
  status=0
  printf '%-12s %8s %8s\n' parser crashes hangs
  for p in "${parsers[@]}"; do
    printf '%-12s %8s %8s\n' "$p" "${replay_crashes[$p]}" "${replay_hangs[$p]}"
    [ "${replay_crashes[$p]}" = 0 ] && [ "${replay_hangs[$p]}" = 0 ] || status=1
  done
  exit $status
fi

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
  crashes=$(($(value saved_crashes) + ${replay_crashes[$p]:-0}))
  hangs=$(($(value saved_hangs) + ${replay_hangs[$p]:-0}))
  printf '%-12s %12s %8s %8s %8s\n' "$p" "$(value execs_done)" "$(value corpus_count)" "$crashes" "$hangs"
  [ "$crashes" = 0 ] && [ "$hangs" = 0 ] || status=1
done
exit $status
