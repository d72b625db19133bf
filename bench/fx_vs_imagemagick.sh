#!/bin/sh
# Whole-process comparison of the image operations that ImageMagick also has:
# each runs once as "lumitrek -M run fxdriver ..." and once as "convert" on one
# thread, on the same 1024 x 768 24-bit Targa image, timed by hyperfine. A
# start-up-only run and a copy of each program ("null", plain convert) show
# what start-up and file input and output take apart from the operation.
# Usage: bench/fx_vs_imagemagick.sh [lumitrek binary]   (needs hyperfine, convert)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
lumitrek=${1:-$root/build/release/lumitrek}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/etc/." "$work/"
cd "$work"
convert -size 1024x768 -seed 1 plasma:fractal -type TrueColor -depth 8 -compress none in.tga

ours() {
    settings=""
    [ "$1" = scale ] && settings="-M 'set fxdriver scale parameter new_xsize to 512' -M 'set fxdriver scale parameter new_ysize to 384'"
    echo "$lumitrek -d -p $settings -M 'run fxdriver $1 on bitmap in.tga and save as out.tga' -q"
}
theirs() { echo "convert -limit thread 1 in.tga $1 out.tga"; }

set -- \
    null "" invert "-negate" flip.horizontal "-flop" flip.vertical "-flip" \
    rotate.180 "-rotate 180" rotate.90.cw "-rotate 90" rotate.90.ccw "-rotate -90" \
    scale "-scale 512x384" crop "-shave 50x50" border "-bordercolor blue -border 10x10" offset "-roll +32+32" \
    greyscale "-colorspace gray -type TrueColor" equalize "-equalize" gamma-correct "-gamma 0.71"
hyperfine -N -w 2 -r 10 --output=null "$lumitrek -d -p -q"
while [ $# -ge 2 ]; do
    hyperfine -N -w 2 -r 10 --output=null -n "$1" "$(ours "$1")" -n "convert $2" "$(theirs "$2")"
    shift 2
done
