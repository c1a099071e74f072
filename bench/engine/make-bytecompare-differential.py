#!/usr/bin/env python3
"""Adds byte-compare sub-signatures to a differential folder made by make-differential.py:

    make-bytecompare-differential.py OUT_DIR [--random N] [--seed S]

A table of cases (each encoding, endianness, exact or not, each comparison and two of
them, offsets before and after the sub-signature read after, reads at the first byte
and past the end, signs, blanks and 0x prefixes, values too large to be numbers) and N
random ones: each is a logical signature `marker;N(...)` with a file built to match and
its near miss. The lines go to bc.ldb in bases/, the files to files/, the cases to
expected.txt."""
import argparse
import os
import random

HEADER = b"\x00\x01\x02\x03\xfe\xfdDIFF\x00"

# (sub-signature with {r} for the marker's index, bytes before the marker, bytes after it,
# the near miss's bytes after it, or None to build the near miss by changing a byte)
TABLE = [
    ("0(>>4#hb4#=0x1234)", b"", b"MARK1234Z", b"MARK1235Z"),
    ("0(>>4#hb4#=4660)", b"", b"MARK1234Z", b"MARK1334Z"),
    ("0(>>0x4#hb4#=4660)", b"", b"MARK1234Z", b"MARK0234Z"),
    ("0(>>4#hb3#=0x123)", b"", b"MARK1234Z", b"MARK1224Z"),
    ("0(>>4#hb5#=0x1234)", b"", b"MARK1234Z", b"MARK12345"),
    ("0(>>4#hbe5#=0x12345)", b"", b"MARK12345", b"MARK1234Z"),
    ("0(>>4#hbe4#=0x1234)", b"", b"MARK1234Z", b"MARK 234Z"),
    ("0(>>4#hl4#=0x3412)", b"", b"MARK1234Z", b"MARK3412Z"),
    ("0(>>4#hl3#=0x2301)", b"", b"MARK1234Z", b"MARK1334Z"),
    ("0(>>4#hl5#=0x2301)", b"", b"MARK1234Z", b"MARK1244Z"),
    ("0(>>4#hl5#=0x452301)", b"", b"MARK12345", b"MARK1234Z"),
    ("0(>>4#hl4#=0x12)", b"", b"MARK0x12", b"MARK0x13"),
    ("0(>>4#hl14#=0xdebc9a78563412)", b"", b"MARK123456789abcdeZZ", b"MARK123456789abcdfZZ"),
    ("0(>>4#hl15#>0)", b"", b"MARK023456789abcdefZ", b"MARK123456789abcdefZ"),
    ("0(>>4#hb16#=0x123456789abcdef0)", b"", b"MARK123456789abcdef0", b"MARK123456789abcdef1"),
    ("0(>>4#hb16#>0)", b"", b"MARK723456789abcdef0", b"MARKf23456789abcdef0"),
    ("0(>>4#hb17#>0)", b"", b"MARK01234567890abcdef", b"MARK11234567890abcdef"),
    ("0(>>4#hb4#=0xabcd)", b"", b"MARKABCDZ", b"MARKABCEZ"),
    ("0(>>4#hb4#=0x12)", b"", b"MARK0x12Z", b"MARK0y12Z"),
    ("0(>>4#hb4#=0)", b"", b"MARK0xZZZ", b"MARK1xZZZ"),
    ("0(>>4#hb2#=0)", b"", b"MARKZZZZ", b"MARK1ZZZ"),
    ("0(>>4#hb4#=0x12)", b"", b"MARK 12ZZ", b"MARK 13ZZ"),
    ("0(>>4#hb4#=0x12)", b"", b"MARK+12ZZ", b"MARK-12ZZ"),
    ("0(>>4#h4#=0x1234)", b"", b"MARK1234Z", b"MARK1234Z"),
    ("0(>>4#db4#=1234)", b"", b"MARK1234Z", b"MARK1235Z"),
    ("0(>>4#d4#=1234)", b"", b"MARK1234Z", b"MARK1204Z"),
    ("0(>>4#db5#=1234)", b"", b"MARK1234Z", b"MARK12345"),
    ("0(>>4#dbe5#=12345)", b"", b"MARK12345", b"MARK1234Z"),
    ("0(>>4#db4#=123)", b"", b"MARK 123Z", b"MARK 124Z"),
    ("0(>>4#dbe4#=123)", b"", b"MARK+123Z", b"MARK 123Z"),
    ("0(>>4#db3#=12)", b"", b"MARK+12Z", b"MARK+13Z"),
    ("0(>>4#db4#=-12)", b"", b"MARK-12Z", b"MARK-13Z"),
    ("0(>>4#db4#<0)", b"", b"MARK-12Z", b"MARK+12Z"),
    ("0(>>4#db4#=12)", b"", b"MARK12 4", b"MARK13 4"),
    ("0(>>4#db2#=0)", b"", b"MARKZZZZ", b"MARK1ZZZ"),
    ("0(>>4#db4#=1)", b"", b"MARK1+23", b"MARK2+23"),
    ("0(>>4#dbe4#=1)", b"", b"MARK0001", b"MARK1+23"),
    ("0(>>4#db010#=12345678)", b"", b"MARK12345678Z", b"MARK1234Z"),
    ("0(>>4#ab4#=1234)", b"", b"MARK1234Z", b"MARK1244Z"),
    ("0(>>4#ab4#=0x12)", b"", b"MARK0x12Z", b"MARK0x13Z"),
    ("0(>>4#ab4#=12)", b"", b"MARK12abZ", b"MARK13abZ"),
    ("0(>>4#ab4#=0)", b"", b"MARKab12Z", b"MARK  12Z"),
    ("0(>>4#ab4#<100000)", b"", b"MARKZZZZZZ", b"MARK  ZZZZ"),
    ("0(>>4#ab2#=12)", b"", b"MARK12ZZ", b"MARK12ZZ"),
    ("0(>>4#ab5#=0x12)", b"", b"MARK 0x12Z", b"MARK 0x13Z"),
    ("0(>>4#ab4#=-12)", b"", b"MARK-12Z", b"MARK-13Z"),
    ("0(>>4#abe4#=1234)", b"", b"MARK1234Z", b"MARK123ZZ"),
    ("0(>>4#al6#=0x3412)", b"", b"MARK0x1234Z", b"MARK0x1235Z"),
    ("0(>>4#al4#=1234)", b"", b"MARK1234Z", b"MARK1234Z"),
    ("0(>>4#ib2#=0x3132)", b"", b"MARK12Z", b"MARK13Z"),
    ("0(>>4#il2#=0x3231)", b"", b"MARK12Z", b"MARK13Z"),
    ("0(>>4#ib4#=0x31323334)", b"", b"MARK1234Z", b"MARK1235Z"),
    ("0(>>4#il4#=0x34333231)", b"", b"MARK1234Z", b"MARK1235Z"),
    ("0(>>4#ib8#=0x313233345a5a5a5a)", b"", b"MARK1234ZZZZ", b"MARK1234ZZZY"),
    ("0(>>4#il8#=0x5a5a5a5a34333231)", b"", b"MARK1234ZZZZ", b"MARK1234ZZZY"),
    ("0(>>4#ib8#<0)", b"", b"MARK\xff\xff\xff\xff\xff\xff\xff\xff", b"MARK\x7f\xff\xff\xff\xff\xff\xff\xff"),
    ("0(>>4#ib8#=-1)", b"", b"MARK\xff\xff\xff\xff\xff\xff\xff\xff", b"MARK\xff\xff\xff\xff\xff\xff\xff\xfe"),
    ("0(>>4#il4#=0xffffffff)", b"", b"MARK\xff\xff\xff\xffZ", b"MARK\xff\xff\xff\xfeZ"),
    ("0(>>4#ib1#=128)", b"", b"MARK\x80Z", b"MARK\x81Z"),
    ("0(>>4#i4#=0x31323334)", b"", b"MARK1234Z", b"MARK1234Z"),
    ("0(>>4#hb4#>0x1233)", b"", b"MARK1234Z", b"MARK1233Z"),
    ("0(>>4#hb4#<0x1235)", b"", b"MARK1234Z", b"MARK1235Z"),
    ("0(>>4#hb4#>0x1000,<0x2000)", b"", b"MARK1234Z", b"MARK2234Z"),
    ("0(>>4#hb4#=0x1234,>0x1000)", b"", b"MARK1234Z", b"MARK1235Z"),
    ("0(>>4#hb4#<0x1000,=0x1234)", b"", b"MARK1234Z", b"MARK0234Z"),
    ("0(>>4#ib1#>0x30,<0x32)", b"", b"MARK1Z", b"MARK2Z"),
    ("0(>>4#db4#=01234)", b"", b"MARK0668Z", b"MARK1234Z"),
    ("0(>>4#hb4#= 0x1234)", b"", b"MARK1234Z", b"MARK1334Z"),
    ("0(>>4#hb4#=)", b"", b"MARK0000Z", b"MARK0001Z"),
    ("0(<<4#db4#=5678)", b"xx5678", b"MARK", b"MARK"),
    ("0(<<2#db2#=78)", b"5678", b"MARK", b"MARK"),
    ("0(<<4#hb4#=0x5678)", b"x5678", b"MARK", b"MARK"),
    ("0(<<1#ib1#=0x78)", b"xx", b"MARK", b"MARK"),
    ("0(<<0#db4#=0)", b"", b"MARKxx", b"MARK12"),
    ("0(>>0#ib2#=0x4d41)", b"", b"MARK", b"MARK"),
    ("0(<<%d#ib1#=0)" % len(HEADER), b"", b"MARK", b"MARK"),
    ("0(<<%d#ib1#=1)" % (len(HEADER) - 1), b"", b"MARK", b"MARK"),
    ("0(>>8#ib4#=0x5a5a5a5a)", b"", b"MARK1234ZZZZ", b"MARK1234ZZZ"),
    ("0(>>4#hb4#=0x12)", b"", b"MARK12", b"MARK12"),
    ("0(>>4#hb2#=0x12)", b"", b"MARK12", b"MARK1"),
    ("0(>>99999999999#hb4#=0x1234)", b"", b"MARK1234Z", b"MARK1234Z"),
    ("0(<<99999999999#hb4#=0x1234)", b"", b"MARK1234Z", b"MARK1234Z"),
    ("0(>>-4#hb4#=0x1234)", b"", b"MARK1234Z", b"MARK1234Z"),
    ("0(>>4#hb4#=99999999999999999999999)", b"", b"MARK1234Z", b"MARK1234Z"),
    ("0(>>4#db4294967296#=0)", b"", b"MARK1234Z", b"MARK1234Z"),
    ("0(>>4#ab4294967296#=0)", b"", b"MARK1234Z", b"MARK1234Z"),
    ("0(>>4#b4#=0x1234)", b"", b"MARK1234Z", b"MARK1234Z"),
    ("0(>>4#bh4#=0x1234)", b"", b"MARK1234Z", b"MARK1235Z"),
    ("0(>>4#hbb4#=0x1234)", b"", b"MARK1234Z", b"MARK1235Z"),
    ("0(>>4#ebh4#=0x1234)", b"", b"MARK1234Z", b"MARK123ZZ"),
    ("0(>>4#hb0x4#=0x1234)", b"", b"MARK1234Z", b"MARK1235Z"),
    ("(>>4#hb4#=0x1234)", b"", b"MARK1234Z", b"MARK1235Z"),
    ("0(>>4#hb4#=0x1234)x", b"", b"MARK1234Z", b"MARK1235Z"),
    ("0(>>4#hbe4#=0x1234)::w", b"", b"MARK1234Z", b"MARK1235Z"),
    ("1(>>4#hb4#=0x1234)", b"", b"MARK1234Z", b"MARK1234Z"),
    ("2(>>4#hb4#=0x1234)", b"", b"MARK1234Z", b"MARK1234Z"),
    # The last match of the marker decides.
    ("0(>>4#db2#=3)", b"", b"MARK01xxMARK02xxMARK03xx", b"MARK03xxMARK02xxMARK01xx"),
    ("0(>>4#db2#=1)", b"", b"MARK03xxMARK02xxMARK01xx", b"MARK01xxMARK02xxMARK03xx"),
]


