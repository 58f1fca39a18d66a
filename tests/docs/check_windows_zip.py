#!/usr/bin/env python3
"""Checks the documents of the unpacked Windows zip: README.txt and
THIRD-PARTY-NOTICES.txt with CRLF line ends only; the README's cmd and
PowerShell examples with the token on standard input and "code|type" quoted,
the folder C:\\labels made before anything is written there, PowerShell
reading the token file; the notices naming the Deflate library the build
linked and no other (zlib's deflate is found in the executable by its
copyright line), and the runtime libraries linked into every build.

Usage: check_windows_zip.py <folder> <isal|zlib>
"""
import os
import sys

folder, deflate = sys.argv[1:3]


def text(name):
    data = open(os.path.join(folder, name), "rb").read()
    lines = data.count(b"\n")
    assert lines > 10 and lines == data.count(b"\r\n"), f"{name}: not all line ends are CRLF"
    return data.decode("utf-8")


readme = text("README.txt")
for needle in ["In cmd", 'nolq-coder.exe - find "100000000001|min" < C:\\labels\\token.txt',
               "In PowerShell", "New-Item -ItemType Directory -Force -Path C:\\labels",
               'Get-Content -Raw C:\\labels\\token.txt | .\\nolq-coder.exe - find "100000000001|min"',
               "examples\\", "protocol.md"]:
    assert needle in readme, f"README.txt lacks {needle!r}"
# The PowerShell part reads the token file; it never reuses a variable of an
# earlier session.
assert "$token |" not in readme, "README.txt pipes $token"
assert readme.index("New-Item -ItemType Directory") < readme.index("Set-Content"), "C:\\labels made late"

notices = text("THIRD-PARTY-NOTICES.txt")
holders = {"zlib": "Jean-loup Gailly and Mark Adler", "isal": "Intel Corporation"}
assert deflate in holders, deflate
for library, holder in holders.items():
    assert (holder in notices) == (library == deflate), f"{library} in the notices of a {deflate} build"
# zlib's deflate carries its copyright line into every executable it is linked into.
exe = open(os.path.join(folder, "nolq-coder.exe"), "rb").read()
zlib_linked = holders["zlib"].encode() in exe
assert zlib_linked == (deflate == "zlib"), f"zlib's deflate linked: {zlib_linked}, notices: {deflate}"
for needle in ["the mingw-w64 project", "winpthreads", "GCC RUNTIME LIBRARY EXCEPTION"]:
    assert needle in notices, f"THIRD-PARTY-NOTICES.txt lacks {needle!r}"
print(f"windows zip: README.txt and THIRD-PARTY-NOTICES.txt ({deflate}) checked")
