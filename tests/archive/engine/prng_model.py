#!/usr/bin/env python3
"""An independent model of the salt pool: prints the first N bytes it gives, as hex.

The pool is 260 bytes; a stir runs the SHA-1 compression function once per 20-byte digest, its
chaining state the digest before (words low byte first), its block the 64 pool bytes from there
on, wrapping. An update keeps the pool as the output pool, refills the pool from the entropy
source, XORs in the complement of the output pool and stirs both. Entropy here: the bytes 0, 1,
2, ... (mod 256), at most 8 per call.
Usage: prng_model.py N
"""
import struct
import sys

POOL = 260


def rotl(x, n):
    return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF


def compress(state, block):
    w = list(struct.unpack(">16I", block))
    for i in range(16, 80):
        w.append(rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1))
    a, b, c, d, e = state
    for i in range(80):
        if i < 20:
            f, k = (b & c) | (~b & d), 0x5A827999
        elif i < 40:
            f, k = b ^ c ^ d, 0x6ED9EBA1
        elif i < 60:
            f, k = (b & c) | (b & d) | (c & d), 0x8F1BBCDC
        else:
            f, k = b ^ c ^ d, 0xCA62C1D6
        a, b, c, d, e = (rotl(a, 5) + (f & 0xFFFFFFFF) + e + k + w[i]) & 0xFFFFFFFF, a, rotl(b, 30), c, d
    return [(x + y) & 0xFFFFFFFF for x, y in zip(state, (a, b, c, d, e))]


def mix(pool):
    for p in range(0, POOL, 20):
        prev = (p if p else POOL) - 20
        state = list(struct.unpack("<5I", bytes(pool[prev:prev + 20])))
        block = bytes(pool[(p + i) % POOL] for i in range(64))
        pool[p:p + 20] = struct.pack("<5I", *compress(state, block))


class Entropy:
    def __init__(self):
        self.n = 0

    def fill(self, want):
        out = bytes((self.n + i) % 256 for i in range(min(want, 8)))
        self.n += len(out)
        return out


def main():
    count = int(sys.argv[1])
    ent = Entropy()
    pool, out = [0] * POOL, [0] * POOL

    def update():
        nonlocal pool, out
        out = list(pool)
        fresh = b""
        while len(fresh) < POOL:
            fresh += ent.fill(POOL - len(fresh))
        pool = [fresh[i] ^ (~out[i] & 0xFF) for i in range(POOL)]
        mix(pool)
        mix(out)

    update()
    for _ in range(20):
        mix(pool)
    update()
    got, pos = b"", 0
    while len(got) < count:
        if pos == POOL:
            update()
            pos = 0
        take = min(count - len(got), POOL - pos)
        got += bytes(out[pos:pos + take])
        pos += take
    print(got.hex())


if __name__ == "__main__":
    main()
