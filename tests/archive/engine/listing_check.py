#!/usr/bin/env python3
"""Lists archives of every kind with `qrn list` and compares names, sizes, dates and CRCs with
what independent tools read from the same files.

Usage: listing_check.py QRN FIXTURES_DIR

FIXTURES_DIR is tests/fixtures/archive. Archives are made here with the Debian tools where a tool
can write the kind (zip, 7z, tar, gzip, compress, arj, arc, gcab, uuencode); the public test files
under FIXTURES_DIR/listing cover the kinds no Debian tool writes (RAR, LHA, ACE); BH, HA and MSGZ,
which no tool here reads, are written byte by byte from their published layouts with known values.
Run it under more than one TZ: Unix-dated kinds must show the local time of the zone in force.
"""
import datetime
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

QRN, FIX = sys.argv[1], sys.argv[2]
LISTING = os.path.join(FIX, "listing")
failures = []
MONTHS = {m: i + 1 for i, m in enumerate("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split())}


# The tools' listings are read in the C locale's words and dates, whatever the user's locale is.
TOOL_ENV = dict(os.environ, LC_ALL="C.UTF-8")


def run(cmd, cwd=None, check=True, stdin=None):
    r = subprocess.run(cmd, cwd=cwd, capture_output=True, stdin=stdin, env=TOOL_ENV)
    if check and r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (cmd, r.stderr.decode(errors="replace")))
    return r


def text(b):
    return b.decode("utf-8", "surrogateescape")


def engine_name(name):
    return "".join("?" if ord(c) < 32 or ord(c) == 127 else c for c in name.replace("/", "\\"))


def qrn_list(path):
    r = run([QRN, "list", path], check=False)
    rows = []
    for line in text(r.stdout).splitlines():
        f = line.split("\t")
        if len(f) != 8:
            failures.append("%s: malformed line %r" % (path, line))
            continue
        rows.append(dict(name=f[0], size=int(f[1]), packed=int(f[2]), method=f[3], date=f[4], crc=f[5],
                         attr=f[6], enc=f[7] == "E"))
    return r.returncode, rows, text(r.stderr).strip()


def local_from_unix(t):
    return datetime.datetime.fromtimestamp(t).strftime("%Y-%m-%d %H:%M:%S")


# --- oracles: each returns the expected rows (the keys it knows) ---------------------------------

def zip_oracle(path):
    """zipinfo for names, sizes and the stored (DOS) times; 7z -slt for CRCs and ciphers."""
    rows = []
    for line in text(run(["zipinfo", "-l", "-T", path], check=False).stdout).splitlines():
        m = re.match(r"^(\S{10})\s+\S+\s+\S+\s+(\d+)\s+(\S\S)\s+(\d+)\s+\S+\s+(\d{8})\.(\d{6})\s+(.*)$", line)
        if not m or m.group(7).endswith("/") or m.group(1).startswith("d"):
            continue
        d, t = m.group(5), m.group(6)
        rows.append(dict(name=engine_name(m.group(7)), size=int(m.group(2)), csize=int(m.group(4)),
                         enc=m.group(3)[0].isupper(),
                         date="%s-%s-%s %s:%s:%s" % (d[:4], d[4:6], d[6:], t[:2], t[2:4], t[4:])))
    # The DOS date-time as stored (zipinfo -T would show a Unix extra field's time instead).
    dos, entry = {}, None
    lines = text(run(["zipinfo", "-v", path], check=False).stdout).splitlines()
    for i, line in enumerate(lines):
        if line.startswith("Central directory entry #"):
            names = [n.strip() for n in lines[i + 1:i + 8]
                     if n.strip() and not n.startswith("---") and not n.startswith("  There are ")]
            entry = engine_name(names[0]) if names else None
        m = re.match(r"^\s+file last modified on \(DOS date/time\):\s+(\d{4}) (\w{3}) (\d+) (\d\d:\d\d:\d\d)", line)
        if m and entry is not None:
            dos[entry] = "%s-%02d-%02d %s" % (m.group(1), MONTHS[m.group(2)], int(m.group(3)), m.group(4))
    for r in rows:
        if r["name"] in dos:
            r["date"] = dos[r["name"]]
    info = {}
    cur = None
    for line in text(run(["7z", "l", "-slt", path], check=False).stdout).splitlines():
        if line.startswith("Path = "):
            cur = info.setdefault(engine_name(line[7:]), {})
        elif cur is not None and " = " in line:
            k, v = line.split(" = ", 1)
            cur[k] = v
    for r in rows:
        i = info.get(r["name"], {})
        if i.get("CRC"):
            r["crc"] = i["CRC"].upper().rjust(8, "0")
        aes = "AES" in i.get("Method", "")
        r["packed"] = r.pop("csize") - (12 if r["enc"] and not aes else 0)
    return rows


def gzip_oracle(path):
    """gzip -lvN: CRC, size, stored name, time to the minute (gzip shows no year or seconds)."""
    lines = text(run(["gzip", "-lvN", path], check=False).stdout).splitlines()
    f = lines[1].split(None, 7)
    month, day, hm = MONTHS[f[2]], int(f[3]), f[4]
    return [dict(name=engine_name(os.path.basename(f[7])), size=int(f[6]), crc=f[1].upper(),
                 date_re=r"\d{4}-%02d-%02d %s:\d\d" % (month, day, hm))]


def tar_oracle(path):
    """bsdtar -tv: names (links by their own name), sizes, time to the minute or the year."""
    rows = []
    for line in text(run(["bsdtar", "-tvf", path]).stdout).splitlines():
        m = re.match(r"^(\S{10})\s+\d+\s+\S+\s+\S+\s+(\d+)\s+(\w{3})\s+(\d+)\s+(\d\d:\d\d|\d{4})\s(.*)$", line)
        if not m or m.group(1).startswith("d"):
            continue
        name = re.sub(r" (->|link to) .*$", "", m.group(6))
        when = m.group(5)
        if ":" in when:
            date_re = r"\d{4}-%02d-%02d %s:\d\d" % (MONTHS[m.group(3)], int(m.group(4)), when)
        else:
            date_re = r"%s-%02d-%02d .*" % (when, MONTHS[m.group(3)], int(m.group(4)))
        rows.append(dict(name=engine_name(name), size=int(m.group(2)), date_re=date_re, crc="-"))
    return rows


def lsar_oracle(path, unix_time=False):
    """lsar -j: names, sizes, CRCs; DOS-dated kinds print their wall clock, Unix-dated ones UTC."""
    d = json.loads(run(["lsar", "-j", path], check=False).stdout)
    rows = []
    for e in d.get("lsarContents", []):
        if e.get("XADIsDirectory"):
            continue
        r = dict(name=engine_name(e["XADFileName"]), size=e.get("XADFileSize", 0))
        for k in ("RARCRC32", "RAR5CRC32", "ARCCRC16", "ZooCRC16", "LHACRC16"):
            if k in e:
                r["crc"] = "%08X" % e[k]
        if "XADCompressedSize" in e and not e.get("XADIsLink"):
            r["packed"] = e["XADCompressedSize"]
        when = e.get("XADLastModificationDate")
        if when:
            t = datetime.datetime.strptime(when, "%Y-%m-%d %H:%M:%S %z")
            r["date"] = (local_from_unix(t.timestamp()) if unix_time else t.strftime("%Y-%m-%d %H:%M:%S"))
        r["enc"] = bool(e.get("XADIsEncrypted"))
        rows.append(r)
    return rows


def arj_oracle(path):
    """arj v over every volume: a split entry's parts are added up."""
    out = text(run(["arj", "v", "-v", "-y", path], check=False).stdout).splitlines()
    rows, by_name = [], {}
    for i, line in enumerate(out):
        m = re.match(r"^\d{3}\) (.*)$", line)
        if not m or i + 1 >= len(out):
            continue
        f = out[i + 1].split()
        name = engine_name(m.group(1))
        size, packed = int(f[2]), int(f[3])
        date = "20%s %s" % (f[5], f[6])
        if name in by_name:
            by_name[name]["size"] += size
            by_name[name]["packed"] += packed
            continue
        by_name[name] = dict(name=name, size=size, packed=packed, date=date)
        rows.append(by_name[name])
    return rows


def lha_oracle(path):
    """lhasa v: names, sizes, CRC-16, time to the minute or the year."""
    rows = []
    for line in text(run(["lhasa", "v", path], check=False).stdout).splitlines():
        m = re.match(r"^(\[[^\]]+\]|\S{10}\s+\d+/\d+)\s+(\d+)\s+(\d+)\s+\S+\s+(-\w+-)\s+([0-9a-f]{4})\s+"
                     r"(\w{3})\s+(\d+)\s+(\d\d:\d\d|\d{4})\s(.*)$", line)
        if not m or m.group(4) == "-lhd-":
            continue
        when = m.group(8)
        if ":" in when:
            date_re = r"\d{4}-%02d-%02d %s:\d\d" % (MONTHS[m.group(6)], int(m.group(7)), when)
        else:
            date_re = r"%s-%02d-%02d .*" % (when, MONTHS[m.group(6)], int(m.group(7)))
        # Lhasa shows the upper-case names of MS-DOS archives in lower case. The catalogue shows
        # the smaller of the packed and the original size.
        rows.append(dict(name=engine_name(m.group(9)), packed=min(int(m.group(2)), int(m.group(3))),
                         size=int(m.group(3)),
                         crc="0000" + m.group(5).upper(), date_re=date_re, nocase=True))
    return rows


def cab_oracle(path):
    """cabextract -l: sizes, times, names."""
    rows = []
    for line in text(run(["cabextract", "-l", path], check=False).stdout).splitlines():
        m = re.match(r"^\s*(\d+) \| (\d\d)\.(\d\d)\.(\d{4}) (\d\d:\d\d:\d\d) \| (.*)$", line)
        if m:
            rows.append(dict(name=engine_name(m.group(6)), size=int(m.group(1)), packed=int(m.group(1)), crc="-",
                             date="%s-%s-%s %s" % (m.group(4), m.group(3), m.group(2), m.group(5))))
    return rows


def ace_names_oracle(path):
    """The names the public ACE set lists beside each archive (unace reads few of them)."""
    rows = []
    with open(path + ".md5", encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("  ", 1)
            if len(parts) == 2:
                rows.append(dict(name=engine_name(parts[1])))
    return rows


def fixed(rows):
    return lambda path: rows


# --- archives made here -------------------------------------------------------------------------

def make_tree(root):
    os.makedirs(os.path.join(root, "d", "sub"))
    os.makedirs(os.path.join(root, "d", "empty"))
    data = {
        "d/a.txt": b"the quick brown fox jumps over the lazy dog\n" * 40,
        "d/sub/b.bin": bytes((i * 7919) & 0xFF for i in range(5000)),
        "d/README": b"no extension\n",
        "d/zero": b"",
    }
    for name, body in data.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(body)
    # Fixed times, one of them in summer, so that daylight saving time shows.
    os.utime(os.path.join(root, "d/a.txt"), (1594000000, 1594000000))  # 2020-07-06
    os.utime(os.path.join(root, "d/sub/b.bin"), (1577934244, 1577934244))  # 2020-01-02
    os.utime(os.path.join(root, "d/README"), (1600000001, 1600000001))
    os.utime(os.path.join(root, "d/zero"), (1400000000, 1400000000))
    return sorted(data)


def dos_time(y, mo, d, h, mi, s):
    return ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s // 2)


def crc16_arc(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


PAYLOAD = b"hand-made entry data, stored\r\n" * 3


def make_bh(path):
    rows = []
    out = b""
    for name, body, when in ((b"one.txt", PAYLOAD, dos_time(2021, 3, 4, 5, 6, 8)),
                             (b"dir\\two.dat", PAYLOAD[:40], dos_time(2019, 11, 30, 23, 58, 58))):
        hdr = struct.pack("<4sHBBBBBIIIIHIB3s", b"BH\x05\x07", 37 + len(name), 0, 20, 20, 0, 0, when, len(body),
                          len(body), zlib.crc32(body), 0x20, 0, len(name), b"\0\0\0")
        out += hdr + name + body
        rows.append(dict(name=name.decode(), size=len(body), packed=len(body), crc="%08X" % zlib.crc32(body),
                         date=dos_text(when)))
    with open(path, "wb") as f:
        f.write(out)
    return rows


def dos_text(t):
    return "%04d-%02d-%02d %02d:%02d:%02d" % ((t >> 25) + 1980, (t >> 21) & 15, (t >> 16) & 31, (t >> 11) & 31,
                                             (t >> 5) & 63, (t & 31) * 2)


def make_ha(path):
    entries = [(b"", b"first.txt", PAYLOAD, 1594000000), (b"sub\xff", b"second.txt", PAYLOAD[:17], 1577934244),
               (b"deep\xff", b"n" * 300 + b".txt", PAYLOAD[:5], 1577934244)]
    out = b"HA" + struct.pack("<H", len(entries))
    rows = []
    for folder, name, body, when in entries:
        out += struct.pack("<BIIII", 0x20, len(body), len(body), zlib.crc32(body), when)
        out += folder + b"\0" + name + b"\0" + b"\x02\x00" + body
        shown = name.decode()  # the row names the file alone, however long
        rows.append(dict(name=shown, size=len(body), packed=len(body), crc="%08X" % zlib.crc32(body),
                         date=local_from_unix(when)))
    with open(path, "wb") as f:
        f.write(out)
    return rows


def make_msgz(path):
    main = bytearray(54)
    main[0:4] = b"\x13\x5d\x65\x8c"
    struct.pack_into("<I", main, 41, 54)
    # The directory: one record of 8 bytes, then its end.
    directory = b"\x01\x00" + struct.pack("<H", 8) + b"\0" * 4 + b"\0" * 4
    out = bytes(main) + directory
    rows = []
    for name, unpacked, packed, when in ((b"SETUP.EXE", 40000, 21000, dos_time(1998, 5, 6, 7, 8, 10)),
                                         (b"README.TXT", 1200, 600, dos_time(1997, 1, 2, 3, 4, 6))):
        length = 29 + len(name) + 3
        rec = bytearray(length)
        struct.pack_into("<IIIIIH", rec, 2, unpacked, packed, 12345, ((when & 0xFFFF) << 16) | (when >> 16), 0x20,
                         length)
        rec[28] = len(name)
        rec[29:29 + len(name)] = name
        out += bytes(rec)
        rows.append(dict(name=name.decode(), size=unpacked, packed=packed, crc="-", date=dos_text(when)))
    with open(path, "wb") as f:
        f.write(out)
    return rows


def make_mail(work):
    """An uuencoded file (uuencode), an xxencoded one and a Base64 mail part (both written here)."""
    cases = []
    src = os.path.join(work, "payload.zip")
    with open(os.path.join(work, "uu.uue"), "wb") as f:
        f.write(b"Some mail text first.\n\n")
        f.write(run(["uuencode", src, "inner archive.zip"]).stdout)
    cases.append(("uue", os.path.join(work, "uu.uue"), "inner archive.zip"))
    xx = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    body = open(src, "rb").read()[:45]
    line = xx[len(body)] + "".join(xx[(int.from_bytes(body[i:i + 3].ljust(3, b"\0"), "big") >> s) & 63]
                                   for i in range(0, len(body), 3) for s in (18, 12, 6, 0))
    with open(os.path.join(work, "xx.xxe"), "w") as f:
        f.write("begin 644 packed.lzh\n%s\n+\nend\n" % line)
    cases.append(("xxe", os.path.join(work, "xx.xxe"), "packed.lzh"))
    import base64
    with open(os.path.join(work, "mail.b64"), "w") as f:
        f.write("From: a@example.org\nContent-Type: application/zip\nContent-Transfer-Encoding: base64\n"
                "Content-Disposition: attachment; filename=\"attached.zip\"\n\n")
        f.write(base64.encodebytes(body).decode())
    cases.append(("base64", os.path.join(work, "mail.b64"), "attached.zip"))
    # A non-ASCII name as Python's mail package writes it (RFC 2231), named as the package reads it.
    import email
    import email.message
    import email.policy
    m = email.message.EmailMessage()
    m.set_content("Hello\n")
    m.add_attachment(body, maintype="application", subtype="zip", filename="na\u00efve r\u00e9sum\u00e9.zip")
    with open(os.path.join(work, "rfc2231.eml"), "wb") as f:
        f.write(m.as_bytes())
    with open(os.path.join(work, "rfc2231.eml"), "rb") as f:
        named = [p.get_filename() for p in email.message_from_binary_file(f, policy=email.policy.default).walk()]
    cases.append(("base64, RFC 2231 name", os.path.join(work, "rfc2231.eml"), [n for n in named if n][0]))
    # RFC 2047 words of one charset that split a character between them, named as the package
    # reads them (it joins their bytes).
    words = ("MIME-Version: 1.0\nContent-Type: application/zip;\n name=\"=?utf-8?B?bmHD?= =?utf-8?B?r3ZlLnppcA==?=\"\n"
             "Content-Transfer-Encoding: base64\n\n").encode() + base64.encodebytes(body)
    with open(os.path.join(work, "words.eml"), "wb") as f:
        f.write(words)
    cases.append(("base64, RFC 2047 words split inside a character", os.path.join(work, "words.eml"),
                  email.message_from_bytes(words, policy=email.policy.default).get_filename()))
    out = []
    for label, path, name in cases:
        st = os.stat(path)
        out.append((label, path, fixed([dict(name=name, size=st.st_size, packed=st.st_size, crc="-",
                                             date=local_from_unix(int(st.st_mtime)))])))
    return out


def build_cases(work):
    tree = os.path.join(work, "tree")
    os.makedirs(tree)
    make_tree(tree)
    cases = []
    z = lambda name: os.path.join(work, name)
    run(["zip", "-qrX", z("plain.zip"), "d"], cwd=tree)
    run(["zip", "-qrX", "-0", z("stored.zip"), "d"], cwd=tree)
    run(["zip", "-qX", "-e", "-P", "secret", z("zipcrypto.zip"), "d/a.txt", "d/sub/b.bin"], cwd=tree)
    run(["7z", "a", "-tzip", "-mem=AES256", "-psecret", z("aes.zip"), "d"], cwd=tree)
    run(["7z", "a", "-tzip", "-mx=9", z("sevenzip.zip"), "d"], cwd=tree)
    run(["zip", "-qX", "-r", z("jar.jar"), "d"], cwd=tree)
    # Control characters in a name come out as '?', so that a line stays one line.
    import zipfile
    with zipfile.ZipFile(z("control.zip"), "w") as zf:
        zf.writestr("tab\there\nnewline.txt", b"x")
    cases.append(("zip control characters", z("control.zip"),
                  fixed([dict(name="tab?here?newline.txt", size=1, crc="%08X" % zlib.crc32(b"x"))])))
    # A multi-volume set on fixed media: .z01 ... and the directory in the .zip.
    with open(os.path.join(tree, "d/noise.bin"), "wb") as f:
        f.write(bytes((i * 2654435761 >> 11) & 0xFF for i in range(150000)))
    run(["zip", "-qrX", "-s", "64k", z("split.zip"), "d"], cwd=tree)
    os.remove(os.path.join(tree, "d/noise.bin"))
    cases.append(("zip split set", z("split.zip"), zip_oracle))
    # A self-extractor: a program stub in front, the offsets adjusted by zip -A, and one not.
    stub = bytes(range(256)) * 40
    for name, adjust in (("sfx_adjusted.exe", True), ("sfx_plain.exe", False)):
        with open(z(name), "wb") as f:
            f.write(b"MZ" + stub + open(z("plain.zip"), "rb").read())
        if adjust:
            run(["zip", "-qA", z(name)])
    for n in ("plain.zip", "stored.zip", "zipcrypto.zip", "aes.zip", "sevenzip.zip", "jar.jar", "sfx_adjusted.exe",
              "sfx_plain.exe"):
        cases.append(("zip " + n, z(n), zip_oracle))
    for n in ("test_read_format_zip_zip64b.zip",
              "test_read_format_zip_traditional_encryption_data.zip", "test_read_format_zip_winzip_aes128.zip",
              "test_read_format_zip_comment_stored_1.zip", "test_read_format_zip_sfx"):
        cases.append(("zip " + n, os.path.join(LISTING, "libarchive", n), zip_oracle))
    cases.append(("zip64", os.path.join(FIX, "detect", "zip64.zip"), zip_oracle))

    # GZIP: a stored name, none, and two members (named from the first, CRC and size from the end).
    shutil.copy(os.path.join(tree, "d/a.txt"), z("a.txt"))
    os.utime(z("a.txt"), (1594000000, 1594000000))
    with open(z("a.txt.gz"), "wb") as f:
        f.write(run(["gzip", "-c", z("a.txt")]).stdout)
    with open(z("noname.txt.gz"), "wb") as f:
        f.write(run(["gzip", "-cn", z("a.txt")]).stdout)
    with open(z("two.gz"), "wb") as f:
        f.write(run(["gzip", "-c", z("a.txt")]).stdout + run(["gzip", "-c", os.path.join(tree, "d/README")]).stdout)
    for n in ("a.txt.gz", "noname.txt.gz"):
        cases.append(("gzip " + n, z(n), gzip_oracle))
    readme = open(os.path.join(tree, "d/README"), "rb").read()
    cases.append(("gzip two members", z("two.gz"),
                  fixed([dict(name="a.txt", size=len(readme), crc="%08X" % zlib.crc32(readme))])))
    # Unix compress keeps no CRC: the name comes from the file.
    with open(z("a.txt.Z"), "wb") as f:
        f.write(run(["compress", "-c", z("a.txt")]).stdout)
    cases.append(("compress", z("a.txt.Z"), fixed([dict(name="a.txt", crc="-")])))

    # TAR: GNU and pax long names, links, a sparse file of 9 GiB (base-256 and pax sizes).
    long_dir = "l" * 120
    os.makedirs(os.path.join(tree, long_dir))
    with open(os.path.join(tree, long_dir, "n" * 110 + ".txt"), "wb") as f:
        f.write(b"long\n")
    os.symlink("a.txt", os.path.join(tree, "d", "link"))
    os.link(os.path.join(tree, "d/README"), os.path.join(tree, "d", "hard"))
    with open(os.path.join(tree, "sparse.img"), "wb") as f:
        f.truncate(9 * 1024 ** 3)
        f.seek(5 * 1024 ** 3)
        f.write(b"data in the middle")
    for fmt in ("gnu", "pax", "ustar"):
        members = ["d", long_dir] if fmt != "ustar" else ["d"]
        run(["tar", "--format=" + fmt, "-cf", z(fmt + ".tar")] + members, cwd=tree)
        cases.append(("tar " + fmt, z(fmt + ".tar"), tar_oracle))
    for fmt in ("gnu", "pax"):
        run(["tar", "--format=" + fmt, "--sparse", "-cf", z("sparse_" + fmt + ".tar"), "sparse.img"], cwd=tree)
        cases.append(("tar sparse " + fmt, z("sparse_" + fmt + ".tar"), tar_oracle))
    cases.append(("tar gnu sparse 1.13", os.path.join(LISTING, "libarchive", "test_read_format_gtar_sparse_1_13.tar"),
                  tar_oracle))

    # RAR 1.5-4 and 5 (public files: no Debian tool writes RAR), volumes and a self-extractor.
    lib = lambda n: os.path.join(LISTING, "libarchive", n)
    # The four-volume set is committed as NAME.volN.rar: under RAR's own names here.
    staged = os.path.join(work, "rarset")
    os.makedirs(staged, exist_ok=True)
    for v in range(1, 5):
        shutil.copyfile(lib("test_read_format_rar_multivolume.vol%04d.rar" % v),
                        os.path.join(staged, "test_read_format_rar_multivolume.part%04d.rar" % v))
    for n in ("test_read_format_rar_unicode.rar", "test_read_format_rar_encryption_data.rar",
              "test_read_format_rar_sfx.exe"):
        cases.append(("rar " + n, lib(n), lsar_oracle))
    cases.append(("rar multivolume", os.path.join(staged, "test_read_format_rar_multivolume.part0001.rar"), lsar_oracle))
    # Chosen at a later volume, named at four digits: read from its first, as lsar reads it.
    cases.append(("rar multivolume from its third volume",
                  os.path.join(staged, "test_read_format_rar_multivolume.part0003.rar"), lsar_oracle))
    for n in ("test_read_format_rar5_compressed.rar", "test_read_format_rar5_solid.rar",
              "test_read_format_rar5_unicode.rar", "test_read_format_rar5_win32.rar"):
        cases.append(("rar5 " + n, lib(n), lambda p: lsar_oracle(p, unix_time=True)))

    # ARJ: one archive and a set of three volumes.
    run(["arj", "a", "-r", "-y", z("plain.arj"), "d"], cwd=tree)
    big = os.path.join(tree, "big.bin")
    with open(big, "wb") as f:
        f.write(bytes((i * 2654435761 >> 13) & 0xFF for i in range(250000)))
    run(["arj", "a", "-v100K", "-y", "-m0", z("set.arj"), "big.bin", "d/a.txt"], cwd=tree)
    cases.append(("arj", z("plain.arj"), arj_oracle))
    cases.append(("arj 3 volumes", z("set.arj"), arj_oracle))

    # LHA levels 0, 1 and 2 (public files: no Debian tool writes LHA).
    for sub in ("lha213", "lha_os2_208", "lharc113", "lhmelt_16536", "larc333"):
        folder = os.path.join(LISTING, "lhasa", sub)
        for n in sorted(os.listdir(folder)):
            if n.startswith("h3_") or n == "initial.lzs":
                continue  # level 3 ends the walk
            cases.append(("lha " + sub + "/" + n, os.path.join(folder, n), lha_oracle))
    for n in ("test_read_format_lha_header0.lzh", "test_read_format_lha_header1.lzh",
              "test_read_format_lha_header2.lzh", "test_read_format_lha_lh7.lzh"):
        cases.append(("lha " + n, lib(n), lha_oracle))
    # Level-2 headers of 256 and 512 bytes.
    cases.append(("lha long level-2 headers", os.path.join(FIX, "lzh", "level2_long_headers.lzh"), lha_oracle))

    # CAB: gcab and the public cabinets.
    run(["gcab", "-c", "-n", z("plain.cab"), "d/a.txt", "d/sub/b.bin", "d/README"], cwd=tree)
    run(["gcab", "-c", "-z", z("mszip.cab"), "d/a.txt", "d/sub/b.bin"], cwd=tree)
    for n in ("plain.cab", "mszip.cab"):
        cases.append(("cab " + n, z(n), cab_oracle))
    for n in ("test_read_format_cab_2.cab", "test_read_format_cab_3.cab"):
        cases.append(("cab " + n, lib(n), cab_oracle))

    # ACE 1.0 and 2.0, the three-volume set included (its next volume is "multivolume.c00").
    for rel in ("v1/onefile.ace", "v1/zdir.ace", "v1/ALCHT.ACE", "v1/Patch.ace", "v1/passwd.ace",
                "v1/multivolume.ace"):
        cases.append(("ace " + rel, os.path.join(LISTING, "ace", rel), ace_names_oracle))

    # ARC (arc), PAK and ZOO (hand-made fixtures): lsar.
    run(["arc", "a", z("plain.arc"), "d/a.txt", "d/README"], cwd=tree)
    cases.append(("arc", z("plain.arc"), lsar_oracle))
    cases.append(("pak", os.path.join(FIX, "detect", "hand_crushed.pak"), lsar_oracle))
    cases.append(("zoo", os.path.join(FIX, "detect", "hand.zoo"), lsar_oracle))

    # Self-extractors of the other kinds (program stubs in front of real archives).
    det = lambda n: os.path.join(FIX, "detect", n)
    cases.append(("lha self-extractor", det("sfx_1945.lzh.exe"), lha_oracle))
    cases.append(("arj self-extractor", det("sfx_image_end.arj.exe"), arj_oracle))
    cases.append(("cab self-extractor", det("sfx_image_end.cab.exe"), cab_oracle))
    cases.append(("arc self-extractor", det("sfx_6674.arc.exe"), lsar_oracle))
    cases.append(("pak self-extractor", det("sfx_6867.pak.exe"), lsar_oracle))

    # BH, HA and MSGZ: no tool here reads them; the values are the ones written.
    cases.append(("bh", z("hand.bh"), fixed(make_bh(z("hand.bh")))))
    cases.append(("ha", z("hand.ha"), fixed(make_ha(z("hand.ha")))))
    cases.append(("msgz", z("hand.msgz"), fixed(make_msgz(z("hand.msgz")))))

    shutil.copy(z("plain.zip"), z("payload.zip"))
    cases.extend(make_mail(work))
    return cases


def compare(label, path, oracle):
    expected = oracle(path)
    rc, rows, err = qrn_list(path)
    if rc != 0:
        failures.append("%s: exit %d (%s)" % (label, rc, err))
    if not expected:
        failures.append("%s: the oracle read nothing" % label)
        return
    if any(e.get("nocase") for e in expected):
        for r in rows + expected:
            r["name"] = r["name"].lower()
    got = {r["name"]: r for r in rows}
    names = [e["name"] for e in expected]
    if sorted(names) != sorted(got):
        failures.append("%s: names differ:\n  ours   %s\n  theirs %s" % (label, sorted(got), sorted(names)))
    for e in expected:
        r = got.get(e["name"])
        if not r:
            continue
        for key in ("size", "packed", "crc", "date", "enc"):
            if key in e and e[key] != r[key]:
                failures.append("%s: %s %s: ours %r, theirs %r" % (label, e["name"], key, r[key], e[key]))
        if "date_re" in e and not re.fullmatch(e["date_re"], r["date"]):
            failures.append("%s: %s date: ours %r, theirs %r" % (label, e["name"], r["date"], e["date_re"]))


def main():
    work = tempfile.mkdtemp(prefix="qrn-listing-")
    try:
        for label, path, oracle in build_cases(work):
            compare(label, path, oracle)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL " + f)
    print("TZ=%s: %d failures" % (os.environ.get("TZ", ""), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
