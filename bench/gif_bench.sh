#!/usr/bin/env bash
# Makes a large animated GIF (partial, transparent frames with every disposal, and full frames),
# then in one run times our decode and composition (gifdecode --compose) against ImageMagick's
# `convert -coalesce` and giflib decoding every frame (`gifbuild -d`). Prints the times and
# ours / faster peer; the goal is at most 1.0. Then the same for a file of about 1.5 MB whose code
# stream clears the table before every pixel (gif_clears.py).
# Usage: bench/gif_bench.sh BUILD_DIR [FRAMES] [SIZE]   (default 60 frames of 800x600)
set -euo pipefail
build=${1:?build folder}
frames=${2:-60}
size=${3:-800x600}
gifdecode="$build/bin/gifdecode"
[ -x "$gifdecode" ] || { echo "gif_bench: no $gifdecode"; exit 1; }
for tool in convert gifsicle gifbuild; do
  command -v "$tool" > /dev/null || { echo "gif_bench: $tool is needed"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
w=${size%x*}
h=${size#*x}

# Full frames of noise-like texture (hard for LZW) alternating with small moving patches.
convert -size "$size" plasma:fractal -colors 256 "$work/base.gif" 2> /dev/null
parts=()
for ((i = 0; i < frames; i++)); do
  if ((i % 4 == 0)); then
    convert "$work/base.gif" -roll +$((i * 13))+$((i * 7)) "$work/f$i.gif"
  else
    convert "$work/base.gif" -crop $((w / 3))x$((h / 3))+$(((i * 29) % (w / 2)))+$(((i * 17) % (h / 2))) \
      -transparent "$(convert "$work/base.gif" -format '%[pixel:p{0,0}]' info:)" "$work/f$i.gif"
  fi
  parts+=(--disposal=$((i % 4 == 1 ? 2 : (i % 4 == 2 ? 3 : 1))) "$work/f$i.gif")
done
gifsicle --no-warnings -d 4 --loopcount=0 --logical-screen="$size" "${parts[@]}" -o "$work/big.gif"
cat "$work/big.gif" > /dev/null

seconds() {  # best of three wall-clock runs
  local best=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s%N)
    "$@" > /dev/null 2>&1
    t1=$(date +%s%N)
    local s=$(((t1 - t0) / 1000))
    if [ -z "$best" ] || [ "$s" -lt "$best" ]; then best=$s; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.3f", us / 1e6 }'
}
# compare FILE DESCRIPTION: times the three decoders on FILE and prints the ratio.
compare() {
  local ours magick giflib
  ours=$(seconds "$gifdecode" --compose "$1")
  magick=$(seconds convert "$1" -coalesce null:)
  giflib=$(seconds gifbuild -d "$1")
  echo "file: $2, $(stat -c %s "$1") bytes"
  echo "ours (decode + compose): ${ours}s"
  echo "convert -coalesce:       ${magick}s"
  echo "giflib (gifbuild -d):    ${giflib}s"
  awk -v o="$ours" -v m="$magick" -v g="$giflib" 'BEGIN {
    f = (m < g ? m : g);
    printf "ours / faster peer: %.2f (goal: at most 1.0)\n", (f > 0 ? o / f : 0);
  }'
}
compare "$work/big.gif" "$frames frames of $size"
python3 "$(dirname "$0")/gif_clears.py" "$work/clears.gif"
compare "$work/clears.gif" "a clear before every pixel, 1000x700"
