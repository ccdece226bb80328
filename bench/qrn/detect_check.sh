#!/bin/sh
# qrn detect gives one line per file, whatever the file: an archive, a folder, a FIFO, a file
# that cannot be read, a missing one. Usage: detect_check.sh QRN FIXTURE_DIR
set -eu
qrn=$1
fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/pipe.zip"
printf 'secret' > "$work/locked.zip"
chmod 000 "$work/locked.zip"
out=$(timeout 20 "$qrn" detect "$fixtures/plain.zip" "$fixtures/sfx_unadjusted.zip.exe" "$work" "$work/pipe.zip" \
      "$work/locked.zip" "$work/missing" /dev/null)
expected=$(printf '%s\n' \
  "$fixtures/plain.zip	atZip	99	0" \
  "$fixtures/sfx_unadjusted.zip.exe	atZipExe	611	512" \
  "$work	atNA	-1	0" \
  "$work/pipe.zip	atNA	-1	0" \
  "$work/locked.zip	atNA	-1	0" \
  "$work/missing	atNA	-1	0" \
  "/dev/null	atNA	-1	0")
if [ "$out" != "$expected" ]; then
  printf 'got:\n%s\nexpected:\n%s\n' "$out" "$expected"
  exit 1
fi
