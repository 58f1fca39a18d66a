#!/usr/bin/env python3
"""Reads a zip archive with Python's zipfile and prints what it holds as JSON.

Usage: zipdump.py ARCHIVE [--no-content]
"""
import base64
import json
import struct
import sys
import zipfile


def compressed_bytes(path, info):
    """The entry's data as stored, before inflating."""
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        header = f.read(30)
        name_len, extra_len = struct.unpack("<HH", header[26:30])
        f.seek(info.header_offset + 30 + name_len + extra_len)
        return f.read(info.compress_size)


def main():
    path = sys.argv[1]
    with_content = "--no-content" not in sys.argv
    out = {"entries": []}
    with zipfile.ZipFile(path) as z:
        out["testzip"] = z.testzip() if with_content else None
        for info in z.infolist():
            entry = {
                "name": info.filename,
                "method": info.compress_type,
                "mode": info.external_attr >> 16,
                "dos_attr": info.external_attr & 0xFFFF,
                "date_time": list(info.date_time),
                "create_system": info.create_system,
                "flag_bits": info.flag_bits,
                "extra": info.extra.hex(),
                "size": info.file_size,
                "crc": info.CRC,
            }
            if with_content:
                data = z.read(info)
                entry["content_b64"] = base64.b64encode(data).decode()
                stored = compressed_bytes(path, info)
                entry["compressed_b64"] = base64.b64encode(stored).decode()
            out["entries"].append(entry)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
