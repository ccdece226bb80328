#!/usr/bin/env python3
"""qrn add against the independent ZIP readers: unzip, 7z, zipinfo, and qrn test.

Usage: add_check.py QRN WORKDIR [--big]
Writes new and updated archives (levels, ciphers, a self-extractor stub, 70,000 entries) and
checks each with the tools; then makes updates fail (a file-size limit, a full disk after N bytes,
kill -9, a damaged archive) and checks that the old archive stays byte for byte as it was.
--big adds a sparse file over 4 GiB; --big-only checks that alone.
"""
import filecmp
import os
import random
import shutil
import signal
import subprocess
import sys
import time

failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append(f"{what}: {detail}")


def run(*args, env=None, cwd=None):
    p = subprocess.run(list(args), capture_output=True, cwd=cwd, env=env)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def same_tree(a, b):
    cmp = filecmp.dircmp(a, b)
    if cmp.left_only or cmp.right_only or cmp.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, cmp.common_files, shallow=False)
    return not mismatch and not errors and all(same_tree(os.path.join(a, d), os.path.join(b, d)) for d in cmp.common_dirs)


def leftovers(folder):
    return [n for n in os.listdir(folder) if n.startswith(".") and ".zip." in n or n.startswith(".sfx")]


def main():
    qrn, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    big = "--big" in sys.argv or "--big-only" in sys.argv
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    if "--big-only" in sys.argv:
        return check_big(qrn, work)
    src = os.path.join(work, "src")
    os.makedirs(os.path.join(src, "sub", "deeper"))
    rnd = random.Random(3)
    files = {
        "text.txt": "".join(rnd.choice(["archive ", "entry ", "line\n", "zip "]) for _ in range(40000)).encode(),
        "random.bin": rnd.randbytes(200000),
        "tiny.txt": b"hi\n",
        "empty.dat": b"",
        "sub/runs.bin": b"\0" * 100000 + b"\xff" * 5000,
        "sub/deeper/inner.zip": rnd.randbytes(3000),  # an archive is stored, not deflated
        "sub/caf\u00e9 \u00fcber.txt": "non-ASCII name\n".encode(),
    }
    for name, data in files.items():
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    os.utime(os.path.join(src, "tiny.txt"), (315532800 - 86400 * 400, 315532800 - 86400 * 400))  # 1978

    def test_archive(zip_path, password=None, aes=False, what=""):
        pw = ["-p" + password] if password else []
        code, out, err = run("7z", "t", *pw, zip_path)
        check(f"7z t {what}", code == 0 and "Everything is Ok" in out, out + err)
        if not aes:
            code, out, err = run("unzip", "-t", *(["-P", password] if password else []), zip_path)
            check(f"unzip -t {what}", code == 0, out + err)
        code, out, err = run(qrn, "test", zip_path, *(["-p", password] if password else []))
        check(f"qrn test {what}", code == 0, out + err)
        for tool in ("unzip", "7z"):
            dest = os.path.join(work, "x-" + tool)
            shutil.rmtree(dest, ignore_errors=True)
            os.makedirs(dest)
            if tool == "unzip":
                if aes:
                    continue
                args = ["unzip", "-q", *(["-P", password] if password else []), zip_path, "-d", dest]
            else:
                args = ["7z", "x", "-y", *pw, "-o" + dest, zip_path]
            code, out, err = run(*args)
            check(f"{tool} extracts {what}", code == 0 and same_tree(os.path.join(dest, "src"), src), out + err)

    # New archives at every level, and their names as zipinfo gives them.
    for level, method in (("store", "stor"), ("S", "defS"), ("F", "defF"), ("N", "defN"), ("X", "defX")):
        z = os.path.join(work, f"level-{level}.zip")
        code, out, err = run(qrn, "add", z, "src", "-l", level, cwd=work)
        check(f"add -l {level}", code == 0, err)
        lines = [l.split("\t") for l in out.splitlines()]
        text = next(l for l in lines if l[1] == "src/text.txt")
        check(f"method of text.txt at {level}", text[2] == method, str(text))
        photo = next(l for l in lines if l[1] == "src/sub/deeper/inner.zip")
        check("a .zip is stored", photo[2] == "stor", str(photo))
        code, info, _ = run("zipinfo", z)
        row = next((l for l in info.splitlines() if l.endswith("src/text.txt")), "")
        check(f"zipinfo method at {level}", f" {method} " in row, row)
        check("1978 is held as 1980", "80-Jan-01" in next((l for l in info.splitlines() if "tiny.txt" in l), ""), info)
        test_archive(z, what=f"level {level}")

    # Ciphers.
    for args, aes, name in ((["-p", "s3cret pw"], False, "zc"), (["-p", "s3cret pw", "--aes", "128"], True, "aes128"),
                            (["-p", "s3cret pw", "--aes", "192"], True, "aes192"),
                            (["-p", "s3cret pw", "--aes", "256"], True, "aes256")):
        z = os.path.join(work, f"cipher-{name}.zip")
        code, out, err = run(qrn, "add", z, "src", *args, cwd=work)
        check(f"add {name}", code == 0, err)
        rows = {l.split("\t")[1]: l.split("\t") for l in out.splitlines()}
        check(f"{name} named", rows["src/text.txt"][3] == name and rows["src/empty.dat"][3] == "-", str(rows))
        test_archive(z, "s3cret pw", aes, what=name)
        code, out, _ = run("7z", "t", "-pwrong", z)
        check(f"{name} refuses a wrong password", code != 0, out)

    # Updates: a changed file replaces its entry, an identical one is kept, a new one is added;
    # then the same again with nothing to do. Mixed ciphers in one archive.
    z = os.path.join(work, "update.zip")
    run(qrn, "add", z, "src", cwd=work)
    with open(os.path.join(src, "text.txt"), "ab") as f:
        f.write(b"more\n")
    with open(os.path.join(src, "new.txt"), "wb") as f:
        f.write(b"new file\n" * 100)
    code, out, err = run(qrn, "add", z, "src", "-p", "pw2", "--aes", "256", cwd=work)
    status = {l.split("\t")[1]: l.split("\t")[0] for l in out.splitlines()}
    check("update exit", code == 0, err)
    check("update statuses", status.get("src/text.txt") == "replaced" and status.get("src/new.txt") == "added"
          and status.get("src/random.bin") == "copied", str(status))
    code, out, err = run("7z", "t", "-ppw2", z)
    check("7z t mixed ciphers", code == 0 and "Everything is Ok" in out, out + err)
    before = open(z, "rb").read()
    code, out, err = run(qrn, "add", z, "src", cwd=work)
    check("nothing to do", code == 1 and open(z, "rb").read() == before, f"{code} {err}")

    # A self-extractor: the program in front stays; the entries move behind it.
    stubbed = os.path.join(work, "sfx.exe")
    plain = os.path.join(work, "plain.zip")
    run("zip", "-qr", plain, "src", cwd=work)
    stub = b"MZ" + rnd.randbytes(5000)
    with open(stubbed, "wb") as f:
        f.write(stub + open(plain, "rb").read())
    run("zip", "-qA", stubbed)
    extra = os.path.join(work, "extra.txt")
    with open(extra, "wb") as f:
        f.write(b"added behind a stub\n")
    code, out, err = run(qrn, "add", stubbed, "extra.txt", cwd=work)
    check("add to a self-extractor", code == 0, err)
    check("the stub stays", open(stubbed, "rb").read()[: len(stub)] == stub, "")
    code, out, err = run("unzip", "-t", stubbed)
    check("unzip -t self-extractor", code == 0, out + err)

    # Entries other writers made are copied whole. zip writing to a pipe gives each entry a ZIP64
    # local field and a 64-bit data descriptor; bsdtar streams 32-bit ones with signatures.
    for what, maker in (("zip to a pipe", f"zip -q - src/tiny.txt src/text.txt | cat > {{z}}"),
                        ("bsdtar to a pipe", f"bsdtar --format zip -cf - src/tiny.txt src/text.txt | cat > {{z}}")):
        z = os.path.join(work, "streamed.zip")
        if os.path.exists(z):
            os.unlink(z)
        run("sh", "-c", maker.format(z=z), cwd=work)
        old = open(z, "rb").read()
        cd_offset = int.from_bytes(old[-6:-2], "little")
        code, out, err = run(qrn, "add", z, "extra.txt", cwd=work)
        check(f"update of {what}", code == 0, err)
        check(f"{what}: entries copied byte for byte", open(z, "rb").read()[:cd_offset] == old[:cd_offset], "")
        code, out, err = run("7z", "t", z)
        check(f"7z t {what}", code == 0 and "Everything is Ok" in out, out + err)

    # Names: UTF-8 ones carry flag bit 11; bytes in another encoding go as they are, unflagged
    # (a flagged name that is not UTF-8 makes strict readers refuse the whole archive).
    names = os.path.join(work, "names")
    os.makedirs(names)
    for raw in (b"caf\xe9.txt", "\u00fcber.txt".encode()):
        open(os.path.join(names.encode(), raw), "wb").close()
    z = os.path.join(work, "names.zip")
    run(qrn, "add", z, "names", cwd=work)
    code, out, err = run(sys.executable, "-c", "import sys, zipfile\n"
                         "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.flag_bits & 0x800, ascii(i.filename))", z)
    check("names: strict reader opens the archive", code == 0, err)
    check("names: flags", "2048 'names/\\xfcber.txt'" in out and "0 'names/caf\\u0398.txt'" in out, out)
    shutil.rmtree(names)

    # Names given with "." and ".." are stored below the archive's root: a folder "." adds its
    # contents, "../x" adds x; nothing reaches outside the folder it is extracted into.
    z = os.path.join(work, "dots.zip")
    code, out, err = run(qrn, "add", z, "../tiny.txt", ".", cwd=os.path.join(src, "sub"))
    names = sorted(l.split("\t")[1] for l in out.splitlines())
    check("dotted names", code == 0 and names == sorted(["tiny.txt", "deeper/", "deeper/inner.zip", "runs.bin",
                                                         "caf\u00e9 \u00fcber.txt"]), f"{names} {err}")

    # 70,000 entries: the ZIP64 end records.
    many = os.path.join(work, "many")
    os.makedirs(many)
    for i in range(70000):
        with open(os.path.join(many, f"f{i:05d}"), "wb") as f:
            f.write(b"%d\n" % i)
    z = os.path.join(work, "many.zip")
    code, out, err = run(qrn, "add", z, "many", "-l", "store", cwd=work)
    check("70,000 entries written", code == 0 and len(out.splitlines()) == 70001, err[-500:])
    code, out, err = run("unzip", "-tq", z)
    check("unzip -t 70,000", code == 0 and "No errors" in out, (out + err)[-500:])
    code, out, err = run("7z", "t", z)
    check("7z t 70,000", code == 0 and "Files: 70000" in out, out[-500:])
    shutil.rmtree(many)

    # Failures leave the old archive as it was, and no temporary file.
    z = os.path.join(work, "keep.zip")
    run(qrn, "add", z, "src", cwd=work)
    keep = open(z, "rb").read()
    with open(os.path.join(src, "grown.bin"), "wb") as f:
        f.write(rnd.randbytes(3_000_000))
    fail_cases = [
        ("file-size limit", ["bash", "-c", f"ulimit -f 100; exec {qrn} add {z} src"], None),
        ("disk full after 200000 bytes", [qrn, "add", z, "src"], dict(os.environ, QRN_FAIL_OUTPUT_AFTER="200000")),
        ("disk full at once", [qrn, "add", z, "src"], dict(os.environ, QRN_FAIL_OUTPUT_AFTER="0")),
    ]
    for what, args, env in fail_cases:
        code, out, err = run(*args, env=env, cwd=work)
        check(f"{what}: fails", code == 2, f"{code} {out} {err}")
        check(f"{what}: says why", "25160" in err or "25136" in err, err)
        check(f"{what}: archive kept", open(z, "rb").read() == keep, "")
        check(f"{what}: no temporary file", not leftovers(work), str(leftovers(work)))
    # kill -9 in the middle: the old archive is whole (a temporary file may stay).
    with open(os.path.join(src, "huge.bin"), "wb") as f:
        f.write(rnd.randbytes(1 << 20) * 100)
    p = subprocess.Popen([qrn, "add", z, "src", "-l", "X"], cwd=work, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    p.send_signal(signal.SIGKILL)
    p.wait()
    check("kill -9: archive kept", open(z, "rb").read() == keep, "")
    for n in leftovers(work):
        os.unlink(os.path.join(work, n))
    os.unlink(os.path.join(src, "huge.bin"))
    os.unlink(os.path.join(src, "grown.bin"))

    # A damaged archive is refused, unchanged.
    damaged = os.path.join(work, "damaged.zip")
    with open(damaged, "wb") as f:
        f.write(keep[: len(keep) - 30])
    cut = open(damaged, "rb").read()
    code, out, err = run(qrn, "add", damaged, "src/tiny.txt", cwd=work)
    check("damaged archive refused", code == 2 and open(damaged, "rb").read() == cut, f"{code} {err}")
    # Another kind is not rewritten.
    tgz = os.path.join(work, "other.tar")
    run("tar", "cf", tgz, "src", cwd=work)
    code, out, err = run(qrn, "add", tgz, "src/tiny.txt", cwd=work)
    check("a tar archive is refused", code == 2 and "25244" in err, err)
    # Through a symbolic link the file it names is replaced; the link stays.
    link = os.path.join(work, "link.zip")
    os.symlink(z, link)
    code, out, err = run(qrn, "add", link, "extra.txt", cwd=work)
    check("update through a link", code == 0 and os.path.islink(link) and run("unzip", "-t", z)[0] == 0, err)

    if big:
        check_big(qrn, work)

    if failures:
        print("\n".join(failures))
        return 1
    print("qrn add agrees with unzip, 7z and zipinfo")
    return 0


def check_big(qrn, work):
    if True:
        sparse = os.path.join(work, "sparse.img")
        with open(sparse, "wb") as f:
            f.truncate((4 << 30) + 4096)
            f.seek(1 << 30)
            f.write(b"in the middle")
        z = os.path.join(work, "big.zip")
        code, out, err = run(qrn, "add", z, "sparse.img", cwd=work)
        check("over 4 GiB written", code == 0, err)
        code, out, err = run("unzip", "-tq", z)
        check("unzip -t over 4 GiB", code == 0, out + err)
        code, out, err = run(qrn, "test", z)
        check("qrn test over 4 GiB", code == 0, out + err)
        os.unlink(sparse)
        os.unlink(z)
    if failures:
        print("\n".join(failures))
        return 1
    print("a file over 4 GiB: qrn add agrees with unzip -t")
    return 0


if __name__ == "__main__":
    sys.exit(main())
