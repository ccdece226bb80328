#!/usr/bin/env bash
# Hostile WMF files (tests/fixtures/pictures/hostile_wmf.py), each through the image panel's road
# (imgdecode: time and peak memory of the whole run, the picture written or the reason it is
# refused) and, for the one in a rich-text document, through the rich-text panel (rtfload). The
# goal: every file drawn or refused within about its deadline (5 s; at most 6 s here), in at most
# 256 MiB, and the document shown within the same.
#   regions      one region of 2,000 scattered rectangles, selected as the clip 500 times (35 KB)
#   polypolygon  one PolyPolygon of 1,000,000 points (4 MB)
#   polygons     16 filled Polygons of 65,535 points (4 MB)
#   ellipses     200 ellipses 6.3 million pixels across (2,874 bytes)
#   placeable    a placeable WMF of 16,384 pixels square at its own size (1 GiB as a bitmap)
#   regions.rtf  the regions file as a picture of a rich-text document
# Usage: bench/wmf_hostile_bench.sh BUILD_DIR [CASE...]   (every case by default)
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
shift
here=$(cd "$(dirname "$0")/.." && pwd)
decode="$build/bin/imgdecode"
load="$build/bin/rtfload"
for tool in "$decode" "$load"; do [ -x "$tool" ] || { echo "wmf_hostile_bench: no $tool"; exit 1; }; done
for tool in python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "wmf_hostile_bench: $tool is needed"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/tests/fixtures/pictures/hostile_wmf.py" "$work"
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(regions polypolygon polygons ellipses placeable regions.rtf)
for name in "${cases[@]}"; do
  if [ "$name" = regions.rtf ]; then
    echo "== regions.rtf: $(stat -c %s "$work/regions.rtf") bytes"
    QT_QPA_PLATFORM=offscreen "$load" "$work/regions.rtf" 2> /dev/null | sed 's/^/panel: /'
    continue
  fi
  file="$work/$name.wmf"
  set +e
  QT_QPA_PLATFORM=offscreen /usr/bin/time -f "%e %M" -o "$work/time" "$decode" "$file" "$work/out.png" > "$work/said" 2>&1
  status=$?
  set -e
  read -r seconds kilobytes < <(tail -n 1 "$work/time")
  if [ "$status" -eq 0 ]; then
    outcome="drawn, $(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$work/out.png")"
  else
    outcome="refused: $(grep -v '^QStandardPaths' "$work/said" | sed 's/^imgdecode: [^:]*: //' | head -n 1)"
  fi
  awk -v name="$name" -v bytes="$(stat -c %s "$file")" -v s="$seconds" -v kb="$kilobytes" -v outcome="$outcome" 'BEGIN {
    verdict = (s <= 6 && kb <= 256 * 1024) ? "within the goal" : "PAST THE GOAL"
    printf "== %s: %d bytes: %s in %.2f s, peak %d MiB (%s)\n", name, bytes, outcome, s, kb / 1024, verdict }'
done
