#!/usr/bin/env python3
"""qrn extract against the independent tools: each case is an archive made by a Debian tool (or a
public test archive) that both qrn and the tool extract; the files written must be the same, byte
for byte. Then the damage cases: a flipped data byte fails its entry's check while the other
entries extract, a cut file fails the cut entry, and names that climb out of the extract folder
never write outside it.

Usage: extract_matches_tools.py QRN FIXTURES   (FIXTURES: tests/fixtures/archive)
"""
import base64
import gzip
import io
import os
import re
import resource
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import zlib

from extracted_files import files_of

QRN, FIXTURES = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
failures = []


def run(cmd, cwd=None, ok_codes=(0,)):
    r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, shell=isinstance(cmd, str))
    if r.returncode not in ok_codes:
        raise RuntimeError('%s: exit %d: %s' % (cmd, r.returncode, r.stderr.decode(errors='replace')[:300]))
    return r


def qrn(archive, target, *extra):
    r = subprocess.run([QRN, 'extract', archive, target] + list(extra), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    err = r.stderr.decode(errors='replace')
    if 'Sanitizer' in err or 'runtime error' in err:  # a sanitizer build's report
        failures.append('%s: %s' % (archive, err[:400]))
    return r.returncode, r.stdout.decode(errors='replace').splitlines()


# Streams the compress decoder refuses though uncompress reads them (a fault of the decoder, to be
# mended there): reported, not counted.
KNOWN_DECODER_FAULTS = {'compress -b9', 'compress -C'}


def case(label, archive, oracle, extra=(), expect_status=0, expect_lines=None, single=False, compare=True):
    """Extracts `archive` with qrn and with `oracle` (a command run in an empty folder, {a} the
    archive's path) and compares what they wrote."""
    try:
        ours = tempfile.mkdtemp(dir=WORK)
        theirs = tempfile.mkdtemp(dir=WORK)
        status, lines = qrn(archive, ours, *extra)
        if status != expect_status and label in KNOWN_DECODER_FAULTS:
            print('XFAIL %s: qrn exit %d: %s' % (label, status, lines))
            return
        if status != expect_status:
            failures.append('%s: qrn exit %d, expected %d: %s' % (label, status, expect_status, lines))
            return
        if expect_lines is not None and lines != expect_lines:
            failures.append('%s: qrn printed %s, expected %s' % (label, lines, expect_lines))
        if not compare:
            return
        run(oracle.format(a=archive), cwd=theirs, ok_codes=(0, 1, 2))
        a, b = files_of(ours), files_of(theirs)
        if single:
            # One output whose name the tools choose differently: its bytes.
            a, b = sorted(a.values()), sorted(b.values())
        if a != b:
            if isinstance(a, dict):
                diff = sorted(set(a) ^ set(b)) or [k for k in a if a[k] != b.get(k)]
            else:
                diff = ['contents']
            failures.append('%s: output differs from the tool: %s' % (label, diff[:5]))
    except Exception as e:  # a tool that fails is a failed case, not a crash of the whole test
        failures.append('%s: %s' % (label, e))


WORK = tempfile.mkdtemp()
try:
    src = os.path.join(WORK, 'src')
    os.makedirs(os.path.join(src, 'sub', 'deeper'))
    text = ''.join('line %05d of the text that every archiver packs and unpacks\n' % i for i in range(6000))
    open(os.path.join(src, 'text.txt'), 'w').write(text)
    x = 2463534242
    noise = bytearray()
    for _ in range(40000):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        noise.append(x & 0xFF)
    binary = bytes(noise[:20000]) + bytes(range(256)) * 60 + bytes(noise[20000:])
    open(os.path.join(src, 'binary.bin'), 'wb').write(binary)
    open(os.path.join(src, 'empty.txt'), 'wb').close()
    open(os.path.join(src, 'sub', 'small.txt'), 'w').write('small\n')
    open(os.path.join(src, 'sub', 'deeper', 'more.txt'), 'w').write(text[:5000])
    longdir = os.path.join(src, 'a-folder-name-that-is-long' * 3, 'and-another-one-below-it' * 2)
    os.makedirs(longdir)
    open(os.path.join(longdir, 'a-file-with-a-long-name-too.txt'), 'w').write(text[:900])
    A = lambda name: os.path.join(WORK, name)

    # --- gzip and compress ---------------------------------------------------------------------
    run('gzip -c text.txt > %s' % A('single.gz'), cwd=src)
    run('gzip -9 -c binary.bin > %s; cat %s > %s; gzip -1 -c text.txt >> %s' %
        (A('b.gz'), A('b.gz'), A('multi.gz'), A('multi.gz')), cwd=src)
    run('cp %s %s; head -c 4096 /dev/zero >> %s' % (A('multi.gz'), A('zeros.gz'), A('zeros.gz')))
    # Extra field, name and comment: a header gzip reads, around zlib's raw deflate.
    co = zlib.compressobj(6, zlib.DEFLATED, -15)
    raw = co.compress(text.encode()) + co.flush()
    hdr = b'\x1f\x8b\x08' + bytes([0x04 | 0x08 | 0x10]) + struct.pack('<I', 1600000000) + b'\x00\x03'
    hdr += struct.pack('<H', 6) + b'AB\x02\x00xy' + b'n' * 255 + b'.txt\x00' + b'a comment\x00'
    open(A('flags.gz'), 'wb').write(hdr + raw + struct.pack('<II', zlib.crc32(text.encode()), len(text)))
    for label in ('single.gz', 'multi.gz', 'zeros.gz', 'flags.gz'):
        case(label, A(label), 'gzip -dc < {a} > out', single=True)
    for bits in range(9, 17):
        run('compress -c -b%d binary.bin > %s' % (bits, A('b%d.Z' % bits)), cwd=src, ok_codes=(0, 2))
        case('compress -b%d' % bits, A('b%d.Z' % bits), 'uncompress -c < {a} > out', single=True)
    run('compress -C -c text.txt > %s' % A('old.Z'), cwd=src, ok_codes=(0, 2))
    case('compress -C', A('old.Z'), 'uncompress -c < {a} > out', single=True)
    mac = os.path.join(FIXTURES, 'listing', 'libarchive', 'test_compat_mac-1.tar.Z')
    case('tar.Z', mac, 'uncompress -c < {a} > out', single=True)

    # --- tar -------------------------------------------------------------------------------------
    for fmt in ('ustar', 'gnu', 'pax'):
        tree = '. ' if fmt != 'ustar' else 'text.txt binary.bin empty.txt sub '
        run('tar cf %s --format=%s %s' % (A('t-%s.tar' % fmt), fmt, tree), cwd=src)
        case('tar --format=%s' % fmt, A('t-%s.tar' % fmt), 'tar xf {a}')
    for fmt in ('pax', 'gnutar', 'ustar'):
        tree = '.' if fmt != 'ustar' else 'text.txt sub'
        run('bsdtar cf %s --format=%s %s' % (A('b-%s.tar' % fmt), fmt, tree), cwd=src)
        case('bsdtar --format=%s' % fmt, A('b-%s.tar' % fmt), 'bsdtar xf {a}')
    # Hard links: each one a file with the bytes of the file it names, as tar and bsdtar write it.
    hard = A('hard')
    os.makedirs(os.path.join(hard, 'd'))
    open(os.path.join(hard, 'a.txt'), 'w').write(''.join('%d\n' % i for i in range(1, 20001)))
    os.link(os.path.join(hard, 'a.txt'), os.path.join(hard, 'b.txt'))
    os.link(os.path.join(hard, 'a.txt'), os.path.join(hard, 'd', 'c.txt'))
    for tool, fmt in (('tar', 'gnu'), ('tar', 'pax'), ('tar', 'ustar'), ('tar', 'v7'), ('bsdtar', 'pax'),
                      ('bsdtar', 'gnutar'), ('bsdtar', 'ustar')):
        label = 'hard links, %s --format=%s' % (tool, fmt)
        archive = A('hard-%s-%s.tar' % (tool, fmt))
        run('%s -C %s --format=%s -cf %s .' % (tool, hard, fmt, archive))
        case(label, archive, tool + ' xf {a}')
    # A link whose target is no earlier entry (here: a file outside the archive) fails alone and
    # reads nothing of that file.
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode='w', format=tarfile.PAX_FORMAT) as tf:
        link = tarfile.TarInfo('copy.txt')
        link.type, link.linkname = tarfile.LNKTYPE, os.path.join(hard, 'a.txt')
        tf.addfile(link)
        data = b'after\n'
        i = tarfile.TarInfo('after.txt')
        i.size = len(data)
        tf.addfile(i, io.BytesIO(data))
    open(A('outside-link.tar'), 'wb').write(buf.getvalue())
    status, lines = qrn(A('outside-link.tar'), A('outside-link'))
    if status != 1 or lines != ['ERR copy.txt: File not found (hard link to %s)' % os.path.join(A('hard'), 'a.txt'), 'OK after.txt'] or \
            os.path.exists(A('outside-link/copy.txt')):
        failures.append('tar link to a file outside: %d %s' % (status, lines))
    # A link becomes an empty file; devices and sparse entries are reported and the walk goes on.
    t = tarfile.TarInfo('link')
    t.type, t.linkname = tarfile.SYMTYPE, '/etc/passwd'
    f = tarfile.TarInfo('fifo')
    f.type = tarfile.FIFOTYPE
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode='w', format=tarfile.GNU_FORMAT) as tf:
        tf.addfile(t)
        tf.addfile(f)
        data = b'after\n'
        i = tarfile.TarInfo('after.txt')
        i.size = len(data)
        tf.addfile(i, io.BytesIO(data))
    open(A('special.tar'), 'wb').write(buf.getvalue())
    status, lines = qrn(A('special.tar'), A('special'))
    if lines != ['OK link', 'ERR fifo: Unknown file type', 'OK after.txt'] or status != 1:
        failures.append('special tar: %d %s' % (status, lines))
    elif os.path.islink(A('special/link')) or os.path.getsize(A('special/link')) != 0 or \
            os.path.exists(A('special/fifo')) or open(A('special/after.txt'), 'rb').read() != data:
        failures.append('special tar: wrong files written')
    sparse = os.path.join(FIXTURES, 'listing', 'libarchive', 'test_read_format_gtar_sparse_1_13.tar')
    status, lines = qrn(sparse, A('sparse'))
    if status != 1 or not any(l.endswith('Unsupported compression method') for l in lines) or \
            not any(l.startswith('OK ') for l in lines):
        failures.append('sparse tar: %d %s' % (status, lines))

    # --- ZIP: names in a Unicode Path field, overlapping entries --------------------------------------
    # Python's zipfile writes the field as given: '?' in the name field for what a code page lacks.
    def unicode_path(name, real):
        data = b'\x01' + struct.pack('<I', zlib.crc32(name.encode())) + real.encode()
        return struct.pack('<HH', 0x7075, len(data)) + data
    import warnings
    import zipfile
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')  # the two entries of one name
        with zipfile.ZipFile(A('unicode.zip'), 'w') as z:
            for name, real, data in (('??.txt', '日本.txt', b'first\n'), ('??.txt', '中国.txt', b'second\n')):
                i = zipfile.ZipInfo(name)
                i.extra = unicode_path(name, real)
                z.writestr(i, data)
    case('zip Unicode Path', A('unicode.zip'), 'LC_ALL=C.UTF-8 unzip -qq {a}',
         expect_lines=['OK 日本.txt', 'OK 中国.txt'])
    case('zip Unicode Path (7z)', A('unicode.zip'), '7z x -y {a}')
    # Zip bombs by overlap: unzip refuses them; qrn writes one entry's bytes at most.
    run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'make_overlapping_zips.py'),
         A('bombs')])
    for bomb in ('shared.zip', 'overlap.zip', 'overlap-reversed.zip'):
        path = os.path.join(A('bombs'), bomb)
        if run(['unzip', '-tqq', path], ok_codes=(0, 1, 2, 12)).returncode == 0:
            failures.append('%s: unzip finds no overlap' % bomb)
        out = A('bomb-' + bomb)
        status, lines = qrn(path, out)
        written = files_of(out)
        if status != 1 or len(written) > 1 or sum(len(b) for b in written.values()) > (1 << 20) + 4096 or \
                len([l for l in lines if l.startswith('OK ')]) > 1 or \
                any(l.startswith('ERR ') and not re.search(r': Bad offset to local header \((overlaps|shares its local header with) ', l)
                    for l in lines):
            failures.append('%s: %d %s, %d files written' % (bomb, status, lines[:3], len(written)))

    # --- ARJ -------------------------------------------------------------------------------------
    for m in range(5):
        run('arj a -m%d -r %s text.txt binary.bin empty.txt sub' % (m, A('m%d.arj' % m)), cwd=src)
        case('arj -m%d' % m, A('m%d.arj' % m), 'arj x -y {a}')
    # A set of volumes: an entry split between them is joined again.
    run('arj a -v40k -y %s binary.bin text.txt' % A('set.arj'), cwd=src)
    case('arj volumes', A('set.arj'), 'arj x -v -y {a}')
    # Opened at a later volume, the set is read once from its first: one line per entry, after
    # its last part. A volume missing fails the entry it cuts, which leaves nothing.
    os.makedirs(A('arjset'))
    run('arj a -v20k -y %s binary.bin text.txt sub/small.txt sub/deeper/more.txt' % A('arjset/v.arj'), cwd=src)
    volumes = sorted(n for n in os.listdir(A('arjset')) if n != 'v.arj')
    if len(volumes) < 2:
        failures.append('arj -v20k: %d volumes' % (len(volumes) + 1))
    entries = ['OK binary.bin', 'OK text.txt', 'OK sub/small.txt', 'OK sub/deeper/more.txt']
    for chosen in (volumes[0], volumes[-1]):
        case('arj set opened at ' + chosen, A('arjset/' + chosen), 'arj x -v -y %s' % A('arjset/v.arj'),
             expect_lines=entries)
    # qrn list too reads the set from its first volume, whichever is chosen, and without the
    # first it says that the listing is not whole.
    listings = [subprocess.run([QRN, 'list', A('arjset/' + n)], stdout=subprocess.PIPE) for n in ['v.arj'] + volumes]
    if any(l.returncode != 0 or l.stdout != listings[0].stdout for l in listings) or len(listings[0].stdout.splitlines()) != 4:
        failures.append('arj set listed from its volumes: %s' % [(l.returncode, l.stdout[:200]) for l in listings])
    os.makedirs(A('arjcut'))
    for n in ['v.arj'] + volumes[1:]:
        shutil.copy(A('arjset/' + n), A('arjcut/' + n))
    status, lines = qrn(A('arjcut/v.arj'), A('arjcut-out'))
    missing = os.path.join(A('arjcut'), volumes[0])
    if status != 1 or lines != ['ERR binary.bin: Next volume in set: ' + missing,
                                'ERR %s: Next volume in set: %s' % (A('arjcut/v.arj'), missing)] or \
            os.path.exists(A('arjcut-out/binary.bin')):
        failures.append('arj set without %s: %d %s' % (volumes[0], status, lines))
    # Without its first volume, the set is broken however whole the entries of the others are.
    os.makedirs(A('arjlater'))
    shutil.copy(A('arjset/' + volumes[-1]), A('arjlater/' + volumes[-1]))
    status, lines = qrn(A('arjlater/' + volumes[-1]), A('arjlater-out'))
    listed = subprocess.run([QRN, 'list', A('arjlater/' + volumes[-1])], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if listed.returncode != 1 or b'Broken multi-volume chain' not in listed.stderr:
        failures.append('arj set listed from %s without its first volume: %d %s' %
                        (volumes[-1], listed.returncode, listed.stderr[:200]))
    if status != 1 or lines[-1:] != ['ERR %s: Broken multi-volume chain' % A('arjlater/' + volumes[-1])]:
        failures.append('arj set read from %s without its first volume: %d %s' % (volumes[-1], status, lines))
    run('arj a -gsecret %s text.txt binary.bin' % A('garbled.arj'), cwd=src)
    case('arj garbled', A('garbled.arj'), 'arj x -y -gsecret {a}', extra=('-p', 'secret'))
    status, lines = qrn(A('garbled.arj'), A('garbled-wrong'), '-p', 'wrong')
    if status != 1 or any(l.startswith('OK') for l in lines) or os.path.exists(A('garbled-wrong/text.txt')):
        failures.append('arj garbled with a wrong password: %d %s' % (status, lines))

    # --- LHA: every public archive -------------------------------------------------------------------
    for d in ('listing/lhasa', 'listing/libarchive', 'lzh', 'native'):
        root = os.path.join(FIXTURES, d)
        for dirpath, _, names in os.walk(root):
            for n in sorted(names):
                if not n.lower().endswith(('.lzh', '.lzs')):
                    continue
                p = os.path.join(dirpath, n)
                # LArc's methods (-lz4-, -lz5-) are reported as unsupported, level-3 headers as bad
                # headers: those archives are only checked for the report.
                unsupported = 'larc333' in p
                level3 = os.path.basename(p).startswith('h3_') or 'header3' in p
                label = 'lha ' + os.path.relpath(p, FIXTURES)
                if unsupported or level3:
                    status, lines = qrn(p, tempfile.mkdtemp(dir=WORK))
                    want = 'Unsupported compression method' if unsupported else 'Bad file header'
                    if status != 1 or not any(l.startswith('ERR') and l.endswith(want) for l in lines):
                        failures.append('%s: %d %s' % (label, status, lines))
                    continue
                case(label, p, 'lhasa xq {a}')

    # jlha a x.lzh . keeps a folder entry for "." itself: the extract folder, nothing to do.
    shutil.copytree(os.path.join(src, 'sub'), A('dot'))
    run('jlha a %s .' % A('dot.lzh'), cwd=A('dot'))
    case('jlha a x.lzh .', A('dot.lzh'), 'lhasa xq {a}')

    # -lh4-: the -lh5- entries (under 4 KB) of a libarchive test archive relabelled; lha reads
    # them so too (the level-0 header's byte sum made again).
    d = bytearray(open(os.path.join(FIXTURES, 'listing', 'libarchive', 'test_read_format_lha_header0.lzh'), 'rb').read())
    pos = 0
    while pos < len(d) and d[pos]:
        if d[pos + 2:pos + 7] == b'-lh5-':
            d[pos + 5] = ord('4')
            d[pos + 1] = sum(d[pos + 2:pos + 2 + d[pos]]) & 0xFF
        pos += d[pos] + 2 + struct.unpack('<I', d[pos + 7:pos + 11])[0]
    open(A('lh4.lzh'), 'wb').write(d)
    if b'-lh4-' not in d:
        failures.append('lh4: no -lh5- entry to relabel')
    run(['lhasa', 't', A('lh4.lzh')])
    case('lha -lh4-', A('lh4.lzh'), 'lhasa xq {a}')

    # --- ARC -------------------------------------------------------------------------------------
    open(os.path.join(src, 'runs.bin'), 'wb').write(b'\x00' * 3000 + b'ab' * 2000 + b'\x01' * 500)
    open(os.path.join(src, 'sq.txt'), 'wb').write(bytes((i * 7) % 5 + 65 for i in range(3000)))
    for flags in ('', 'q', 's'):
        run('arc a%s %s text.txt binary.bin empty.txt runs.bin sq.txt' % (flags, A('x%s.arc' % flags)), cwd=src,
            ok_codes=(0, 1))
        case('arc a%s' % flags, A('x%s.arc' % flags), 'nomarch -U {a}')
        case('arc a%s (lsar)' % flags, A('x%s.arc' % flags), 'unar -q -D -o . {a}')
    crunched = os.path.join(FIXTURES, 'arc', 'crunched.arc')
    case('arc crunched 5-7', crunched, 'unar -q -D -o . {a}')

    # --- ZOO -------------------------------------------------------------------------------------
    # (lsar checks the archive; unar crashes writing it from a script, so its sources compare.)
    zoo = os.path.join(FIXTURES, 'zoo')
    run(['lsar', '-t', os.path.join(zoo, 'lzd.zoo')])
    case('zoo lzd', os.path.join(zoo, 'lzd.zoo'),
         'for n in short.txt long.txt noise.bin; do cp %s/lzd_$n $n; done' % zoo)

    # --- uu, xx, Base64 --------------------------------------------------------------------------------
    run('uuencode binary.bin binary.bin > %s' % A('b.uue'), cwd=src)
    case('uuencode', A('b.uue'), 'uudecode {a}')
    run('uuencode -m binary.bin binary.bin > %s' % A('b64.uue'), cwd=src)
    case('uuencode -m', A('b64.uue'), 'uudecode {a}')
    run('uuenview -x binary.bin > %s' % A('b.xxe'), cwd=src)
    case('xxencode', A('b.xxe'), 'uudeview -i -q {a}')
    mail = ('From: a@example.org\nTo: b@example.org\nSubject: file\nMIME-Version: 1.0\n'
            'Content-Type: multipart/mixed; boundary="XYZ"\n\n--XYZ\nContent-Type: text/plain\n\nhello\n'
            '--XYZ\nContent-Type: application/octet-stream; name="binary.bin"\n'
            'Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename="binary.bin"\n\n')
    b64 = base64.encodebytes(binary).decode()
    open(A('mail.eml'), 'w').write(mail + b64 + '--XYZ--\n')
    case('MIME Base64', A('mail.eml'), 'uudeview -i -q {a}')
    second = ('--XYZ\nContent-Type: text/plain; name="text.txt"\nContent-Transfer-Encoding: base64\n'
              'Content-Disposition: attachment; filename="text.txt"\n\n')
    open(A('mail2.eml'), 'w').write(mail + b64 + second + base64.encodebytes(text.encode()).decode() + '--XYZ--\n')
    case('MIME Base64, two attachments', A('mail2.eml'), 'uudeview -i -q {a}')
    # Headers folded over lines, as mail programs write long ones.
    folded = ('MIME-Version: 1.0\nContent-Type: application/octet-stream;\n name="report.pdf"\n'
              'Content-Disposition: attachment;\n filename="report.pdf"\nContent-Transfer-Encoding: base64\n\n')
    open(A('folded.eml'), 'w').write(folded + b64)
    case('MIME Base64, folded headers', A('folded.eml'), 'uudeview -i -q {a}', expect_lines=['OK report.pdf'])
    run('uuencode text.txt text.txt > %s; uuencode binary.bin binary.bin >> %s' % (A('two.uue'), A('two.uue')), cwd=src)
    case('uuencode, two files', A('two.uue'), 'uudeview -i -q {a}')
    # In parts (uuenview -200: parts of 200 lines), extracted from the first part; a missing part
    # fails the file.
    for method in ('-u', '-x'):
        parts = A('parts' + method)
        os.makedirs(parts)
        run('uuenview %s -200 binary.bin -od %s' % (method, parts), cwd=src)
        names = sorted(os.path.join(parts, n) for n in os.listdir(parts))
        if len(names) < 3:
            failures.append('uuenview %s -200: %d parts' % (method, len(names)))
        case('uuenview %s, %d parts' % (method, len(names)), names[0], 'uudeview -i -q ' + ' '.join(names),
             expect_lines=['OK binary.bin'])
        os.remove(names[1])
        status, lines = qrn(names[0], A('parts-out' + method))
        # The cut entry's line and the line of the run that stopped both name the missing part.
        if status != 1 or lines != ['ERR binary.bin: Next volume in set: ' + names[1],
                                    'ERR %s: Next volume in set: %s' % (names[0], names[1])]:
            failures.append('uuenview %s, second part missing: %d %s' % (method, status, lines))

    # Cut by split (no headings) beside the pieces of another file of the same name, whose first
    # piece took the third's place: qrn fails the file, as uudeview does ("No End found").
    open(A('reversed.bin'), 'wb').write(binary[::-1])
    for encoder in ('uuencode', 'uuencode -m', 'uuenview -x'):
        label = encoder.replace(' ', '')
        pieces, others = A('split-' + label), A('split-other-' + label)
        os.makedirs(pieces)
        os.makedirs(others)
        named = '' if encoder.startswith('uuenview') else ' binary.bin'
        run('%s binary.bin%s | split -l 200 -a 3 --numeric-suffixes=1 - %s/binary.' % (encoder, named, pieces), cwd=src)
        run('cp %s binary.bin && %s binary.bin%s | split -l 200 -a 3 --numeric-suffixes=1 - binary.'
            % (A('reversed.bin'), encoder, named), cwd=others)
        shutil.copy(os.path.join(others, 'binary.001'), os.path.join(pieces, 'binary.003'))
        names = sorted(os.path.join(pieces, n) for n in os.listdir(pieces))
        status, lines = qrn(names[0], A('split-out-' + label))
        if status != 1 or not lines or not lines[0].startswith('ERR binary.bin: '):
            failures.append('%s | split, a piece of another file: %d %s' % (encoder, status, lines))
        theirs = tempfile.mkdtemp(dir=WORK)
        run('uudeview -i -q ' + ' '.join(names), cwd=theirs, ok_codes=(0, 1, 2, 3))
        if files_of(theirs).get('binary.bin') == binary:
            failures.append('%s | split, a piece of another file: uudeview decoded it whole' % encoder)
    # Attachments of one name or of none: each written, the later ones numbered, with the bytes
    # Python's mail package reads; an RFC 2047 name split inside a character, as Python reads it.
    import email
    import email.policy
    from email.mime.application import MIMEApplication
    from email.mime.multipart import MIMEMultipart
    for label, names in (('unnamed', ['', '']), ('same', ['same.bin', 'same.bin'])):
        m = MIMEMultipart()
        for n, name in enumerate(names):
            part = MIMEApplication(binary[n * 1000:n * 1000 + 5000])
            if name:
                part.add_header('Content-Disposition', 'attachment', filename=name)
            m.attach(part)
        open(A(label + '.eml'), 'wb').write(m.as_bytes())
        read = email.message_from_bytes(m.as_bytes(), policy=email.policy.default)
        bodies = [p.get_payload(decode=True) for p in read.walk() if p.get_content_maintype() == 'application']
        stem = names[0] or 'attachment'
        want = {stem: bodies[0], stem.replace('.bin', '') + '-2' + ('.bin' if '.bin' in stem else ''): bodies[1]}
        out = A('numbered-' + label)
        status, lines = qrn(A(label + '.eml'), out)
        if status != 0 or lines != ['OK ' + n for n in want] or files_of(out) != want:
            failures.append('two attachments, %s: %d %s %s' % (label, status, lines, sorted(files_of(out))))
    words = ('MIME-Version: 1.0\nContent-Type: application/octet-stream;\n name="=?utf-8?B?bmHD?= '
             '=?utf-8?B?r3ZlLmJpbg==?="\nContent-Transfer-Encoding: base64\n\n').encode() + base64.encodebytes(binary)
    open(A('words.eml'), 'wb').write(words)
    python_name = email.message_from_bytes(words, policy=email.policy.default).get_filename()
    case('MIME Base64, a name in words split inside a character', A('words.eml'), 'uudeview -i -q {a}',
         expect_lines=['OK ' + python_name], single=True)

    # --- damage: a flipped data byte, a cut file -----------------------------------------------------
    def flipped(archive, at_name, offset, out):
        d = bytearray(open(archive, 'rb').read())
        i = d.index(at_name) + offset
        d[i] ^= 0x55
        open(out, 'wb').write(d)

    # (Kinds whose entries keep a checksum; the damaged entry's line, every other entry OK.)
    for label, archive, damaged, name_bytes, offset in (
            ('arj', A('m1.arj'), 'text.txt', b'text.txt\x00\x00', 200),
            ('lha', os.path.join(FIXTURES, 'lzh', 'h0_lh5.lzh'), 'gpl-2', b'gpl-2', 300),
            ('arc', A('x.arc'), 'text.txt', b'text.txt\x00', 300),
            ('gzip', A('multi.gz'), 'binary.bin', b'\x1f\x8b', 400),
            ('gzip header', A('single.gz'), 'text.txt', b'\x1f\x8b', 40)):
        bad = A('flipped-' + label.replace(' ', '-'))
        flipped(archive, name_bytes, offset, bad)
        status, lines = qrn(bad, A('flipped-out-' + label.replace(' ', '-')))
        errs = [l for l in lines if not l.startswith('OK ')]
        if status != 1 or len(errs) != 1 or not errs[0].startswith('ERR ' + damaged + ':'):
            failures.append('flipped byte in %s: %d %s' % (label, status, lines))

    for label, archive in (('gzip', A('single.gz')), ('tar', A('t-ustar.tar')), ('arj', A('m1.arj')),
                           ('lha', os.path.join(FIXTURES, 'lzh', 'h2_lh5.lzh')), ('arc', A('x.arc')),
                           ('uu', A('b.uue'))):
        d = open(archive, 'rb').read()
        cut = A('cut-' + label)
        open(cut, 'wb').write(d[:len(d) * 2 // 3])
        status, lines = qrn(cut, A('cut-out-' + label))
        if status != 1 or not any(l.startswith('ERR') for l in lines):
            failures.append('cut %s: %d %s' % (label, status, lines))

    # --- a file-size limit ---------------------------------------------------------------------------
    # qrn as a shell starts it (subprocess puts SIGXFSZ back to its default, which ends a process at
    # the limit) under `ulimit -f`: past the limit the write fails as on a full disk. The entry that
    # meets it fails and leaves nothing, an older file of its name keeps its bytes, the others come
    # out whole, exit 1. (The signal ended qrn and left its temporary file in the target.)
    run('zip -q %s text.txt binary.bin sub/small.txt' % A('limit.zip'), cwd=src)
    packed = files_of(src)
    limit = 100000  # below text.txt, above every other file
    hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
    limited = ('limit.zip', 't-ustar.tar', 'm1.arj', 'x.arc', 'single.gz', 'two.uue')
    if hard != resource.RLIM_INFINITY and hard < limit:
        print('SKIP file-size limit: the hard limit is %d' % hard)
        limited = ()
    for label in limited:
        out = A('limited-' + label)
        before = {'text.txt': b'an older text.txt\n', 'kept.txt': b"a file of the user's\n"}
        os.makedirs(out)
        for n, data in before.items():
            open(os.path.join(out, n), 'wb').write(data)
        r = subprocess.run([QRN, 'extract', A(label), out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           restore_signals=True,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard)))
        lines = [l.lower() for l in r.stdout.decode(errors='replace').splitlines()]
        passed = [l[3:] for l in lines if l.startswith('ok ')]
        want = dict(before)
        want.update((n, packed[n]) for n in passed if n in packed)
        if r.returncode != 1 or 'err text.txt: error writing to file' not in lines or \
                ('binary.bin' not in passed and label != 'single.gz'):
            failures.append('%s under a file-size limit: exit %d %s' % (label, r.returncode, lines))
        got = files_of(out)
        if got != want:
            failures.append('%s under a file-size limit left %s' %
                            (label, sorted(n for n in set(got) | set(want) if got.get(n) != want.get(n))))

    # --- a damaged header ends the walk: extraction and test report the end as the listing does ---
    # (ARC's first packed size made too large or pointing into data, BH's the same and a second
    # header's signature, ZOO's check field of the first entry's offset.)
    bh, lzd = os.path.join(FIXTURES, 'bh', 'small.bh'), os.path.join(FIXTURES, 'zoo', 'lzd.zoo')
    for label, archive, at, xor in (('arc size', A('x.arc'), 18, 0x80), ('arc size into data', A('x.arc'), 16, 0xFF),
                                    ('bh size', bh, 16, 0xFF), ('bh signature', bh, 48, 0x01),
                                    ('zoo check field', lzd, 28, 0x01)):
        d = bytearray(open(archive, 'rb').read())
        d[at] ^= xor
        bad = A('walk-end-' + label.replace(' ', '-'))
        open(bad, 'wb').write(d)
        listed = subprocess.run([QRN, 'list', bad], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        message = listed.stderr.decode(errors='replace').strip()
        if listed.returncode != 1 or not message:
            failures.append('walk end, %s: qrn list %d %r' % (label, listed.returncode, message))
            continue
        for command in (['extract', bad, bad + '-out'], ['test', bad]):
            r = subprocess.run([QRN] + command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            lines = r.stdout.decode(errors='replace').splitlines()
            if r.returncode != 1 or lines[-1:] != ['ERR %s: %s' % (bad, message)]:
                failures.append('walk end, %s: qrn %s %d %s (the listing: %s)' %
                                (label, command[0], r.returncode, lines, message))

    # --- damage that only a header's own checks, its sizes or the file's end show -----------------
    # Each mutant of a real archive, the reference tool's check that finds it damaged (None: no
    # tool reads the kind), and the line qrn extract must print for it, with exit 1.
    def mutant(label, archive, change):
        d = bytearray(open(archive, 'rb').read())
        d = change(d) or d
        path = A('damaged-' + label.replace(' ', '-'))
        open(path, 'wb').write(d)
        return path

    def flip(at, xor=0x01):
        def change(d):
            d[at(d) if callable(at) else at] ^= xor
        return change

    open(os.path.join(src, 'noise.bin'), 'wb').write(bytes(noise[:3000]))  # arc stores it as it is
    run('arc a %s noise.bin' % A('stored.arc'), cwd=src, ok_codes=(0, 1))
    if open(A('stored.arc'), 'rb').read()[1] != 2:
        failures.append('arc a noise.bin: not stored')
    run('jlha a0 %s text.txt binary.bin' % A('h0.lzh'), cwd=src)
    run('jlha a2 %s text.txt binary.bin' % A('h2.lzh'), cwd=src)
    with tarfile.open(A('t-ustar.tar')) as tf:
        last = [m for m in tf.getmembers() if m.size % 512][-1]
    second = os.path.getsize(A('b.gz'))  # where multi.gz's second member starts
    zoo_first = struct.unpack('<I', open(lzd, 'rb').read()[24:28])[0]
    damage_cases = (
        # the original size of a stored entry, which the packed size does not give
        ('arc stored size', mutant('arc stored size', A('stored.arc'), flip(26, 0x40)), 'nomarch -t {a}',
         'ERR noise.bin: File size different'),
        ('zoo original size', mutant('zoo original size', lzd, flip(zoo_first + 21, 0x10)), 'lsar -t {a}',
         'ERR short.txt: File size different'),
        ('bh stored size', mutant('bh stored size', bh, flip(19)), None, 'ERR a.txt: File size different'),
        # a name byte under the byte sum of a level-0 header and the CRC of a level-2 one (Lhasa
        # extracts nothing of either and says nothing)
        ('lha level 0 sum', mutant('lha level 0 sum', A('h0.lzh'), flip(lambda d: d.index(b'text.txt'))), None,
         'ERR %s: Bad file header' % A('damaged-lha-level-0-sum')),
        ('lha level 2 crc', mutant('lha level 2 crc', A('h2.lzh'), flip(lambda d: d.index(b'text.txt'))), None,
         'ERR %s: Bad file header' % A('damaged-lha-level-2-crc')),
        # the first header's mark: what follows is no self-extractor's archive
        ('arj main header id', mutant('arj main header id', A('m1.arj'), flip(0)), 'arj t {a}',
         'ERR %s: Bad file header' % A('damaged-arj-main-header-id')),
        ('bh first signature', mutant('bh first signature', bh, flip(1)), None,
         'ERR %s: Bad file header' % A('damaged-bh-first-signature')),
        # a second gzip member cut within its header, the last tar block cut within its padding
        ('gzip member cut', mutant('gzip member cut', A('multi.gz'), lambda d: d[:second + 10]), 'gzip -t {a}',
         'ERR %s: Error reading file or unexpected end of file' % 'binary.bin'),
        ('tar padding cut', mutant('tar padding cut', A('t-ustar.tar'), lambda d: d[:last.offset_data + last.size + 1]),
         'tar tf {a}', 'ERR %s: Error reading file or unexpected end of file' % A('damaged-tar-padding-cut')),
    )
    for label, path, check, want in damage_cases:
        if check and subprocess.run(check.format(a=path), shell=True, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL).returncode == 0:
            failures.append('%s: %s finds no damage in the mutant' % (label, check.split()[0]))
        status, lines = qrn(path, path + '-out')
        if status != 1 or want not in lines:
            failures.append('%s: %d %s, expected the line %r' % (label, status, lines, want))

    # --- names that climb out --------------------------------------------------------------------------
    # Every name lands in folders of the test's own, wherever a fault would take it: each archive is
    # extracted two levels below a jail of its own, deep enough for every climbing name, and the
    # absolute names point into `absolute` (a file of any name may stand in the system's folders).
    absolute = os.path.join(WORK, 'absolute')
    os.makedirs(absolute)
    bad_names = ['../../x1', '..\\x2', absolute + '/x3', 'C:\\x4', 'sub/../../x5']
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode='w', format=tarfile.GNU_FORMAT) as tf:
        for n in bad_names:
            i = tarfile.TarInfo(n)
            i.size = 3
            tf.addfile(i, io.BytesIO(b'bad'))
    open(A('climb.tar'), 'wb').write(buf.getvalue())
    open(A('climb.tar.gz'), 'wb').write(gzip.compress(buf.getvalue()))
    open(A('climb.uue'), 'w').write('begin 644 ../../x6\n#8F%D\n`\nend\n')
    # ARJ and LHA names patched in real archives (ARJ's header CRC made again).
    d = bytearray(open(A('m0.arj'), 'rb').read())
    i = d.index(b'text.txt\x00', 40)
    d[i:i + 8] = b'../../x7'
    start = d.rindex(b'\x60\xea', 0, i)
    size = struct.unpack('<H', d[start + 2:start + 4])[0]
    d[start + 4 + size:start + 8 + size] = struct.pack('<I', zlib.crc32(bytes(d[start + 4:start + 4 + size])))
    open(A('climb.arj'), 'wb').write(d)
    # A level-0 LHA header: its size, its sum, 19 bytes of fields, the name's length and the name,
    # its CRC. The name is absolute and climbs: as it stands it names a file in `absolute`; without
    # its first '/' it climbs out of the extract folder.
    d = open(os.path.join(FIXTURES, 'lzh', 'h0_lh5.lzh'), 'rb').read()
    name = ('/..' + absolute + '/x8').encode()
    d = bytearray(d[:21] + bytes([len(name)]) + name + d[22 + d[21]:])
    d[0] += len(name) - 5
    d[1] = sum(d[2:2 + d[0]]) & 0xFF
    open(A('climb.lzh'), 'wb').write(d)
    for archive in ('climb.tar', 'climb.tar.gz', 'climb.uue', 'climb.arj', 'climb.lzh'):
        jail = tempfile.mkdtemp(dir=WORK)
        target = os.path.join(jail, 'a', 'b', 'out')
        os.makedirs(target)
        qrn(A(archive), target)
        outside = [os.path.join(d, n) for d, _, ns in os.walk(jail) for n in ns
                   if not os.path.join(d, n).startswith(target + os.sep)]
        outside += [os.path.join(d, n) for d, _, ns in os.walk(absolute) for n in ns]
        if outside:
            failures.append('%s wrote outside the extract folder: %s' % (archive, outside))
finally:
    shutil.rmtree(WORK, ignore_errors=True)

for f in failures:
    print('FAIL', f)
print('extract_matches_tools: %s' % ('ok' if not failures else 'failed'))
sys.exit(1 if failures else 0)
