#!/usr/bin/env python3
"""Writes the seed corpora of the archive engine's fuzz targets from the committed fixtures."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
fixtures = os.path.join(here, "..", "..", "tests", "fixtures", "archive")
corpus = os.path.join(here, "..", "corpus")


def write(target, name, data):
    folder = os.path.join(corpus, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def local_entries(zip_bytes):
    at = 0
    while zip_bytes[at:at + 4] == b"PK\x03\x04":
        flags, method = struct.unpack("<HH", zip_bytes[at + 6:at + 10])
        packed, = struct.unpack("<I", zip_bytes[at + 18:at + 22])
        name_len, extra_len = struct.unpack("<HH", zip_bytes[at + 26:at + 30])
        start = at + 30 + name_len + extra_len
        yield flags, zip_bytes[start:start + packed]
        at = start + packed + (16 if flags & 8 else 0)


for fixture, control in [("aes128_stored.zip", 1), ("aes256_stored.zip", 3), ("aes256_deflate.zip", 3),
                         ("zipcrypto_7z.zip", 4), ("zipcrypto_zip.zip", 4 | 8)]:
    data = open(os.path.join(fixtures, fixture), "rb").read()
    for i, (flags, packed) in enumerate(local_entries(data)):
        write("zip_cipher_fuzzer", "%s.%d" % (fixture, i), bytes([control]) + packed)

rar = open(os.path.join(fixtures, "test_read_format_rar_unicode.rar"), "rb").read()
at, n = 7, 0
while at + 7 <= len(rar):
    _, kind, flags, size = struct.unpack("<HBHH", rar[at:at + 7])
    add = struct.unpack("<I", rar[at + 7:at + 11])[0] if flags & 0x8000 else 0
    if kind == 0x74:
        name_size, = struct.unpack("<H", rar[at + 26:at + 28])
        field = rar[at + 32:at + 32 + name_size]
        ansi, _, encoded = field.partition(b"\0")
        write("qrn_names_fuzzer", "rar_name.%d" % n, bytes([len(ansi), 200]) + ansi + encoded)
        n += 1
    if kind == 0x7B:
        break
    at += size + add
write("qrn_names_fuzzer", "dir", bytes([3, 10]) + b"a/b\xff\x81/ dir\\sub \r\n0000644 \"name.txt\"")

for i, seed in enumerate([b"*.txt\0file.txt", b"*a*b?c\0xxaxxbyc", b"*.\0readme", b"[a].t?t\0[a].txt"]):
    write("qrn_mask_fuzzer", "mask.%d" % i, seed)
