#!/usr/bin/env python3
"""Succeeds when the table of contents of a XAR archive (zlib), unpacked in pieces of
64 KB, has a piece ending inside the digits of a member's offset, length or size.
    xar-cut.py <archive.xar>"""
import re
import struct
import sys
import zlib

PIECE = 64 << 10
data = open(sys.argv[1], "rb").read()
header = struct.unpack(">H", data[4:6])[0]
packed = struct.unpack(">Q", data[8:16])[0]
toc = zlib.decompress(data[header:header + packed])
for m in re.finditer(rb"<(offset|length|size)>(\d+)</", toc):
    start, end = m.start(2), m.end(2)
    if start // PIECE != (end - 1) // PIECE:
        sys.exit(0)
sys.exit(1)
