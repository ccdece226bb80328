#!/usr/bin/env bash
# Times `rtf text` against `unrtf --text` on the same large generated RTF file in one run and
# prints the ratio; checks that read-write-read gives the same document.
# Usage: bench/rtf_bench.sh BUILD_DIR [PARAGRAPHS]   (default 200000, about 20 MB)
set -euo pipefail
build=${1:?build folder}
paragraphs=${2:-200000}
rtf="$build/bin/rtf"
[ -x "$rtf" ] || { echo "rtf_bench: no $rtf"; exit 1; }
command -v unrtf > /dev/null || { echo "rtf_bench: unrtf is needed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/large.rtf"
# Formatted paragraphs with code-page bytes and \uN, and a table every 50 paragraphs.
awk -v n="$paragraphs" 'BEGIN {
  print "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern Courier New;}}"
  print "{\\colortbl;\\red200\\green0\\blue0;}"
  for (i = 0; i < n; i++) {
    if (i % 50 == 49) {
      print "\\trowd\\cellx2000\\cellx4000\\pard\\intbl cell " i "\\cell {\\b bold}\\cell\\row"
    } else {
      print "\\pard\\qj\\li360 Paragraph " i " with {\\b bold}, {\\i italic}, {\\cf1 red} and caf\\\047e9 text \\u8364? " \
            "in {\\f1 a second font} that runs on for a while.\\par"
    }
  }
  print "}"
}' > "$file"
size=$(stat -c %s "$file")
cat "$file" > /dev/null  # warm the cache for both

seconds() {  # runs the command, prints its wall time
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
ours=$(seconds "$rtf" text "$file")
theirs=$(seconds unrtf --text "$file")
echo "file: $size bytes, $paragraphs paragraphs"
echo "rtf text:     ${ours}s"
echo "unrtf --text: ${theirs}s"
awk -v o="$ours" -v t="$theirs" 'BEGIN { printf "time ratio rtf/unrtf: %.2f\n", (t > 0 ? o / t : 0) }'
"$rtf" roundtrip "$file" && echo "roundtrip: the same document"
