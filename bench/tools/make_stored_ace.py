import os, struct, sys, zlib
# A stored ACE archive of the given files. unace 1.2 lists an entry only when its header
# carries a file comment, so each header takes the (packed) comment of the first entry of
# COMMENT_FROM (an ACE archive), and the main header is that archive's.
def crc(b): return ~zlib.crc32(b) & 0xFFFFFFFF   # the register as it ends, not inverted
def header(body): return struct.pack("<HH", crc(body) & 0xFFFF, len(body)) + body
out, donor, files = sys.argv[1], sys.argv[2], sys.argv[3:]
d = open(donor, "rb").read()
main_len = 4 + struct.unpack_from("<H", d, 2)[0]
fh = d[main_len + 4:main_len + 4 + struct.unpack_from("<H", d, main_len + 2)[0]]
comment = fh[31 + struct.unpack_from("<H", fh, 29)[0]:]
with open(out, "wb") as f:
    f.write(d[:main_len])
    for path in files:
        data = open(path, "rb").read()
        name = os.path.basename(path).encode()
        body = struct.pack("<BHIIIIIBBHHH", 1, 0x0003, len(data), len(data), 0x5A8C6000, 0x20, crc(data), 0, 0, 0, 0, len(name))
        f.write(header(body + name + comment) + data)
