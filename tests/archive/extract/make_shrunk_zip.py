#!/usr/bin/env python3
"""Writes a ZIP whose one entry is shrunk (method 1): LZW with codes of 9 to 13 bits, the code
size raised by the control code 256,1 and the table cleared in part (256,2: every leaf freed)
each time it is full. The data are varied enough that the table fills several times.
Usage: make_shrunk_zip.py OUT.zip [SIZE]"""
import struct
import sys
import zlib
import random

FREE = -1


def shrink(data):
    parent = [FREE] * 8192
    char = [0] * 8192
    children = [0] * 8192
    for i in range(256):
        char[i] = i
    table = {}  # (prefix code, byte) -> code
    free = list(range(257, 8192))
    free_at = 0
    out_bits = []
    size = 9
    acc = 0
    nbits = 0
    out = bytearray()

    def put(code, width):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    def emit(code):
        nonlocal size
        while code >= (1 << size):
            put(256, size)
            put(1, size)
            size += 1
        put(code, size)

    def partial_clear():
        nonlocal free, free_at
        leaves = [c for c in range(257, 8192) if children[c] == 0]
        for c in leaves:
            p = parent[c]
            if p != FREE:
                children[p] -= 1
                table.pop((p, char[c]), None)
            parent[c] = FREE
            char[c] = 0
        free = sorted(leaves) + free[free_at:]
        free = sorted(set(free))
        free_at = 0

    def add(prefix, byte):
        nonlocal free_at
        if free_at >= len(free):
            return False
        code = free[free_at]
        free_at += 1
        parent[code] = prefix
        char[code] = byte
        children[prefix] += 1
        table[(prefix, byte)] = code
        return True

    w = data[0]
    for b in data[1:]:
        key = (w, b)
        if key in table:
            w = table[key]
            continue
        emit(w)
        if free_at >= len(free):
            # Full: clear the leaves first, so that this entry lands where the decoder puts it.
            put(256, size)
            put(2, size)
            partial_clear()
        add(w, b)
        w = b
    emit(w)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def main():
    path = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 300000
    r = random.Random(7)
    words = [bytes(r.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(r.randint(2, 9))) for _ in range(3000)]
    data = bytearray()
    while len(data) < size:
        data += r.choice(words) + (b"\n" if r.random() < 0.1 else b" ")
        if r.random() < 0.01:
            data += bytes(r.getrandbits(8) for _ in range(r.randint(1, 40)))
    data = bytes(data[:size])
    packed = shrink(data)
    crc = zlib.crc32(data) & 0xFFFFFFFF
    name = b"shrunk.txt"
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 1, 0, 0x5821, crc, len(packed), len(data), len(name), 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 10, 10, 0, 1, 0, 0x5821, crc, len(packed), len(data),
                          len(name), 0, 0, 0, 0, 0x20, 0)
    end_offset = len(local) + len(name) + len(packed)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central) + len(name), end_offset, 0)
    with open(path, "wb") as f:
        f.write(local + name + packed + central + name + end)


main()
