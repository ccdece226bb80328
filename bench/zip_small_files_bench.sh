#!/usr/bin/env bash
# Times `qrn extract` on ZIP archives of thousands of small files against the peer tools in the
# same run (medians of several runs, ratios ours/peer; goal: at most 1.0), after checking that
# qrn's tree equals the peer's byte for byte:
#   plain   zip -r -9 of 3,000 text files of 50 B to 4 KB in 30 folders: against unzip and 7z
#   split   the same files by zip -r -9 -s 64k (some 30 volumes, the directory spanning several):
#           against 7z (unzip does not read split sets)
# Here the time goes to what each entry costs (headers, output files, buffers), not to inflating.
# Usage: bench/zip_small_files_bench.sh BUILD_DIR [RUNS]   (default 7 runs)
set -euo pipefail
build=${1:?build folder}
runs=${2:-7}
qrn="$(cd "$build" && pwd)/bin/qrn"
[ -x "$qrn" ] || { echo "zip_small_files_bench: no $qrn"; exit 1; }
for tool in zip unzip 7z python3 bc; do
  command -v "$tool" > /dev/null || { echo "zip_small_files_bench: $tool is needed"; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/zipsmall.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 - "$work/src" <<'PY'
import os, random, sys
r = random.Random(1)
words = "alpha beta gamma delta archive entry volume disk kavelin zip file data".split()
for d in range(30):
    folder = os.path.join(sys.argv[1], "d%02d" % d)
    os.makedirs(folder)
    for i in range(100):
        with open(os.path.join(folder, "f%03d.txt" % i), "w") as f:
            f.write(" ".join(r.choice(words) for _ in range(r.randint(50, 4000) // 6)))
PY
(cd "$work/src" && zip -qr -9 "$work/plain.zip" . && mkdir "$work/set" && zip -qr -9 -s 64k "$work/set/split.zip" .)
echo "3000 files, plain.zip $(($(stat -c %s "$work/plain.zip") >> 10)) KiB, split.zip in $(ls "$work/set" | wc -l) volumes"

# The trees must agree before any time counts.
check() {  # ARCHIVE PEER_COMMAND
  rm -rf "$work/q" "$work/p" && mkdir "$work/q" "$work/p"
  "$qrn" extract "$1" "$work/q" > "$work/qrn.log" || { echo "qrn extract $1 failed:"; grep ERR "$work/qrn.log" | head; exit 1; }
  (cd "$work/p" && eval "$2") > /dev/null
  diff -r "$work/q" "$work/p" > /dev/null || { echo "qrn's tree of $1 differs from the peer's"; exit 1; }
}
check "$work/plain.zip" "unzip -q '$work/plain.zip'"
check "$work/set/split.zip" "7z x -y '$work/set/split.zip'"
echo "qrn's trees equal unzip's and 7z's"

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
timed() {  # seconds of one run of a command in an empty folder
  rm -rf "$work/out" && mkdir "$work/out"
  local t0 t1
  t0=$(date +%s.%N)
  (cd "$work/out" && eval "$1") > /dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
cat "$work/plain.zip" "$work"/set/* > /dev/null  # warm the cache for every tool alike
pair() {  # KIND OURS PEER_NAME PEER
  local a b
  a=$(for _ in $(seq "$runs"); do timed "$2"; done | median)
  b=$(for _ in $(seq "$runs"); do timed "$4"; done | median)
  printf '%-6s ours %.3f s  %-5s %.3f s  ratio %.2f\n' "$1" "$a" "$3" "$b" "$(echo "$a / $b" | bc -l)"
}
pair plain "'$qrn' extract '$work/plain.zip' ." unzip "unzip -q '$work/plain.zip'"
pair plain "'$qrn' extract '$work/plain.zip' ." 7z "7z x -y '$work/plain.zip'"
pair split "'$qrn' extract '$work/set/split.zip' ." 7z "7z x -y '$work/set/split.zip'"
