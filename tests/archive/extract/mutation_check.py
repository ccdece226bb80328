#!/usr/bin/env python3
"""Byte flips and cuts of real archives of ARC, ZOO, BH, ARJ (a set of volumes too), LHA, gzip,
tar and compress files, ZIP archives of zip, 7z and bsdtar, the RAR fixtures and cabinets of gcab,
each mutant extracted by qrn and by the reference tool (nomarch or unar, lsar, arj, lhasa, gzip,
tar, uncompress; for BH, which no tool reads, zlib and the CRC-32; unzip and 7z for ZIP, unar and
7z for RAR, cabextract for cabinets). A mutant that qrn extracts with exit 0 while the tool finds
it damaged or writes other bytes is a fault; so is a crash or a hang. The mutants are the same
from run to run.

Usage: mutation_check.py QRN FIXTURES [PER_KIND] [KIND...]   (FIXTURES: tests/fixtures/archive)
"""
import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

from extracted_files import files_of

QRN, FIXTURES = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
PER_KIND = int(sys.argv[3]) if len(sys.argv) > 3 else 80
ONLY = set(sys.argv[4:])
WORK = tempfile.mkdtemp(prefix='mutate-')


def sh(cmd, cwd=None, timeout=60):
    try:
        r = subprocess.run(cmd, cwd=cwd, shell=isinstance(cmd, str), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout)
        return r.returncode, r.stdout, r.stderr
    except subprocess.TimeoutExpired:
        return 'timeout', b'', b''


# --- sources ----------------------------------------------------------------------------------------
src = os.path.join(WORK, 'src')
os.makedirs(os.path.join(src, 'sub'))
rng = random.Random(29)
text = ''.join('line %05d of the text that every archiver packs and unpacks\n' % i for i in range(1500))
open(os.path.join(src, 'text.txt'), 'w').write(text)
noise = bytes(rng.getrandbits(8) for _ in range(6000))
open(os.path.join(src, 'binary.bin'), 'wb').write(noise + bytes(range(256)) * 20 + noise[:3000])
open(os.path.join(src, 'runs.bin'), 'wb').write(b'\x00' * 3000 + b'ab' * 2000 + b'\x01' * 500)
open(os.path.join(src, 'empty.txt'), 'wb').close()
open(os.path.join(src, 'sub', 'small.txt'), 'w').write('small\n' * 30)
A = lambda n: os.path.join(WORK, n)


