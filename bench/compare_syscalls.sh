#!/usr/bin/env bash
# System calls and processor time of whole runs of this tree's program next
# to those of an earlier commit's (5db69af by default: before the checked
# walk), side by side in one run, on four jobs:
#   main job, run folder   100 images of 32 x 24 saved in the run folder
#   main job, 16 deep      the same saved 16 folders down
#   tiny files, 16 deep    100 tiny Targa files loaded and saved 16 folders down
#   invert, listed         a 1024 x 768 invert in a folder whose cache list
#                          (tmp/lrcache.lst) names those 100 tiny files
#   beside 100 / 20,000    the main job overwriting its 100 images in a folder
#                          of 100 other files, and in one of 20,000; this
#                          tree's second over its first (goal: 1.1) is
#                          printed after the table
#   beside 5,000 copies    250 saves of one name in a folder that holds 5,000
#                          copies of other names left by runs that ended
#                          (".<name>.<pid>.<n>.part", ".new" and ".old");
#                          goal: 1.1 in system calls against 6c67b51
# System calls: the total of `strace -f -c` over one run. Processor time:
# user and system of the whole process, the median of ROUNDS runs, the two
# programs in turn so that other work on the machine weighs on both alike.
# Prints each figure of both and their ratio (this tree over the other).
# The other program is LUMITREK_BASE, or else built here from BASE_COMMIT
# (release configuration, the program only) in build/base-<commit>.
#   bench/compare_syscalls.sh [filter]   (ROUNDS=9 LUMITREK=<program>
#       LUMITREK_BASE=<program> BASE_COMMIT=<commit>; the filter, a pattern,
#       picks the cases whose label matches)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
ours=${LUMITREK:-$root/build/release/lumitrek}
rounds=${ROUNDS:-9}
commit=${BASE_COMMIT:-5db69af}
only=${1:-}
[ -x "$ours" ] || { echo "compare_syscalls: build the release configuration first ($ours)" >&2; exit 1; }
command -v strace >/dev/null || { echo "compare_syscalls: strace is not installed; nothing measured" >&2; exit 0; }

base=${LUMITREK_BASE:-}
if [ -z "$base" ]; then
    tree=$root/build/base-$commit
    base=$tree/build/release/lumitrek
    if [ ! -x "$base" ]; then
        echo "compare_syscalls: building $commit's program in $tree" >&2
        rm -rf "$tree"
        mkdir -p "$tree"
        git -C "$root" archive "$commit" | tar -x -C "$tree"
        launcher=()
        command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
        (cd "$tree" && cmake --preset release "${launcher[@]}" >/dev/null &&
            cmake --build --preset release -j "${JOBS:-4}" --target lumitrek >/dev/null)
    fi
