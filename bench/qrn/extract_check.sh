#!/bin/sh
# qrn extract and qrn test print one line per entry in archive order, `OK name` or
# `ERR name: message`, and exit 0 only when every entry is OK; qrn test writes nothing.
# Usage: extract_check.sh QRN
set -eu
qrn=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p src/sub
printf 'first\n' > src/a.txt
seq 1 20000 > src/sub/b.txt
printf 'secret text\n' > src/c.txt
(cd src && zip -q ../plain.zip a.txt sub/b.txt && zip -q ../all.zip a.txt sub/b.txt && zip -q -P right ../all.zip c.txt)
fail() { echo "extract_check: $*"; exit 1; }

out=$("$qrn" extract plain.zip out) || fail "plain archive: exit $?"
[ "$out" = "$(printf 'OK a.txt\nOK sub/b.txt')" ] || fail "plain archive printed: $out"
cmp -s out/sub/b.txt src/sub/b.txt || fail "sub/b.txt differs"

# A damaged entry and a wrong password: their lines, the others still OK, exit 1.
python3 -c "
import sys
d = bytearray(open('all.zip', 'rb').read())
i = d.index(b'sub/b.txt') + 9 + 200
d[i] ^= 0x5A
open('bad.zip', 'wb').write(d)
"
status=0
out=$("$qrn" extract bad.zip out2 -p wrong) || status=$?
[ "$status" = 1 ] || fail "damaged archive: exit $status"
expected=$(printf 'OK a.txt\nERR sub/b.txt: File fails CRC check\nERR c.txt: Invalid password')
[ "$out" = "$expected" ] || fail "damaged archive printed: $out"
[ ! -e out2/c.txt ] || fail "c.txt written with a wrong password"

# A target folder that may not be written in: each entry's line gives the system's reason. (As
# root, run as another user, for whom the folder's permissions hold.)
as_user=
[ "$(id -u)" != 0 ] || as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
mkdir locked
chmod 555 locked
chmod 755 "$work"
if [ -z "$as_user" ] || { command -v setpriv >/dev/null && $as_user "$qrn" detect plain.zip >/dev/null 2>&1; }; then
  status=0
  out=$($as_user "$qrn" extract plain.zip locked) || status=$?
  [ "$status" = 1 ] || fail "read-only target: exit $status"
  expected=$(printf 'ERR a.txt: Error opening file: Permission denied\nERR sub/b.txt: Error creating dir: Permission denied')
  [ "$out" = "$expected" ] || fail "read-only target printed: $out"
  [ -z "$(ls -A locked)" ] || fail "read-only target: files written"
else
  echo "extract_check: no other user can run $qrn here; the read-only target is not tried"
fi

mkdir quiet
out=$(cd quiet && "$qrn" test ../all.zip -p right) || fail "test: exit $?"
[ "$out" = "$(printf 'OK a.txt\nOK sub/b.txt\nOK c.txt')" ] || fail "test printed: $out"
[ -z "$(ls -A quiet)" ] || fail "qrn test wrote files"
# RAR and cabinets: an enciphered RAR entry is named with why it is not extracted; a damaged
# cabinet that no entry's line can carry gets its own line.
fixtures=$(dirname "$0")/../../tests/fixtures/archive
status=0
out=$("$qrn" extract "$fixtures/listing/libarchive/test_read_format_rar_encryption_data.rar" rar) || status=$?
[ "$status" = 1 ] || fail "enciphered RAR: exit $status"
expected=$(printf 'ERR foo.txt: encrypted RAR archives cannot be extracted\nERR bar.txt: encrypted RAR archives cannot be extracted')
[ "$out" = "$expected" ] || fail "enciphered RAR printed: $out"
[ -z "$(ls -A rar 2>/dev/null)" ] || fail "enciphered RAR wrote files"
out=$("$qrn" test "$fixtures/listing/libarchive/test_read_format_cab_3.cab") || fail "cabinet: exit $?"
[ "$out" = "$(printf 'OK empty\nOK zero\nOK dir1/file1\nOK dir2/file2')" ] || fail "cabinet printed: $out"
head -c 200 "$fixtures/listing/libarchive/test_read_format_cab_3.cab" > cut.cab
status=0
out=$("$qrn" test cut.cab) || status=$?
[ "$status" = 1 ] || fail "cut cabinet: exit $status"
[ "$out" = "ERR cut.cab: Corrupt input" ] || fail "cut cabinet printed: $out"

# A split set whose directory spans its volumes: every file byte for byte, exit 0, and qrn list
# lists every entry. A volume missing is no success.
python3 -c "
import os
for i in range(3000):
    d = 'many/d%02d' % (i % 30)
    os.makedirs(d, exist_ok=True)
    open('%s/f%d.txt' % (d, i), 'w').write('file %d ' % i * (1 + i % 37))
