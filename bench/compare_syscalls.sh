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
#   start-up               `-q` in the run folder
#   start-up, 16 deep      the same in a run folder 16 folders deep
#   display on             the main job, 3 images shown through the desktop
#                          program (each program beside its own copy of it)
#   16 deep, 3 checks      the same in the run folder 16 deep, whose desktop
#                          program lies 20 folders deep: three checks of it
#   start-up, 50,000 users `-q` with a configuration of root's that root's
#                          group may write, in a private mount namespace whose
#                          /etc/passwd lists 50,000 users: the users' scan of
#                          the group check (run as root); its cost over
#                          "start-up" is printed after the table
# The display cases need Xvfb, and are left out without it.
#   beside 5,000 copies    250 saves of one name in a folder that holds 5,000
#                          copies of other names left by runs that ended
#                          (".<name>.<pid>.<n>.part", ".new" and ".old");
#                          goal: 1.1 in system calls against 6c67b51
#   team, 20 / 40 saves    the main job run in a 2775 folder of a team's group
#                          (a group of the account files that is nobody's
#                          own: "users", else group 100), saving 20 and 40
#                          images there, with the configuration of the folder
#                          above (Lumitrek_ini=../lumitrek: one in a folder
#                          that a team may write is refused); goal: 1.10 in
#                          system calls against 050f147
#   team, 100 saves 16 deep  the same run saving 100 images 16 folders down,
#                          every folder 2775 of the team; goal: 1.30 against
#                          050f147
#   team, start-up         `-q` in that folder (its one judgement of the
#                          team's group asks the account services)
# After the table, the extended-attribute calls and the opens of the account
# files of the team's 20 and 40 saves, of both programs: neither may grow
# with the number of saves.
# System calls: the total of `strace -f -c` over one run. Processor time:
# user and system of the whole process, the median of ROUNDS runs, the two
# programs in turn so that other work on the machine weighs on both alike.
# Prints each figure of both and their ratio (this tree over the other).
# The other program is LUMITREK_BASE, or else built here from BASE_COMMIT
# (release configuration, the program and the desktop program) in
# build/base-<commit>; a LUMITREK_BASE that names a commit is BASE_COMMIT.
# The other program's column is labelled with its commit: for a program
# given as LUMITREK_BASE, BASE_COMMIT where it is given, else "base".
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
if [ -n "$base" ] && [ ! -x "$base" ] && git -C "$root" rev-parse -q --verify "$base^{commit}" >/dev/null; then
    commit=$base
    base=""
fi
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
            cmake --build --preset release -j "${JOBS:-4}" --target lumitrek deskpaint >/dev/null)
    fi
fi
[ -x "$base" ] || { echo "compare_syscalls: no program of $commit ($base)" >&2; exit 1; }
column=$commit
[ -z "${LUMITREK_BASE:-}" ] || [ "$LUMITREK_BASE" = "$commit" ] || column=${BASE_COMMIT:-base}

work=$(mktemp -d)
xvfb=""
trap '[ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
deep=d01/d02/d03/d04/d05/d06/d07/d08/d09/d10/d11/d12/d13/d14/d15/d16
rundeep=r01/r02/r03/r04/r05/r06/r07/r08/r09/r10/r11/r12/r13/r14/r15/r16
# Each program's desktop program: the one built beside it, else ours.
desk_ours=$(dirname "$ours")/linux/deskpaint/deskpaint
desk_base=$(dirname "$base")/linux/deskpaint/deskpaint
[ -x "$desk_base" ] || desk_base=$desk_ours

# An X server of our own for the display cases, when there is Xvfb.
display=""
if [ -x "$desk_ours" ] && command -v Xvfb >/dev/null; then
    Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
    xvfb=$!
    for ((i = 0; i < 200; i++)); do
        [ -s "$work/display" ] && break
        sleep 0.05
    done
    [ -s "$work/display" ] && display=:$(head -n 1 "$work/display")
fi
# A private mount namespace over an /etc/passwd of 50,000 more users, for
# root: the command after it runs there.
users_ns=()
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
    { cat /etc/passwd; seq 0 49999 | awk '{ printf "lrbench%05d:x:%d:%d::/nonexistent:/usr/sbin/nologin\n", $1, 200000 + $1, 200000 + $1 }'; } >"$work/passwd"
    # shellcheck disable=SC2016 # expanded by that shell
    users_ns=(unshare -m sh -c 'mount --bind "$0" /etc/passwd && exec "$@"' "$work/passwd")
