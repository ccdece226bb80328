#!/usr/bin/env bash
# Times `qrn extract` against bsdtar -xf, unzip -q and 7z x on one ZIP in the same run (medians
# of several runs, as ratios to bsdtar's wall time), after checking that qrn's tree equals
# unzip's byte for byte; prints qrn's peak memory and `qrn bench-inflate` on the same data.
# The corpus (about 370 MiB of text, random and binary files, zip -6) is made in a temporary
# folder; --big adds a file of more than 4 GiB (ZIP64), which takes a few minutes more.
# Usage: bench/zip_extract_bench.sh BUILD_DIR [--big] [RUNS]   (default 3 runs)
set -euo pipefail
build=${1:?build folder}
shift
big=0
[ "${1:-}" = "--big" ] && { big=1; shift; }
runs=${1:-3}
qrn="$(cd "$build" && pwd)/bin/qrn"
[ -x "$qrn" ] || { echo "zip_extract_bench: no $qrn"; exit 1; }
for tool in bsdtar unzip 7z zip /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "zip_extract_bench: $tool is needed"; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/zipbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
src="$work/src"
mkdir -p "$src/text" "$src/random" "$src/binary"

# Text: 160 MiB of log-like and prose-like lines in files of 1 to 20 MiB.
python3 - "$src/text" <<'PY'
import random, sys
r = random.Random(42)
words = ("archive entry window deflate the of and to in a folder file with value data stream "
         "block match length distance Kavelin extract table code tree bit byte").split()
total, n = 0, 0
while total < 160 << 20:
    size = r.randint(1, 20) << 20
    lines = []
    got = 0
    while got < size:
        if r.random() < 0.5:
            line = "2026-12-%02d %02d:%02d:%02d INFO %s id=%d\n" % (
                r.randint(1, 28), r.randint(0, 23), r.randint(0, 59), r.randint(0, 59),
                " ".join(r.choice(words) for _ in range(r.randint(3, 12))), r.randint(0, 99999))
        else:
            line = " ".join(r.choice(words) for _ in range(r.randint(5, 18))).capitalize() + ".\n"
        lines.append(line)
        got += len(line)
    open("%s/t%03d.txt" % (sys.argv[1], n), "w").write("".join(lines))
    total += got
    n += 1
PY
# Random: 90 MiB that does not compress.
for i in $(seq 1 9); do head -c $((10 << 20)) /dev/urandom > "$src/random/r$i.bin"; done
# Binary: about 120 MiB of the machine's own programs and libraries.
find /usr/lib/x86_64-linux-gnu /usr/bin -maxdepth 1 -type f -size +200k 2>/dev/null | sort | while read -r f; do
  [ "$(du -sm "$src/binary" | cut -f1)" -ge 120 ] && break
  cp "$f" "$src/binary/" 2>/dev/null || true
done
if [ "$big" = 1 ]; then
  python3 -c "
import sys
block = b''.join(b'%08d big-file line that repeats with a counter\n' % i for i in range(100000))
with open(sys.argv[1], 'wb') as f:
    for _ in range((4 << 30) // len(block) + 2): f.write(block)
" "$src/big.bin"
fi
archive="$work/bench.zip"
(cd "$src" && zip -qr -6 "$archive" .)
echo "corpus: $(du -sm "$src" | cut -f1) MiB in $(find "$src" -type f | wc -l) files, archive $(($(stat -c %s "$archive") >> 20)) MiB"

# The trees must agree before any time counts.
"$qrn" extract "$archive" "$work/q" > "$work/qrn.log" || { echo "qrn extract failed:"; grep ERR "$work/qrn.log" | head; exit 1; }
mkdir "$work/u" && (cd "$work/u" && unzip -q "$archive")
diff -r "$work/q" "$work/u" > /dev/null || { echo "qrn's tree differs from unzip's"; exit 1; }
rm -rf "$work/q" "$work/u"
echo "qrn's tree equals unzip's"

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
measure() {  # NAME CMD...: the median wall seconds of $runs runs (and the peak KiB of the last)
  local name=$1 out="$work/out"
  shift
  for _ in $(seq 1 "$runs"); do
    rm -rf "$out" && mkdir "$out"
    (cd "$out" && /usr/bin/time -f "%e %M" -o "$work/t" "$@" > /dev/null 2>&1) || true
    tail -1 "$work/t" >> "$work/$name.times"
  done
  rm -rf "$out"
}
cat "$archive" > /dev/null  # warm the cache for every tool alike
measure bsdtar bsdtar -xf "$archive"
measure unzip unzip -q "$archive"
measure 7z 7z x -y "$archive"
measure qrn "$qrn" extract "$archive" .
bsdtar_s=$(cut -d' ' -f1 "$work/bsdtar.times" | median)
for name in bsdtar unzip 7z qrn; do
  s=$(cut -d' ' -f1 "$work/$name.times" | median)
  kib=$(tail -1 "$work/$name.times" | cut -d' ' -f2)
  awk -v n="$name" -v s="$s" -v b="$bsdtar_s" -v k="$kib" \
    'BEGIN { printf "%-7s %7.2fs  ratio to bsdtar %.2f  peak %d KiB\n", n, s, (b > 0 ? s / b : 0), k }'
done
echo "qrn peak memory: $(tail -1 "$work/qrn.times" | cut -d' ' -f2) KiB"
# The inflate loop alone on the same data (the text and binary files, joined).
cat "$src"/text/* "$src"/binary/* > "$work/joined"
"$qrn" bench-inflate 0 "$work/joined"
"$qrn" bench-crc 256
