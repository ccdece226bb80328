#!/usr/bin/env python3
"""Writes a ZIP with four imploded entries (method 6), one per dictionary size (4 KB, 8 KB) and
tree count (two trees, or three with a literal tree). The trees are flat (every code of one
length), which the format allows; the matches are found greedily.
Usage: make_imploded_zip.py OUT.zip"""
import random
import struct
import sys
import zlib


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, width):
        self.acc |= value << self.n
        self.n += width
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def code(self, value, width):
        # A tree code: sent from its first (highest) bit, with every bit inverted.
        v = ~value & ((1 << width) - 1)
        r = 0
        for i in range(width):
            r |= ((v >> i) & 1) << (width - 1 - i)
        self.put(r, width)

    def finish(self):
        if self.n:
            self.out.append(self.acc & 0xFF)
        return bytes(self.out)


def flat_tree(count, width):
    runs = []
    left = count
    while left:
        k = min(16, left)
        runs.append(((k - 1) << 4) | (width - 1))
        left -= k
    return bytes([len(runs) - 1] + runs)


def implode(data, big_dict, lit_tree):
    low = 7 if big_dict else 6
    window = 8192 if big_dict else 4096
    min_len = 3 if lit_tree else 2
    head = flat_tree(256, 8) if lit_tree else b""
    head += flat_tree(64, 6) + flat_tree(64, 6)
    b = Bits()
    last = {}
    i = 0
    while i < len(data):
        best_len, best_dist = 0, 0
        key = data[i:i + 3]
        j = last.get(key)
        if j is not None and i - j <= window:
            n = 0
            limit = min(len(data) - i, 63 + 255 + min_len)
            while n < limit and data[j + n] == data[i + n]:
                n += 1
            if n >= min_len:
                best_len, best_dist = n, i - j
        if best_len:
            d = best_dist - 1
            b.put(0, 1)
            b.put(d & ((1 << low) - 1), low)
            b.code(d >> low, 6)
            lc = best_len - min_len
            if lc >= 63:
                b.code(63, 6)
                b.put(lc - 63, 8)
            else:
                b.code(lc, 6)
            for k in range(best_len):
                if i + k + 3 <= len(data):
                    last[data[i + k:i + k + 3]] = i + k
            i += best_len
        else:
            b.put(1, 1)
            if lit_tree:
                b.code(data[i], 8)
            else:
                b.put(data[i], 8)
            last[key] = i
            i += 1
    return head + b.finish()


def main():
    r = random.Random(11)
    words = [bytes(r.choice(b"abcdefghij") for _ in range(r.randint(2, 6))) for _ in range(200)]
    entries = []
    for big in (False, True):
        for lit in (False, True):
            data = bytearray()
            while len(data) < 60000:
                data += r.choice(words) + b" "
                if r.random() < 0.002:
                    data += b"x" * r.randint(300, 700)  # long runs: length code 63 and its byte
                if r.random() < 0.01:
                    data += bytes(r.getrandbits(8) for _ in range(20))
            entries.append(("implode_%dk_%s.txt" % (8 if big else 4, "3trees" if lit else "2trees"),
                            (2 if big else 0) | (4 if lit else 0), bytes(data)))
    out = bytearray()
    central = bytearray()
    for name, flags, data in entries:
        packed = implode(data, flags & 2, flags & 4)
        crc = zlib.crc32(data) & 0xFFFFFFFF
        n = name.encode()
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, flags, 6, 0, 0x5821, crc, len(packed), len(data), len(n), 0)
        out += n + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 10, 10, flags, 6, 0, 0x5821, crc, len(packed),
                               len(data), len(n), 0, 0, 0, 0, 0x20, offset) + n
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(out), 0)
    with open(sys.argv[1], "wb") as f:
        f.write(out + central + end)


main()
