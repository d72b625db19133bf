#!/usr/bin/env bash
# Times whole processes of lumitrek against ImageMagick's convert on the same
# files, side by side in one run, and prints each case's ratio (ours over
# theirs; below 1 means we are faster): start-up, and conversions between
# Targa, Windows bitmap, PCX and portable anymap files. Each case runs both
# programs in turn RUNS times and keeps each one's fastest run, which is the
# least disturbed by other work on the machine. ImageMagick runs on one thread.
#   bench/compare_imagemagick.sh            (RUNS=15 LUMITREK=<program> to change)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
ours=${LUMITREK:-$root/build/release/lumitrek}
runs=${RUNS:-15}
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
"$theirs" picture.ppm +dither -colors 256 -type Palette big8.pcx
"$theirs" picture.ppm -colorspace Gray -depth 8 big8.pgm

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
)

# Our arguments: blanks split words, except that "-M:text" is -M and text.
our_args() {
    local word
    out=()
    for word in $1; do
        case $word in
        -M:*) out+=(-M "${1#*-M:}"); break ;;
        *) out+=("$word") ;;
        esac
    done
}

now_us() { echo $(($(date +%s%N) / 1000)); }

best_of() { # command...: the fastest of $runs runs in microseconds
    local best=0 start took i
    for ((i = 0; i < runs; i++)); do
        rm -f out.*
        start=$(now_us)
        "$@" >/dev/null 2>&1 || { echo "compare_imagemagick: failed: $*" >&2; return 1; }
        took=$(($(now_us) - start))
        if [ "$best" -eq 0 ] || [ "$took" -lt "$best" ]; then best=$took; fi
    done
    echo "$best"
}

printf '%-24s %12s %12s %8s\n' "case" "lumitrek ms" "convert ms" "ratio"
for row in "${cases[@]}"; do
    IFS='|' read -r label mine theirs_args <<<"$row"
    our_args "$mine"
    a=$(best_of "$ours" "${out[@]}")
    # shellcheck disable=SC2086
    b=$(best_of "$theirs" $theirs_args)
    awk -v l="$label" -v a="$a" -v b="$b" 'BEGIN { printf "%-24s %12.1f %12.1f %8.2f\n", l, a / 1000, b / 1000, a / b }'
done
