#!/usr/bin/env bash
# Walks through a folder of large pictures in the main window with picnav: six 12000 x 9000
# pictures (JPEG, PNG and TIFF, two of each), a small JPEG and a small GIF. First as Down held
# from big1.jpg to the GIF (big2.png to s2.gif selected 33 ms apart, the keyboard's repeat), then
# as clicks on big2, big4 and s1.jpg half a second apart. Prints when the last picture was on screen after its
# selection and the peak memory; the goal is the last picture within 500 ms.
# Usage: bench/picnav_bench.sh BUILD_DIR [WIDTHxHEIGHT]   (default 12000x9000)
set -euo pipefail
build=${1:?build folder}
size=${2:-12000x9000}
picnav="$build/bin/picnav"
[ -x "$picnav" ] || { echo "picnav_bench: no $picnav"; exit 1; }
command -v convert > /dev/null || { echo "picnav_bench: convert is needed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "making the pictures ($size)..."
convert -size "$size" gradient:yellow-navy -quality 90 "$work/big1.jpg"
convert -size "$size" gradient:navy-yellow -quality 90 "$work/big4.jpg"
convert "$work/big1.jpg" "$work/big2.png"
convert "$work/big4.jpg" "$work/big5.png"
convert "$work/big1.jpg" -compress lzw "$work/big3.tif"
convert "$work/big4.jpg" -compress lzw "$work/big6.tif"
convert -size 400x300 plasma:fractal -quality 85 "$work/s1.jpg"
convert -size 64x48 gradient:red-blue -colors 16 "$work/s2.gif"
cat "$work"/* > /dev/null  # warm the cache
ls -l "$work" | awk 'NR > 1 { print "  " $9 ": " $5 " bytes" }'

echo "Down held from big1.jpg to s2.gif (33 ms apart):"
"$picnav" 33 "$work"/big2.png "$work"/big3.tif "$work"/big4.jpg "$work"/big5.png \
  "$work"/big6.tif "$work"/s1.jpg "$work"/s2.gif | sed 's/^/  /'
echo "big2.png, big4.jpg and s1.jpg clicked 500 ms apart:"
"$picnav" 500 "$work"/big2.png "$work"/big4.jpg "$work"/s1.jpg | sed 's/^/  /'