"
(cd many && zip -qr -s 64k ../split.zip .)
out=$("$qrn" extract split.zip splitout) || fail "split set: exit $?"
diff -r many splitout >/dev/null || fail "split set extracted other files"
[ "$(echo "$out" | grep -c '^OK ')" = 3030 ] || fail "split set: $(echo "$out" | grep -vc '^OK ') lines not OK"
[ "$("$qrn" list split.zip | wc -l)" = 3000 ] || fail "split set: qrn list gave $("$qrn" list split.zip | wc -l) rows"
mv split.z03 gone.z03
status=0
out=$("$qrn" extract split.zip splitcut) || status=$?
[ "$status" = 1 ] || fail "split set without a volume: exit $status"
echo "$out" | grep -q "^ERR split.zip: Next volume in set: .*split.z03$" || fail "split set without a volume printed: $(echo "$out" | tail -2)"
mv gone.z03 split.z03
# Without its last volume the set has no directory: opened at any other volume it names the last
# one it lacks (as 7z does), and is listed and read from the local headers of the volume opened,
# which cannot tell whether they are all of it. So is an archive behind other bytes cut before its
# directory, which says so.
mkdir alone
cp split.z01 split.z03 alone/
status=0
"$qrn" list alone/split.z01 > rows 2> why || status=$?
[ "$status" = 1 ] && [ -s rows ] && [ "$(cat why)" = "Next volume in set: alone/split.zip" ] || fail "set without its last volume: list exit $status, $(cat why)"
for command in extract test; do
  status=0
  out=$("$qrn" $command alone/split.z03 $([ $command = extract ] && echo alone-out)) || status=$?
  [ "$status" = 1 ] || fail "a middle volume alone, $command: exit $status"
  echo "$out" | grep -q '^OK ' || fail "a middle volume alone, $command, gave no entry: $out"
  [ "$(echo "$out" | tail -1)" = "ERR alone/split.z03: Next volume in set: alone/split.zip" ] || fail "a middle volume alone, $command, printed: $(echo "$out" | tail -1)"
done
# 260,000 random bytes and a text, split into four 64 KB volumes and the last; the big file goes
# on over the first four, the text begins on the fourth and ends on the last. Without the last
# volume, any volume opened names it: one that begins inside the big file's data (no header of
# its own) lists and extracts nothing, and an entry that goes on into the next volume is cut by
# the volume lacking, names it and leaves nothing. With the last volume, any volume gives the set.
mkdir -p big/src
python3 -c "
import random
random.seed(260000)
open('big/src/big.bin', 'wb').write(random.randbytes(260000))
open('big/src/notes.txt', 'w').write(''.join('%d\\n' % i for i in range(1, 2001)))
"
(cd big/src && zip -q -s 64k ../set.zip big.bin notes.txt)
[ -f big/set.z04 ] && [ ! -f big/set.z05 ] || fail "big set: not four volumes and the last"
mv big/set.zip big/last.zip
for v in 1 2 3 4; do
  case $v in
    1) entry=big.bin ;;
    4) entry=notes.txt ;;
    *) entry= ;;
  esac
  status=0
  "$qrn" list big/set.z0$v > rows 2> why || status=$?
  [ "$status" = 1 ] && [ "$(cat why)" = "Next volume in set: big/set.zip" ] || fail "set.z0$v without the last volume: list exit $status, $(cat why)"
  [ "$(cut -f1 rows)" = "$entry" ] || fail "set.z0$v without the last volume listed: $(cut -f1 rows)"
  expected="ERR big/set.z0$v: Next volume in set: big/set.zip"
  [ -n "$entry" ] && expected="ERR $entry: Next volume in set: big/set.zip
$expected"
  status=0
  out=$("$qrn" extract big/set.z0$v big/out$v) || status=$?
  [ "$status" = 1 ] && [ "$out" = "$expected" ] || fail "set.z0$v without the last volume: extract exit $status, printed: $out"
  [ -z "$(ls -A big/out$v 2>/dev/null)" ] || fail "set.z0$v without the last volume left: $(ls -A big/out$v)"
done
mv big/last.zip big/set.zip
out=$("$qrn" extract big/set.z02 big/whole) || fail "set.z02 with the last volume: exit $? $out"
cmp -s big/whole/big.bin big/src/big.bin && cmp -s big/whole/notes.txt big/src/notes.txt || fail "set.z02 with the last volume: files differ"
python3 -c "
d = open('plain.zip', 'rb').read()
open('behind.zip', 'wb').write(b'JUNKJUNKJ' + d[:d.index(b'PK\\1\\2')])
"
status=0
out=$("$qrn" extract behind.zip behind) || status=$?
[ "$status" = 1 ] || fail "behind other bytes, cut: exit $status"
[ "$out" = "$(printf 'OK a.txt\nOK sub/b.txt\nERR behind.zip: Header not found. File may be corrupt')" ] || fail "behind other bytes, cut, printed: $out"
cmp -s behind/sub/b.txt src/sub/b.txt || fail "behind other bytes: sub/b.txt differs"
# A RAR set without its first volume is listed from the volume chosen on, and says so.
cp "$fixtures/extract/rset.r00" "$fixtures/extract/rset.r01" alone/
status=0
"$qrn" list alone/rset.r00 > rows 2> why || status=$?
[ "$status" = 1 ] && [ -s rows ] && grep -q "Broken multi-volume chain: rset.rar" why || fail "RAR set without its first volume: list exit $status, $(cat why)"
# An archive of nothing but its ending record is empty, not damaged.
python3 -c "open('empty.zip', 'wb').write(b'PK\\5\\6' + bytes(18))"
out=$("$qrn" extract empty.zip emptyout) || fail "empty archive: exit $? $out"
[ -z "$out" ] || fail "empty archive printed: $out"
# A 7z AES-256 archive split by zip --out: entries cross volumes, their codes on the next one.
head -c 300000 /dev/urandom > many/random.bin
(cd many && 7z a -bd -tzip -mem=AES256 -psecret ../aes.zip random.bin d00 >/dev/null)
zip -q aes.zip --out aess.zip -s 64k
out=$("$qrn" extract aess.zip aesout -p secret) || fail "AES split set: exit $? $(echo "$out" | grep ERR | head -3)"
cmp -s aesout/random.bin many/random.bin || fail "AES split set: random.bin differs"
echo "extract_check: ok"