def make(kind):
    """(archive, reference) pairs; a reference is (extract command run in an empty folder with {a}
    the archive, single: one output whose name the tools choose differently)."""
    out = []
    if kind == 'arc':
        for flags in ('', 's'):
            a = A('x%s.arc' % flags)
            sh('arc a%s %s text.txt binary.bin empty.txt runs.bin' % (flags, a), cwd=src)
            out.append(a)
        out.append(os.path.join(FIXTURES, 'arc', 'crunched.arc'))
        return out, ('nomarch -U {a}', False)
    if kind == 'zoo':
        return [os.path.join(FIXTURES, 'zoo', 'lzd.zoo')], ('lsar', True)
    if kind == 'bh':
        return [os.path.join(FIXTURES, 'bh', 'small.bh')], ('bh', False)
    if kind == 'arj':
        for m in (0, 1, 4):
            a = A('m%d.arj' % m)
            sh('arj a -m%d -r %s text.txt binary.bin empty.txt sub' % (m, a), cwd=src)
            out.append(a)
        # A set of volumes, each volume mutated in turn beside the others, extracted from the first.
        os.makedirs(A('set'))
        sh('arj a -v20k -y %s text.txt binary.bin runs.bin' % A('set/v.arj'), cwd=src)
        out += [os.path.join(A('set'), n) for n in sorted(os.listdir(A('set')))]
        return out, ('arj x -v -y {a}', False)
    if kind == 'lha':
        for h, o in ((0, 5), (1, 6), (2, 7)):
            a = A('h%d.lzh' % h)
            sh('jlha a%do%d %s text.txt binary.bin empty.txt sub' % (h, o, a), cwd=src)
            out.append(a)
        for f in ('lzh/h0_lh5.lzh', 'listing/lhasa/lharc113/lharc113_lh1_long.lzh'):
            if os.path.exists(os.path.join(FIXTURES, f)):
                out.append(os.path.join(FIXTURES, f))
        return out, ('lhasa xq {a}', False)
    if kind == 'gzip':
        sh('gzip -c text.txt > %s; gzip -c binary.bin >> %s' % (A('t.gz'), A('t.gz')), cwd=src)
        # Extra field, name and comment around zlib's raw deflate.
        co = zlib.compressobj(6, zlib.DEFLATED, -15)
        raw = co.compress(text.encode()) + co.flush()
        hdr = b'\x1f\x8b\x08\x1c' + struct.pack('<I', 1600000000) + b'\x00\x03' + struct.pack('<H', 6) + b'AB\x02\x00xy'
        hdr += b'named.txt\x00a comment\x00'
        open(A('f.gz'), 'wb').write(hdr + raw + struct.pack('<II', zlib.crc32(text.encode()), len(text)))
        return [A('t.gz'), A('f.gz')], ('gzip -dc < {a} > out', True)
    if kind == 'tar':
        sh('tar cf %s --format=gnu text.txt binary.bin empty.txt sub' % A('t.tar'), cwd=src)
        sh('tar cf %s --format=ustar text.txt sub' % A('u.tar'), cwd=src)
        return [A('t.tar'), A('u.tar')], ('tar xf {a}', False)
    if kind == 'compress':
        sh('compress -c text.txt > %s' % A('t.Z'), cwd=src)
        sh('compress -b12 -c binary.bin > %s' % A('b.Z'), cwd=src)
        return [A('t.Z'), A('b.Z')], ('uncompress -c < {a} > out', True)
    if kind == 'zip':
        files = 'text.txt binary.bin runs.bin empty.txt sub/small.txt'
        for name, cmd in (('deflate', 'zip -q -X {a} %s'), ('store', 'zip -q -X -0 {a} %s'),
                          ('zipcrypto', 'zip -q -X -P secret {a} %s'), ('pipe', 'zip -q -X - %s > {a}'),
                          ('zip64', 'zip -q -X -fz {a} %s'), ('dirs', 'zip -q -X -r {a} .'),
                          ('comment', "echo 'an archive comment' | zip -q -X -z {a} %s"),
                          ('sfx', 'zip -q -X {a}.tmp %s && (head -c 3000 /dev/zero; cat {a}.tmp) > {a} && zip -q -A {a}'),
                          ('7z-deflate', '7z a -bd -tzip {a} %s'), ('7z-deflate64', '7z a -bd -tzip -mm=Deflate64 {a} %s'),
                          ('7z-aes', '7z a -bd -tzip -mem=AES256 -psecret {a} %s'),
                          ('7z-zipcrypto', '7z a -bd -tzip -mem=ZipCrypto -psecret {a} %s'),
                          ('bsdtar', 'bsdtar --format zip -cf {a} %s')):
            a = A(name + '.zip')
            sh(cmd.format(a=a).replace('%s', files), cwd=src)
            out.append(a)
        return out, ('zip', False)
    if kind == 'rar':
        lib = os.path.join(FIXTURES, 'listing', 'libarchive')
        return [os.path.join(lib, 'test_read_format_rar%s.rar' % n) for n in ('_unicode', '5_compressed', '5_win32',
                                                                              '5_unicode')] + \
               [os.path.join(FIXTURES, 'extract', 'long_name.rar')], ('rar', False)
    if kind == 'cab':
        for name, z in (('plain', ''), ('mszip', '-z ')):
            sh('gcab -c %s%s text.txt binary.bin runs.bin' % (z, A(name + '.cab')), cwd=src)
            out.append(A(name + '.cab'))
        lib = os.path.join(FIXTURES, 'listing', 'libarchive')
        # (A cabinet's names are bytes of no stated code page, which each tool writes its own way.)
        return out + [os.path.join(lib, 'test_read_format_cab_%d.cab' % n) for n in (2, 3)], ('cabextract', True)
    raise SystemExit('unknown kind ' + kind)


def zip_reference(mutant, target):
    """unzip and 7z: damage when either finds it (unzip reads no AES entries and no version past
    4.6: no verdict of its own then). The files are 7z's."""
    rc, _, _ = sh(['7z', 'x', '-y', '-bd', '-psecret', '-o' + target, mutant])
    if 'aes' in os.path.basename(mutant):
        return rc
    scratch = target + '.unzip'
    urc, out, err = sh(['unzip', '-qq', '-o', '-P', 'secret', mutant, '-d', scratch])
    shutil.rmtree(scratch, ignore_errors=True)
    if urc == 81 or b'need PK compat' in out + err:
        urc = 0
    return urc or rc


