#!/usr/bin/env python3
"""Writes a ZIP with four reduced entries (methods 2 to 5, factors 1 to 4). The follower sets
are empty, so every byte is sent whole; the run/distance expander codes the matches (0x90, then
the length and distance bytes; 0x90 0x00 for a plain 0x90).
Usage: make_reduced_zip.py OUT.zip"""
import random
import struct
import sys
import zlib


def reduce(data, factor):
    mask = (0x7F, 0x3F, 0x1F, 0x0F)[factor - 1]
    max_dist = 256 << factor
    max_len = mask + 255 + 3
    out = bytearray()
    last = {}
    i = 0
    while i < len(data):
        key = data[i:i + 3]
        j = last.get(key)
        n = 0
        if j is not None and 0 < i - j <= max_dist:
            limit = min(len(data) - i, max_len)
            while n < limit and data[j + n] == data[i + n]:
                n += 1
        d = i - j - 1 if n else 0
        l = n - 3
        v = ((d >> 8) << (8 - factor)) | min(l, mask) if n >= 3 else 0
        if n >= 3 and v != 0:
            out += bytes([0x90, v])
            if l >= mask:
                out.append(l - mask)
            out.append(d & 0xFF)
            for k in range(n):
                last[data[i + k:i + k + 3]] = i + k
            i += n
        else:
            out += b"\x90\x00" if data[i] == 0x90 else bytes([data[i]])
            last[key] = i
            i += 1
    # 256 empty follower sets (six zero bits each) in front of the bytes.
    return bytes(192) + bytes(out)


def main():
    r = random.Random(5)
    words = [bytes(r.choice(b"klmnopqrs\x90") for _ in range(r.randint(2, 7))) for _ in range(150)]
    out = bytearray()
    central = bytearray()
    for factor in (1, 2, 3, 4):
        data = bytearray()
        while len(data) < 40000:
            data += r.choice(words) + b" "
            if r.random() < 0.003:
                data += b"y" * r.randint(100, 400)
        data = bytes(data)
        packed = reduce(data, factor)
        crc = zlib.crc32(data) & 0xFFFFFFFF
        n = ("reduce%d.txt" % factor).encode()
        method = factor + 1
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, method, 0, 0x5821, crc, len(packed), len(data), len(n), 0)
        out += n + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 10, 10, 0, method, 0, 0x5821, crc, len(packed),
                               len(data), len(n), 0, 0, 0, 0, 0x20, offset) + n
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 4, 4, len(central), len(out), 0)
    with open(sys.argv[1], "wb") as f:
        f.write(out + central + end)


main()