fi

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
# The run folders of the start-up and display cases, with their desktop
# programs: in the run folder's bin/, and 16 deep in that folder's own bin/.
# The users' case: a configuration of root's that its group may write.
for who in ours base; do
    desk=$desk_ours
    [ $who = ours ] || desk=$desk_base
    for at in "$work/$who" "$work/$who/$rundeep"; do
        mkdir -p "$at/bin/linux/deskpaint"
        cp "$desk" "$at/bin/linux/deskpaint/deskpaint"
        [ "$at" = "$work/$who" ] || cp -r "$root/etc/." "$at/"
        sed -i -e 's/^seed\.rand = .*/seed.rand = 1000/' -e "s|^\\\$path\\.bin\\\$ .*|\\\$path.bin\\\$ = $at/bin|" "$at/lumitrek"
        grep -q "^\\\$path.bin\\\$ = $at/bin\$" "$at/lumitrek" || { echo "compare_syscalls: no \$path.bin\$ set" >&2; exit 1; }
    done
    mkdir -p "$work/$who/users"
    cp -r "$work/$who/$rundeep/." "$work/$who/users/"
    sed -i "s|^\\\$path\\.bin\\\$ .*|\\\$path.bin\\\$ = $work/$who/bin|" "$work/$who/users/lumitrek"
    chmod 0664 "$work/$who/users/lumitrek"
done
# The team's folder: 2775 of a group that is nobody's own, with the shipped
# files, and 16 folders down made by a member of the team (umask 002). The
# runs there read the configuration of the folder above.
team_group=$(getent group users | cut -d: -f3)
team_group=${team_group:-100}
for who in ours base; do
    mkdir "$work/$who/team"
    chgrp "$team_group" "$work/$who/team"
    chmod 2775 "$work/$who/team"
    cp -r "$root/etc/." "$work/$who/team/"
    sed -i 's/^seed\.rand = .*/seed.rand = 1000/' "$work/$who/team/lumitrek"
    (umask 002 && mkdir -p "$work/$who/team/$deep")
done

# label|folder (under each program's)|kind: plain, display, users or team|words
cases=(
    "main job, run folder|.|plain|-d -p -m 100 -x 32 -y 24 -s frame%03d.tga"
    "main job, 16 deep|.|plain|-d -p -m 100 -x 32 -y 24 -s $deep/frame%03d.tga"
    "tiny files, 16 deep|.|plain|-d -p -q @tiny.rsp"
    "invert, listed|.|plain|-d -p -q @invert.rsp"
    "beside 100|.|plain|-d -p -m 100 -x 32 -y 24 -s few/frame%03d.tga"
    "beside 20,000|.|plain|-d -p -m 100 -x 32 -y 24 -s crowd/frame%03d.tga"
    "start-up|.|plain|-q"
    "start-up, 16 deep|$rundeep|plain|-q"
    "display on|.|display|-p -m 3"
    "16 deep, 3 checks|$rundeep|display|-p -m 3"
    "start-up, 50,000 users|users|users|-q"
    "beside 5,000 copies|.|plain|-d -p -m 250 -x 32 -y 24 -s copies/frame.tga"
    "team, 20 saves|team|team|-d -p -m 20 -x 32 -y 24 -s frame%03d.tga"
    "team, 40 saves|team|team|-d -p -m 40 -x 32 -y 24 -s frame%03d.tga"
    "team, 100 saves 16 deep|team|team|-d -p -m 100 -x 32 -y 24 -s $deep/frame%03d.tga"
    "team, start-up|team|team|-q"
)

