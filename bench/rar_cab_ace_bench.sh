#!/usr/bin/env bash
# Times extraction with `qrn extract` against the peer tool in one run, outputs compared first,
# five runs each, and prints per case: kind, our median, the peer's median (seconds), ratio.
# Cabinets against cabextract (MSZIP: gcab -c -z of 200 MB; LZX: the libarchive cabinet,
# repeated), RAR against bsdtar -xf (200 MB stored, made here; the RAR 5 fixture, repeated), ACE
# against unace x (Patch.ace and ALCHT.ACE, the ACE 1.0 archives unace 1.2 reads, repeated; 200 MB
# stored, made here). A repeated case runs one process per archive: process start-up dominates it.
# Usage: bench/rar_cab_ace_bench.sh BUILD_DIR [MB]   (default 200)
set -euo pipefail
build=${1:?build folder}
mb=${2:-200}
here=$(cd "$(dirname "$0")/.." && pwd)
qrn="$build/bin/qrn"
[ -x "$qrn" ] || { echo "rar_cab_ace_bench: no $qrn"; exit 1; }
for tool in cabextract gcab bsdtar unace python3; do
  command -v $tool > /dev/null || { echo "rar_cab_ace_bench: $tool is needed"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
python3 - "$work/src" "$mb" <<'PY'
import os, random, sys
d, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(3)
words = [bytes(rng.randrange(97, 123) for _ in range(rng.randrange(2, 9))) for _ in range(2000)]
for i in range(4):
    with open(os.path.join(d, "part%d.txt" % i), "wb") as f:
        left = mb * 1024 * 1024 // 4
        while left > 0:
            chunk = b" ".join(rng.choice(words) for _ in range(20000)) + b"\n"
            f.write(chunk[:left])
            left -= len(chunk)
PY
(cd "$work/src" && gcab -c -z "$work/mszip.cab" part0.txt part1.txt part2.txt part3.txt)
python3 - "$work/src" "$work/stored.rar" <<'PY'
import os, struct, sys, zlib
src, out = sys.argv[1], sys.argv[2]
def block(t, flags, body):
    head = struct.pack("<BHH", t, flags, 7 + len(body)) + body
    return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head
with open(out, "wb") as f:
    f.write(b"Rar!\x1a\x07\x00" + block(0x73, 0, b"\0" * 6))
    for name in sorted(os.listdir(src)):
        data = open(os.path.join(src, name), "rb").read()
        raw = name.encode()
        body = struct.pack("<IIBIIBBHI", len(data), len(data), 2, zlib.crc32(data), 0x5A8C6000, 29, 0x30, len(raw), 0x20)
        f.write(block(0x74, 0x8000, body + raw) + data)
    f.write(block(0x7B, 0, b""))
PY
ace_dir="$here/tests/fixtures/archive/ace"
python3 "$here/bench/tools/make_stored_ace.py" "$work/stored.ace" "$ace_dir/Patch.ace" "$work"/src/part*.txt

median5() {  # the median wall-clock seconds of five runs of a command (each in a fresh folder)
  local times=()
  for i in 1 2 3 4 5; do
    rm -rf "$work/out"; mkdir -p "$work/out"
    local t0 t1
    t0=$(date +%s.%N)
    "$@" > /dev/null 2>&1 || true
    t1=$(date +%s.%N)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n 3p
}
repeat() {  # runs "$2..." $1 times
  local n=$1; shift
  for _ in $(seq "$n"); do "$@"; done
}
unace_x() {  # unace extracts into the current folder: ARCHIVE DIR
  (cd "$2" && unace x -y "$1" < /dev/null)
}
same() {  # our output and the peer's, compared
  rm -rf "$work/a" "$work/b"; mkdir -p "$work/a" "$work/b"
  "$qrn" extract "$1" "$work/a" > /dev/null
  (cd "$work/b" && eval "$2 '$1'" > /dev/null 2>&1)
  diff -r "$work/a" "$work/b" > /dev/null || { echo "rar_cab_ace_bench: outputs differ for $1"; exit 1; }
}
lzx="$here/tests/fixtures/archive/listing/libarchive/test_read_format_cab_3.cab"
rar5="$here/tests/fixtures/archive/listing/libarchive/test_read_format_rar5_compressed.rar"
same "$work/mszip.cab" "cabextract -q"
same "$lzx" "cabextract -q"
same "$work/stored.rar" "bsdtar -xf"
same "$rar5" "bsdtar -xf"
same "$ace_dir/Patch.ace" "unace x -y < /dev/null"
same "$ace_dir/ALCHT.ACE" "unace x -y < /dev/null"
same "$work/stored.ace" "unace x -y < /dev/null"

row() {  # kind, ours, theirs
  awk -v k="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%-28s %10.3f %10.3f %8.2f\n", k, a, b, (b > 0 ? a / b : 0) }'
}
printf '%-28s %10s %10s %8s\n' kind ours peer ratio
row "CAB MSZIP ${mb} MB" "$(median5 "$qrn" extract "$work/mszip.cab" "$work/out")" \
    "$(median5 cabextract -q -d "$work/out" "$work/mszip.cab")"
row "CAB LZX fixture x200" "$(median5 repeat 200 "$qrn" extract "$lzx" "$work/out")" \
    "$(median5 repeat 200 cabextract -q -d "$work/out" "$lzx")"
row "RAR stored ${mb} MB" "$(median5 "$qrn" extract "$work/stored.rar" "$work/out")" \
    "$(median5 bsdtar -xf "$work/stored.rar" -C "$work/out")"
row "RAR 5 fixture x200" "$(median5 repeat 200 "$qrn" extract "$rar5" "$work/out")" \
    "$(median5 repeat 200 bsdtar -xf "$rar5" -C "$work/out")"
row "ACE 1.0 Patch.ace x200" "$(median5 repeat 200 "$qrn" extract "$ace_dir/Patch.ace" "$work/out")" \
    "$(median5 repeat 200 unace_x "$ace_dir/Patch.ace" "$work/out")"
row "ACE 1.0 ALCHT.ACE x200" "$(median5 repeat 200 "$qrn" extract "$ace_dir/ALCHT.ACE" "$work/out")" \
    "$(median5 repeat 200 unace_x "$ace_dir/ALCHT.ACE" "$work/out")"
row "ACE stored ${mb} MB" "$(median5 "$qrn" extract "$work/stored.ace" "$work/out")" \
    "$(median5 unace_x "$work/stored.ace" "$work/out")"
