#!/usr/bin/env python3
"""qrn add against the independent ZIP readers: unzip, 7z, zipinfo, and qrn test.

Usage: add_check.py QRN WORKDIR [--big]
Writes new and updated archives (levels, ciphers, a self-extractor stub, 70,000 entries, an end
record whose count wrapped at 65,536, the last volume of a split set) and checks each with the
tools; then makes updates fail (a file-size limit, a full disk after N bytes, kill -9, a damaged
archive, an end record that counts wrong, a missing volume, a file that cannot be read) and checks
that the old archive stays byte for byte as it was, or that the failure is told.
--big adds a sparse file over 4 GiB; --big-only checks that alone.
"""
import filecmp
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import time
import zipfile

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
    # local field and a 64-bit data descriptor; bsdtar streams 32-bit ones with signatures. With
    # -fz zip marks the directory's offset as kept in a ZIP64 end record that it does not write.
    for what, maker in (("zip to a pipe", f"zip -q - src/tiny.txt src/text.txt | cat > {{z}}"),
                        ("zip -fz to a pipe", f"zip -q -fz - src/tiny.txt src/text.txt | cat > {{z}}"),
                        ("bsdtar to a pipe", f"bsdtar --format zip -cf - src/tiny.txt src/text.txt | cat > {{z}}")):
        z = os.path.join(work, "streamed.zip")
        if os.path.exists(z):
            os.unlink(z)
        run("sh", "-c", maker.format(z=z), cwd=work)
        old = open(z, "rb").read()
        cd_offset = int.from_bytes(old[-6:-2], "little")
        if cd_offset == 0xFFFFFFFF:
            cd_offset = len(old) - 22 - int.from_bytes(old[-10:-6], "little")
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

    check_entry_counts(qrn, work)
    check_unpackable_file(qrn, work)
    check_missing_file_and_read_only_archive(qrn, work)
    check_split_set(qrn, work)

    if big:
        check_big(qrn, work)

    if failures:
        print("\n".join(failures))
        return 1
    print("qrn add agrees with unzip, 7z and zipinfo")
    return 0


def set_end_counts(path, count):
    """Writes `count` into both entry counts of the archive's end record."""
    data = bytearray(open(path, "rb").read())
    end = data.rfind(b"PK\5\6")
    struct.pack_into("<HH", data, end + 8, count, count)
    open(path, "wb").write(data)


def check_entry_counts(qrn, work):
    """An end record that counts its directory wrong: a count wrapped at 65,536 (writers that
    leave out the ZIP64 records) keeps every entry; any other disagreement refuses the update."""
    extra = os.path.join(work, "extra.txt")
    # 65,538 entries, made by Python's zipfile; its ZIP64 end records are cut away and the
    # 16-bit counts hold 65,538 modulo 65,536.
    z = os.path.join(work, "wrapped.zip")
    with zipfile.ZipFile(z, "w") as f:
        for i in range(65538):
            f.writestr(zipfile.ZipInfo(f"e{i:05d}", (2020, 1, 1, 0, 0, 0)), b"%d\n" % i)
    data = open(z, "rb").read()
    end = data.rfind(b"PK\5\6")
    z64 = data.rfind(b"PK\6\6", 0, end)
    open(z, "wb").write(data[:z64] + data[end:])
    set_end_counts(z, 65538 % 65536)
    code, out, err = run(qrn, "add", z, "extra.txt", cwd=work)
    check("wrapped count: add", code == 0 and len(out.splitlines()) == 65539, f"{code} {err[-500:]}")
    code, out, err = run("unzip", "-l", z)
    check("wrapped count: unzip -l", code == 0 and out.splitlines()[-1].split()[1] == "65539", out[-300:] + err)
    code, out, err = run("7z", "l", z)
    check("wrapped count: 7z l", code == 0 and "65539 files" in out.splitlines()[-1], out[-300:] + err)
    os.unlink(z)

    five = os.path.join(work, "five.zip")
    run("zip", "-q", five, "src/text.txt", "src/random.bin", "src/tiny.txt", "src/empty.dat", "src/sub/runs.bin",
        cwd=work)
    for what, count in (("undercounting", 3), ("overcounting", 7)):
        z = os.path.join(work, "counted.zip")
        shutil.copy(five, z)
        set_end_counts(z, count)
        before = open(z, "rb").read()
        code, out, err = run(qrn, "add", z, "extra.txt", cwd=work)
        check(f"{what} end record refused", code == 2 and "25104" in err and f"counts {count} entries" in err, f"{code} {err}")
        check(f"{what} end record: archive kept", open(z, "rb").read() == before, "")
        check(f"{what} end record: no temporary file", not leftovers(work), str(leftovers(work)))
    # Bytes after the last record that are no record: the count agrees, so they are left behind.
    z = os.path.join(work, "padded.zip")
    data = bytearray(open(five, "rb").read())
    end = data.rfind(b"PK\5\6")
    size = struct.unpack_from("<I", data, end + 12)[0]
    struct.pack_into("<I", data, end + 12, size + 16)
    open(z, "wb").write(data[:end] + bytes(16) + data[end:])
    code, out, err = run(qrn, "add", z, "extra.txt", cwd=work)
    check("padded directory: every entry kept", code == 0 and len(out.splitlines()) == 6, f"{code} {err}")
    check("padded directory: unzip -t", run("unzip", "-tq", z)[0] == 0, "")
    os.unlink(five)
    os.unlink(z)


