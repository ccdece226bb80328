#!/usr/bin/env bash
# Hostile RTF files, measured in one run: the reader alone (`rtf text`) against `unrtf --text` on
# the same file (time and peak memory, with their ratios), and the rich-text panel (`rtfload`,
# offscreen: load time, the longest stall of the event loop, peak memory).
#   pars       10 MB of \par
#   tabs       the same after 64 tab stops (each paragraph has them)
#   indents    10 MB of paragraphs, each of an indent of its own, after 64 tab stops
#   nested     tables nested 16 deep (1.5 KB)
#   table150   a table of 150 x 150 one-word cells
#   table300   a table of 300 x 300 one-word cells
#   rows2000   a table of 2,000 rows of 10 one-word cells
#   pictures   four 14,000 x 14,000 PNGs (4.6 MB)
#   shown      four 14,000 x 14,000 grey PNGs shown at 300 twips (0.2 inch) square
#   metafiles  four EMFs whose frame is 16,000 pixels square (each 1 GiB if drawn at its size)
#   wmf600k    a WMF of 600,000 records (small rectangles), shown 400 pixels square
#   wmf1200k   the same of 1,200,000 records
#   par250     250 MB of \par (past the reader's bound of the model)
#   runs250    250 MB of runs of two formats in turn, in one paragraph
#   cells250   250 MB of table rows of 10 one-word cells
#   text250    250 MB of paragraphs of 60 characters
#   one250     250 MB of text in one paragraph, without a control word
#   fonts5000  5,000 fonts that are not installed, each used once, a paragraph each (goal: no stall
#              of the window over a second)
#   fonts20000 the same of 20,000 fonts (1 MB)
#   fontsrun   20,000 such fonts used once each in one paragraph
#   arial5000  5,000 fonts all named Arial, each used once (the same formats but one font)
#   fontsall   every family fontconfig lists (fc-list), each used once in one paragraph
#   fontspars  the same, a paragraph each (a font specimen: each shows in its own font; goal: no
#              stall of the window over a second)
#   row1m      one table row of 1,000,000 one-letter cells (7 MB; past the reader's bound of the model)
#   table1000  a table of 1000 x 1000 of the same cells (goal: row1m's peak memory about as high)
# A document too long for the pane shows in parts: rtfload shows the second too.
# Usage: bench/rtf_hostile_bench.sh BUILD_DIR [CASE...]   (every case by default)
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
shift
here=$(cd "$(dirname "$0")/.." && pwd)
rtf="$build/bin/rtf"
load="$build/bin/rtfload"
for tool in "$rtf" "$load"; do [ -x "$tool" ] || { echo "rtf_hostile_bench: no $tool"; exit 1; }; done
for tool in unrtf python3 fc-list /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "rtf_hostile_bench: $tool is needed"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fc-list : family > "$work/families"
python3 - "$work" "$here/tests/fixtures/pictures/shapes.emf" <<'PY'
import struct, sys, zlib
work, emf_path = sys.argv[1], sys.argv[2]
size = 10 * 1024 * 1024
open(f"{work}/pars.rtf", "w").write("{\\rtf1 " + "\\par" * (size // 4) + "}")
tabs = "".join("\\tx%d" % (100 * i) for i in range(1, 65))
open(f"{work}/tabs.rtf", "w").write("{\\rtf1 \\pard" + tabs + " " + "\\par" * (size // 4) + "}")
indents, n = ["{\\rtf1 \\pard" + tabs + " "], 0
while n * 14 < size:
    indents.append("\\li%d\\ri%d\\par" % (n % 30000, n // 30000))
    n += 1
open(f"{work}/indents.rtf", "w").write("".join(indents) + "}")
def table(rows, columns):
    row = "\\trowd" + "".join("\\cellx%d" % (600 * (c + 1)) for c in range(columns)) + "\\pard\\intbl "
    return "{\\rtf1\\ansi " + "".join(row + "".join("w%d\\cell " % ((r * columns + c) % 1000) for c in range(columns)) + "\\row\n" for r in range(rows)) + "\\pard end\\par}"
open(f"{work}/table150.rtf", "w").write(table(150, 150))
open(f"{work}/table300.rtf", "w").write(table(300, 300))
open(f"{work}/rows2000.rtf", "w").write(table(2000, 10))
depth = 16
nested = "{\\rtf1 \\pard\\intbl\\itap%d x\\nestcell y\\nestcell{\\*\\nesttableprops\\trowd\\cellx500\\cellx1000\\nestrow}\n" % depth
for d in range(depth - 1, 0, -1):
    cell = "\\nestcell" if d > 1 else "\\cell"
    row = "{\\*\\nesttableprops\\trowd\\cellx500\\cellx1000\\nestrow}" if d > 1 else "\\trowd\\cellx500\\cellx1000\\row"
    nested += "\\pard\\intbl\\itap%d%s z%s%s\n" % (d, cell, cell, row)
open(f"{work}/nested.rtf", "w").write(nested + "\\pard end\\par}")
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
side = 14000
packer = zlib.compressobj(9)
row = b"\0" + b"\xff" * (side * 3)
idat = b"".join(packer.compress(row) for _ in range(side)) + packer.flush()
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")
open(f"{work}/pictures.rtf", "w").write("{\\rtf1 " + "".join("{\\pict\\pngblip %s}\\par\n" % png.hex() for _ in range(4)) + "}")
packer = zlib.compressobj(9)
row = b"\0" + b"\xff" * side
idat = b"".join(packer.compress(row) for _ in range(side)) + packer.flush()
grey = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")
open(f"{work}/shown.rtf", "w").write("{\\rtf1 " + "".join("{\\pict\\pngblip\\picwgoal300\\pichgoal300 %s}\\par\n" % grey.hex() for _ in range(4)) + "}")
emf = bytearray(open(emf_path, "rb").read())
mm = round(16000 / 96 * 2540)  # the frame, in hundredths of a millimetre
emf[24:40] = struct.pack("<iiii", 0, 0, mm, mm)
open(f"{work}/metafiles.rtf", "w").write("{\\rtf1 " + "".join("{\\pict\\emfblip %s}\\par\n" % emf.hex() for _ in range(4)) + "}")
def wmf(records):
    # A plain WMF, as RTF holds it: a window, a brush, then small rectangles all over the window.
    out = [struct.pack("<IH2h", 5, 0x020C, 10000, 10000), struct.pack("<IH4h", 7, 0x02FC, 0, 0x60C0, 0x20, 0),
           struct.pack("<IHh", 4, 0x012D, 0)]
    for i in range(records - 3):
        x, y = i * 37 % 9900, i * 91 % 9900
        out.append(struct.pack("<IH4h", 7, 0x041B, y + 60, x + 60, y, x))  # Rectangle(bottom, right, top, left)
    body = b"".join(out) + struct.pack("<IH", 3, 0)
    return struct.pack("<HHHIHIH", 1, 9, 0x300, (18 + len(body)) // 2, 1, 7, 0) + body
big = 250 * 1024 * 1024
def repeat(name, head, piece):
    with open(f"{work}/{name}.rtf", "w") as out:
        out.write("{\\rtf1\\ansi " + head)
        chunk = piece * max(1, (1 << 20) // len(piece))
        for _ in range(big // len(chunk)):
            out.write(chunk)
        out.write("}")
repeat("par250", "", "\\par")
repeat("runs250", "", "{\\b x}y")
repeat("cells250", "", "\\trowd" + "".join("\\cellx%d" % (100 * (c + 1)) for c in range(10)) + "\\pard\\intbl " +
       "a\\cell " * 10 + "\\row\n")
repeat("text250", "", "The quick brown fox jumps over the lazy dog, again and again\\par\n")
repeat("one250", "", "The quick brown fox jumps over the lazy dog, again and again ")
def fonts(names, paragraphs):
    def text(name):  # a font name as RTF writes it
        return "".join(c if 32 <= ord(c) < 127 and c not in "\\{};" else "\\u%d?" % (ord(c) - (65536 if ord(c) > 32767 else 0)) for c in name)
    table = "".join("{\\f%d\\f%s %s;}" % (i, ("roman", "swiss", "modern", "nil")[i % 4], text(n)) for i, n in enumerate(names))
    body = "".join("{\\f%d word %d}%s" % (i, i, "\\par\n" if paragraphs else " ") for i in range(len(names)))
    return "{\\rtf1\\ansi{\\fonttbl" + table + "}\n" + body + "\\par}"
open(f"{work}/fonts5000.rtf", "w").write(fonts(["Not Installed %d" % i for i in range(5000)], True))
open(f"{work}/fonts20000.rtf", "w").write(fonts(["Not Installed %d" % i for i in range(20000)], True))
open(f"{work}/fontsrun.rtf", "w").write(fonts(["Not Installed %d" % i for i in range(20000)], False))
open(f"{work}/arial5000.rtf", "w").write(fonts(["Arial"] * 5000, True))
installed = sorted({line.split(",")[0].strip() for line in open(f"{work}/families", encoding="utf-8") if line.strip()})
open(f"{work}/fontsall.rtf", "w").write(fonts(installed, False))
open(f"{work}/fontspars.rtf", "w").write(fonts(installed, True))
open(f"{work}/row1m.rtf", "w").write("{\\rtf1\\ansi \\trowd\\pard\\intbl " + "a\\cell " * 1000000 + "\\row\n\\pard end\\par}")
open(f"{work}/table1000.rtf", "w").write("{\\rtf1\\ansi " + ("\\trowd\\pard\\intbl " + "a\\cell " * 1000 + "\\row\n") * 1000 +
                                         "\\pard end\\par}")
for name, records in (("wmf600k", 600000), ("wmf1200k", 1200000)):
    open(f"{work}/{name}.rtf", "w").write("{\\rtf1 {\\pict\\wmetafile8\\picwgoal6000\\pichgoal6000 %s}\\par}" % wmf(records).hex())
PY
measure() {  # prints "seconds kilobytes" of a command, run in the work folder (unrtf writes the
             # pictures it meets there)
  (cd "$work" && /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null 2>&1) || true
  tail -n 1 "$work/time"
}
cases=("$@")
[ ${#cases[@]} -gt 0 ] ||
  cases=(pars tabs indents nested table150 table300 rows2000 pictures shown metafiles wmf600k wmf1200k
         par250 runs250 cells250 text250 one250 fonts5000 fonts20000 fontsrun arial5000 fontsall fontspars row1m
         table1000)
for name in "${cases[@]}"; do
  file="$work/$name.rtf"
  read -r ours_s ours_kb < <(measure "$rtf" text "$file")
  read -r unrtf_s unrtf_kb < <(measure unrtf --text "$file")
  echo "== $name: $(stat -c %s "$file") bytes"
  awk -v os="$ours_s" -v ok="$ours_kb" -v us="$unrtf_s" -v uk="$unrtf_kb" 'BEGIN {
    printf "reader: %.2f s, %d KiB; unrtf --text: %.2f s, %d KiB; ratios %.2f (time), %.2f (memory)\n",
           os, ok, us, uk, (us > 0 ? os / us : 0), (uk > 0 ? ok / uk : 0) }'
  QT_QPA_PLATFORM=offscreen "$load" "$file" 2> /dev/null | tee "$work/$name.panel" | sed 's/^/panel: /'
done
# One row against the table of the same cells: the panel's peak memory, in the same run.
if [ -f "$work/row1m.panel" ] && [ -f "$work/table1000.panel" ]; then
  row=$(sed -n 's/^peak memory: \([0-9]*\) KiB.*/\1/p' "$work/row1m.panel")
  table=$(sed -n 's/^peak memory: \([0-9]*\) KiB.*/\1/p' "$work/table1000.panel")
  awk -v r="$row" -v t="$table" 'BEGIN { printf "row1m / table1000, peak memory of the panel: %.2f (goal: about 1, not twice)\n", r / t }'
fi
