#!/usr/bin/env python3
"""Writes compiled help (CHM) files, which no tool here makes, from the published layout:
the ITSF header, header section 0, the ITSP directory header and its PMGL chunks of
entries (name, section, offset, length as encoded integers), the uncompressed section 0,
and the MSCompressed section: an LZX stream of uncompressed blocks (type 3), one block a
32 KB frame, the state reset at every frame, with the ControlData and the reset table
that locate each frame.

    make-chm.py <out.chm> [--lzx] name=file ... [--plain name=file ...]
        files after --lzx go to the MSCompressed section, the others to section 0
    make-chm.py <out.chm> --overlapping COUNT FRAMES
        COUNT entries that all name the same FRAMES frames of the MSCompressed section
        (a bomb: the data is stored once, listed COUNT times)
    make-chm.py <out.chm> --huge-entry
        one entry of the MSCompressed section said to be 1 GB long
"""
import struct
import sys

FRAME = 0x8000
CHUNK = 4096
GUIDS = bytes.fromhex("10fd017caa7bd0119e0c00a0c922e6ec" "11fd017caa7bd0119e0c00a0c922e6ec")
CONTENT = "::DataSpace/Storage/MSCompressed/Content"
CONTROL = "::DataSpace/Storage/MSCompressed/ControlData"
RESET = ("::DataSpace/Storage/MSCompressed/Transform/"
         "{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable")


def encint(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def lzx_stored(data):
    """An LZX stream of one uncompressed block per frame, the state reset at each: per
    frame the Intel bit (0), block type 3 and the 24-bit length in two 16-bit words, the
    three repeated offsets, then the bytes. Returns the stream and each frame's offset."""
    data += b"\0" * (-len(data) % FRAME)
    stream = bytearray()
    offsets = []
    for at in range(0, len(data), FRAME):
        offsets.append(len(stream))
        length = FRAME
        word1 = (3 << 12) | (length >> 12)
        word2 = (length & 0xFFF) << 4
        stream += struct.pack("<HH", word1, word2)
        stream += struct.pack("<III", 1, 1, 1)
        stream += data[at:at + FRAME]
    return bytes(stream), offsets


def control_data():
    # Six words follow; version 2 counts the reset interval and window in frames.
    return struct.pack("<I4sIIIII", 6, b"LZXC", 2, 1, 2, 2, 0)


def reset_table(offsets, uncompressed, compressed):
    header = struct.pack("<IIIIQQQ", 2, len(offsets), 8, 0x28, uncompressed, compressed, FRAME)
    return header + b"".join(struct.pack("<Q", o) for o in offsets)


def directory(entries):
    """PMGL chunks of (name, section, offset, length) in name order."""
    entries = sorted(entries, key=lambda e: e[0].lower())
    chunks = []
    current = []
    used = 0
    for name, section, offset, length in entries:
        raw = name.encode()
        entry = encint(len(raw)) + raw + encint(section) + encint(offset) + encint(length)
        # Room for the header, the entries and a minimal quickref area with its count.
        if 0x14 + used + len(entry) + 4 > CHUNK:
            chunks.append(current)
            current, used = [], 0
        current.append(entry)
        used += len(entry)
    chunks.append(current)
    out = bytearray()
    for i, chunk in enumerate(chunks):
        prev = i - 1 if i > 0 else 0xFFFFFFFF
        nxt = i + 1 if i + 1 < len(chunks) else 0xFFFFFFFF
        body = b"PMGL" + struct.pack("<IIII", 2, 0, prev, nxt) + b"".join(chunk)
        body += b"\0" * (CHUNK - 2 - len(body))
        out += body + struct.pack("<H", len(chunk))
    return bytes(out), len(chunks)


def write(path, plain, compressed, extra=()):
    """plain, compressed: lists of (name, bytes); extra: entries (name, 1, offset, length)
    of the compressed section stated as they are."""
    section0 = bytearray()
    entries = []
    for name, data in plain:
        entries.append((name, 0, len(section0), len(data)))
        section0 += data
    stream = bytearray()
    for name, data in compressed:
        entries.append((name, 1, len(stream), len(data)))
        stream += data
    entries += list(extra)
    if stream or extra:
        if not stream:
            stream = bytearray(FRAME)
        lzx, offsets = lzx_stored(bytes(stream))
        table = reset_table(offsets, len(stream), len(lzx))
        for name, data in ((CONTENT, lzx), (CONTROL, control_data()), (RESET, table)):
            entries.append((name, 0, len(section0), len(data)))
            section0 += data
    chunks, count = directory(entries)
    itsp = struct.pack("<4sIIIIIIiIIiII16sIiii", b"ITSP", 1, 0x54, 10, CHUNK, 2, 1, -1, 0,
                       count - 1, -1, count, 0x409, bytes(16), 0x54, -1, -1, -1)
    hs0_at = 0x60
    hs1_at = hs0_at + 0x18
    sec0_at = hs1_at + len(itsp) + len(chunks)
    total = sec0_at + len(section0)
    head = struct.pack("<4sIIIII", b"ITSF", 3, 0x60, 1, 0, 0x409) + GUIDS
    head += struct.pack("<QQQQQ", hs0_at, 0x18, hs1_at, len(itsp) + len(chunks), sec0_at)
    hs0 = struct.pack("<IIQII", 0x1FE, 0, total, 0, 0)
    with open(path, "wb") as out:
        out.write(head + hs0 + itsp + chunks + section0)


def main(argv):
    path = argv[1]
    if argv[2] == "--overlapping":
        count, frames = int(argv[3]), int(argv[4])
        extra = [("/part%05d.bin" % i, 1, 0, frames * FRAME) for i in range(count)]
        write(path, [], [("/base.bin", bytes(frames * FRAME))], extra)
        return
    if argv[2] == "--huge-entry":
        write(path, [], [("/small.txt", b"small\n")], [("/huge.bin", 1, 0, 1 << 30)])
        return
    plain, compressed = [], []
    target = plain
    for arg in argv[2:]:
        if arg == "--lzx":
            target = compressed
        elif arg == "--plain":
            target = plain
        else:
            name, file = arg.split("=", 1)
            with open(file, "rb") as f:
                target.append((name, f.read()))
    write(path, plain, compressed)


if __name__ == "__main__":
    main(sys.argv)
