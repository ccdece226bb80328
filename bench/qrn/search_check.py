#!/usr/bin/env python3
"""qrn search against find-like walking and a plain Python search.

Usage: search_check.py QRN WORKDIR
Builds a tree of files (matches across the search's block boundaries, at the very end of a file,
upper and lower case, code page 437 bytes, a FIFO, a sparse file over 4 GiB) and compares
`qrn search` with what Python finds in the same files.
"""
import fnmatch
import os
import random
import shutil
import subprocess
import sys

BLOCK = 655360


def run(qrn, *args):
    p = subprocess.run([qrn, "search", *args], capture_output=True)
    return p.returncode, p.stdout.decode("utf-8", "surrogateescape").splitlines()


def walk(root, mask):
    out = []
    for d, dirs, files in os.walk(root):
        dirs.sort()
        for f in files:
            p = os.path.join(d, f)
            if os.path.isfile(p) and not os.path.islink(p) and fnmatch.fnmatch(f.lower(), mask.lower()):
                out.append(p)
    return sorted(out)


def matches(data, pat, fold):
    if fold:
        data, pat = data.lower(), pat.lower()  # ASCII letters only in these cases
    out, i = [], data.find(pat)
    while i >= 0:
        out.append(i)
        i = data.find(pat, i + 1)
    return out


def main():
    qrn, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    root = os.path.join(work, "tree")
    os.makedirs(os.path.join(root, "sub", "deeper"), exist_ok=True)
    rnd = random.Random(5)
    files = {}
    body = bytes(rnd.choice(b"abcdxyz ") for _ in range(3 * BLOCK))
    # A match cut by the first and by the second block boundary, one ending the file.
    b = bytearray(body)
    for at in (BLOCK - 3, 2 * BLOCK - 8, 5, len(b) - 6):
        b[at:at + 6] = b"Needle"
    files["sub/across.bin"] = bytes(b)
    files["sub/deeper/lower.txt"] = b"x needle y NEEDLE z"
    files["plain.txt"] = b"nothing here"
    files["oem.txt"] = b"caf\x82 and caf\xe9"  # cafe with e-acute in 437, then in 1252
    files["end.dat"] = b"abcNeedle"
    for name, data in files.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
    os.mkfifo(os.path.join(root, "sub", "pipe.txt"))
    # Read once, in its own folder: 4 GiB take a few seconds even as holes.
    os.makedirs(os.path.join(work, "sparse"))
    sparse = os.path.join(work, "sparse", "sparse.img")
    big = (4 << 30) + 12345
    with open(sparse, "wb") as f:
        f.truncate(big)
        f.seek(big - 100)
        f.write(b"Needle")

    failures = []

    def check(what, got, want):
        if got != want:
            failures.append(f"{what}:\n  got  {got}\n  want {want}")

    # Listing by mask, in path order; the FIFO is passed over.
    for mask in ("*", "*.txt", "*.t?t", "lower*", "*.none"):
        code, lines = run(qrn, root, mask)
        want = walk(root, mask)
        check(f"list {mask}", lines, want)
        check(f"list {mask} exit", code, 0 if want else 1)

    def expected(mask, pat, fold, all_):
        out = []
        for p in walk(root, mask):
            with open(p, "rb") as f:
                hits = matches(f.read(), pat.encode("latin-1"), fold)
            for h in hits if all_ else hits[:1]:
                out.append(f"{p}\t{h}")
        return out

    for pat, fold, all_ in (("Needle", False, True), ("needle", True, True), ("needle", False, False),
                            ("NEEDLE", True, False), ("absent", False, True)):
        args = [root, "*", pat] + (["-i"] if fold else []) + (["--all"] if all_ else [])
        code, lines = run(qrn, *args)
        want = expected("*", pat, fold, all_)
        check(f"search {args[2:]}", lines, want)
        check(f"search {args[2:]} exit", code, 0 if want else 1)

    code, lines = run(qrn, os.path.dirname(sparse), "*", "needle", "-i", "--all")
    check("sparse file over 4 GiB", lines, [f"{sparse}\t{big - 100}"])

    # The first match alone in a file of one repeated letter: found at once, not after noting
    # each of its 64 Mi matches (a gigabyte of positions). Peak memory of a fresh child.
    os.makedirs(os.path.join(work, "runs"))
    runs = os.path.join(work, "runs", "a.txt")
    with open(runs, "wb") as f:
        f.write(b"a" * (64 << 20))
    probe = ("import resource, subprocess, sys\n"
             "p = subprocess.run(sys.argv[1:], capture_output=True)\n"
             "print(p.returncode, p.stdout.decode().strip(), resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", probe, qrn, "search", os.path.dirname(runs), "*", "a"],
                         capture_output=True).stdout.decode().split()
    check("first of 64 Mi matches", out[:3], ["0", runs, "0"])
    check("first of 64 Mi matches held in little memory", int(out[3]) < 256 * 1024, True)
    os.unlink(runs)

    # The same text as Windows-1252 and as code page 437 bytes.
    code, lines = run(qrn, root, "oem.txt", "café")
    check("ansi", lines, [os.path.join(root, "oem.txt") + "\t9"])
    code, lines = run(qrn, root, "oem.txt", "café", "--oem")
    check("oem", lines, [os.path.join(root, "oem.txt") + "\t0"])

    code, _ = run(qrn, os.path.join(root, "missing"), "*", "x")
    check("missing folder exit", code, 2)
    code, _ = run(qrn, root, "*", "")
    check("empty text exit", code, 2)

    if failures:
        print("\n".join(failures))
        return 1
    print("qrn search agrees with the Python oracle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
