#!/usr/bin/env python3
"""Writes ZIP archives whose entries overlap, as zip bombs lay them out (every CRC right):

  shared.zip           a ZIP that zip made of zeros.bin (1 MiB of zeros), with COPIES - 1 more
                       directory records (copy01.bin, ...) that point at its one local header
  overlap.zip          ENTRIES entries f00.bin, f01.bin, ... whose data overlap: each entry's
                       deflate stream begins with a stored block that quotes the next entry's local
                       header and goes on into that entry's data; all of them end in the last
                       entry's, 1 MiB of zeros deflated
  overlap-reversed.zip the same with its directory in the reverse order

Usage: make_overlapping_zips.py OUT_DIR [COPIES] [ENTRIES]   (defaults 100 and 10)
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

out = sys.argv[1]
copies = int(sys.argv[2]) if len(sys.argv) > 2 else 100
entries = int(sys.argv[3]) if len(sys.argv) > 3 else 10
os.makedirs(out, exist_ok=True)
zeros = b'\0' * (1 << 20)


def local(name, crc, packed, unpacked):
    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, crc, packed, unpacked, len(name), 0) + name


def central(name, crc, packed, unpacked, offset):
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0x21, crc, packed, unpacked,
                       len(name), 0, 0, 0, 0, 0, offset) + name


def ending(count, size, offset):
    return struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, size, offset, 0)


# --- shared.zip ---------------------------------------------------------------------------------
with tempfile.TemporaryDirectory() as src:
    open(os.path.join(src, 'zeros.bin'), 'wb').write(zeros)
    made = os.path.join(src, 'one.zip')
    subprocess.run(['zip', '-q', '-X', made, 'zeros.bin'], cwd=src, check=True)
    d = open(made, 'rb').read()
at_dir = d.index(b'PK\1\2')
record = d[at_dir:d.index(b'PK\5\6')]
name_len = struct.unpack('<H', record[28:30])[0]
records = [record]
for i in range(1, copies):
    name = b'copy%02d.bin' % i
    records.append(record[:28] + struct.pack('<H', len(name)) + record[30:46] + name + record[46 + name_len:])
directory = b''.join(records)
open(os.path.join(out, 'shared.zip'), 'wb').write(d[:at_dir] + directory + ending(copies, len(directory), at_dir))

# --- overlap.zip --------------------------------------------------------------------------------
co = zlib.compressobj(9, zlib.DEFLATED, -15)
kernel = co.compress(zeros) + co.flush()
names = [b'f%02d.bin' % i for i in range(entries)]
# From the last entry back: each one's file bytes, its deflate data and its local header.
plain, data, header = [zeros], [kernel], [local(names[-1], zlib.crc32(zeros), len(kernel), len(zeros))]
for i in range(entries - 2, -1, -1):
    quoted = header[0]
    block = b'\x00' + struct.pack('<HH', len(quoted), len(quoted) ^ 0xFFFF)  # a stored block, not the last
    plain.insert(0, quoted + plain[0])
    data.insert(0, block + quoted + data[0])
    header.insert(0, local(names[i], zlib.crc32(plain[0]), len(data[0]), len(plain[0])))
body = header[0] + data[0]
# Entry i's local header stands right after the stored block's head in entry i - 1's data.
offsets = [0]
for i in range(1, entries):
    offsets.append(offsets[-1] + len(header[i - 1]) + 5)
records = [central(names[i], zlib.crc32(plain[i]), len(data[i]), len(plain[i]), offsets[i]) for i in range(entries)]
for label, order in (('overlap.zip', records), ('overlap-reversed.zip', records[::-1])):
    directory = b''.join(order)
    open(os.path.join(out, label), 'wb').write(body + directory + ending(entries, len(directory), len(body)))
