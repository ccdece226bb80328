#!/usr/bin/python3
"""Prints the median time in milliseconds that python3-pefile takes to read the headers, the
section table, the exports and the imports of FILE (what the executable report shows).
Usage: pefile_time.py FILE RUNS"""
import statistics
import sys
import time

import pefile


def main():
    path, runs = sys.argv[1], int(sys.argv[2])
    with open(path, "rb") as f:
        data = f.read()
    wanted = [pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"],
              pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]]
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        pe = pefile.PE(data=data, fast_load=True)
        pe.parse_data_directories(directories=wanted)
        times.append((time.perf_counter() - start) * 1000.0)
    print("%.3f" % statistics.median(times))


if __name__ == "__main__":
    main()
