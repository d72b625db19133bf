#!/usr/bin/env bash
# A long headless run: renders COUNT small images (default 3000, 32 x 24),
# saving each under a new name, and reports the time per image and the
# process's peak memory next to that of a run of a tenth as many images, so
# that memory growing with the number of images shows at once. The images go
# to a fresh directory under TMPDIR (default /tmp): time it on a disk file
# system, where syncing each file would show, not on tmpfs.
#   bench/many_images.sh            (COUNT=... LUMITREK=<program> TMPDIR=<dir> to change)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
ours=${LUMITREK:-$root/build/release/lumitrek}
count=${COUNT:-3000}
[ -x "$ours" ] || { echo "many_images: build the release configuration first ($ours)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp -r "$root/etc/." .

run() { # images: prints seconds and peak kilobytes
    rm -f frame*.tga
    /usr/bin/time -f "%e %M" -o stats.txt "$ours" -d -p -m "$1" -x 32 -y 24 -s "frame%05d.tga" >/dev/null 2>&1
    local saved
    saved=$(find . -maxdepth 1 -name 'frame*.tga' | wc -l)
    [ "$saved" -eq "$1" ] || { echo "many_images: $saved of $1 images saved" >&2; exit 1; }
    cat stats.txt
}

read -r small_s small_kb < <(run $((count / 10)))
read -r large_s large_kb < <(run "$count")
awk -v n="$count" -v s="$large_s" -v kb="$large_kb" -v sn=$((count / 10)) -v skb="$small_kb" 'BEGIN {
    printf "%d images of 32 x 24: %.2f s, %.2f ms per image\n", n, s, s * 1000 / n
    printf "peak memory: %d KiB for %d images, %d KiB for %d images\n", kb, n, skb, sn
}'
