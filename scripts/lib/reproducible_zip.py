#!/usr/bin/env python3
"""Rewrites a zip in place so that its bytes depend only on its entries'
names, kinds and contents: entries sorted by name, every entry dated
SOURCE_DATE_EPOCH (as UTC; 1980 at the earliest, the zip format's first
day), Unix modes 0755 for folders and .exe files and 0644 for the rest, no
extra fields (no access times, no owners).

Usage: reproducible_zip.py <zip> <SOURCE_DATE_EPOCH>
"""
import os
import sys
import time
import zipfile

path, epoch = sys.argv[1], int(sys.argv[2])
date = time.gmtime(max(epoch, 315532800))[:6]
with zipfile.ZipFile(path) as z:
    entries = sorted((info.filename, info.is_dir(), z.read(info)) for info in z.infolist())
temporary = path + ".tmp"
with zipfile.ZipFile(temporary, "w") as out:
    for name, is_dir, data in entries:
        info = zipfile.ZipInfo(name, date)
        info.create_system = 3  # Unix, so that the modes below count
        mode = 0o755 if is_dir or name.endswith(".exe") else 0o644
        kind = 0o040000 if is_dir else 0o100000
        info.external_attr = (kind | mode) << 16 | (0x10 if is_dir else 0)
        info.compress_type = zipfile.ZIP_STORED if is_dir else zipfile.ZIP_DEFLATED
        out.writestr(info, data, compresslevel=9)
os.replace(temporary, path)
