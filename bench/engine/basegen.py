"""Helpers of the engine benchmark's generators: PE images with chosen sections and
entry point, and packed databases (a 512-byte header and a tar, gzip-compressed or
plain) around base files."""
import gzip
import hashlib
import io
import struct
import tarfile
import time

FILE_ALIGN = 0x200
SECTION_ALIGN = 0x1000


def _padded(size, align):
    return (size + align - 1) // align * align


def build_pe(sections, entry_section=0, entry_offset=0, pe32_plus=False):
    """A PE image (headers a loader accepts) whose sections hold `sections` (bytes each)
    and whose entry point lies `entry_offset` bytes into section `entry_section`.
    Returns (image, file offsets of the sections)."""
    count = len(sections)
    optional_size = 0xF0 if pe32_plus else 0xE0
    headers = _padded(0x40 + 4 + 20 + optional_size + 40 * count, FILE_ALIGN)
    raw_offsets, rvas = [], []
    offset, rva = headers, SECTION_ALIGN
    for data in sections:
        raw_offsets.append(offset)
        rvas.append(rva)
        offset += _padded(len(data), FILE_ALIGN)
        rva += _padded(max(len(data), 1), SECTION_ALIGN)
    image_size = rva
    dos = bytearray(0x40)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 0x40)
    coff = struct.pack("<HHIIIHH", 0x8664 if pe32_plus else 0x14C, count, 0, 0, 0,
                       optional_size, 0x22 if pe32_plus else 0x102)
    entry = rvas[entry_section] + entry_offset
    if pe32_plus:
        optional = struct.pack("<HBBIIIII", 0x20B, 14, 0, 0, 0, 0, entry, SECTION_ALIGN)
        optional += struct.pack("<QII", 0x140000000, SECTION_ALIGN, FILE_ALIGN)
        optional += struct.pack("<HHHHHHI", 6, 0, 0, 0, 6, 0, 0)
        optional += struct.pack("<IIIHH", image_size, headers, 0, 3, 0x8160)
        optional += struct.pack("<QQQQII", 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    else:
        optional = struct.pack("<HBBIIIIII", 0x10B, 14, 0, 0, 0, 0, entry, SECTION_ALIGN, 0)
        optional += struct.pack("<III", 0x400000, SECTION_ALIGN, FILE_ALIGN)
        optional += struct.pack("<HHHHHHI", 6, 0, 0, 0, 6, 0, 0)
        optional += struct.pack("<IIIHH", image_size, headers, 0, 3, 0x8140)
        optional += struct.pack("<IIIIII", 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    optional += bytes(16 * 8)
    assert len(optional) == optional_size
    table = b""
    for i, data in enumerate(sections):
        name = (".s%d" % i).encode().ljust(8, b"\0")
        table += name + struct.pack("<IIIIIIHHI", len(data), rvas[i],
                                    _padded(len(data), FILE_ALIGN), raw_offsets[i], 0, 0, 0, 0,
                                    0x60000020)
    image = bytes(dos) + b"PE\0\0" + coff + optional + table
    image = image.ljust(headers, b"\0")
    for data in sections:
        image += data.ljust(_padded(len(data), FILE_ALIGN), b"\0")
    return image, raw_offsets


def section_bytes(data):
    """A section's bytes as the image holds them: padded to the file alignment."""
    return data.ljust(_padded(len(data), FILE_ALIGN), b"\0")


def tar_of(members, compress):
    """A tar of (name, bytes) members, gzip-compressed when `compress`."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 1798192800
            tar.addfile(info, io.BytesIO(data))
    body = out.getvalue()
    return gzip.compress(body, compresslevel=6, mtime=0) if compress else body


def packed_database(body, version, signatures, level=90):
    """The 512-byte header of a packed database, followed by `body`."""
    stamp = time.strftime("%d %b %Y %H-%M %z", time.gmtime(1798192800))
    header = "Tavrix-DB:%s:%d:%d:%d:%s:unsigned:bench:%d" % (
        stamp, version, signatures, level, hashlib.md5(body).hexdigest(), 1798192800)
    return header.encode().ljust(512, b" ") + body


def encrypted_zip(name, data):
    """A ZIP archive of one stored member marked encrypted (its data left as it is: the
    flag alone keeps a reader from it)."""
    import zlib
    crc = zlib.crc32(data) & 0xFFFFFFFF
    raw = name.encode()
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 1, 0, 0, 0, crc, len(data), len(data),
                        len(raw), 0) + raw + data
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 1, 0, 0, 0, crc, len(data),
                          len(data), len(raw), 0, 0, 0, 0, 0, 0) + raw
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    return local + central + end
