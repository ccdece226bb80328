#!/usr/bin/env bash
# Times qrn extract (our ACE decoder) against unace x in the same run: Patch.ace and ALCHT.ACE
# (ACE 1.0 LZ77, the archives unace 1.2 reads) repeated. The outputs are compared first; then RUNS runs each, per case: kind, our median, unace's median (s), ratio
# (ours / unace). Goal: at most 1.0.
# Usage: bench/ace_bench.sh BUILD_DIR [RUNS]   (default 5 runs)
set -euo pipefail
build=${1:?build folder}
runs=${2:-5}
here=$(cd "$(dirname "$0")/.." && pwd)
qrn="$(cd "$build" && pwd)/bin/qrn"
[ -x "$qrn" ] || { echo "ace_bench: no $qrn"; exit 1; }
for tool in unace bc; do command -v $tool > /dev/null || { echo "ace_bench: $tool is needed"; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for i in 1 2 3 4 5 6 7 8; do cp "$here/tests/fixtures/archive/ace/Patch.ace" "$work/patch$i.ace"; cp "$here/tests/fixtures/archive/ace/ALCHT.ACE" "$work/alcht$i.ace"; done

# ours KIND ARCHIVES...: each archive into its own folder.
extract_ours() { local out=$1; shift; for a in "$@"; do mkdir -p "$out/$(basename "$a")"; "$qrn" extract "$a" "$out/$(basename "$a")" > /dev/null; done; }
extract_unace() { local out=$1; shift; for a in "$@"; do mkdir -p "$out/$(basename "$a")"; (cd "$out/$(basename "$a")" && unace x -y "$a" < /dev/null > /dev/null); done; }

cases=("lz77:$work/patch1.ace $work/patch2.ace $work/patch3.ace $work/patch4.ace $work/patch5.ace $work/patch6.ace $work/patch7.ace $work/patch8.ace $work/alcht1.ace $work/alcht2.ace $work/alcht3.ace $work/alcht4.ace $work/alcht5.ace $work/alcht6.ace $work/alcht7.ace $work/alcht8.ace")
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
printf '%-8s %10s %10s %7s\n' kind ours unace ratio
for c in "${cases[@]}"; do
  kind=${c%%:*}
  read -r -a archives <<< "${c#*:}"
  rm -rf "$work/a" "$work/b"
  extract_ours "$work/a" "${archives[@]}"
  extract_unace "$work/b" "${archives[@]}"
  diff -r "$work/a" "$work/b" > /dev/null || { echo "ace_bench: $kind: outputs differ"; exit 1; }
  ours=(); theirs=()
  for ((r = 0; r < runs; r++)); do
    rm -rf "$work/a" "$work/b"
    s=$(date +%s.%N); extract_ours "$work/a" "${archives[@]}"; e=$(date +%s.%N); ours+=("$(echo "$e - $s" | bc)")
    s=$(date +%s.%N); extract_unace "$work/b" "${archives[@]}"; e=$(date +%s.%N); theirs+=("$(echo "$e - $s" | bc)")
  done
  mo=$(printf '%s\n' "${ours[@]}" | median); mt=$(printf '%s\n' "${theirs[@]}" | median)
  printf '%-8s %10.3f %10.3f %7.2f\n' "$kind" "$mo" "$mt" "$(echo "$mo / $mt" | bc -l)"
done
