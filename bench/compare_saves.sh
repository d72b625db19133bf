#!/usr/bin/env bash
# Times many saves in one process (bench/bench_saves.cpp: 300 small saves and
# 40 saves of about 1 MB) with this tree's release library and with another
# tree's, built from the same benchmark source, in turn ROUNDS times, and
# prints each case's median processor time per tree and their ratio (this
# tree over the other; below 1 means this tree is faster). Both trees need
# their release configuration built (build/release/libwren.a).
#   bench/compare_saves.sh <other tree>    (ROUNDS=7 to change)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
other=${1:?usage: bench/compare_saves.sh <other tree>}
other=$(cd "$other" && pwd)
rounds=${ROUNDS:-7}
for tree in "$root" "$other"; do
    [ -f "$tree/build/release/libwren.a" ] || { echo "compare_saves: build $tree's release configuration first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build() { # tree, program
    c++ -std=c++20 -O2 -DWREN_DEVELOPMENT=0 -ffp-contract=off -I"$1/src" "$root/bench/bench_saves.cpp" \
        "$1/build/release/libwren.a" -lbenchmark_main -lbenchmark -lX11 -lpthread -o "$2"
}
build "$root" "$work/ours"
build "$other" "$work/theirs"

for ((i = 0; i < rounds; i++)); do
    for who in ours theirs; do
        "$work/$who" --benchmark_format=csv --benchmark_min_time=1 2>/dev/null |
            awk -F, -v who="$who" '$1 ~ /^"saves/ { gsub(/"/, "", $1); print who, $1, $4 }' >>"$work/times"
    done
done

# Medians of the processor time per save run (milliseconds per iteration).
sort -k1,1 -k2,2 -k3,3n "$work/times" | awk -v n="$rounds" '
    { key = $1 " " $2; t[key, ++c[key]] = $3; cases[$2] = 1 }
    END {
        for (k in c) median[k] = t[k, int((c[k] + 1) / 2)]
        for (name in cases) {
            o = median["ours " name]; b = median["theirs " name]
            printf "%-24s this tree %8.2f ms, other tree %8.2f ms, ratio %.2f\n", name, o, b, o / b
        }
    }'