fi
[ -x "$base" ] || { echo "compare_syscalls: no program of $commit ($base)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deep=d01/d02/d03/d04/d05/d06/d07/d08/d09/d10/d11/d12/d13/d14/d15/d16

# One folder per program, both laid out alike from this tree's shipped files,
# with a fixed random seed: every run renders the same scenes.
for who in ours base; do
    mkdir -p "$work/$who/$deep"
    cp -r "$root/etc/." "$work/$who/"
    sed -i 's/^seed\.rand = .*/seed.rand = 1000/' "$work/$who/lumitrek"
done
cd "$work/ours"
# The inputs, made once by this tree's program and copied to the other folder.
make_input() { # arguments
    "$ours" "$@" >/dev/null 2>&1 || { echo "compare_syscalls: failed to make the inputs: $*" >&2; exit 1; }
}
make_input -d -p -m 100 -x 4 -y 4 -s "$deep/t%03d.tga"
make_input -d -p -m 1 -x 1024 -y 768 -s big.tga
{
    for ((i = 0; i < 100; i++)); do
        printf -- '-M\nrun fxdriver null on bitmap %s/t%03d.tga and save as %s/o%03d.tga\n' "$deep" $i "$deep" $i
    done
} >tiny.rsp
printf -- '-M\nrun fxdriver invert on bitmap big.tga and save as out.tga\n' >invert.rsp
# The cache list of a run that read the tiny files: it names every one.
make_input -d -p -q @tiny.rsp
cp tmp/lrcache.lst listed.lst
grep -q "t099.tga" listed.lst || { echo "compare_syscalls: the cache list names no tiny file" >&2; exit 1; }
rm -f "$deep"/o*.tga tmp/lrcache.lst
# Folders of 100 and of 20,000 other files, each with the main job's images
# already there, so that every save of the job overwrites one.
mkdir few crowd
for ((i = 0; i < 100; i++)); do : >"few/other$i.tga"; done
(cd crowd && seq -f 'other%05g.tga' 0 19999 | xargs touch)
make_input -d -p -m 100 -x 32 -y 24 -s few/frame%03d.tga
make_input -d -p -m 100 -x 32 -y 24 -s crowd/frame%03d.tga
# 5,000 copies of other names that no process holds, and the one name saved.
mkdir copies
(cd copies && for ((i = 0; i < 5000; i++)); do
    kinds=(part new old)
    : >".other$i.tga.4000000.0.${kinds[i % 3]}"
done)
make_input -d -p -m 1 -x 32 -y 24 -s copies/frame.tga
cp -r "$work/ours/." "$work/base/"

cases=(
    "main job, run folder|-d -p -m 100 -x 32 -y 24 -s frame%03d.tga"
    "main job, 16 deep|-d -p -m 100 -x 32 -y 24 -s $deep/frame%03d.tga"
    "tiny files, 16 deep|-d -p -q @tiny.rsp"
    "invert, listed|-d -p -q @invert.rsp"
    "beside 100|-d -p -m 100 -x 32 -y 24 -s few/frame%03d.tga"
    "beside 20,000|-d -p -m 100 -x 32 -y 24 -s crowd/frame%03d.tga"
    "beside 5,000 copies|-d -p -m 250 -x 32 -y 24 -s copies/frame.tga"
)

# Puts the folder back as every run finds it: no output of an earlier run,
# and for the invert the cache list that names the tiny files.
reset() { # label
    rm -f frame*.tga "$deep"/frame*.tga "$deep"/o*.tga out.tga tmp/lrcache.lst ./*.logfile
    [[ $1 != invert* ]] || cp listed.lst tmp/lrcache.lst
}

args_of() { # the case's words
    read -r -a args <<<"$1"
}

# Bash's `times` gives the processor time of the finished children of the
# subshell, to the millisecond: "0m0.123s 0m0.045s" for user and system.
cpu_us() { # program: microseconds of one run
    (
        "$1" "${args[@]}" >/dev/null 2>&1 || { echo "compare_syscalls: failed: $1 ${args[*]}" >&2; exit 1; }
        times
    ) | tail -n 1 | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%d\n", t * 1e6 }'
}

calls() { # program: the system calls of one run
    strace -f -c -o "$work/strace.txt" "$1" "${args[@]}" >/dev/null 2>&1 ||
        { echo "compare_syscalls: failed under strace: $1 ${args[*]}" >&2; exit 1; }
    awk '$NF == "total" { print ($4 ~ /^[0-9]+$/) ? $4 : $3 }' "$work/strace.txt"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-22s %10s %10s %6s   %9s %9s %6s\n' "case" "calls" "$commit" "ratio" "cpu ms" "$commit" "ratio"
declare -A cpu_ours=() cpu_base=()
for row in "${cases[@]}"; do
    IFS='|' read -r label words <<<"$row"
    [ -z "$only" ] || [[ $label =~ $only ]] || continue
    args_of "$words"
    declare -A count=() times=()
    for who in ours base; do
        program=$ours
        [ $who = ours ] || program=$base
        cd "$work/$who"
        reset "$label"
        count[$who]=$(calls "$program")
    done
    for ((i = 0; i < rounds; i++)); do
        for who in ours base; do
            program=$ours
            [ $who = ours ] || program=$base
            cd "$work/$who"
            reset "$label"
            times[$who]+="$(cpu_us "$program") "
        done
    done
    a=$(printf '%s\n' ${times[ours]} | median)
    b=$(printf '%s\n' ${times[base]} | median)
    cpu_ours[$label]=$a
    cpu_base[$label]=$b
    awk -v l="$label" -v ca="${count[ours]}" -v cb="${count[base]}" -v a="$a" -v b="$b" 'BEGIN {
        printf "%-22s %10d %10d %6.2f   %9.1f %9.1f %6.2f\n", l, ca, cb, ca / cb, a / 1000, b / 1000, a / b }'
    unset count times
done
echo "targets: 1.15 for the main job in the run folder, 1.25 for the others; beside 5,000 copies, 1.1 in system calls against 6c67b51"
if [ -n "${cpu_ours[beside 100]:-}" ] && [ -n "${cpu_ours[beside 20,000]:-}" ]; then
    awk -v a="${cpu_ours[beside 100]}" -v b="${cpu_ours[beside 20,000]}" -v c="${cpu_base[beside 100]}" \
        -v d="${cpu_base[beside 20,000]}" -v commit="$commit" 'BEGIN {
        printf "beside 20,000 over beside 100, cpu: %.2f (%s: %.2f); goal 1.1\n", b / a, commit, d / c }'
fi