def rar_reference(mutant, target):
    """unar, and 7z's test where it decodes the data (this 7z has no RAR decoder)."""
    rc, out, err = sh(['7z', 't', '-bd', '-p', mutant])
    if b'Unsupported Method' in out + err:
        rc = 0
    urc, _, _ = sh(['unar', '-q', '-f', '-D', '-o', target, mutant])
    return urc or rc


def bh_reference(path, target):
    """BH archives hold stored and raw-deflate entries here: zlib decodes them, CRC-32 checks them.
    Returns 0, or 1 for any damage."""
    d = open(path, 'rb').read()
    pos = 0
    status = 0
    while pos < len(d):
        if len(d) - pos < 6:
            return 1
        if d[pos:pos + 4] != b'BH\x05\x07':
            return 1
        hsize = struct.unpack('<H', d[pos + 4:pos + 6])[0]
        if hsize == 0:
            return status
        if len(d) - pos < 37:
            return 1
        method, = d[pos + 10:pos + 11]
        packed, unpacked, crc, attr = struct.unpack('<IIIH', d[pos + 15:pos + 29])
        nl = d[pos + 33]
        if hsize < 37 + nl or pos + 37 + nl > len(d):
            return 1
        name = d[pos + 37:pos + 37 + nl].split(b'\0')[0].decode('latin-1').replace('\\', '/')
        data = d[pos + hsize:pos + hsize + packed]
        if len(data) < packed:
            return 1
        try:
            if method == 0:
                plain = data[:unpacked]
            elif method in (2, 8):
                plain = zlib.decompressobj(-15).decompress(data)
            else:
                return 1
        except zlib.error:
            return 1
        if len(plain) != unpacked or zlib.crc32(plain) != crc:
            status = 1
        elif not (attr & 0x10):
            p = os.path.join(target, name)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            open(p, 'wb').write(plain)
        pos += hsize + packed
    return status


def reference(kind, ref, mutant, target):
    cmd, single = ref
    if cmd == 'bh':
        return bh_reference(mutant, target)
    if cmd == 'zip':
        return zip_reference(mutant, target)
    if cmd == 'rar':
        return rar_reference(mutant, target)
    if cmd == 'cabextract':
        return sh(['cabextract', '-q', '-d', target, mutant])[0]
    if cmd == 'lsar':
        # unar cannot write from a script here: lsar checks, and a passing archive gives the
        # bytes its sources have (which the fixture keeps beside it).
        rc, _, _ = sh(['lsar', '-t', mutant])
        if rc == 0:
            # The fixture's sources stand for what a passing archive holds, less the entries marked
            # deleted (which lsar reads, and zoo and qrn pass over). Contents are compared, names
            # not: the tools read a damaged name's bytes differently.
            d = open(mutant, 'rb').read()
            deleted, pos = set(), struct.unpack('<I', d[24:28])[0]
            while 0 < pos <= len(d) - 58 and len(deleted) < 10:
                if d[pos + 30]:
                    deleted.add(d[pos + 38:pos + 51].split(b'\0')[0].decode('latin-1'))
                nxt = struct.unpack('<I', d[pos + 6:pos + 10])[0]
                if nxt <= pos:
                    break
                pos = nxt
            zoo = os.path.join(FIXTURES, 'zoo')
            for n in ('short.txt', 'long.txt', 'noise.bin'):
                if n not in deleted:
                    shutil.copy(os.path.join(zoo, 'lzd_' + n), os.path.join(target, n))
        return rc
    if os.path.basename(mutant) == 'crunched.arc':
        cmd = 'unar -q -D -o . {a}'  # (nomarch has no method 7)
    rc, _, err = sh(cmd.format(a=mutant), cwd=target)
    # unar takes an ARC archive whose first name has a control character for no ARC archive at
    # all: no verdict.
    if b"Couldn't recognize the archive format" in err:
        return None
    # gzip's 2 is a warning (trailing garbage ignored), not damage.
    if kind == 'gzip' and rc == 2:
        return 0
    return rc


