#!/usr/bin/env bash
# How often a save in place gets its turn at a picture that another process
# keeps locked most of the time: a holder takes the picture's flock for
# BUSY ms, lets go for FREE ms (and the few ms its own flock and sleep take
# to start), and takes it again, while the program saves
# over the picture (it has a second link, so the save goes in place and
# waits for the lock, 5 seconds at the most) ROUNDS times in a row. Prints
# how many of the saves got through, for this tree's release program and,
# where LUMITREK_BASE names another program, for that one beside it.
#   bench/lock_turns.sh   (ROUNDS=12 BUSY=300 FREE=0 LUMITREK=<program> to change)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
ours=${LUMITREK:-$root/build/release/lumitrek}
base=${LUMITREK_BASE:-}
rounds=${ROUNDS:-12}
busy=${BUSY:-300}
free=${FREE:-0}
[ -x "$ours" ] || { echo "lock_turns: build the release configuration first ($ours)" >&2; exit 1; }
command -v flock >/dev/null || { echo "lock_turns: flock(1) is missing; nothing measured" >&2; exit 0; }

work=$(mktemp -d)
holder=
stop_holder() {
    [ -n "$holder" ] || return 0
    pkill -P "$holder" 2>/dev/null || true
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
}
trap 'stop_holder; rm -rf "$work"' EXIT
cd "$work"
cp -r "$root/etc/." .
printf 'P6\n8 6\n255\n' >in.ppm
head -c 144 /dev/zero >>in.ppm
save=(-d -p -q -M "run fxdriver null on bitmap in.ppm and save as pic.pcx")
"$ours" "${save[@]}" >/dev/null 2>&1
ln pic.pcx pic.link

seconds() { awk -v ms="$1" 'BEGIN { printf "%.3f", ms / 1000 }'; }
locked=$(seconds "$busy") unlocked=$(seconds "$free")
(
    while :; do
        flock -x pic.pcx sleep "$locked"
        sleep "$unlocked"
    done
) &
holder=$!

printf 'holder: %d ms locked, %d ms free\n' "$busy" "$free"
for program in "$ours" ${base:+"$base"}; do
    through=0
    for ((i = 0; i < rounds; i++)); do
        "$program" "${save[@]}" >/dev/null 2>&1 && through=$((through + 1))
    done
    printf '%-50s %d of %d saves through\n' "$program" "$through" "$rounds"
done
