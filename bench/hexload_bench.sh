#!/usr/bin/env bash
# Times hexload against cat reading the same file in the same run, and checks that loading keeps
# the process's peak memory within 1.1 times the file size. hexload runs twice: with its buffer in
# small pages (huge pages off: the time before they were used) and as the program runs it.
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
read -r small_s small_kib < <(measure env KAVELIN_NO_HUGEPAGES=1 GLIBC_TUNABLES=glibc.malloc.hugetlb=0 "$hexload" "$file")
read -r hex_s hex_kib < <(measure "$hexload" "$file")
peak=$((hex_kib * 1024))
echo "file: $size bytes"
echo "cat:     ${cat_s}s, peak ${cat_kib} KiB"
echo "hexload, 4 KiB pages: ${small_s}s, peak ${small_kib} KiB"
echo "hexload: ${hex_s}s, peak ${hex_kib} KiB"
awk -v h="$hex_s" -v c="$cat_s" -v p="$peak" -v s="$size" -v b="$small_s" 'BEGIN {
  printf "time ratio hexload/cat: %.2f (goal: at most 2.0; 4 KiB pages: %.2f)\n", (c > 0 ? h / c : 0), (c > 0 ? b / c : 0);
  printf "peak memory / file size: %.3f\n", p / s;
  exit (p <= 1.1 * s) ? 0 : 1 }' || { echo "hexload_bench: peak memory above 1.1 x the file size"; exit 1; }
