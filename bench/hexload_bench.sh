#!/usr/bin/env bash
# Times hexload against cat reading the same file in the same run, and checks that loading keeps
# the process's peak memory within 1.1 times the file size.
# Usage: bench/hexload_bench.sh BUILD_DIR [SIZE_MIB]   (default 1024 MiB)
set -euo pipefail
build=${1:?build folder}
mib=${2:-1024}
hexload="$build/bin/hexload"
[ -x "$hexload" ] || { echo "hexload_bench: no $hexload"; exit 1; }
[ -x /usr/bin/time ] || { echo "hexload_bench: /usr/bin/time (package time) is needed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/data.bin"
# Real bytes, not a sparse file, so that both readers pull them from the page cache alike.
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$file"
size=$(stat -c %s "$file")
cat "$file" > /dev/null  # warm the cache for both

measure() {  # prints "seconds peak_kib"
  /usr/bin/time -f '%e %M' -o "$work/t" "$@" > /dev/null
  cat "$work/t"
}
read -r cat_s cat_kib < <(measure cat "$file")
read -r hex_s hex_kib < <(measure "$hexload" "$file")
peak=$((hex_kib * 1024))
echo "file: $size bytes"
echo "cat:     ${cat_s}s, peak ${cat_kib} KiB"
echo "hexload: ${hex_s}s, peak ${hex_kib} KiB"
awk -v h="$hex_s" -v c="$cat_s" -v p="$peak" -v s="$size" 'BEGIN {
  printf "time ratio hexload/cat: %.2f\n", (c > 0 ? h / c : 0);
  printf "peak memory / file size: %.3f\n", p / s;
  exit (p <= 1.1 * s) ? 0 : 1 }' || { echo "hexload_bench: peak memory above 1.1 x the file size"; exit 1; }
