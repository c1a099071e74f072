#!/usr/bin/env python3
"""Writes an LHA archive of -lh5- members that expand far beyond their size, from the
published layout: a level-0 header per member, then blocks of the static-Huffman
stream. Each block states 65,535 codes and three trees of one symbol each (a tree
given by its count 0 and the one symbol): the code tree, the literal/length tree
(symbol 509, a match of 256 bytes) and the position tree (symbol 0, the byte just
before). Every code then takes no bits, so a block of 7 bytes unpacks to 16 MB.
The same trick writes a sound member of any bytes: one block per byte, its literal the
only symbol, so every block, the last too, starts less than 8 bytes before the next.

    make-lzh.py <out.lzh> COUNT STATED BLOCKS
        COUNT members, each stating STATED bytes, of BLOCKS blocks each
    make-lzh.py <out.lzh> --member NAME FILE
        one member NAME holding the bytes of FILE, with its CRC
"""
import struct
import sys


class Bits:
    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, value, width):
        self.value = (self.value << width) | value
        self.count += width

    def bytes(self):
        pad = -self.count % 8
        return (self.value << pad).to_bytes((self.count + pad) // 8, "big")


def block(bits, codes, symbol):
    bits.put(codes, 16)  # codes in the block
    bits.put(0, 5)  # the code-length tree: no lengths, one symbol
    bits.put(0, 5)
    bits.put(0, 9)  # literals and lengths: one symbol
    bits.put(symbol, 9)
    bits.put(0, 4)  # positions: one symbol, distance 1
    bits.put(0, 4)


def stream(blocks):
    bits = Bits()
    for _ in range(blocks):
        block(bits, 0xFFFF, 509)  # each a match of 256
    return bits.bytes()


def literals(content):
    bits = Bits()
    for byte in content:
        block(bits, 1, byte)
    return bits.bytes()


def crc16(content):
    crc = 0
    for byte in content:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def member(name, stated, data, crc=0):
    raw = name.encode()
    body = b"-lh5-" + struct.pack("<IIIBB", len(data), stated, 0x5A210000, 0x20, 0)
    body += bytes([len(raw)]) + raw + struct.pack("<H", crc)
    return bytes([len(body), sum(body) & 0xFF]) + body + data


def main(argv):
    if argv[2] == "--member":
        with open(argv[4], "rb") as source:
            content = source.read()
        with open(argv[1], "wb") as out:
            out.write(member(argv[3], len(content), literals(content), crc16(content)))
            out.write(b"\0")
        return
    path, count, stated, blocks = argv[1], int(argv[2]), int(argv[3]), int(argv[4])
    data = stream(blocks)
    with open(path, "wb") as out:
        for i in range(count):
            out.write(member("zeros%02d.bin" % i, stated, data))
        out.write(b"\0")


if __name__ == "__main__":
    main(sys.argv)