def one(job):
    kind, ref, archive, how, at, value, n = job
    d = bytearray(open(archive, 'rb').read())
    if how == 'flip':
        d[at] ^= value
    else:
        d = d[:at]
    folder = A('m-%s-%d' % (kind, n))
    os.makedirs(folder)
    mutant = os.path.join(folder, os.path.basename(archive))
    parent = os.path.dirname(archive)
    if os.path.basename(parent) == 'set':
        for n in os.listdir(parent):
            if n != os.path.basename(archive):
                shutil.copy(os.path.join(parent, n), os.path.join(folder, n))
    open(mutant, 'wb').write(d)
    if os.path.basename(parent) == 'set':
        mutant = os.path.join(folder, 'v.arj')
    ours, theirs = os.path.join(folder, 'ours'), os.path.join(folder, 'theirs')
    os.makedirs(theirs)
    rc, out, err = sh([QRN, 'extract', mutant, ours] + (['-p', 'secret'] if kind == 'zip' else []), timeout=30)
    result = None
    if rc == 'timeout' or (isinstance(rc, int) and rc < 0):
        result = ('crash' if rc != 'timeout' else 'hang', kind, os.path.basename(archive), how, at, value, rc, '')
    elif rc == 0:
        ref_rc = reference(kind, ref, mutant, theirs)
        if ref_rc is None:
            shutil.rmtree(folder, ignore_errors=True)
            return kind, rc, None
        a, b = files_of(ours) if os.path.isdir(ours) else {}, files_of(theirs)
        # A link a tool made (a damaged mode may make one) is a plain file holding its text here.
        for base, _, names in os.walk(theirs):
            for n in names:
                if os.path.islink(os.path.join(base, n)):
                    a.pop(os.path.relpath(os.path.join(base, n), theirs).lower(), None)
        # A damaged name is read differently by the tools (OEM, Latin-1, high bit cut): where
        # only names differ, the bytes are compared.
        if ref[1] or (set(a) != set(b) and any(not k.isascii() for k in set(a) ^ set(b))):
            a, b = sorted(a.values()), sorted(b.values())
        if ref_rc != 0:
            result = ('tool reports damage', kind, os.path.basename(archive), how, at, value, ref_rc, out.decode()[:300])
        elif a != b:
            diff = 'contents' if ref[1] else (sorted(set(a) ^ set(b)) or [k for k in a if a[k] != b.get(k)])[:4]
            result = ('other bytes', kind, os.path.basename(archive), how, at, value, diff, out.decode()[:300])
    shutil.rmtree(folder, ignore_errors=True)
    return kind, rc, result


kinds = ['arc', 'zoo', 'bh', 'arj', 'lha', 'gzip', 'tar', 'compress', 'zip', 'rar', 'cab']


def header_offsets(kind, archive, size):
    """Where the headers are dense: the first 128 bytes; for ZIP the records after each signature
    (its directory stands at the end)."""
    if kind != 'zip':
        return range(min(size, 128))
    d = open(archive, 'rb').read()
    spots = set()
    for sig in (b'PK\x03\x04', b'PK\x01\x02', b'PK\x05\x06', b'PK\x07\x08', b'PK\x06\x06', b'PK\x06\x07'):
        at = d.find(sig)
        while at >= 0:
            spots.update(range(at, min(size, at + 60)))
            at = d.find(sig, at + 1)
    return sorted(spots) or range(min(size, 128))
if ONLY:
    kinds = [k for k in kinds if k in ONLY]
stats = {}
faults = []
try:
    jobs = []
    n = 0
    for kind in kinds:
        archives, ref = make(kind)
        archives = [a for a in archives if os.path.exists(a) and os.path.getsize(a) > 0]
        per = PER_KIND // len(archives)
        for a in archives:
            size = os.path.getsize(a)
            r = random.Random(kind + os.path.basename(a))
            dense = header_offsets(kind, a, size)
            for i in range(per):
                n += 1
                if i % 3 == 2:
                    jobs.append((kind, ref, a, 'cut', r.randrange(1, size), 0, n))
                else:
                    # A third of the flips fall where the headers are dense.
                    at = r.choice(dense) if i % 3 == 1 else r.randrange(0, size)
                    jobs.append((kind, ref, a, 'flip', at, r.randrange(1, 256), n))

    workers = int(os.environ.get('JOBS', min(4, os.cpu_count() or 1)))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for kind, rc, result in pool.map(one, jobs):
            s = stats.setdefault(kind, {'mutants': 0, 'exit0': 0, 'exit1': 0, 'other': 0, 'faults': 0})
            s['mutants'] += 1
            s['exit0' if rc == 0 else 'exit1' if rc == 1 else 'other'] += 1
            if result:
                s['faults'] += 1
                faults.append(result)
finally:
    shutil.rmtree(WORK, ignore_errors=True)
for f in faults:
    print('FAULT', f)
for kind in kinds:
    s = stats.get(kind, {})
    print('%-9s mutants %4d  qrn exit 0: %4d  exit 1: %4d  other: %3d  faults: %d' %
          (kind, s.get('mutants', 0), s.get('exit0', 0), s.get('exit1', 0), s.get('other', 0), s.get('faults', 0)))
sys.exit(1 if faults else 0)
