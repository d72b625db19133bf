#!/usr/bin/env bash
# Times whole processes of lumitrek against ImageMagick's convert on the same
# files, side by side in one run, and prints each case's ratio (ours over
# theirs; below 1 means we are faster): start-up, conversions between Targa,
# Windows bitmap, PCX and portable anymap files, edge detection, and the
# effects that ImageMagick also has, on Targa files in and out; then the
# conversions, invert and a 2x scale on a 2048 x 1536 picture, where saving
# weighs most. The time is processor time (user and system) of the whole
# process. Each case runs the two programs in turn RUNS times and compares
# their median times, so a burst of other work on the machine weighs on both
# alike. ImageMagick runs on one thread. Last, the peak memory of a run that
# scales to 8096 x 8096 and saves a 24-bit bitmap, over the picture and the
# file together (needs /usr/bin/time, Debian's "time").
#   bench/compare_imagemagick.sh [filter]   (RUNS=15 LUMITREK=<program> to change;
#   the filter, a pattern, picks the cases whose label matches)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
ours=${LUMITREK:-$root/build/release/lumitrek}
runs=${RUNS:-15}
only=${1:-}
theirs=/usr/bin/convert
[ -x "$theirs" ] || theirs=$(command -v convert || true)
if [ -z "$theirs" ] || ! "$theirs" -version 2>/dev/null | grep -q ImageMagick; then
    echo "compare_imagemagick: ImageMagick is not installed; nothing to compare" >&2
    exit 0
