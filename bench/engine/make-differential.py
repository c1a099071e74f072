#!/usr/bin/env python3
"""Random body signatures and files that hold, nearly hold or do not hold them.

    make-differential.py OUT_DIR [--signatures N] [--seed S]

Writes OUT_DIR/bases/diff.ndb and OUT_DIR/files/*.bin. Every signature gets a file
holding one match of it (its gaps filled with decoys: pieces of its own segments), a
near miss (one fixed byte of the match changed), and files where several signatures'
pieces lie mixed. Every file starts with control bytes so that neither engine takes it
for text or for a format it unpacks. expected.txt tells, for each file, which signature
it was built to hold ("" for none); both engines are compared with each other, and with
that, by run-differential.
"""
import argparse
import os
import random

HEADER = b"\x00\x01\x02\x03\xfe\xfdDIFF\x00"


def random_segment(rng, length):
    return bytes(rng.randrange(1, 255) for _ in range(length))


class Signature:
    """Segments of bytes (with wildcards inside) joined by gaps."""

    def __init__(self, rng, name):
        self.name = name
        self.parts = []  # (kind, value): ("bytes", [(byte or None or nibble)]), ("gap", (lo, hi))
        count = rng.randrange(1, 5)
        for i in range(count):
            length = rng.randrange(3, 9)
            tokens = []
            fixed = random_segment(rng, length)
            for k, b in enumerate(fixed):
                roll = rng.random()
                # Keep at least the first two bytes of a segment fixed.
                if k >= 2 and roll < 0.1:
                    tokens.append(("any", None))
                elif k >= 2 and roll < 0.15:
                    tokens.append(("high", b >> 4))
                elif k >= 2 and roll < 0.2:
                    tokens.append(("alt", (b, rng.randrange(1, 255))))
                else:
                    tokens.append(("byte", b))
            self.parts.append(("bytes", tokens))
            if i + 1 < count:
                roll = rng.random()
                if roll < 0.3:
                    gap = (0, None)
                elif roll < 0.5:
                    n = rng.randrange(1, 20)
                    gap = (n, n)
                elif roll < 0.8:
                    lo = rng.randrange(0, 10)
                    gap = (lo, lo + rng.randrange(1, 60))
                elif roll < 0.9:
                    gap = (0, rng.randrange(1, 30))
                else:
                    gap = (rng.randrange(1, 20), None)
                self.parts.append(("gap", gap))
        roll = rng.random()
        if roll < 0.8:
            self.offset = "*"
        elif roll < 0.9:
            self.offset = "EOF-%d" % rng.randrange(40, 200)
        else:
            self.offset = "%d,%d" % (len(HEADER) + rng.randrange(0, 40), rng.randrange(0, 100))

    def hex(self):
        out = []
        for kind, value in self.parts:
            if kind == "gap":
                lo, hi = value
                if hi is None:
                    out.append("*" if lo == 0 else "{%d-}" % lo)
                elif lo == hi:
                    out.append("{%d}" % lo)
                elif lo == 0:
                    out.append("{-%d}" % hi)
                else:
                    out.append("{%d-%d}" % (lo, hi))
                continue
            for tkind, tvalue in value:
                if tkind == "byte":
                    out.append("%02x" % tvalue)
                elif tkind == "any":
                    out.append("??")
                elif tkind == "high":
                    out.append("%x?" % tvalue)
                else:
                    out.append("(%02x|%02x)" % tvalue)
        return "".join(out)

    def line(self):
        return "%s:0:%s:%s" % (self.name, self.offset, self.hex())

    def segments(self):
        return [value for kind, value in self.parts if kind == "bytes"]

    def instance(self, rng, decoys):
        """One match: wildcards filled at random, gaps with decoys of its own pieces."""
        out = bytearray()
        fixed_positions = []
        for kind, value in self.parts:
            if kind == "gap":
                lo, hi = value
                width = rng.randrange(lo, (hi if hi is not None else lo + 300) + 1)
                out += decoys(width)
                continue
            for tkind, tvalue in value:
                if tkind == "byte":
                    fixed_positions.append(len(out))
                    out.append(tvalue)
                elif tkind == "any":
                    out.append(rng.randrange(256))
                elif tkind == "high":
                    out.append((tvalue << 4) | rng.randrange(16))
                else:
                    out.append(rng.choice(tvalue))
        return bytes(out), fixed_positions


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--signatures", type=int, default=300)
    parser.add_argument("--seed", type=int, default=20261221)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    bases = os.path.join(args.out, "bases")
    files = os.path.join(args.out, "files")
    os.makedirs(bases, exist_ok=True)
    os.makedirs(files, exist_ok=True)
    signatures = [Signature(rng, "Diff.%d" % i) for i in range(args.signatures)]
    with open(os.path.join(bases, "diff.ndb"), "w") as f:
        for s in signatures:
            f.write(s.line() + "\n")

    def pieces_of(sig):
        flat = [bytes(t[1] for t in seg if t[0] == "byte") for seg in sig.segments()]
        flat = [p for p in flat if p]

        def decoys(width):
            out = bytearray()
            while len(out) < width:
                if flat and rng.random() < 0.3:
                    piece = rng.choice(flat)
                    out += piece[: rng.randrange(1, len(piece) + 1)]
                else:
                    out.append(rng.randrange(1, 255))
            return bytes(out[:width])

        return decoys

    expected = []

    def write(name, body, holds):
        data = HEADER + body
        with open(os.path.join(files, name), "wb") as f:
            f.write(data)
        expected.append((name, holds))

    for s in signatures:
        decoys = pieces_of(s)
        match, fixed = s.instance(rng, decoys)
        before = decoys(rng.randrange(0, 400))
        after = decoys(rng.randrange(0, 400))
        if s.offset.startswith("EOF-"):
            back = int(s.offset[4:])
            after = decoys(max(0, back - len(match)))
        elif s.offset != "*":
            start = int(s.offset.split(",")[0]) - len(HEADER)
            before = decoys(start)
        write("%s.match.bin" % s.name, before + match + after, s.name)
        miss = bytearray(match)
        if fixed:
            at = rng.choice(fixed)
            miss[at] = (miss[at] + 1 + rng.randrange(254)) % 256
        write("%s.miss.bin" % s.name, before + bytes(miss) + after, "")
    for k in range(200):
        chosen = rng.sample(signatures, 5)
        body = bytearray()
        for s in chosen:
            body += pieces_of(s)(rng.randrange(20, 300))
        write("mixed.%d.bin" % k, bytes(body), "")
    with open(os.path.join(args.out, "expected.txt"), "w") as f:
        for name, holds in expected:
            f.write("%s\t%s\n" % (name, holds))
    print("differential-signatures: %d signatures" % len(signatures))
    print("differential-files: %d files" % len(expected))


if __name__ == "__main__":
    main()
