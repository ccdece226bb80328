"""What an extraction wrote, for the scripts that compare qrn with the independent tools."""
import os


def files_of(root):
    """Regular files below root by their lower-case relative path (the DOS tools store upper case,
    which the LHA tool lowers); links are left out (the engine makes none)."""
    out = {}
    for d, _, names in os.walk(root):
        for n in names:
            p = os.path.join(d, n)
            if os.path.islink(p) or not os.path.isfile(p):
                continue
            out[os.path.relpath(p, root).lower()] = open(p, 'rb').read()
    return out
