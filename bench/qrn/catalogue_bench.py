#!/usr/bin/env python3
"""The catalogue read of a ZIP of 100,000 entries against `unzip -l`, in one run.

Usage: catalogue_bench.py QRN [PANEL_PROGRAM]

Times `unzip -l`, `qrn list --time` (the walk with every entry kept as a row) and, when given,
PANEL_PROGRAM ZIP, a program that lists the archive in the archive panel (offscreen) and prints
the seconds from the request to the first paint after the last row. Each is the best of three
wall-clock runs; the ratios to unzip are printed, and the exit status is 1 when one is above 1.0.
"""
import os
import subprocess
import sys
import tempfile
import time
import zipfile


def best_wall(cmd, runs=3):
    best = None
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        t = time.perf_counter() - t0
        best = t if best is None or t < best else best
    return best


def main():
    qrn = sys.argv[1]
    panel = sys.argv[2] if len(sys.argv) > 2 else None
    with tempfile.TemporaryDirectory(prefix="qrn-bench-") as work:
        path = os.path.join(work, "entries.zip")
        with zipfile.ZipFile(path, "w") as z:
            for i in range(100000):
                z.writestr("folder%03d/file%06d.txt" % (i % 500, i), b"x" * (i % 7))
        unzip = best_wall(["unzip", "-l", path])
        ours = best_wall([qrn, "list", "--time", path])
        inner = float(subprocess.run([qrn, "list", "--time", path], capture_output=True, check=True).stdout)
        print("unzip -l          %.3f s" % unzip)
        print("qrn list --time   %.3f s (the walk alone %.3f s)  ratio %.2f" % (ours, inner, ours / unzip))
        worst = ours / unzip
        if panel:
            shown = best_wall([panel, path])
            print("panel             %.3f s  ratio %.2f" % (shown, shown / unzip))
            worst = max(worst, shown / unzip)
    return 0 if worst <= 1.0 else 1


if __name__ == "__main__":
    sys.exit(main())
