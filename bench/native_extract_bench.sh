#!/usr/bin/env bash
# Times `qrn extract` against the peer tool of each kind in the same run, five times each, and
# prints per pair: kind, our median, the peer's median (seconds), ratio (goal: at most 1.0).
#   -lh5-      against lhasa x     (the real entry of lhasa's lha213/lh5_long.lzh under new names)
#   ARJ -m1    against arj x
#   .Z         against uncompress
#   tar.gz     against tar xzf
# The corpus (about 100 MiB of text and binary data) is made in a temporary folder.
# Usage: bench/native_extract_bench.sh BUILD_DIR [RUNS]   (default 5 runs)
set -euo pipefail
build=${1:?build folder}
runs=${2:-5}
qrn="$(cd "$build" && pwd)/bin/qrn"
here="$(cd "$(dirname "$0")/.." && pwd)"
[ -x "$qrn" ] || { echo "native_extract_bench: no $qrn"; exit 1; }
for tool in lhasa arj compress uncompress tar gzip python3; do
  command -v "$tool" > /dev/null || { echo "native_extract_bench: $tool is needed"; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/nativebench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"

# 60 MiB of text lines and 40 MiB of binary records with some random runs, in 10 files.
python3 - "$work/src" <<'PY'
import random, sys
r = random.Random(7)
words = "archive entry window the of and to in a folder file with value data stream block".split()
for i in range(6):
    with open("%s/text%d.txt" % (sys.argv[1], i), "w") as f:
        got = 0
        while got < 10 << 20:
            line = "%05d %s\n" % (r.randint(0, 99999), " ".join(r.choice(words) for _ in range(r.randint(4, 14))))
            f.write(line)
            got += len(line)
for i in range(4):
    with open("%s/binary%d.bin" % (sys.argv[1], i), "wb") as f:
        out = bytearray()
        while len(out) < 10 << 20:
            if r.random() < 0.2:
                out += r.randbytes(4096)
            else:
                rec = bytes([r.randint(0, 7), 0, 0, r.randint(0, 255)]) * 16
                out += rec * 64
        f.write(out[:10 << 20])
PY

# The -lh5- archive: the real entry of lh5_long.lzh (level 0) repeated under names of the same
# length, its header's byte sum made again.
python3 - "$here/tests/fixtures/archive/lzh/lha213_lh5_long.lzh" "$work/long.lzh" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
hsize, packed = d[0], struct.unpack("<I", d[7:11])[0]
entry = bytearray(d[:hsize + 2 + packed])
nl = entry[21]
out = bytearray()
for i in range(80):
    e = bytearray(entry)
    name = ("L%07d" % i).encode()[:nl].ljust(nl, b"X")
    e[22:22 + nl] = name
    e[1] = sum(e[2:2 + e[0]]) & 0xFF
    out += e
out += b"\0"
open(sys.argv[2], "wb").write(out)
PY
(cd "$work/src" && arj a -m1 -y "$work/c.arj" ./* > /dev/null)
(cd "$work/src" && tar czf "$work/c.tar.gz" .)
cat "$work"/src/* | compress -c > "$work/c.Z"

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
# Seconds of one run of a command in an empty folder.
timed() {
  local dir="$work/out"
  rm -rf "$dir"
  mkdir -p "$dir"
  local t0 t1
  t0=$(date +%s.%N)
  (cd "$dir" && eval "$1") > /dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
pair() {
  local kind=$1 ours=$2 peer=$3
  local a b
  a=$(for _ in $(seq "$runs"); do timed "$ours"; done | median)
  b=$(for _ in $(seq "$runs"); do timed "$peer"; done | median)
  printf '%-8s ours %.3f s  peer %.3f s  ratio %.2f\n' "$kind" "$a" "$b" "$(echo "$a / $b" | bc -l)"
}
pair "-lh5-" "'$qrn' extract '$work/long.lzh' ." "lhasa xq '$work/long.lzh'"
pair "ARJ -m1" "'$qrn' extract '$work/c.arj' ." "arj x -y '$work/c.arj'"
pair ".Z" "'$qrn' extract '$work/c.Z' ." "uncompress -c < '$work/c.Z' > c"
pair "tar.gz" "'$qrn' extract '$work/c.tar.gz' ." "tar xzf '$work/c.tar.gz'"