def check_unpackable_file(qrn, work):
    """A named file that cannot be read: the others are added, its entry stays as it was, and
    the exit status says the run was not whole."""
    folder = os.path.join(work, "unreadable")
    os.makedirs(folder)
    for name in ("kept.txt", "next.txt"):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"old " + name.encode() + b"\n")
    z = os.path.join(work, "unreadable.zip")
    run(qrn, "add", z, "unreadable", cwd=work)
    kept = os.path.join(folder, "kept.txt")
    with open(kept, "wb") as f:
        f.write(b"new content that cannot be read\n")
    os.utime(kept, (time.time() + 10, time.time() + 10))
    with open(os.path.join(folder, "added.txt"), "wb") as f:
        f.write(b"a new file\n")
    os.chmod(kept, 0)
    # root reads any file: it runs without the capabilities that let it.
    as_user = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search"] if os.geteuid() == 0 else []
    code, out, err = run(*as_user, qrn, "add", z, "unreadable", cwd=work)
    os.chmod(kept, 0o644)
    check("unreadable file: exit status", code == 3 and "25235" in err, f"{code} {out} {err}")
    code, out, _ = run("unzip", "-p", z, "unreadable/kept.txt")
    check("unreadable file: its entry kept", out == "old kept.txt\n", out)
    code, out, _ = run("unzip", "-p", z, "unreadable/added.txt")
    check("unreadable file: the others added", out == "a new file\n", out)
    shutil.rmtree(folder)
    os.unlink(z)


def check_missing_file_and_read_only_archive(qrn, work):
    """A named file that does not exist (zip warns "name not matched"): the others are added, the
    name is reported and the exit status says the run was not whole. A read-only archive is left
    as it is, and qrn says why."""
    folder = os.path.join(work, "named")
    os.makedirs(folder)
    with open(os.path.join(folder, "exists.txt"), "wb") as f:
        f.write(b"here\n")
    z = os.path.join(folder, "a.zip")
    code, out, err = run(qrn, "add", z, "exists.txt", "missing.txt", cwd=folder)
    check("missing file: exit status", code == 3 and "25192" in err and "missing.txt" in err, f"{code} {out} {err}")
    code, out, _ = run("unzip", "-p", z, "exists.txt")
    check("missing file: the others added", out == "here\n", out)
    before = open(z, "rb").read()
    os.chmod(z, 0o444)
    code, out, err = run(qrn, "add", z, "exists.txt", "other.txt", cwd=folder)
    check("read-only archive: refused and said", code == 2 and "cannot be written" in err and "25270" not in err,
          f"{code} {err}")
    check("read-only archive: kept", open(z, "rb").read() == before and os.stat(z).st_mode & 0o777 == 0o444, "")
    os.chmod(z, 0o644)
    shutil.rmtree(folder)


def check_split_set(qrn, work):
    """The last volume of a zip -s set whose directory spans volumes: the update reads every
    volume, writes one archive that unzip, 7z and qrn extract read whole, and removes the other
    volumes. A missing volume refuses the update and leaves the set as it was."""
    folder = os.path.join(work, "splitset")
    many = os.path.join(folder, "many")
    os.makedirs(many)
    rnd = random.Random(5)
    for i in range(3000):
        with open(os.path.join(many, f"f{i:04d}.txt"), "wb") as f:
            f.write(b"line %d\n" % i * rnd.randint(1, 40))
    with open(os.path.join(many, "noise.bin"), "wb") as f:
        f.write(rnd.randbytes(150000))  # data that runs across volumes
    run("zip", "-qr", "-s", "64k", "set.zip", "many", cwd=folder)
    z = os.path.join(folder, "set.zip")
    data = open(z, "rb").read()
    this_disk, cd_disk = struct.unpack("<HH", data[data.rfind(b"PK\5\6") + 4:][:4])
    check("split set: the directory spans volumes", cd_disk < this_disk, f"{cd_disk} {this_disk}")
    volumes = sorted(n for n in os.listdir(folder) if n.startswith("set.z") and n != "set.zip")
    check("split set: made", len(volumes) == this_disk, str(volumes))

    hidden = os.path.join(folder, volumes[1] + ".away")
    os.rename(os.path.join(folder, volumes[1]), hidden)
    before = open(z, "rb").read()
    with open(os.path.join(folder, "extra.txt"), "wb") as f:
        f.write(b"added to a set\n")
    code, out, err = run(qrn, "add", "set.zip", "extra.txt", cwd=folder)
    check("split set with a missing volume refused", code == 2 and "25235" in err and volumes[1] in err, f"{code} {err}")
    check("split set with a missing volume kept", open(z, "rb").read() == before and len(os.listdir(folder)) == this_disk + 3,
          str(os.listdir(folder)))
    os.rename(hidden, os.path.join(folder, volumes[1]))

    code, out, err = run(qrn, "add", "set.zip", "extra.txt", cwd=folder)
    names = [l.split("\t")[1] for l in out.splitlines()]
    check("split set update", code == 0 and len(names) == 3003 and names[-1] == "extra.txt", f"{code} {err[-500:]}")
    check("split set: the other volumes removed", sorted(os.listdir(folder)) == ["extra.txt", "many", "set.zip"],
          str(os.listdir(folder)))
    code, out, err = run("unzip", "-tq", z)
    check("split set: unzip -t", code == 0 and "No errors" in out, (out + err)[-500:])
    code, out, err = run("7z", "t", z)
    check("split set: 7z t", code == 0 and "Everything is Ok" in out, out[-500:])
    dest = os.path.join(folder, "out")
    code, out, err = run(qrn, "extract", z, dest)
    check("split set: qrn extract", code == 0 and same_tree(many, os.path.join(dest, "many")) and
          open(os.path.join(dest, "extra.txt"), "rb").read() == b"added to a set\n", (out + err)[-500:])
    shutil.rmtree(folder)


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
