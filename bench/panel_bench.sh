#!/usr/bin/env bash
# Times the listing of a ZIP of 100,000 entries (made by Python's zipfile) in one run: unzip -l,
# qrn list --time (the catalogue's read) and panellist (the archive panel: catalogue, model
# filled, first paint after the last row, offscreen), and prints each one's ratio to unzip -l.
# Usage: bench/panel_bench.sh BUILD_DIR [ENTRIES]   (default 100000)
set -euo pipefail
build=${1:?build folder}
entries=${2:-100000}
qrn="$build/bin/qrn"
panel="$build/bin/panellist"
for tool in "$qrn" "$panel"; do [ -x "$tool" ] || { echo "panel_bench: no $tool"; exit 1; }; done
command -v unzip > /dev/null || { echo "panel_bench: unzip is needed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zip="$work/many.zip"
python3 - "$zip" "$entries" <<'PY'
import sys, zipfile
path, n = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(n):
        z.writestr("dir%03d/file%06d.txt" % (i % 500, i), "entry %d\n" % i)
PY
cat "$zip" > /dev/null  # warm the cache for every reader

best() {  # best of three wall-clock seconds of a command
  local best_s=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" > /dev/null
    t1=$(date +%s.%N)
    best_s=$(awk -v a="$t0" -v b="$t1" -v c="$best_s" 'BEGIN { d = b - a; print (c == "" || d < c) ? d : c }')
  done
  echo "$best_s"
}
unzip_s=$(best unzip -l "$zip")
qrn_s=$(for _ in 1 2 3; do "$qrn" list --time "$zip"; done | awk 'NR == 1 || $1 < m { m = $1 } END { print m }')
panel_s=$(for _ in 1 2 3; do "$panel" "$zip" | cut -f2; done | awk 'NR == 1 || $1 < m { m = $1 } END { print m }')
rows=$("$panel" "$zip" | cut -f1)
echo "entries: $entries (panel rows: $rows)"
echo "unzip -l:        ${unzip_s}s"
echo "qrn list --time: ${qrn_s}s"
echo "panel:           ${panel_s}s"
awk -v u="$unzip_s" -v q="$qrn_s" -v p="$panel_s" 'BEGIN {
  printf "ratio qrn list / unzip -l: %.2f\n", q / u;
  printf "ratio panel / unzip -l:    %.2f\n", p / u;
  exit (q <= u && p <= u) ? 0 : 1 }' || { echo "panel_bench: a ratio is above 1.0"; exit 1; }
