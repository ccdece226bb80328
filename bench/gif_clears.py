#!/usr/bin/python3
"""gif_clears.py OUT.gif: writes a 1000 x 700 GIF of 256-colour noise whose code stream clears the
table before every pixel (each pixel a clear code and the pixel's code, 9 bits each: the
"uncompressed" GIFs some writers make), about 1.5 MB."""
import random
import struct
import sys

w, h = 1000, 700
rng = random.Random(5)
out = bytearray(b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF7, 0, 0))
out += bytes(rng.randrange(256) for _ in range(768))
out += b"," + struct.pack("<HHHHB", 0, 0, w, h, 0) + bytes([8])
bits = bytearray()
acc = held = 0
for _ in range(w * h):
    acc |= (256 | (rng.randrange(256) << 9)) << held
    held += 18
    while held >= 8:
        bits.append(acc & 255)
        acc >>= 8
        held -= 8
acc |= 257 << held
held += 9
while held > 0:
    bits.append(acc & 255)
    acc >>= 8
    held -= 8
for at in range(0, len(bits), 255):
    chunk = bits[at:at + 255]
    out += bytes([len(chunk)]) + chunk
out += b"\x00;"
with open(sys.argv[1], "wb") as f:
    f.write(out)
