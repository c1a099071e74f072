#!/usr/bin/env python3
"""Cuts body signatures from shared libraries: a weak set and a selective set.

    make-weak-signatures.py FILE_LIST OUT_DIR [--count N] [--seed S]

FILE_LIST holds one file path a line (the files the signatures are cut from and later
scanned). Writes OUT_DIR/weak/weak.ndb: N pieces of 24 to 48 bytes cut at random, as
they come, so that many hold runs of padding (zeros, 0xCC, 0x90) as weak signatures of
real databases do (with `??` over every third byte around the run, so that the run is
their longest fixed stretch), and a few others with one `??`; and OUT_DIR/selective/selective.ndb:
N pieces without such runs and with at least half of their bytes different. Prints how
many weak ones hold a run of padding.
"""
import argparse
import os
import random
import re

PADDING = re.compile(rb"(\x00{4,}|\xcc{4,}|\x90{4,})")


def pattern(rng, piece):
    text = piece.hex()
    run = PADDING.search(piece)
    if run is not None:
        # As weak signatures are written: the code around the padding with wildcards
        # over its operands, so that the run of padding is the longest fixed stretch.
        tokens = [piece[k:k + 1].hex() for k in range(len(piece))]
        for k in range(len(piece)):
            if not run.start() <= k < run.end() and k % 3 == 1 and 0 < k < len(piece) - 1:
                tokens[k] = "??"
        return "".join(tokens)
    if rng.random() < 0.2:
        at = 2 * rng.randrange(2, len(piece) - 2)
        text = text[:at] + "??" + text[at + 2:]
    return text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file_list")
    parser.add_argument("out_dir")
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    files = [line.rstrip("\n") for line in open(args.file_list) if line.strip()]
    sets = {"weak": [], "selective": []}
    padded = 0
    while min(len(v) for v in sets.values()) < args.count:
        path = rng.choice(files)
        size = os.path.getsize(path)
        length = rng.randrange(24, 49)
        if size < length + 64:
            continue
        with open(path, "rb") as f:
            f.seek(rng.randrange(0, size - length))
            piece = f.read(length)
        if len(piece) < length or len(set(piece)) < 3:
            continue
        has_padding = PADDING.search(piece) is not None
        if len(sets["weak"]) < args.count:
            sets["weak"].append(piece)
            padded += has_padding
        elif not has_padding and len(set(piece)) >= length // 2:
            sets["selective"].append(piece)
    for name, pieces in sets.items():
        os.makedirs(os.path.join(args.out_dir, name), exist_ok=True)
        with open(os.path.join(args.out_dir, name, name + ".ndb"), "w") as out:
            for k, piece in enumerate(pieces):
                out.write("Bench.%s.%d:0:*:%s\n" % (name.capitalize(), k, pattern(rng, piece)))
    print("weak-signatures-with-padding: %d signatures" % padded)


if __name__ == "__main__":
    main()
