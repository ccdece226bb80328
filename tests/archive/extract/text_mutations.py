#!/usr/bin/env python3
"""qrn extract on damaged text-encoded files, against uudeview and uudecode.

Real encoded files (uuencode, uuencode -m, uuenview -x, uuenview's MIME messages, and news posts
in parts made by uuenview -b/-u/-x through a stand-in for inews) get one byte changed or are cut
short, each at a random place; `qrn extract` must never exit 0 with bytes other than the original
file's unless the reference tools decode the same bytes without a word (damage that no decoder can
see: a data character changed into another of the alphabet, a whole line lost). uudecode reports a
missing "end" line or a character outside the Base64 alphabet; uudeview reports little and decodes
what it can, so where it gives other bytes than qrn's "OK" that counts against qrn too.

Usage: text_mutations.py QRN [CASES [SEED]]   (CASES changes and as many cuts of each file, default 8)
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

QRN = os.path.abspath(sys.argv[1])
CASES = int(sys.argv[2]) if len(sys.argv) > 2 else 8
SEED = int(sys.argv[3]) if len(sys.argv) > 3 else 29


def sh(cmd, cwd, env=None):
    return subprocess.run(cmd, cwd=cwd, shell=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env).returncode


def only_file(folder):
    """The bytes of the one file below `folder`; None when there is none, b'<n files>' for more."""
    found = []
    for d, _, names in os.walk(folder):
        found += [os.path.join(d, n) for n in names]
    if not found:
        return None
    if len(found) > 1:
        return ('<%d files>' % len(found)).encode()
    return open(found[0], 'rb').read()


def make_inputs(work, rng):
    """(label, [files], original bytes, use uudecode) for every kind of input."""
    data = bytes(rng.getrandbits(8) for _ in range(25000))
    open(os.path.join(work, 'd.bin'), 'wb').write(data)
    inews = os.path.join(work, 'inews.sh')
    open(inews, 'w').write('#!/bin/sh\nn=1\nwhile [ -e "$OUT.00$n" ]; do n=$((n+1)); done\ncat > "$OUT.00$n"\n')
    os.chmod(inews, 0o755)
    inputs = []

    def post(method, lines, base, signature):
        env = dict(os.environ, INEWS=inews, OUT=os.path.join(work, base))
        split = ' -%d' % lines if lines else ''
        assert sh('uuenview %s%s -p alt.test d.bin' % (method, split), work, env) == 0
        parts = sorted(os.path.join(work, n) for n in os.listdir(work) if n.startswith(base + '.'))
        for p in parts:
            with open(p, 'ab') as f:
                f.write(signature)
        return parts

    assert sh('uuencode d.bin d.bin > d.uue && uuencode -m d.bin d.bin > d.b64u && '
              'uuenview -x d.bin > d.xxe', work) == 0
    inputs.append(('uuencode', [os.path.join(work, 'd.uue')], data, True))
    inputs.append(('uuencode -m', [os.path.join(work, 'd.b64u')], data, True))
    inputs.append(('uuenview -x', [os.path.join(work, 'd.xxe')], data, False))
    inputs.append(('MIME message', post('-b', 0, 'mime', b''), data, False))
    for method in ('-b', '-u', '-x'):
        parts = post(method, 200, 'news' + method[1], b'\n-- \nJohn Doe\n')
        inputs.append(('posts %s in parts, signed' % method, parts, data, False))
    return inputs


def main():
    rng = random.Random(SEED)
    work = tempfile.mkdtemp(prefix='text-mutations-')
    figures = {}
    faults = []
    try:
        for label, files, original, use_uudecode in make_inputs(work, rng):
            texts = [open(f, 'rb').read() for f in files]
            counts = figures.setdefault(label, {})
            for n in range(2 * CASES):
                cut = n >= CASES
                which = rng.randrange(len(files))
                text = bytearray(texts[which])
                at = rng.randrange(len(text))
                if cut:
                    del text[at:]
                    change = 'cut at %d%s' % (at, ' (a line end)' if at and text[at - 1] == 10 else '')
                else:
                    old = text[at]
                    text[at] = rng.choice([b for b in range(256) if b != old])
                    change = 'byte %d: %02x -> %02x' % (at, old, text[at])
                case_dir = os.path.join(work, 'case')
                shutil.rmtree(case_dir, ignore_errors=True)
                os.makedirs(case_dir)
                # The set beside each other under their own names, one of them damaged.
                names = []
                for i, f in enumerate(files):
                    p = os.path.join(case_dir, os.path.basename(f))
                    open(p, 'wb').write(bytes(text) if i == which else texts[i])
                    names.append(p)
                out = os.path.join(case_dir, 'qrn-out')
                r = subprocess.run([QRN, 'extract', names[0], out], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                err = r.stderr.decode(errors='replace')
                if 'Sanitizer' in err or 'runtime error' in err:
                    faults.append('%s, %s: %s' % (label, change, err[:300]))
                got = only_file(out)
                view_out = os.path.join(case_dir, 'uudeview-out')
                os.makedirs(view_out)
                subprocess.run(['uudeview', '-i', '-q', '-p', view_out] + names, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
                references = [only_file(view_out)]
                reported = False
                if use_uudecode:
                    dec = os.path.join(case_dir, 'uudecode.out')
                    reported = subprocess.run(['uudecode', '-o', dec, names[0]], stdout=subprocess.PIPE,
                                              stderr=subprocess.PIPE).returncode != 0
                    references.append(open(dec, 'rb').read() if os.path.exists(dec) else None)
                if r.returncode != 0:
                    kind = 'failed, reference whole' if original in references and not reported else 'failed'
                    if os.environ.get('VERBOSE') and kind != 'failed':
                        print('strict: %s, part %d, %s: %s' % (label, which + 1, change, r.stdout.decode(errors='replace')))
                elif got == original:
                    kind = 'OK, whole'
                elif not reported and all(ref == got for ref in references):
                    kind = 'OK, other bytes as every reference decodes them'
                    if os.environ.get('VERBOSE'):
                        print('lenient: %s, part %d, %s' % (label, which + 1, change))
                else:
                    kind = 'OK where a reference reports damage or decodes other bytes'
                    faults.append('%s, part %d, %s: qrn exit 0, %s bytes; uudecode %s; references %s' % (
                        label, which + 1, change, None if got is None else len(got), 'reported' if reported else 'silent',
                        [None if ref is None else len(ref) for ref in references]))
                kind = ('cut: ' if cut else 'flip: ') + kind
                counts[kind] = counts.get(kind, 0) + 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for label, counts in figures.items():
        print('%s:\n  %s' % (label, '\n  '.join('%s: %d' % kv for kv in sorted(counts.items()))))
    for f in faults:
        print('FAULT ' + f)
    total = sum(sum(c.values()) for c in figures.values())
    print('%d passed, %d failed' % (total - len(faults), len(faults)))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