fi
[ -x "$ours" ] || { echo "compare_imagemagick: build the release configuration first ($ours)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp -r "$root/etc/." .

# The inputs: one 1024 x 768 picture in every format and depth of the cases.
"$theirs" -size 1024x768 -seed 7 plasma: -depth 8 picture.ppm
"$theirs" picture.ppm big24.tga
"$theirs" picture.ppm BMP3:big24.bmp
"$theirs" picture.ppm +dither -colors 256 -type Palette big8.tga
"$theirs" picture.ppm +dither -colors 256 -type Palette BMP3:big8.bmp
"$theirs" picture.ppm +dither -colors 256 -type Palette -compress RLE BMP3:big8rle.bmp
"$theirs" picture.ppm big24.pcx
# And one of 2048 x 1536 for the cases whose time goes to saving.
"$theirs" -size 2048x1536 -seed 7 plasma: -depth 8 large.ppm
"$theirs" large.ppm large24.tga
"$theirs" large.ppm BMP3:large24.bmp
"$theirs" picture.ppm +dither -colors 256 -type Palette big8.pcx
"$theirs" picture.ppm -colorspace Gray -depth 8 big8.pgm

# The filter effect's standard kernel ("sharpen", 5 x 5) as ImageMagick's.
sharpen=5x5:0,0,0,0,0,0,-1,-1,-1,0,0,-1,9,-1,0,0,-1,-1,-1,0,0,0,0,0,0

# One row a case: a label, our arguments, ImageMagick's arguments (split at
# blanks; the meta command is the one argument of -M). 8-bit files go
# through "greyscale", whose 8-bit path only rewrites the colour map.
cases=(
    "start-up|-q|-size 1x1 xc:black null:"
    "targa 24 -> bitmap|-d -p -q -M:run fxdriver null on bitmap big24.tga and save as out.bmp|-limit thread 1 big24.tga BMP3:out.bmp"
    "bitmap 24 -> targa|-d -p -q -M:run fxdriver null on bitmap big24.bmp and save as out.tga|-limit thread 1 big24.bmp out.tga"
    "targa 8 -> bitmap|-d -p -q -M:run fxdriver greyscale on bitmap big8.tga and save as out.bmp|-limit thread 1 big8.tga -type Palette BMP3:out.bmp"
    "bitmap 8 -> targa|-d -p -q -M:run fxdriver greyscale on bitmap big8.bmp and save as out.tga|-limit thread 1 big8.bmp -type Palette out.tga"
    "bitmap 8 rle -> targa|-d -p -q -M:run fxdriver greyscale on bitmap big8rle.bmp and save as out.tga|-limit thread 1 big8rle.bmp -type Palette out.tga"
    "pcx 24 -> ppm|-d -p -q -M:run fxdriver null on bitmap big24.pcx and save as out.ppm|-limit thread 1 big24.pcx out.ppm"
    "ppm 24 -> pcx|-d -p -q -M:run fxdriver null on bitmap picture.ppm and save as out.pcx|-limit thread 1 picture.ppm out.pcx"
    "pcx 24 -> pcx|-d -p -q -M:run fxdriver null on bitmap big24.pcx and save as out.pcx|-limit thread 1 big24.pcx out.pcx"
    "ppm 24 -> ppm|-d -p -q -M:run fxdriver null on bitmap picture.ppm and save as out.ppm|-limit thread 1 picture.ppm out.ppm"
    "pcx 8 -> pcx|-d -p -q -M:run fxdriver greyscale on bitmap big8.pcx and save as out.pcx|-limit thread 1 big8.pcx -type Palette out.pcx"
    "pgm 8 -> pgm|-d -p -q -M:run fxdriver greyscale on bitmap big8.pgm and save as out.pgm|-limit thread 1 big8.pgm out.pgm"
    "edge-detect / -edge 1|-d -p -q -M:run fxdriver edge-detect on bitmap big24.tga and save as out.tga|-limit thread 1 big24.tga -edge 1 out.tga"
    "edge-detect / LoG:0x2|-d -p -q -M:run fxdriver edge-detect on bitmap big24.tga and save as out.tga|-limit thread 1 big24.tga -morphology Convolve LoG:0x2 out.tga"
    "filter / convolve|-d -p -q -M:run fxdriver filter on bitmap big24.tga and save as out.tga|-limit thread 1 big24.tga -morphology Convolve $sharpen out.tga"
)
# The effects with an ImageMagick counterpart, Targa in and out: our effect
# and ImageMagick's operators.
effects=(
    "null|" "invert|-negate" "flip.horizontal|-flop" "flip.vertical|-flip" "rotate.180|-rotate 180"
    "rotate.90.cw|-rotate 90" "rotate.90.ccw|-rotate -90" "crop|-shave 50x50"
    "border|-bordercolor blue -border 10x10" "offset|-roll +32+32" "greyscale|-colorspace gray -type TrueColor"
    "equalize|-equalize" "gamma-correct|-gamma 0.71"
)
for row in "${effects[@]}"; do
    IFS='|' read -r effect operators <<<"$row"
    cases+=("$effect|-d -p -q -M:run fxdriver $effect on bitmap big24.tga and save as out.tga|-limit thread 1 big24.tga $operators out.tga")
done
cases+=("scale|-d -p -q -M:set fxdriver scale parameter new_xsize to 512 -M:set fxdriver scale parameter new_ysize to 384 -M:run fxdriver scale on bitmap big24.tga and save as out.tga|-limit thread 1 big24.tga -scale 512x384 out.tga")
cases+=(
    "2048: ppm 24 -> pcx|-d -p -q -M:run fxdriver null on bitmap large.ppm and save as out.pcx|-limit thread 1 large.ppm out.pcx"
    "2048: ppm 24 -> ppm|-d -p -q -M:run fxdriver null on bitmap large.ppm and save as out.ppm|-limit thread 1 large.ppm out.ppm"
    "2048: targa 24 -> bitmap|-d -p -q -M:run fxdriver null on bitmap large24.tga and save as out.bmp|-limit thread 1 large24.tga BMP3:out.bmp"
    "2048: bitmap 24 -> targa|-d -p -q -M:run fxdriver null on bitmap large24.bmp and save as out.tga|-limit thread 1 large24.bmp out.tga"
    "2048: invert|-d -p -q -M:run fxdriver invert on bitmap large24.tga and save as out.tga|-limit thread 1 large24.tga -negate out.tga"
    "2048: scale 2x|-d -p -q -M:set fxdriver scale parameter new_xsize to 4096 -M:set fxdriver scale parameter new_ysize to 3072 -M:run fxdriver scale on bitmap large24.tga and save as out.tga|-limit thread 1 large24.tga -scale 200% out.tga"
)

# Our arguments: blanks split words up to the first "-M:"; from there each
# "-M:text" up to the next is -M and its text.
our_args() {
    local word rest
    out=()
    for word in $1; do
        case $word in
        -M:*) break ;;
        *) out+=("$word") ;;
        esac
    done
    [[ $1 == *-M:* ]] || return 0
    rest=${1#*-M:}
    while [[ $rest == *" -M:"* ]]; do
        out+=(-M "${rest%% -M:*}")
        rest=${rest#* -M:}
    done
    out+=(-M "$rest")
}

# Bash's `times` gives the processor time of the finished children of the
# subshell, to the millisecond: "0m0.123s 0m0.045s" for user and system.
one_run() { # command...: the processor time of one run in microseconds
    rm -f out.*
    (
        MAGICK_THREAD_LIMIT=1 "$@" >/dev/null 2>&1 || { echo "compare_imagemagick: failed: $*" >&2; exit 1; }
        times
    ) | tail -n 1 | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%d\n", t * 1e6 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-24s %12s %12s %8s\n' "case" "lumitrek ms" "convert ms" "ratio"
for row in "${cases[@]}"; do
    IFS='|' read -r label mine theirs_args <<<"$row"
    [ -z "$only" ] || [[ $label =~ $only ]] || continue
    our_args "$mine"
    ours_times=() theirs_times=()
    for ((i = 0; i < runs; i++)); do
        ours_times+=("$(one_run "$ours" "${out[@]}")")
        # shellcheck disable=SC2086
        theirs_times+=("$(one_run "$theirs" $theirs_args)")
    done
    a=$(printf '%s\n' "${ours_times[@]}" | median)
    b=$(printf '%s\n' "${theirs_times[@]}" | median)
    awk -v l="$label" -v a="$a" -v b="$b" 'BEGIN { printf "%-24s %12.1f %12.1f %8.2f\n", l, a / 1000, b / 1000, a / b }'
done

# Peak memory of one release run that scales the 2048 x 1536 picture to
# 8096 x 8096 and saves it as a 24-bit bitmap, over the picture's bytes and
# the file's together.
label="peak memory: scale to 8096 and save"
if [ -n "$only" ] && ! [[ $label =~ $only ]]; then
    exit 0
fi
if [ ! -x /usr/bin/time ]; then
    echo "compare_imagemagick: /usr/bin/time is missing; peak memory not measured" >&2
    exit 0
fi
rm -f out.*
/usr/bin/time -o peak.txt -f %M "$ours" -d -p -q -M "set fxdriver scale parameter new_xsize to 8096" \
    -M "set fxdriver scale parameter new_ysize to 8096" \
    -M "run fxdriver scale on bitmap large24.tga and save as out.bmp" >/dev/null 2>&1 ||
    { echo "compare_imagemagick: failed: $label" >&2; exit 1; }
awk -v l="$label" -v kib="$(tail -n 1 peak.txt)" -v file="$(stat -c %s out.bmp)" 'BEGIN {
    image = 8096 * 8096 * 3
    printf "%-24s %9.1f MB %9.1f MB %8.2f   (peak; picture + file)\n", l, kib * 1024 / 1e6, (image + file) / 1e6, kib * 1024 / (image + file) }'
