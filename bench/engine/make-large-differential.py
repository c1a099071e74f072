#!/usr/bin/env python3
"""Adds files over 8 MB to a differential folder made by make-differential.py: logical
signatures whose counts are split across the 4 MB windows such a file is read in, whose
matches, whole words and regular expressions straddle a window's edge. Each case is a
file built to match and its near miss; the lines go to large.ldb in bases/, the files to
files/, the cases to expected.txt."""
import os
import sys

EDGE = 4 << 20
SIZE = 2 * EDGE + (1 << 20)
TRIGGER = b"\x01\x02TRIGGER"


def hexof(text):
    return text.hex()


# name, line after the name, placements of the match, placements of the near miss.
CASES = [
    ("Count", "Target:0;0>2;%s" % hexof(b"COUNTED-SUB"),
     [(100, b"COUNTED-SUB"), (EDGE - 5, b"COUNTED-SUB"), (2 * EDGE + 7, b"COUNTED-SUB")],
     [(EDGE - 5, b"COUNTED-SUB"), (2 * EDGE + 7, b"COUNTED-SUB")]),
    ("Exact", "Target:0;0=2;%s" % hexof(b"EXACT-SUB"),
     [(EDGE - 20, b"EXACT-SUB"), (EDGE + 20, b"EXACT-SUB")],
     [(EDGE - 20, b"EXACT-SUB"), (EDGE - 3, b"EXACT-SUB"), (EDGE + 20, b"EXACT-SUB")]),
    ("Distinct", "Target:0;(0|1)>1,2;%s;%s" % (hexof(b"ONE-PART"), hexof(b"TWO-PART")),
     [(EDGE - 2, b"ONE-PART"), (2 * EDGE - 2, b"TWO-PART")],
     [(EDGE - 2, b"ONE-PART"), (2 * EDGE - 2, b"ONE-PART")]),
    ("Word", "Target:0;0;%s::f" % hexof(b"WORDY"),
     [(EDGE - 3, b"WORDY")], [(EDGE - 5, b"WORDYx")]),
    ("WordCount", "Target:0;0>1;%s::f" % hexof(b"TALLY"),
     [(EDGE - 3, b"TALLY"), (EDGE + 40, b"xTALLY"), (2 * EDGE, b"TALLY")],
     [(EDGE - 3, b"TALLY"), (EDGE + 40, b"xTALLY"), (2 * EDGE, b"TALLY9")]),
    ("Gap", "Target:0;0>1;%s{10-20}%s" % (hexof(b"GAP-A"), hexof(b"GAP-B")),
     [(EDGE - 12, b"GAP-A"), (EDGE + 5, b"GAP-B"), (2 * EDGE, b"GAP-A"), (2 * EDGE + 17, b"GAP-B")],
     [(EDGE - 12, b"GAP-A"), (EDGE + 20, b"GAP-B"), (2 * EDGE, b"GAP-A"),
      (2 * EDGE + 17, b"GAP-B")]),
    ("Regex", "Target:0;0&1;%s;0/evil[0-9]+z/" % hexof(TRIGGER),
     [(10, TRIGGER), (EDGE - 3, b"evil12345z")], [(10, TRIGGER), (EDGE - 3, b"evil12345y")]),
    ("RegexCount", "Target:0;0&1>2;%s;0/bad[0-9]/g" % hexof(TRIGGER),
     [(10, TRIGGER), (EDGE - 2, b"bad1"), (2 * EDGE - 2, b"bad2"), (2 * EDGE + 9, b"bad3")],
     [(10, TRIGGER), (EDGE - 2, b"bad1"), (2 * EDGE - 2, b"bad2")]),
]


def build(placements):
    data = bytearray(SIZE)
    for at, text in placements:
        data[at:at + len(text)] = text
    return bytes(data)


def main():
    out = sys.argv[1]
    lines = []
    expected = []
    for name, rest, match, miss in CASES:
        lines.append("Large.%s;%s" % (name, rest))
        for kind, placements, holds in [("match", match, "Large." + name), ("miss", miss, "")]:
            file = "large.%s.%s.bin" % (name.lower(), kind)
            with open(os.path.join(out, "files", file), "wb") as f:
                f.write(build(placements))
            expected.append((file, holds))
    with open(os.path.join(out, "bases", "large.ldb"), "w") as f:
        f.write("".join(line + "\n" for line in lines))
    with open(os.path.join(out, "expected.txt"), "a") as f:
        for file, holds in expected:
            f.write("%s\t%s\n" % (file, holds))
    print("differential-large-files: %d files" % len(expected))


if __name__ == "__main__":
    main()
