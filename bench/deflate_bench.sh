#!/usr/bin/env bash
# Times qrn add (our ZIP writer, zlib's deflate) against zip at the matching levels on one mixed
# corpus, in the same run: F/N/X against zip -1/-6/-9, and N against gzip -6 on a tar of the
# corpus. Prints the medians of RUNS runs, the size and time ratios (ours / peer).
# Goal at N: size within 1% of zip -6's, time at most 1.0x zip's.
# Usage: bench/deflate_bench.sh BUILD_DIR [RUNS]   (default 3 runs)
set -euo pipefail
build=${1:?build folder}
runs=${2:-3}
qrn="$(cd "$build" && pwd)/bin/qrn"
[ -x "$qrn" ] || { echo "deflate_bench: no $qrn"; exit 1; }
for tool in zip gzip tar python3; do command -v $tool > /dev/null || { echo "deflate_bench: $tool is needed"; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpus="$work/corpus"
mkdir -p "$corpus"

# Text, the machine's libraries, pictures, random data and runs: about 120 MiB.
python3 - "$corpus" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(1)
words = open("/usr/share/dict/words").read().split() if os.path.exists("/usr/share/dict/words") else \
    [''.join(rnd.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(2, 10))) for _ in range(5000)]
os.makedirs(os.path.join(root, "text"))
for i in range(40):
    with open(os.path.join(root, "text", f"t{i}.txt"), "w") as f:
        f.write(" ".join(rnd.choice(words) for _ in range(150000)))
os.makedirs(os.path.join(root, "random"))
for i in range(4):
    with open(os.path.join(root, "random", f"r{i}.bin"), "wb") as f:
        f.write(rnd.randbytes(4 << 20))
os.makedirs(os.path.join(root, "runs"))
with open(os.path.join(root, "runs", "runs.bin"), "wb") as f:
    for i in range(2000):
        f.write(bytes([i % 256]) * rnd.randint(1, 8192))
PY
mkdir -p "$corpus/lib"
find /usr/lib/x86_64-linux-gnu -maxdepth 1 -name '*.so*' -type f -size +200k 2>/dev/null | head -60 | \
  while read -r f; do cp "$f" "$corpus/lib/"; done || true
mkdir -p "$corpus/pictures"
find /usr/share -type f \( -name '*.png' -o -name '*.jpg' \) -size +20k 2>/dev/null | head -200 | \
  while read -r f; do cp "$f" "$corpus/pictures/$(basename "$(dirname "$f")")-$(basename "$f")" 2>/dev/null || true; done || true
size=$(du -sb "$corpus" | cut -f1)
echo "corpus: $size bytes"

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
time_runs() {  # command... ; prints the median seconds
  for _ in $(seq "$runs"); do
    rm -f "$work/out"*
    local t0 t1
    t0=$(date +%s.%N)
    "$@" > /dev/null 2>&1
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc -l
  done | median
}

cd "$work"
printf '%-6s %12s %12s %8s %8s %8s %8s\n' level "ours bytes" "peer bytes" "size" "ours s" "peer s" "time"
status=0
for pair in F:1 N:6 X:9; do
  level=${pair%%:*}
  z=${pair##*:}
  ours=$(time_runs "$qrn" add out.zip corpus -l "$level")
  ours_size=$(stat -c %s out.zip)  # the last timed run's archive
  "$qrn" test out.zip > /dev/null || { echo "deflate_bench: qrn test fails on our archive"; status=1; }
  peer=$(time_runs zip -qr "-$z" out.zip corpus)
  peer_size=$(stat -c %s out.zip)
  rm -f out.zip
  awk -v l="$level" -v z="$z" -v os="$ours_size" -v ps="$peer_size" -v ot="$ours" -v pt="$peer" 'BEGIN {
    printf "%-6s %12d %12d %8.3f %8.2f %8.2f %8.2f   (zip -%s)\n", l, os, ps, os / ps, ot, pt, ot / pt, z }'
done
# Named .bin: a .tar is one of the types the writer stores as they are.
tar cf corpus.bin corpus
ours=$(time_runs "$qrn" add out.zip corpus.bin -l N)
ours_size=$(stat -c %s out.zip)
peer=$(time_runs sh -c 'gzip -6 -c corpus.bin > out.gz')
peer_size=$(stat -c %s out.gz)
awk -v os="$ours_size" -v ps="$peer_size" -v ot="$ours" -v pt="$peer" 'BEGIN {
  printf "%-6s %12d %12d %8.3f %8.2f %8.2f %8.2f   (gzip -6 on the tar)\n", "N", os, ps, os / ps, ot, pt, ot / pt }'
exit $status
