#!/bin/sh
# Times whole processes side by side: each case converts one 1024 x 768 file
# with lumitrek (the release build, its "null" effect between load and save)
# and with ImageMagick's convert on one thread, and prints the mean times and
# their ratio (lumitrek / convert; below 1 means lumitrek is faster), also
# without lumitrek's start-up time, which is measured on its own. Uses
# hyperfine when present, else a timed loop. Run after `make release`:
#     bench/compare_imagemagick.sh [lumitrek binary] [runs]
# Add a case as one more row of the table in `cases` below.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
lumitrek=${1:-$root/build/release/lumitrek}
runs=${2:-10}
convert=/usr/bin/convert
[ -x "$convert" ] || convert=$(command -v convert || true)
if [ ! -x "$lumitrek" ] || [ -z "$convert" ]; then
    echo "needs $lumitrek (make release) and ImageMagick's convert" >&2
    exit 1
fi
lumitrek=$(cd "$(dirname "$lumitrek")" && pwd)/$(basename "$lumitrek")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export MAGICK_THREAD_LIMIT=1

# The pictures: a fractal plasma (a photograph-like picture that run-length
# coding does not shrink much) in 24 bits, and reduced to 256 colours.
"$convert" -seed 7 -size 1024x768 plasma:fractal -depth 8 big24.ppm
"$convert" big24.ppm big24.pcx
"$convert" big24.ppm -colors 256 -type Palette big8.pcx
"$convert" big24.ppm -colorspace Gray -depth 8 big8.pgm

# One case a line: name, input file, output file. The "null" effect takes
# 24 and 32 bits, so the 8-bit cases also convert to 24 bits and reduce
# back to 256 colours with "quant.fast": they time more than the drivers.
cases='pcx-24-load big24.pcx out.ppm
pcx-24-save big24.ppm out.pcx
pcx-24-load-save big24.pcx out.pcx
ppm-24-load-save big24.ppm out.ppm
pcx-8-requantised big8.pcx out.pcx
pgm-8-requantised big8.pgm out.pgm'

# Mean wall time in seconds of a command over the runs.
mean_time() {
    if command -v hyperfine >/dev/null 2>&1; then
        hyperfine -N --warmup 2 --runs "$runs" --prepare 'rm -f out.ppm out.pcx out.pgm' \
            --export-csv times.csv "$1" >/dev/null 2>&1
        awk -F, 'NR == 2 { print $2 }' times.csv
    else
        start=$(date +%s%N)
        i=0
        while [ "$i" -lt "$runs" ]; do
            rm -f out.ppm out.pcx out.pgm
            sh -c "$1" >/dev/null 2>&1
            i=$((i + 1))
        done
        end=$(date +%s%N)
        awk -v a="$start" -v b="$end" -v n="$runs" 'BEGIN { printf "%.6f\n", (b - a) / n / 1e9 }'
    fi
}

# The program's own start-up, to tell the drivers' share of each case:
# net_ratio is (lumitrek - start-up) / convert.
startup=$(mean_time "$lumitrek -d -p -q")
printf 'lumitrek start-up alone: %.2f ms\n' "$(awk -v a="$startup" 'BEGIN { print a * 1000 }')"
printf '%-20s %12s %12s %8s %10s\n' case lumitrek_ms convert_ms ratio net_ratio
echo "$cases" | while read -r name input output; do
    ours=$(mean_time "$lumitrek -d -p -M \"run fxdriver null on bitmap $input and save as $output\" -q")
    theirs=$(mean_time "$convert $input $output")
    awk -v n="$name" -v a="$ours" -v b="$theirs" -v s="$startup" \
        'BEGIN { printf "%-20s %12.2f %12.2f %8.2f %10.2f\n", n, a * 1000, b * 1000, a / b, (a - s) / b }'
done