# Puts the folder back as every run finds it: no output of an earlier run,
# and for the invert the cache list that names the tiny files.
reset() { # label
    rm -f frame*.tga "$deep"/frame*.tga "$deep"/o*.tga out.tga tmp/lrcache.lst tmp/lumitrek-desktop.bmp ./*.logfile
    [[ $1 != invert* ]] || cp listed.lst tmp/lrcache.lst
}

# The case's words, and what a run of it goes through: the display, or the
# namespace of 50,000 users.
args_of() { # words kind
    read -r -a args <<<"$1"
    prefix=(env -u DISPLAY)
    case $2 in
    display) prefix=(env DISPLAY="$display") ;;
    users) prefix=(env -u DISPLAY "${users_ns[@]}") ;;
    team) prefix=(env -u DISPLAY Lumitrek_ini=../lumitrek) ;;
    esac
}

# Bash's `times` gives the processor time of the finished children of the
# subshell, to the millisecond: "0m0.123s 0m0.045s" for user and system.
cpu_us() { # program: microseconds of one run
    (
        "${prefix[@]}" "$1" "${args[@]}" >/dev/null 2>&1 || { echo "compare_syscalls: failed: $1 ${args[*]}" >&2; exit 1; }
        times
    ) | tail -n 1 | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%d\n", t * 1e6 }'
}

calls() { # program: the system calls of one run
    "${prefix[@]}" strace -f -c -o "$work/strace.txt" "$1" "${args[@]}" >/dev/null 2>&1 ||
        { echo "compare_syscalls: failed under strace: $1 ${args[*]}" >&2; exit 1; }
    awk '$NF == "total" { print ($4 ~ /^[0-9]+$/) ? $4 : $3 }' "$work/strace.txt"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-22s %10s %10s %6s   %9s %9s %6s\n' "case" "calls" "$column" "ratio" "cpu ms" "$column" "ratio"
declare -A cpu_ours=() cpu_base=()
for row in "${cases[@]}"; do
    IFS='|' read -r label folder kind words <<<"$row"
    [ -z "$only" ] || [[ $label =~ $only ]] || continue
    if [ "$kind" = display ] && [ -z "$display" ]; then
        echo "$label: left out, no Xvfb or desktop program"
        continue
    fi
    if [ "$kind" = users ] && [ ${#users_ns[@]} = 0 ]; then
        echo "$label: left out, needs root and unshare -m"
        continue
    fi
    args_of "$words" "$kind"
    declare -A count=() times=()
    for who in ours base; do
        program=$ours
        [ $who = ours ] || program=$base
        cd "$work/$who/$folder"
        reset "$label"
        count[$who]=$(calls "$program")
    done
    for ((i = 0; i < rounds; i++)); do
        for who in ours base; do
            program=$ours
            [ $who = ours ] || program=$base
            cd "$work/$who/$folder"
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
echo "targets against 5db69af: 1.15 for the main job in the run folder, 1.25 for the other jobs above start-up;"
echo "against 6c67b51: 1.03 for start-up, start-up 16 deep, display on and 16 deep with 3 checks"
echo "against 6c67b51: 1.1 in system calls beside 5,000 copies"
echo "against 050f147: 1.10 in system calls for the team's 20 and 40 saves, 1.30 16 deep"
# The extended-attribute calls and the opens of the account files (the
# group lookups) of a run saving `saves` images 16 deep in the team's folder.
lookups() { # program saves
    reset team
    env -u DISPLAY Lumitrek_ini=../lumitrek strace -f -o "$work/lookups.txt" \
        -e trace=open,openat,getxattr,lgetxattr,fgetxattr "$1" -d -p -m "$2" -x 32 -y 24 -s "$deep/frame%03d.tga" >/dev/null 2>&1 ||
        { echo "compare_syscalls: failed under strace: $1" >&2; exit 1; }
    printf '%d xattr, %d account' "$(grep -c 'getxattr(' "$work/lookups.txt")" \
        "$(grep -cE 'open(at)?\(.*"/etc/(group|passwd)"' "$work/lookups.txt")"
}
if [ -z "$only" ] || [[ "team, lookups" =~ $only ]]; then
    for who in ours base; do
        program=$ours
        [ $who = ours ] || program=$base
        cd "$work/$who/team"
        label=$who
        [ $who = ours ] || label=$column
        echo "team's lookups, $label: 20 saves $(lookups "$program" 20); 40 saves $(lookups "$program" 40)"
    done
    echo "goal: neither grows with the number of saves"
fi
if [ -n "${cpu_ours[beside 100]:-}" ] && [ -n "${cpu_ours[beside 20,000]:-}" ]; then
    awk -v a="${cpu_ours[beside 100]}" -v b="${cpu_ours[beside 20,000]}" -v c="${cpu_base[beside 100]}" \
        -v d="${cpu_base[beside 20,000]}" -v commit="$column" 'BEGIN {
        printf "beside 20,000 over beside 100, cpu: %.2f (%s: %.2f); goal 1.1\n", b / a, commit, d / c }'
fi
if [ -n "${cpu_ours[start-up]:-}" ] && [ -n "${cpu_ours[start-up, 50,000 users]:-}" ]; then
    awk -v a="${cpu_ours[start-up]}" -v b="${cpu_ours[start-up, 50,000 users]}" 'BEGIN {
        printf "the users\x27 scan at 50,000 users: start-up %.1f ms there against %.1f ms (%+.1f ms)\n", b / 1000, a / 1000, (b - a) / 1000 }'
fi
