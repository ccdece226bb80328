#!/usr/bin/env python3
"""qrn extract on damaged archives against the reference tools: byte flips (anywhere, and in the
headers), bit flips and cuts of ZIP archives made by zip, 7z and bsdtar, of the RAR fixtures and
of cabinets made by gcab. A damaged archive never extracts with exit status 0 where a reference
reports damage or gives other bytes: unzip and 7z for ZIP, unar (and 7z where it decodes) for
RAR, cabextract for cabinets.

Usage: mutation_check.py QRN FIXTURES WORK [--runs N] [--seed S] [--kinds zip,rar,cab]
FIXTURES: tests/fixtures/archive. Prints the figures; exit status 1 on any finding or crash.
"""
import argparse
import hashlib
import os
import random
import shutil
import subprocess
import sys

# A fixed date for the sources, so that the tools make the same archives every time.
STAMP = 1700000000

HEADER_SIGNATURES = {
    "zip": [b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK\x07\x08", b"PK\x06\x06", b"PK\x06\x07"],
    "rar": [b"Rar!"],
    "cab": [b"MSCF"],
}


def run(args, cwd=None):
    try:
        p = subprocess.run(args, cwd=cwd, capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
        return p.returncode, (p.stdout + p.stderr).decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return None, "timeout"


def tree(root):
    """Path -> SHA-1 of every file below root; a link a tool made is "LINK" (qrn writes a stored
    link as a plain file holding its text, which a tool's link may cut)."""
    out = {}
    for base, _, files in os.walk(root):
        for f in files:
            p = os.path.join(base, f)
            rel = os.path.relpath(p, root)
            out[rel] = "LINK" if os.path.islink(p) else hashlib.sha1(open(p, "rb").read()).hexdigest()
    return out


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def make_sources(work):
    src = fresh(os.path.join(work, "src"))
    rnd = random.Random(7)
    os.makedirs(os.path.join(src, "sub"))
    words = ["archive ", "entry ", "line\n", "zip ", "deflate ", "of ", "the "]
    files = {
        "text.txt": "".join(rnd.choice(words) for _ in range(6000)).encode(),
        "sub/rand.bin": rnd.randbytes(9000),
        "sub/small.txt": b"hello\n",
        "runs.bin": b"\0" * 5000 + bytes(range(256)) * 20,
        "empty.dat": b"",
    }
    for name, data in files.items():
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    for base, dirs, names in os.walk(src):
        for n in dirs + names:
            os.utime(os.path.join(base, n), (STAMP, STAMP))
    return src


def zip_bases(work, src):
    files = "text.txt sub/rand.bin sub/small.txt runs.bin empty.dat"
    makers = {
        "zip-deflate.zip": f"zip -q -X OUT {files}",
        "zip-store.zip": f"zip -q -X -0 OUT {files}",
        "zip-crypto.zip": f"zip -q -X -P secret OUT {files}",
        "zip-pipe.zip": f"zip -q -X - {files} | cat > OUT",
        "zip-zip64.zip": f"zip -q -X -fz OUT {files}",
        "zip-dirs.zip": "zip -q -X -r OUT .",
        "zip-comment.zip": f"echo 'an archive comment' | zip -q -X -z OUT {files}",
        "zip-sfx.zip": f"zip -q -X OUT.tmp {files} && (head -c 3000 /dev/zero; cat OUT.tmp) > OUT && rm OUT.tmp"
                       " && zip -q -A OUT",
        "7z-deflate.zip": f"7z a -bd -tzip OUT {files} >/dev/null",
        "7z-deflate64.zip": f"7z a -bd -tzip -mm=Deflate64 OUT {files} >/dev/null",
        "7z-aes.zip": f"7z a -bd -tzip -mem=AES256 -psecret OUT {files} >/dev/null",
        "7z-zipcrypto.zip": f"7z a -bd -tzip -mem=ZipCrypto -psecret OUT {files} >/dev/null",
        "bsdtar.zip": f"bsdtar --format zip -cf OUT {files}",
    }
    out = fresh(os.path.join(work, "bases"))
    bases = []
    for name, cmd in makers.items():
        path = os.path.join(out, name)
        code, text = run(["sh", "-c", cmd.replace("OUT", path)], cwd=src)
        if code != 0:
            sys.exit(f"making {name}: {text}")
        bases.append(path)
    return bases


def cab_bases(work, src, fixtures):
    out = fresh(os.path.join(work, "cabs"))
    bases = []
    for name, args in (("plain.cab", []), ("mszip.cab", ["-z"])):
        path = os.path.join(out, name)
        code, text = run(["gcab", "-c", *args, path, "text.txt", "runs.bin", "sub/rand.bin"], cwd=src)
        if code != 0:
            sys.exit(f"making {name}: {text}")
        bases.append(path)
    bases += [os.path.join(fixtures, "listing/libarchive/test_read_format_cab_2.cab"),
              os.path.join(fixtures, "listing/libarchive/test_read_format_cab_3.cab")]
    return bases


def rar_bases(fixtures):
    lib = os.path.join(fixtures, "listing/libarchive")
    return [os.path.join(lib, n) for n in ("test_read_format_rar_unicode.rar", "test_read_format_rar5_compressed.rar",
                                           "test_read_format_rar5_win32.rar", "test_read_format_rar5_unicode.rar")] + \
           [os.path.join(fixtures, "extract/long_name.rar")]


def mutate(kind, data, rnd):
    """The damaged bytes and what was done."""
    d = bytearray(data)
    spots = []
    for sig in HEADER_SIGNATURES[kind]:
        at = data.find(sig)
        while at >= 0:
            spots.extend(range(at, min(len(data), at + 60)))
            at = data.find(sig, at + 1)
    if kind != "zip":
        spots.extend(range(min(len(data), 120)))
    roll = rnd.random()
    if spots and roll < 0.75 and rnd.random() < 0.5:
        i = rnd.choice(spots)
        d[i] ^= (1 << rnd.randrange(8)) if roll < 0.4 else rnd.randrange(1, 256)
        return bytes(d), f"header byte {i}"
    if roll < 0.45:
        i = rnd.randrange(len(d))
        d[i] ^= rnd.randrange(1, 256)
        return bytes(d), f"byte {i}"
    if roll < 0.65:
        where = [rnd.randrange(len(d)) for _ in range(rnd.randrange(2, 6))]
        for i in where:
            d[i] ^= rnd.randrange(1, 256)
        return bytes(d), "bytes " + ",".join(map(str, where))
    if roll < 0.75:
        i = rnd.randrange(len(d))
        d[i] ^= 1 << rnd.randrange(8)
        return bytes(d), f"bit of byte {i}"
    n = rnd.randrange(1, len(d))
    return bytes(d[:n]), f"cut at {n}"


def references(kind, path, password, work):
    """[(tool, verdict, tree, output)]: verdict "ok", "damage", or "n/a" where the tool cannot
    judge (unzip reads no AES nor versions past 4.6, this 7z decodes no RAR data)."""
    refs = []
    if kind == "zip":
        if "aes" not in os.path.basename(path):
            d = fresh(os.path.join(work, "unzip"))
            code, out = run(["unzip", "-qq", "-o", *(["-P", password] if password else []), path, "-d", d])
            verdict = "n/a" if code == 81 or "need PK compat" in out else "ok" if code == 0 else "damage"
            refs.append(("unzip", verdict, tree(d), out))
        d = fresh(os.path.join(work, "7z"))
        code, out = run(["7z", "x", "-y", "-bd", "-p" + (password or ""), "-o" + d, path])
        refs.append(("7z", "ok" if code == 0 else "damage", tree(d), out))
    elif kind == "rar":
        d = fresh(os.path.join(work, "7z"))
        code, out = run(["7z", "x", "-y", "-bd", "-p", "-o" + d, path])
        refs.append(("7z", "n/a" if "Unsupported Method" in out else "ok" if code == 0 else "damage", tree(d), out))
        d = fresh(os.path.join(work, "unar"))
        code, out = run(["unar", "-q", "-f", "-D", "-o", d, path])
        refs.append(("unar", "ok" if code == 0 else "damage", tree(d), out))
    else:
        d = fresh(os.path.join(work, "cabextract"))
        code, out = run(["cabextract", "-q", "-d", d, path])
        refs.append(("cabextract", "ok" if code == 0 else "damage", tree(d), out))
    return refs


def same_files(kind, theirs, ours):
    if kind == "cab":
        # A cabinet's names are bytes of no stated code page, which each tool writes its own way:
        # the files are compared by their contents.
        return sorted(theirs.values()) == sorted(ours.values())
    return {k: v for k, v in theirs.items() if v != "LINK"} == {k: v for k, v in ours.items() if theirs.get(k) != "LINK"}


def check_kind(qrn, kind, bases, runs, rnd, work):
    stats = {"mutants": 0, "qrn exit 0": 0, "qrn exit 1": 0, "a reference reports damage": 0,
             "qrn fails where the references pass": 0, "findings": 0, "crashes": 0}
    findings = []
    for base in bases:
        code, out = run([qrn, "test", base, "-p", "secret"])
        if code != 0:
            sys.exit(f"{base}: qrn test of the undamaged archive: exit {code}: {out[-300:]}")
    for k in range(runs):
        base = bases[k % len(bases)]
        name = os.path.basename(base)
        data, how = mutate(kind, open(base, "rb").read(), rnd)
        path = os.path.join(work, "mutant" + os.path.splitext(name)[1])
        with open(path, "wb") as f:
            f.write(data)
        password = "secret" if ("crypto" in name or "aes" in name) else None
        ours = fresh(os.path.join(work, "qrn"))
        code, out = run([qrn, "extract", path, ours, *(["-p", password] if password else [])])
        stats["mutants"] += 1
        if code not in (0, 1, 2):
            stats["crashes"] += 1
            findings.append(f"{name}, {how}: qrn exit {code}: {out[-200:]}")
            continue
        refs = references(kind, path, password, work)
        damage = [tool for tool, verdict, _, _ in refs if verdict == "damage"]
        if damage:
            stats["a reference reports damage"] += 1
        if code == 0:
            stats["qrn exit 0"] += 1
            other = [tool for tool, verdict, t, _ in refs if verdict == "ok" and not same_files(kind, t, tree(ours))]
            if damage or other:
                stats["findings"] += 1
                kept = os.path.join(work, f"finding-{kind}-{k}{os.path.splitext(name)[1]}")
                shutil.copy(path, kept)
                findings.append(f"{name}, {how} ({kept}): " +
                                "; ".join([f"{t} reports damage" for t in damage] + [f"{t} gives other bytes" for t in other]))
        else:
            stats["qrn exit 1"] += 1
            if refs and all(verdict == "ok" for _, verdict, _, _ in refs):
                stats["qrn fails where the references pass"] += 1
    return stats, findings


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qrn")
    ap.add_argument("fixtures")
    ap.add_argument("work")
    ap.add_argument("--runs", type=int, default=60, help="mutants per kind")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--kinds", default="zip,rar,cab")
    a = ap.parse_args()
    qrn, fixtures, work = os.path.abspath(a.qrn), os.path.abspath(a.fixtures), os.path.abspath(a.work)
    fresh(work)
    src = make_sources(work)
    rnd = random.Random(a.seed)
    failed = False
    for kind in a.kinds.split(","):
        bases = {"zip": lambda: zip_bases(work, src), "rar": lambda: rar_bases(fixtures),
                 "cab": lambda: cab_bases(work, src, fixtures)}[kind]()
        stats, findings = check_kind(qrn, kind, bases, a.runs, rnd, work)
        print(f"{kind}: " + ", ".join(f"{v} {k}" for k, v in stats.items()))
        for f in findings:
            print("  " + f)
        failed = failed or bool(findings)
    if failed:
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
