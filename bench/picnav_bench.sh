#!/usr/bin/env bash
# Walks through a folder of large pictures in the main window with picnav: six 12000 x 9000
# pictures (JPEG, PNG and TIFF, two of each), a small JPEG and a small GIF. First as Down held
# from big1.jpg to the GIF (big2.png to s2.gif selected 33 ms apart, the keyboard's repeat), then
# as clicks on big2, big4 and s1.jpg half a second apart; then five GIFs of that size (gifsicle
# scales up a plasma picture) held Down to the small GIF; then four JPEG 2000 files of that size
# in one tile (convert's and opj_compress's default, which OpenJPEG decodes whole, unstoppable)
# held Down to a small JPEG. Prints when the last picture was on screen after its selection and
# the peak memory; the goal is the last picture within 500 ms.
# Usage: bench/picnav_bench.sh BUILD_DIR [WIDTHxHEIGHT]   (default 12000x9000)
set -euo pipefail
build=${1:?build folder}
size=${2:-12000x9000}
picnav="$build/bin/picnav"
[ -x "$picnav" ] || { echo "picnav_bench: no $picnav"; exit 1; }
command -v convert > /dev/null || { echo "picnav_bench: convert is needed"; exit 1; }
command -v gifsicle > /dev/null || { echo "picnav_bench: gifsicle is needed"; exit 1; }
command -v opj_compress > /dev/null || { echo "picnav_bench: opj_compress is needed"; exit 1; }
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
# ImageMagick's limits refuse to quantise a picture this large; gifsicle scales the indices.
mkdir "$work/gif"
convert -seed 1 -size "$(echo "$size" | awk -Fx '{ printf "%dx%d", $1 / 10, $2 / 10 }')" plasma:fractal \
  -colors 256 "$work/plasma.gif"
gifsicle --resize "$size" "$work/plasma.gif" > "$work/gif/big1.gif"
for n in 2 3 4 5; do cp "$work/gif/big1.gif" "$work/gif/big$n.gif"; done
cp "$work/s2.gif" "$work/gif/small.gif"
rm "$work/plasma.gif"
mkdir "$work/jp2"
convert "$work/big1.jpg" "$work/jp2/big1.jp2"
convert "$work/big4.jpg" "$work/jp2/big2.jp2"
convert -size "$size" gradient:red-navy "$work/jp2/big3.ppm"
opj_compress -i "$work/jp2/big3.ppm" -o "$work/jp2/big3.jp2" > /dev/null
convert -size "$size" gradient:navy-red "$work/jp2/big4.ppm"
opj_compress -i "$work/jp2/big4.ppm" -o "$work/jp2/big4.jp2" > /dev/null
rm "$work/jp2/big3.ppm" "$work/jp2/big4.ppm"
cp "$work/s1.jpg" "$work/jp2/small.jpg"
find "$work" -type f -exec cat {} + > /dev/null  # warm the cache
ls -l "$work" "$work/gif" "$work/jp2" | awk 'NF > 8 && $1 !~ /^d/ { print "  " $9 ": " $5 " bytes" }'

echo "Down held from big1.jpg to s2.gif (33 ms apart):"
"$picnav" 33 "$work"/big2.png "$work"/big3.tif "$work"/big4.jpg "$work"/big5.png \
  "$work"/big6.tif "$work"/s1.jpg "$work"/s2.gif | sed 's/^/  /'
echo "big2.png, big4.jpg and s1.jpg clicked 500 ms apart:"
"$picnav" 500 "$work"/big2.png "$work"/big4.jpg "$work"/s1.jpg | sed 's/^/  /'
echo "big1.gif to big5.gif and small.gif (33 ms apart):"
"$picnav" 33 "$work"/gif/big1.gif "$work"/gif/big2.gif "$work"/gif/big3.gif "$work"/gif/big4.gif \
  "$work"/gif/big5.gif "$work"/gif/small.gif | sed 's/^/  /'
echo "big1.jp2 to big4.jp2 and small.jpg (33 ms apart):"
"$picnav" 33 "$work"/jp2/big1.jp2 "$work"/jp2/big2.jp2 "$work"/jp2/big3.jp2 "$work"/jp2/big4.jp2 \
  "$work"/jp2/small.jpg | sed 's/^/  /'
