#!/usr/bin/env python3
"""Writes the seed corpora of the catalogue fuzz targets (fuzz/corpus/qrn_cat_*) from the test
fixtures: whole archives of each kind, and for the ZIP central target the central directory and
ending record cut from real archives (the target walks its input from offset 0).

Usage: make_catalogue_seeds.py QRN   (run from the source tree's top folder)
"""
import os
import subprocess
import sys

QRN = sys.argv[1]
FIX = "tests/fixtures/archive"
SEEDS = {
    "zip_local": ["detect/plain.zip", "detect/zip64.zip", "zipcrypto_zip.zip", "aes128_stored.zip"],
    "tar": ["detect/plain.tar", "detect/volume.tar", "listing/libarchive/test_read_format_gtar_sparse_1_13.tar"],
    "gzip": ["detect/fox.txt.gz", "detect/fox.txt.Z", "detect/7z.gz"],
    "rar": ["listing/libarchive/test_read_format_rar_unicode.rar", "listing/libarchive/test_read_format_rar_multivolume.vol0002.rar",
            "listing/libarchive/test_read_format_rar_encryption_data.rar"],
    "rar5": ["listing/libarchive/test_read_format_rar5_win32.rar", "listing/libarchive/test_read_format_rar5_unicode.rar",
             "listing/libarchive/test_read_format_rar5_solid.rar"],
    "arj": ["detect/plain.arj", "catalogue/set.a01"],
    "lha": ["listing/libarchive/test_read_format_lha_header0.lzh", "listing/libarchive/test_read_format_lha_header1.lzh",
            "listing/libarchive/test_read_format_lha_header2.lzh"],
    "cab": ["detect/plain.cab", "listing/libarchive/test_read_format_cab_2.cab"],
    "ace": ["detect/hand.ace", "listing/ace/v1/onefile.ace", "listing/ace/v2/dir2.ace"],
    "arc": ["detect/plain.arc", "detect/squeezed.arc"],
    "pak": ["detect/hand_crushed.pak", "detect/hand_distilled.pak"],
    "zoo": ["detect/hand.zoo"],
    "bh": ["detect/hand.bh"],
    "ha": ["detect/hand.ha"],
    "msgz": ["detect/hand.msgz"],
    "text": ["detect/plain.uue", "detect/mail.b64", "detect/readonly.uue"],
}


def main():
    for family, files in SEEDS.items():
        out = os.path.join("fuzz", "corpus", "qrn_cat_" + family)
        os.makedirs(out, exist_ok=True)
        for f in files:
            with open(os.path.join(FIX, f), "rb") as src, open(os.path.join(out, os.path.basename(f)), "wb") as dst:
                dst.write(src.read()[:16384])
    out = os.path.join("fuzz", "corpus", "qrn_cat_zip_central")
    os.makedirs(out, exist_ok=True)
    for f in ["detect/plain.zip", "detect/zip64.zip", "detect/long_comment.zip", "zipcrypto_zip.zip",
              "aes256_deflate.zip"]:
        path = os.path.join(FIX, f)
        start = int(subprocess.run([QRN, "detect", path], capture_output=True, text=True).stdout.split("\t")[2])
        with open(path, "rb") as src, open(os.path.join(out, os.path.basename(f)), "wb") as dst:
            dst.write(src.read()[start:][:16384])


if __name__ == "__main__":
    main()