def encode(kind, order, length, value, exact):
    """The text or bytes of `value` as the options read it; None when it cannot be."""
    if kind == "i":
        data = value.to_bytes(length, "big")
        return data if order == "b" else data[::-1]
    if kind == "d":
        text = str(value).rjust(length if exact else 0, "0")
    elif kind == "a":
        text = "0x" + ("%x" % value).rjust(length - 2 if exact else 0, "0")
    elif order == "b":
        text = ("%x" % value).rjust(length if exact else 0, "0")
    else:
        # Little-endian hex digits are bytes, least significant first; an odd count
        # would read its first digit alone.
        if length % 2:
            return None
        text = value.to_bytes(max(1, (value.bit_length() + 7) // 8), "little").hex()
        text = text.ljust(length if exact else 0, "0")
    return text.encode() if len(text) <= length else None


def random_case(rng):
    """(sub-signature, before and after the marker in the match, the same in the near miss)."""
    kind = rng.choice("hdai")
    order = "b" if kind in "da" else rng.choice("lb")
    exact = kind != "i" and rng.random() < 0.3
    if kind == "i":
        length = rng.choice([1, 2, 4, 8])
        value = rng.randrange(0, 1 << min(8 * length, 63))
    else:
        length = rng.randrange(2, 17)
        digits = length - 2 if kind == "a" else length
        value = rng.randrange(0, 1 << 40) % ((16 if kind == "h" else 10) ** max(digits, 1))
    data = encode(kind, order, length, value, exact)
    if data is None:
        return None
    roll = rng.random()
    if roll < 0.5:
        comparison = "=%d" % value if rng.random() < 0.5 else "=0x%x" % value
        miss = value + 1
    elif roll < 0.7:
        comparison = ">%d" % (value - 1)
        miss = value - 1
    elif roll < 0.85:
        comparison = "<%d" % (value + 1)
        miss = value + 1
    else:
        comparison = ">%d,<%d" % (value - 1, value + 1)
        miss = value + 1
    missing = encode(kind, order, length, miss, exact) if miss >= 0 else None
    if missing is None or (kind == "i" and miss >= 1 << (8 * length)):
        return None
    # Text ends with a character that is no digit; the bytes of both files are as long.
    width = max(len(data), len(missing))
    data, missing = (x + b"Z" * (width - len(x) + 2) for x in (data, missing))
    options = kind + order + ("e" if exact else "") + str(length)
    gap = rng.randrange(0, 6)
    if rng.random() < 0.5:
        sub = "0(>>%d#%s#%s)" % (4 + gap, options, comparison)
        return sub, b"", b"MARK" + b"-" * gap + data, b"", b"MARK" + b"-" * gap + missing
    sub = "0(<<%d#%s#%s)" % (len(data) + gap, options, comparison)
    return sub, b"." + data + b"-" * gap, b"MARK", b"." + missing + b"-" * gap, b"MARK"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--random", type=int, default=200)
    parser.add_argument("--seed", type=int, default=20261221)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    bases = os.path.join(args.out, "bases")
    files = os.path.join(args.out, "files")
    os.makedirs(bases, exist_ok=True)
    os.makedirs(files, exist_ok=True)
    lines, expected = [], []

    def case(sub, match_before, match_after, miss_before, miss_after):
        # Each case has a marker of its own: "MA" and two bytes above 7F (no digit, no
        # letter), in place of "MARK".
        i = len(lines)
        marker = b"MA" + bytes([0x80 | (i >> 7), 0x80 | (i & 0x7F)])
        name = "Bc.Case%d" % i
        lines.append("%s;Target:0;0&1;%s;%s" % (name, marker.hex(), sub))
        for kind, before, after in (("match", match_before, match_after),
                                    ("miss", miss_before, miss_after)):
            data = HEADER + before.replace(b"MARK", marker) + after.replace(b"MARK", marker)
            file_name = "bc.%d.%s.bin" % (i, kind)
            with open(os.path.join(files, file_name), "wb") as f:
                f.write(data)
            expected.append((file_name, name if kind == "match" else ""))

    for sub, before, match, miss in TABLE:
        case(sub, before, match, before, miss)
    made = 0
    while made < args.random:
        built = random_case(rng)
        if built is not None:
            case(*built)
            made += 1
    with open(os.path.join(bases, "bc.ldb"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(args.out, "expected.txt"), "a") as f:
        for name, holds in expected:
            f.write("%s\t%s\n" % (name, holds))
    print("differential-bytecompare-files: %d files" % len(expected))


if __name__ == "__main__":
    main()
